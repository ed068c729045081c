#pragma once
// Byte-level helpers of report images that need no image library: format
// sniffing and compositing onto white. Shared by the program and its image
// module.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvessa::reports::image_bytes {

inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

inline bool is_png(std::string_view b) { return b.size() >= 8 && b.substr(0, 8) == kPngSignature; }
inline bool is_jpeg(std::string_view b) {
    return b.size() >= 3 && b.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3);
}

// What the bytes are, for the refusal of a format we do not decode.
inline std::string other_format_name(std::string_view b) {
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "GIF";
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "WebP";
    if (b.starts_with("BM")) return "BMP";
    if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)))
        return "TIFF";
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return "HEIF/AVIF";
    return {};
}

// dst gets 3 channels per pixel.
inline void flatten_pixels(const std::uint8_t* src, std::uint32_t channels, std::size_t pixels, std::uint8_t* dst) {
    for (std::size_t i = 0; i < pixels; ++i, src += channels, dst += 3) {
        const bool grey = channels <= 2;
        const std::uint32_t alpha = (channels == 2 || channels == 4) ? src[channels - 1] : 255;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = grey ? src[0] : src[c];
            dst[c] = static_cast<std::uint8_t>((v * alpha + (255 - alpha) * 255) / 255);
        }
    }
}

}  // namespace korvessa::reports::image_bytes

#pragma once
// Report images from outside (agent-supplied screenshots and grid images):
// only PNG and JPEG, size limits checked before any pixel is decoded, and one
// predictable output form: upright, opaque, at most 1280 pixels wide, JPEG at
// quality 82. Also the export's shrinking of wide stored PNGs.
//
// Pure computation on the caller's thread (libvips underneath); call it from
// the blocking pool. Safe to call from several threads at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace korvessa::reports {

inline constexpr std::size_t kPngMetadataChunkLimit = 65536;
inline constexpr std::size_t kPngMetadataTotalLimit = 262144;
inline constexpr std::uint64_t kImageDecoderMemoryLimit = 536870912;  // 512 MiB
inline constexpr std::uint32_t kImageMaxSide = 8000;
inline constexpr std::uint64_t kImageMaxPixels = 32000000;
inline constexpr std::uint32_t kNormalizedMaxWidth = 1280;
inline constexpr int kNormalizedJpegQuality = 82;

// The image as an upright, opaque JPEG at most 1280 pixels wide. The error is
// a fragment meant to follow the file name ("is not a readable image: ...").
Result<std::string> normalize_report_image(std::string_view bytes);

// Refuses a PNG whose iCCP/zTXt/iTXt chunks are over 65536 bytes each or
// 262144 together; anything that is not a PNG passes.
Result<void> check_png_metadata_size(std::string_view bytes);

// A decoded 8-bit image, rows top to bottom, channels interleaved.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    std::vector<std::uint8_t> pixels;
};

// 8-bit RGB of the same size; alpha composited onto white as
// (c * a + (255 - a) * 255) / 255, rounded down.
DecodedImage flatten_to_rgb(const DecodedImage& image);

// A stored PNG wider than `max_width` scaled down (Lanczos-3, transparency
// kept) and re-encoded as PNG; everything else, and every failure, gives the
// bytes unchanged.
std::string shrink_png_for_export(std::string_view bytes, std::uint32_t max_width);

}  // namespace korvessa::reports

/*
 * Guards report images and passes the decoding, scaling and encoding to a libvips module opened at
 * run time. Bytes first go through a walk over the PNG chunk headers, which needs no image
 * library, and then through the module's function table. The first call that needs the table loads
 * it, and later calls share it. When loading fails, normalize_report_image returns an error, while
 * shrink_png_for_export gives its input back.
 */
#include "reports/collect/images.hpp"

#include "reports/collect/image_bytes.hpp"
#include "reports/collect/images_module.hpp"
#include "platform/module_path.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <mutex>

namespace korvessa::reports {

namespace {

// The caller must make sure four bytes exist from `at` on. The unsigned char casts keep a byte
// such as 0x80 from being sign-extended over the others.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

Result<const ImagesInterface*> open_images_module() {
    const auto found = platform::module_path(kImagesModuleFileName, kImagesModuleEnv);
    if (!found) return Error("the image module could not be found: " + found.error().message);
    const std::filesystem::path& path = *found;
    const std::string where = "the image module " + path.string() + " could not be loaded";
    // Never unloaded: libvips and its codecs keep threads and global state.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = ::dlerror();
        return Error(where + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<ImagesEntryPointFn>(::dlsym(handle, kImagesEntryPoint));
    if (!entry) return Error(where + ": it has no entry point " + kImagesEntryPoint);
    const ImagesInterface* module = entry();
    // The version is compared first, so the function pointers of a table with another layout are
    // not read.
    if (!module || module->version != kImagesInterfaceVersion || !module->normalize || !module->shrink_png)
        return Error(where + ": it is not the version this program was built with");
    return module;
}

}  // namespace

Result<const ImagesInterface*> load_images_module() {
    // A failed load is kept as well: later calls get the same error without a new attempt.
    static std::once_flag once;
    static Result<const ImagesInterface*> loaded = Error("not loaded");
    std::call_once(once, [] { loaded = open_images_module(); });
    return loaded;
}

Result<void> check_png_metadata_size(std::string_view bytes) {
    if (bytes.size() < 16 || !image_bytes::is_png(bytes)) return {};
    std::uint64_t total = 0;
    std::size_t pos = 8;
    while (bytes.size() - pos >= 8) {
        const std::uint64_t length = be32(bytes, pos);
        const std::string_view type = bytes.substr(pos + 4, 4);
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. An IHDR of 13
        // bytes at 8 ends its data at 29, and the next chunk starts at 33.
        const std::uint64_t data_end = pos + 8 + length;
        // A chunk that claims to reach past the end stops the walk without a refusal; truncation
        // is left to the decoder.
        if (data_end > bytes.size()) break;
        if (type == "iCCP" || type == "zTXt" || type == "iTXt") {
            total += length;
            // One chunk of 65536 bytes passes and 65537 is refused; four of 65536 just fill the
            // total.
            if (length > kPngMetadataChunkLimit || total > kPngMetadataTotalLimit)
                return Error(
                    fmt::format("carries oversized iCCP/zTXt/iTXt metadata (over {} bytes in one chunk or "
                                "{} bytes combined); strip the embedded color profile and text metadata "
                                "and retry",
                                kPngMetadataChunkLimit, kPngMetadataTotalLimit));
        }
        if (type == "IEND") break;
        if (data_end + 4 > bytes.size()) break;
        pos = static_cast<std::size_t>(data_end + 4);
    }
    return {};
}

DecodedImage flatten_to_rgb(const DecodedImage& image) {
    DecodedImage out;
    out.width = image.width;
    out.height = image.height;
    out.channels = 3;
    const std::size_t pixels = std::size_t(image.width) * image.height;
    out.pixels.resize(pixels * 3);
    // Keeps the loop from reading past a short buffer; input that fails the test yields a
    // zero-filled (black) image of the same size.
    if (image.channels >= 1 && image.channels <= 4 && image.pixels.size() >= pixels * image.channels)
        image_bytes::flatten_pixels(image.pixels.data(), image.channels, pixels, out.pixels.data());
    return out;
}

Result<std::string> normalize_report_image(std::string_view bytes) {
    if (auto meta = check_png_metadata_size(bytes); !meta) return meta.error();
    // Empty data passes the metadata check as a non-PNG, so it is caught here, before the module
    // is loaded.
    if (bytes.empty()) return Error("is not a readable image: the data is empty");
    auto module = load_images_module();
    if (!module)
        return Error("is not a decodable PNG or JPEG image: the image library could not be started (" +
                     module.error().message + ")");
    return (*module)->normalize(bytes);
}

std::string shrink_png_for_export(std::string_view bytes, std::uint32_t max_width) {
    if (max_width == 0 || !image_bytes::is_png(bytes)) return std::string(bytes);
    if (!check_png_metadata_size(bytes)) return std::string(bytes);
    auto module = load_images_module();
    if (!module) return std::string(bytes);
    return (*module)->shrink_png(bytes, max_width);
}

}  // namespace korvessa::reports

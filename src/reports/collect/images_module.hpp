#pragma once
// The image module korvessa-images.so: decoding, scaling and encoding with
// libvips, loaded on first use so that a program that never handles an
// image does not map libvips and the codecs it brings. Of the program it
// sees only this header and image_bytes.hpp; its one export is the entry
// point.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace korvessa::reports {

inline constexpr int kImagesInterfaceVersion = 1;
inline constexpr const char* kImagesEntryPoint = "korvessa_images_interface";
inline constexpr const char* kImagesModuleFileName = "korvessa-images.so";
// Names another module file (tests, a comparison build).
inline constexpr const char* kImagesModuleEnv = "KORVESSA_IMAGES_MODULE";

struct ImagesInterface {
    int version = kImagesInterfaceVersion;
    // The decoding half of normalize_report_image, for bytes already past
    // its metadata and emptiness checks.
    Result<std::string> (*normalize)(std::string_view bytes) = nullptr;
    // shrink_png_for_export for a PNG already past its metadata check.
    std::string (*shrink_png)(std::string_view bytes, std::uint32_t max_width) = nullptr;
};

using ImagesEntryPointFn = const ImagesInterface* (*)();

// The module, loaded once (never unloaded); the reason when it cannot be.
Result<const ImagesInterface*> load_images_module();

}  // namespace korvessa::reports

// The image module: libvips behind the interface of images_module.hpp.
#include "reports/collect/image_bytes.hpp"
#include "reports/collect/images.hpp"
#include "reports/collect/images_module.hpp"

#include <fmt/format.h>
#include <vips/vips.h>

#include <memory>

namespace korvessa::reports {

namespace {

// libvips once per process: no operation cache (each image is used once and
// its pixels must not outlive the call), and only trusted loaders. False
// when the library cannot start.
bool init_vips() {
    // The static initialiser runs once even with several threads calling, and a failed start is
    // remembered rather than tried again.
    static const bool ready = [] {
        if (vips_init("korvessa") != 0) return false;
        // A broken image is refused with the codec's error; its warnings
        // along the way are not worth a line each on standard error.
        g_log_set_handler(
            "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
            nullptr);
        vips_cache_set_max(0);
        vips_block_untrusted_set(TRUE);
        return true;
    }();
    return ready;
}

// The library's pending error text, trimmed to one line, and cleared.
std::string vips_error_text() {
    // Copied before the clear, because the returned pointer refers to libvips's own buffer.
    std::string text = vips_error_buffer();
    vips_error_clear();
    for (auto& c : text)
        if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) text = "unknown codec error";
    return text;
}

// Owns one GObject reference to an image and drops it on destruction. Copying is disabled because
// two owners of one reference would release it twice.
class VipsRef {
   public:
    VipsRef() = default;
    explicit VipsRef(VipsImage* image) : image_(image) {}
    ~VipsRef() { reset(); }
    VipsRef(const VipsRef&) = delete;
    VipsRef& operator=(const VipsRef&) = delete;
    // Takes over the caller's reference without adding one; a pointer that something else also
    // owns needs its own g_object_ref.
    void reset(VipsImage* image = nullptr) {
        if (image_ != nullptr) g_object_unref(image_);
        image_ = image;
    }
    VipsImage* get() const { return image_; }
    // For libvips calls that return a new image through a pointer. The old image is released
    // first, since the call overwrites the slot without looking at it.
    VipsImage** out() {
        reset();
        return &image_;
    }

   private:
    VipsImage* image_ = nullptr;
};

// Buffers that libvips hands out are allocated by GLib, so they go back through g_free and not
// delete.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GBuffer = std::unique_ptr<void, GFreeDeleter>;

using image_bytes::is_jpeg;
using image_bytes::is_png;
using image_bytes::other_format_name;

// Opens the decoder over `bytes` (which must outlive the image) from the
// header only; no pixel is decoded yet. Truncated data fails the decode later.
Result<void> open_decoder(std::string_view bytes, VipsRef& image) {
    // The loaders take a non-const pointer but only read from it. The bytes are not copied, hence
    // the lifetime rule above.
    void* data = const_cast<char*>(bytes.data());
    int rc = -1;
    if (is_png(bytes))
        rc = vips_pngload_buffer(data, bytes.size(), image.out(), "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    else if (is_jpeg(bytes))
        rc =
            vips_jpegload_buffer(data, bytes.size(), image.out(), "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    else {
        const std::string name = other_format_name(bytes);
        if (name.empty()) return Error("the image format could not be recognised");
        return Error(name + " images are not supported");
    }
    if (rc != 0) return Error(vips_error_text());
    return {};
}

enum class SizeRefusal { none, side, total, memory };

// Works from the header, so an oversized image costs no decoding. The side test comes first and
// bounds w * h to 64,000,000. 8000x4000 is exactly 32,000,000 pixels and passes; 8000x4001 is
// refused as `total`. The memory test multiplies by bands and bytes per sample: 8000x4000 in
// 16-bit RGBA needs 256,000,000 bytes, which is under the limit.
SizeRefusal size_refusal(const VipsImage* image) {
    const auto w = static_cast<std::uint64_t>(image->Xsize);
    const auto h = static_cast<std::uint64_t>(image->Ysize);
    if (w > kImageMaxSide || h > kImageMaxSide) return SizeRefusal::side;
    if (w * h > kImageMaxPixels) return SizeRefusal::total;
    const auto decoded =
        w * h * static_cast<std::uint64_t>(image->Bands) * vips_format_sizeof(image->BandFmt);
    if (decoded > kImageDecoderMemoryLimit) return SizeRefusal::memory;
    return SizeRefusal::none;
}

// Uses the same product as the memory test in size_refusal; the two must change together or the
// message will quote a different size.
std::string decoded_size_text(const VipsImage* image) {
    const auto decoded = static_cast<std::uint64_t>(image->Xsize) * static_cast<std::uint64_t>(image->Ysize) *
                         static_cast<std::uint64_t>(image->Bands) * vips_format_sizeof(image->BandFmt);
    return fmt::format("decoding would need {} bytes, over the decoder limit of {} bytes", decoded,
                       kImageDecoderMemoryLimit);
}

// Height for `width` keeping the aspect ratio, rounded down, at least 1.
int scaled_height(const VipsImage* image, std::uint32_t width) {
    // 4000x3000 at width 1280 gives 3000 * 1280 / 4000 = 960. 5000x2 gives 0, which the lower
    // bound turns into 1, as an image cannot have zero rows.
    const auto h =
        static_cast<std::uint64_t>(image->Ysize) * width / static_cast<std::uint64_t>(image->Xsize);
    return static_cast<int>(std::max<std::uint64_t>(1, h));
}

// Lanczos-3 to exactly width x height.
Result<void> resize_to(VipsImage* in, int width, int height, VipsRef& out) {
    // Each axis has its own scale because the target height was rounded down. 1920x1081 becomes
    // 1280x720, so the vertical factor is slightly smaller than the horizontal one.
    const double hscale = static_cast<double>(width) / in->Xsize;
    const double vscale = static_cast<double>(height) / in->Ysize;
    VipsRef resized;
    if (vips_resize(in, resized.out(), hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) !=
        0)
        return Error(vips_error_text());
    // The resampler may round a side to one pixel more or less.
    if (resized.get()->Xsize == width && resized.get()->Ysize == height) {
        // `out` and `resized` briefly share one reference; the g_object_ref that follows gives
        // `out` its own before `resized` drops its reference at the end of the scope.
        out.reset(resized.get());
        g_object_ref(resized.get());
        return {};
    }
    // Placed at 0,0 on a canvas of the exact size: a surplus row or column is cut off, and a
    // missing one is filled by repeating the edge pixels.
    if (vips_embed(resized.get(), out.out(), 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr) != 0)
        return Error(vips_error_text());
    return {};
}

// Goes from header checks through rotation, sRGB and 8-bit conversion to flat RGB in memory, then
// scales and encodes. The error texts are fragments that the caller puts after a file name.
Result<std::string> normalize(std::string_view bytes) {
    if (!init_vips())
        return Error("is not a decodable PNG or JPEG image: the image library could not be started");

    VipsRef image;
    if (auto opened = open_decoder(bytes, image); !opened)
        return Error("is not a decodable PNG or JPEG image: " + opened.error().message);
    const VipsImage* header = image.get();
    switch (size_refusal(header)) {
        case SizeRefusal::side:
            return Error(fmt::format("is {}x{}px; each side must be at most {}px", header->Xsize,
                                     header->Ysize, kImageMaxSide));
        case SizeRefusal::total:
            return Error(fmt::format(
                "is {}x{}px ({} pixels); images must stay under {} pixels in total", header->Xsize,
                header->Ysize, static_cast<std::uint64_t>(header->Xsize) * header->Ysize, kImageMaxPixels));
        case SizeRefusal::memory:
            return Error("is not a decodable PNG or JPEG image: " + decoded_size_text(header));
        case SizeRefusal::none:
            break;
    }

    // The value itself is not used, as vips_autorot reads the tag on its own; this step turns an
    // unreadable orientation into an error of its own.
    if (vips_image_get_typeof(image.get(), VIPS_META_ORIENTATION) != 0) {
        int orientation = 1;
        if (vips_image_get_int(image.get(), VIPS_META_ORIENTATION, &orientation) != 0)
            return Error("metadata could not be read: " + vips_error_text());
    }

    // Upright, then 8-bit sRGB with its alpha (if any), decoded into memory.
    VipsRef upright;
    if (vips_autorot(image.get(), upright.out(), nullptr) != 0)
        return Error("is not a decodable PNG or JPEG image: " + vips_error_text());
    VipsRef srgb;
    if (vips_colourspace(upright.get(), srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return Error("is not a decodable PNG or JPEG image: " + vips_error_text());
    VipsRef eight_bit;
    if (vips_cast_uchar(srgb.get(), eight_bit.out(), nullptr) != 0)
        return Error("is not a decodable PNG or JPEG image: " + vips_error_text());
    // Measured after the rotation, which may swap the sides. A 4000x3000 photo lying on its side
    // is 3000x4000 here and ends up 1280x1706.
    const int width = eight_bit.get()->Xsize;
    const int height = eight_bit.get()->Ysize;
    const int bands = eight_bit.get()->Bands;
    // flatten_pixels treats channel 2 of 2 and 4 of 4 as alpha; with five it would take the image
    // for opaque and ignore the rest.
    if (bands < 1 || bands > 4)
        return Error(
            fmt::format("is not a decodable PNG or JPEG image: {} colour channels are not supported", bands));
    std::size_t decoded_size = 0;
    // The steps above only build a pipeline; the pixels are computed here, so damaged or truncated
    // data may first show up as an error at this point.
    GBuffer decoded(vips_image_write_to_memory(eight_bit.get(), &decoded_size));
    if (!decoded) return Error("is not a decodable PNG or JPEG image: " + vips_error_text());
    // Frees the decoder and its pipeline before the encoding buffers are made. `header` points
    // into `image` and must not be used after this.
    eight_bit.reset();
    srgb.reset();
    upright.reset();
    image.reset();

    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::vector<std::uint8_t> rgb(pixels * 3);
    image_bytes::flatten_pixels(static_cast<const std::uint8_t*>(decoded.get()), static_cast<std::uint32_t>(bands), pixels,
                   rgb.data());
    decoded.reset();

    // libvips does not copy this memory, so `rgb` has to outlive `flat` and `scaled`. Being
    // declared before them, it is destroyed after them.
    VipsRef flat(vips_image_new_from_memory(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR));
    if (flat.get() == nullptr) return Error("could not be re-encoded as JPEG: " + vips_error_text());
    VipsRef scaled;
    // A borrowed pointer, owned by `flat` or `scaled`. Images of 1280 pixels or less are encoded
    // at their own size, not enlarged.
    VipsImage* to_encode = flat.get();
    if (static_cast<std::uint32_t>(width) > kNormalizedMaxWidth) {
        if (auto r = resize_to(flat.get(), static_cast<int>(kNormalizedMaxWidth),
                               scaled_height(flat.get(), kNormalizedMaxWidth), scaled);
            !r)
            return Error("could not be re-encoded as JPEG: " + r.error().message);
        to_encode = scaled.get();
    }

    void* jpeg = nullptr;
    std::size_t jpeg_size = 0;
    // Baseline, standard tables scaled for quality 82, no metadata kept.
    if (vips_jpegsave_buffer(to_encode, &jpeg, &jpeg_size, "Q", kNormalizedJpegQuality, "strip", TRUE,
                             "interlace", FALSE, "optimize_coding", FALSE, nullptr) != 0)
        return Error("could not be re-encoded as JPEG: " + vips_error_text());
    GBuffer owned(jpeg);
    // The explicit length matters because JPEG data contains zero bytes. The string copies the
    // data before `owned` frees it.
    return Result<std::string>(boost::system::in_place_value, static_cast<const char*>(jpeg), jpeg_size);
}

std::string shrink_png(std::string_view bytes, std::uint32_t max_width) {
    const std::string unchanged(bytes);
    if (!init_vips()) return unchanged;
    VipsRef image;
    if (!open_decoder(bytes, image)) {
        vips_error_clear();
        return unchanged;
    }
    // Once past this test max_width is below an int width, so the later casts to int cannot
    // overflow.
    if (static_cast<std::uint32_t>(image.get()->Xsize) <= max_width) return unchanged;
    if (size_refusal(image.get()) != SizeRefusal::none) return unchanged;
    // Decodes into memory in one go, so a broken image fails here and the resize works on finished
    // pixels.
    VipsRef decoded(vips_image_copy_memory(image.get()));
    if (decoded.get() == nullptr) {
        // Left in place, this text would turn up in the message of a later, unrelated failure.
        vips_error_clear();
        return unchanged;
    }
    VipsRef scaled;
    if (!resize_to(decoded.get(), static_cast<int>(max_width), scaled_height(decoded.get(), max_width),
                   scaled))
        return unchanged;
    void* png = nullptr;
    std::size_t png_size = 0;
    if (vips_pngsave_buffer(scaled.get(), &png, &png_size, "strip", TRUE, nullptr) != 0) {
        vips_error_clear();
        return unchanged;
    }
    GBuffer owned(png);
    return std::string(static_cast<const char*>(png), png_size);
}

}  // namespace
}  // namespace korvessa::reports

// The name must equal kImagesEntryPoint: dlsym looks it up as text, and extern "C" keeps it
// unmangled. The table is static, so the returned pointer stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const korvessa::reports::ImagesInterface* korvessa_images_interface() {
    static const korvessa::reports::ImagesInterface module{korvessa::reports::kImagesInterfaceVersion,
                                                            &korvessa::reports::normalize,
                                                            &korvessa::reports::shrink_png};
    return &module;
}

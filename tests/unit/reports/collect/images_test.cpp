// Agent images: the metadata walk, size limits read from the header before
// any pixel is decoded, refusals of other formats and broken files, EXIF
// orientations, flattening onto white, the width cap and the JPEG settings.
#include "reports/collect/images.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <functional>

namespace korvessa::reports {
namespace {

// Writes the number as four bytes, highest first, as PNG stores its lengths and sizes. Each cast
// keeps the low eight bits of the shifted value: 70000 is 0x00011170 and becomes 00 01 11 70.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The checksum that ends each PNG chunk, worked out bit by bit with the reflected polynomial, so
// no lookup table is needed.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // Subtracting the lowest bit from zero gives a mask of all ones when that bit is set and
        // zero otherwise, so the polynomial is applied only when a one is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds a whole chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data. IEND, with no data, therefore has length 0 but still a checksum
// over its four type bytes.
std::string chunk(std::string_view type, std::string_view data) {
    std::string body = std::string(type) + std::string(data);
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
}

// A PNG header claiming the given size, then the given chunks, then pixel
// data that holds almost nothing (an empty deflate stream).
std::string png_header(std::uint32_t w, std::uint32_t h, const std::string& chunks = {}) {
    // The explicit length of 5 is needed because the literal holds zero bytes, and a string built
    // without it would end at the first of them. With the two sizes this makes the 13 bytes of an
    // IHDR.
    std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    // The extra chunks go between IHDR and IDAT, so a walk from the start meets them before any
    // pixel data.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunks +
           chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// ---- sample images made with libvips

struct Img {
    // Null when libvips could not make or load the image, so tests check it before reading through
    // it.
    VipsImage* p = nullptr;
    // Takes over the caller's reference and adds none. The destructor gives it back, so an Img
    // must not be copied: two owners would release the same reference twice. The helpers return a
    // freshly built Img, which C++17 constructs in place.
    explicit Img(VipsImage* i) : p(i) {}
    ~Img() {
        if (p) g_object_unref(p);
    }
};

// Each test that uses libvips calls this first. It returns void because ASSERT_TRUE can only be
// used in such a function.
void ensure_vips() {
    // The static initialiser runs once per process, so later calls only check the stored result.
    static bool done = [] { return vips_init("korvessa-tests") == 0; }();
    ASSERT_TRUE(done);
}

// w x h, `channels` 8-bit channels, each pixel from `pixel(x, y)`.
Img make_image(int w, int h, int channels,
               const std::function<std::array<std::uint8_t, 4>(int, int)>& pixel) {
    // Pixels are stored row by row with their channels side by side and no padding, which is the
    // layout libvips expects here. The cast to size_t comes first so that the whole product is
    // computed in that type.
    std::vector<std::uint8_t> data(std::size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto px = pixel(x, y);
            // The callback always returns four bytes, and only the first `channels` of them are
            // used, so channels must not exceed 4.
            for (int c = 0; c < channels; ++c) data[(std::size_t(y) * w + x) * channels + c] = px[c];
        }
    // The copying constructor is needed because data is destroyed on return, while the image lives
    // on.
    return Img(vips_image_new_from_memory_copy(data.data(), data.size(), w, h, channels, VIPS_FORMAT_UCHAR));
}

// Encodes an image in memory as JPEG or PNG and returns an empty string on failure. PNG is
// lossless and keeps alpha. JPEG is not, so checks on pixels that passed through it need some
// tolerance.
std::string save(VipsImage* image, bool jpeg) {
    void* buf = nullptr;
    size_t len = 0;
    const int rc = jpeg ? vips_jpegsave_buffer(image, &buf, &len, "Q", 95, nullptr)
                        : vips_pngsave_buffer(image, &buf, &len, nullptr);
    if (rc != 0) return {};
    std::string out(static_cast<const char*>(buf), len);
    // libvips allocated this buffer and leaves it to the caller, so it is freed once its bytes
    // have been copied.
    g_free(buf);
    return out;
}

// Decodes encoded bytes fully and returns an Img whose pointer is null if opening or decoding
// fails.
Img load(const std::string& bytes) {
    VipsImage* out = nullptr;
    VipsImage* lazy = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (lazy) {
        // Opening a buffer does not decode it yet, and the lazy image still points into the
        // caller's bytes. Copying to memory forces the decoding now, so the result no longer
        // depends on them and damaged pixel data shows up here as null.
        out = vips_image_copy_memory(lazy);
        g_object_unref(lazy);
    }
    return Img(out);
}

// Reads one pixel as three numbers. A one-band image has its single value repeated, so grey can be
// compared like RGB. The array comes from libvips and must be freed here.
std::array<double, 3> at(VipsImage* image, int x, int y) {
    double* v = nullptr;
    int n = 0;
    vips_getpoint(image, &v, &n, x, y, nullptr);
    std::array<double, 3> out{v[0], n > 1 ? v[1] : v[0], n > 2 ? v[2] : v[0]};
    g_free(v);
    return out;
}

// The thresholds leave room for JPEG loss around pure red (255, 0, 0). White fails because its
// green and blue are far above 60.
bool is_reddish(const std::array<double, 3>& px) { return px[0] > 200 && px[1] < 60 && px[2] < 60; }

// Calls the check directly on hand-built headers. Both limits are inclusive: one chunk of 65536
// bytes passes, and so do four of them, which add up to exactly 262144.
TEST(PngMetadataWalk, LimitsPerChunkAndCombined) {
    const std::string refusal =
        "carries oversized iCCP/zTXt/iTXt metadata (over 65536 bytes in one chunk or 262144 bytes combined); "
        "strip the embedded color profile and text metadata and retry";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::size_t>> chunks;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"one 70000-byte iCCP", {{"iCCP", 70000}}, false},
        {"three 90000-byte zTXt", {{"zTXt", 90000}, {"zTXt", 90000}, {"zTXt", 90000}}, false},
        {"exactly 65536", {{"iTXt", 65536}}, true},
        {"exactly 262144 combined",
         {{"iCCP", 65536}, {"zTXt", 65536}, {"iTXt", 65536}, {"zTXt", 65536}},
         true},
        {"other chunk types are free", {{"tEXt", 300000}}, true},
        {"type is case sensitive", {{"iccp", 70000}}, true},
    };
    for (const auto& c : cases) {
        std::string chunks;
        // The data is plain filler and not a valid profile or compressed text, so the outcome
        // depends on the chunk types and lengths alone.
        for (const auto& [type, size] : c.chunks) chunks += chunk(type, std::string(size, 'x'));
        auto checked = check_png_metadata_size(png_header(10, 10, chunks));
        EXPECT_EQ(bool(checked), c.passes) << c.name;
        // The refusal text names both limits and is the same whichever one was exceeded.
        if (!checked) {
            EXPECT_EQ(checked.error().message, refusal) << c.name;
        }
    }
    // A chunk whose data runs past the end stops the walk; a JPEG is never walked.
    std::string cut = std::string("\x89PNG\r\n\x1a\n", 8) + be32(70000) + "iCCP" + std::string(100, 'x');
    // The chunk declares 70000 bytes, which would be refused if present, but only 100 follow.
    // Passing shows that the declared length alone does not cause a refusal.
    EXPECT_TRUE(check_png_metadata_size(cut));
    EXPECT_TRUE(check_png_metadata_size(std::string("\xFF\xD8\xFF", 3) + std::string(80000, 'x')));
}

// Each row must be refused with its own text, which shows which check stopped it. The rows cover
// the format, the size in the header, the metadata limits and finally the decoder.
TEST(NormalizeReportImage, RefusesBeforeDecodingWithThePartTexts) {
    ensure_vips();
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // whole text, or a prefix ending in ": "
    };
    // Only the leading signature is meaningful here and in the WebP sample; the rest is zeros. The
    // format named in the error must therefore come from the signature.
    std::string gif = "GIF89a" + std::string(40, '\0');
    std::string webp = "RIFF" + be32(30) + "WEBPVP8 " + std::string(30, '\0');
    // The temporary Img lives until the end of the full expression, so its pointer stays valid
    // while save runs.
    auto good_png = save(make_image(300, 200, 3,
                                    [](int, int) {
                                        return std::array<std::uint8_t, 4>{10, 20, 30};
                                    })
                             .p,
                         false);
    auto good_jpeg = save(make_image(300, 200, 3,
                                     [](int x, int) {
                                         return std::array<std::uint8_t, 4>{std::uint8_t(x), 20, 30};
                                     })
                              .p,
                          true);
    // The size rows sit on either side of the total limit: 8000 x 4001 is 32008000 pixels and is
    // refused for its size, while 8000 x 4000 is exactly 32000000 and gets as far as the decoder.
    const std::vector<Case> cases = {
        {"empty", "", "is not a readable image: the data is empty"},
        {"gif", gif, "is not a decodable PNG or JPEG image: GIF images are not supported"},
        {"webp", webp, "is not a decodable PNG or JPEG image: WebP images are not supported"},
        {"text", "hello, this is not an image at all",
         "is not a decodable PNG or JPEG image: the image format could not be recognised"},
        // Headers that lie about the size: refused from the header alone.
        {"side", png_header(9000, 100), "is 9000x100px; each side must be at most 8000px"},
        {"bomb", png_header(100000, 100000), "is 100000x100000px; each side must be at most 8000px"},
        {"total", png_header(8000, 4001),
         "is 8000x4001px (32008000 pixels); images must stay under 32000000 pixels in total"},
        // 8000x4000 passes the limits but carries no pixel data.
        {"no pixels", png_header(8000, 4000), "is not a decodable PNG or JPEG image: "},
        {"truncated png", good_png.substr(0, good_png.size() / 2), "is not a decodable PNG or JPEG image: "},
        {"truncated jpeg", good_jpeg.substr(0, good_jpeg.size() / 2),
         "is not a decodable PNG or JPEG image: "},
        {"metadata", png_header(10, 10, chunk("iCCP", std::string(70000, 'x'))), "carries oversized "},
    };
    for (const auto& c : cases) {
        auto out = normalize_report_image(c.bytes);
        ASSERT_FALSE(out) << c.name;
        // An expected text ending in a space is only a prefix, because the rest is either the
        // decoder's own wording or the long metadata text checked in full by the test above. The
        // others must match completely.
        if (c.error.ends_with(": ") || c.error.ends_with(' '))
            EXPECT_TRUE(out.error().message.starts_with(c.error)) << c.name << ": " << out.error().message;
        else
            EXPECT_EQ(out.error().message, c.error) << c.name;
    }
}

// Checks the output size for wide, tall and odd inputs, and reads the encoder settings back from
// the JPEG bytes themselves.
TEST(NormalizeReportImage, CapsWidthAndWritesQuality82Jpeg) {
    ensure_vips();
    auto wide = save(make_image(2560, 1440, 3,
                                [](int x, int) {
                                    return std::array<std::uint8_t, 4>{std::uint8_t(x % 256), 90, 160};
                                })
                         .p,
                     false);
    // 2560 is twice the 1280 cap, so both sides are halved and 1440 becomes 720.
    auto out = normalize_report_image(wide);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_GT(out->size(), 4u);
    EXPECT_EQ(out->substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    Img decoded = load(*out);
    ASSERT_TRUE(decoded.p);
    EXPECT_EQ(decoded.p->Xsize, 1280);
    EXPECT_EQ(decoded.p->Ysize, 720);
    EXPECT_EQ(decoded.p->Bands, 3);
    // The first quantisation table is Annex K's luminance table scaled by 36%:
    // 16 -> 6, then (zig-zag) 11 -> 4, 12 -> 4.
    const auto dqt = out->find(std::string("\xFF\xDB", 2));
    ASSERT_NE(dqt, std::string::npos);
    // The first table value is 5 bytes after the marker's start: 2 for the marker, 2 for the
    // segment length and 1 for precision and table number. Quality 82 gives a scale of 200 - 2 *
    // 82 = 36%, so 16 becomes 5.76 and rounds to 6, while 11 gives 3.96 and 12 gives 4.32, both
    // rounding to 4.
    EXPECT_EQ(static_cast<unsigned char>((*out)[dqt + 5]), 6);
    EXPECT_EQ(static_cast<unsigned char>((*out)[dqt + 6]), 4);
    EXPECT_EQ(static_cast<unsigned char>((*out)[dqt + 7]), 4);
    // Baseline (SOF0), not progressive.
    EXPECT_NE(out->find(std::string("\xFF\xC0", 2)), std::string::npos);

    auto tall = save(make_image(1000, 3000, 3,
                                [](int, int) {
                                    return std::array<std::uint8_t, 4>{1, 2, 3};
                                })
                         .p,
                     true);
    // Only the width is capped: 1000 is below 1280, so the image keeps its size although it is
    // 3000 high.
    auto kept = normalize_report_image(tall);
    ASSERT_TRUE(kept) << kept.error().message;
    Img k = load(*kept);
    EXPECT_EQ(k.p->Xsize, 1000);
    EXPECT_EQ(k.p->Ysize, 3000);

    // An odd size rounds the height down: 1281x3 -> 1280x2 (2.997...).
    auto odd = save(make_image(1281, 3, 3,
                               [](int, int) {
                                   return std::array<std::uint8_t, 4>{9, 9, 9};
                               })
                        .p,
                    false);
    auto o = normalize_report_image(odd);
    ASSERT_TRUE(o) << o.error().message;
    Img oi = load(*o);
    EXPECT_EQ(oi.p->Xsize, 1280);
    EXPECT_EQ(oi.p->Ysize, 2);
}

// Checks flattening twice: through the whole path with a tolerance for JPEG loss, then on raw
// pixels where the result must be exact.
TEST(NormalizeReportImage, TransparencyBecomesWhite) {
    ensure_vips();
    // Left half fully transparent red, right half half-transparent black.
    auto png = save(make_image(40, 20, 4,
                               [](int x, int) {
                                   return x < 20 ? std::array<std::uint8_t, 4>{255, 0, 0, 0}
                                                 : std::array<std::uint8_t, 4>{0, 0, 0, 128};
                               })
                        .p,
                    false);
    auto out = normalize_report_image(png);
    ASSERT_TRUE(out) << out.error().message;
    Img img = load(*out);
    ASSERT_TRUE(img.p);
    EXPECT_EQ(img.p->Bands, 3);
    // With alpha 0 the stored red must not show at all. Both sample points lie well away from the
    // edge at x = 20, where JPEG could blend the two halves.
    for (double v : at(img.p, 5, 10)) EXPECT_NEAR(v, 255, 3);
    // Black at alpha 128 over white leaves 255 * (255 - 128) / 255 = 127.
    for (double v : at(img.p, 35, 10)) EXPECT_NEAR(v, 127, 3);

    // The arithmetic itself, exactly.
    DecodedImage rgba{2, 1, 4, {0, 0, 0, 128, 200, 100, 50, 255}};
    EXPECT_EQ(flatten_to_rgb(rgba).pixels, (std::vector<std::uint8_t>{127, 127, 127, 200, 100, 50}));
    // Two channels mean grey and alpha. With alpha 0 the black value gives way to white.
    DecodedImage grey_alpha{1, 1, 2, {0, 0}};
    EXPECT_EQ(flatten_to_rgb(grey_alpha).pixels, (std::vector<std::uint8_t>{255, 255, 255}));
    // A single channel has no alpha, so its value is just repeated for red, green and blue.
    DecodedImage grey{1, 1, 1, {77}};
    EXPECT_EQ(flatten_to_rgb(grey).pixels, (std::vector<std::uint8_t>{77, 77, 77}));
}

// Stores the same picture under each of the eight tags and looks for the red quadrant in the
// result.
TEST(NormalizeReportImage, AppliesEveryExifOrientation) {
    ensure_vips();
    // 64x32 stored, red in the top-left quadrant; where the red quadrant ends
    // up once the orientation is applied, and whether the sides swap.
    enum Corner { TL, TR, BR, BL };
    struct Case {
        int orientation;
        Corner red;
        bool swapped;
    };
    // Orientations 5 to 8 exchange width and height. For example, 6 is a quarter turn clockwise:
    // 64x32 becomes 32x64 and the top-left quadrant moves to the top right.
    const Case cases[] = {{1, TL, false}, {2, TR, false}, {3, BR, false}, {4, BL, false},
                          {5, TL, true},  {6, TR, true},  {7, BR, true},  {8, BL, true}};
    for (const auto& c : cases) {
        Img stored = make_image(64, 32, 3, [](int x, int y) {
            return (x < 32 && y < 16) ? std::array<std::uint8_t, 4>{255, 0, 0}
                                      : std::array<std::uint8_t, 4>{255, 255, 255};
        });
        // Only the tag is set; the pixels stay as stored. The JPEG saver writes it into the file,
        // so turning the picture is left to normalize_report_image.
        vips_image_set_int(stored.p, VIPS_META_ORIENTATION, c.orientation);
        auto jpeg = save(stored.p, true);
        auto out = normalize_report_image(jpeg);
        ASSERT_TRUE(out) << c.orientation << ": " << out.error().message;
        Img img = load(*out);
        ASSERT_TRUE(img.p);
        const int w = img.p->Xsize, h = img.p->Ysize;
        EXPECT_EQ(w, c.swapped ? 32 : 64) << c.orientation;
        EXPECT_EQ(h, c.swapped ? 64 : 32) << c.orientation;
        // The middle of each quadrant, clockwise from the top left. This must match the order of
        // Corner, since the loop index is compared with it. For 64x32 the points are (16, 8), (48,
        // 8), (48, 24) and (16, 24), all far from the colour edges.
        const std::array<std::pair<int, int>, 4> centres = {
            std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {3 * w / 4, 3 * h / 4}, {w / 4, 3 * h / 4}};
        for (int corner = 0; corner < 4; ++corner) {
            auto px = at(img.p, centres[corner].first, centres[corner].second);
            // Each corner is checked, not just the expected one, so red showing up in a second
            // quadrant also fails.
            EXPECT_EQ(is_reddish(px), corner == c.red)
                << "orientation " << c.orientation << " corner " << corner;
        }
        // No orientation tag survives to turn the image a second time.
        Img reread = load(*out);
        // A missing tag has type 0, and a tag of 1 means upright. Viewers show the picture the
        // same way in both cases, so either is accepted.
        EXPECT_EQ(vips_image_get_typeof(reread.p, VIPS_META_ORIENTATION) == 0 ||
                      vips_image_get_orientation(reread.p) == 1,
                  true);
    }
}

// The function returns bytes, not an error, so an input it does not scale must come back exactly
// as it was.
TEST(ShrinkPngForExport, OnlyWidePngsAreScaled) {
    ensure_vips();
    auto wide = save(make_image(2400, 1600, 4,
                                [](int, int) {
                                    return std::array<std::uint8_t, 4>{9, 8, 7, 100};
                                })
                         .p,
                     false);
    auto shrunk = shrink_png_for_export(wide, 1200);
    // Identical bytes would mean that nothing was scaled, so the size checks after this need a
    // changed result. Halving 2400 to the limit of 1200 also halves 1600 to 800.
    ASSERT_NE(shrunk, wide);
    Img s = load(shrunk);
    ASSERT_TRUE(s.p);
    EXPECT_EQ(s.p->Xsize, 1200);
    EXPECT_EQ(s.p->Ysize, 800);
    EXPECT_EQ(s.p->Bands, 4);  // transparency kept

    auto narrow = save(make_image(1100, 50, 3,
                                  [](int, int) {
                                      return std::array<std::uint8_t, 4>{1, 1, 1};
                                  })
                           .p,
                       false);
    auto jpeg = save(make_image(2400, 50, 3,
                                [](int, int) {
                                    return std::array<std::uint8_t, 4>{1, 1, 1};
                                })
                         .p,
                     true);
    // Cutting the wide PNG to a third leaves its header and true width in place but not all of its
    // pixel data, so it calls for scaling yet cannot be fully decoded.
    const std::string damaged = wide.substr(0, wide.size() / 3);
    // Three reasons to leave the input alone: 1100 is already within 1200, a JPEG is not scaled
    // even at 2400 wide, and the damaged PNG cannot be read.
    for (const std::string* bytes : std::vector<const std::string*>{&narrow, &jpeg, &damaged})
        EXPECT_EQ(shrink_png_for_export(*bytes, 1200), *bytes);
    // A maximum width of 0 turns scaling off, even for an image that was scaled above.
    EXPECT_EQ(shrink_png_for_export(wide, 0), wide);
}

}  // namespace
}  // namespace korvessa::reports

/*
 * Checks how a request path becomes a bundled file with its bytes and content type, and which
 * security policy text goes with the page. Most tests build a small table in memory: bodies are
 * compressed with Brotli, sorted by key and then looked up through load_asset, which has to give
 * back the original bytes. The set owns those compressed bytes, so it has to outlive the table
 * used on it. The last test runs the same lookup on the table built into the program.
 */
#include "platform/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvessa::platform {
namespace {

// The buffer starts at Brotli's upper bound for the input. The size argument works both ways: it
// goes in as the room available and comes back as the bytes written, so the final resize cuts off
// the unused tail.
std::vector<unsigned char> compress(const std::string& text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small asset set built like the generated one: sorted keys, shared bytes.
class AssetSet {
public:
    AssetSet(std::vector<std::pair<std::string, std::string>> files, bool with_index = true) {
        if (with_index) files.emplace_back("/index.html", index_html);
        // The index page is added before the sort so that it lands in its place too. The order is
        // by byte value, so "/Korvessa-Icon.jpg" comes before "/about.html".
        std::sort(files.begin(), files.end());
        for (auto& [key, body] : files) {
            keys_.push_back(key);
            blobs_.push_back(compress(body));
            sizes_.push_back(body.size());
        }
        // Entries are made only once the other vectors are complete, because they point at the
        // bytes held there. The last field is the length before compression.
        for (std::size_t i = 0; i < keys_.size(); ++i)
            entries_.push_back({keys_[i], blobs_[i].data(), blobs_[i].size(), sizes_[i]});
    }
    AssetTable table() const { return AssetTable(entries_); }

    static inline const std::string index_html = "<!doctype html><html><head></head><body>app</body></html>";

private:
    std::vector<std::string> keys_;
    std::vector<std::vector<unsigned char>> blobs_;
    std::vector<std::size_t> sizes_;
    std::vector<AssetEntry> entries_;
};

// The length 8 is given because these are raw signature bytes. With the 64 filler bytes the body
// is 72 long: enough to be recognised as PNG, though not a picture that could be decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x');

// Query and fragment are cut off, %2D is decoded to "-", and a path without a file of its own is
// tried with ".html" and as a folder's index page. What still has no match gets the main index
// page, even when it looks like an image.
TEST(Assets, RequestPathsFallBackToTheIndexPage) {
    AssetSet set({{"/assets/index-a1B2c3D4.js", "console.log(1)"},
                  {"/favicon.png", kPng},
                  {"/Korvessa-Icon.jpg", kPng},
                  {"/about.html", "<p>about</p>"},
                  {"/docs/index.html", "<p>docs</p>"}});
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-a1B2c3D4.js", "/assets/index-a1B2c3D4.js"},
        {"/assets/index-a1B2c3D4.js?v=3#x", "/assets/index-a1B2c3D4.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/project/7f1e/scan/9a2b", "/index.html"},           // a client route
        {"/assets/missing-zz99.png", "/index.html"},          // no such image
        {"/INDEX.HTML", "/index.html"},                       // keys are case-sensitive
        {"/assets/index%2Da1B2c3D4.js", "/assets/index-a1B2c3D4.js"},
    };
    for (const auto& [path, key] : cases) {
        auto a = load_asset(set.table(), path);
        ASSERT_TRUE(a) << path << ": " << a.error().message;
        EXPECT_EQ(a->key, key) << path;
    }
    auto index = load_asset(set.table(), "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->body, AssetSet::index_html);
    EXPECT_TRUE(index->is_html());
}

// The .jpg file holds PNG bytes and must be answered as image/png, so the extension does not
// decide there.
TEST(Assets, ImagesAreTypedByTheirBytesAndServedWhole) {
    AssetSet set({{"/favicon.png", kPng}, {"/Korvessa-Icon.jpg", kPng}, {"/logo.svg", "<svg/>"}});
    for (const char* path : {"/favicon.png", "/Korvessa-Icon.jpg"}) {
        auto a = load_asset(set.table(), path);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->body, kPng) << path;
        EXPECT_EQ(a->content_type, "image/png") << path;
    }
    EXPECT_EQ(load_asset(set.table(), "/logo.svg")->content_type, "image/svg+xml");
}

TEST(Assets, WithoutAnIndexPageAMissingPathIsAnError) {
    AssetSet set({{"/app.js", "1"}}, /*with_index=*/false);
    auto a = load_asset(set.table(), "/nothing/here");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message, "asset not found: /nothing/here");
    EXPECT_TRUE(load_asset(set.table(), "/app.js"));
}

// The bytes are no valid Brotli stream. The lookup itself succeeds, so the error has to come from
// unpacking and names the key "/index.html", not the requested "/".
TEST(Assets, ADamagedStreamIsRefused) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    const AssetEntry entries[] = {{"/index.html", junk, sizeof junk, 10}};
    auto a = load_asset(AssetTable(entries), "/");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message, "asset /index.html is damaged");
}

TEST(Assets, ThePolicyCarriesTheHostScriptHashAndNoStyleHash) {
    const std::string hash = sha256_source("console.log('bridge')");
    // A SHA-256 digest is 32 bytes, which is 44 characters in base64 with one "=" at the end. With
    // the 8 characters of "'sha256-" and the closing quote that makes 53.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='"));
    const std::string hashes[] = {hash};
    const std::string connect[] = {"ws://127.0.0.1:9"};
    auto csp = content_security_policy(hashes, connect);
    EXPECT_NE(csp.find("script-src 'self' " + hash + ";"), std::string::npos) << csp;
    // Fonts are bundled: styles and fonts come from the program alone.
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;
    EXPECT_NE(csp.find("font-src 'self' data:;"), std::string::npos) << csp;
    EXPECT_NE(csp.find(" ws://127.0.0.1:9;"), std::string::npos) << csp;
    // The search starts at style-src and runs to the end of the policy, so it also relies on
    // script-src, which does carry a hash, standing before style-src.
    EXPECT_EQ(csp.find("sha256", csp.find("style-src")), std::string::npos) << "a hash outside script-src";
    // Plain http other than the bridge stays out of connect-src.
    EXPECT_EQ(csp.find("http://"), std::string::npos);
}

TEST(Assets, TheBuiltInTableHasAnIndexPage) {
    auto a = load_asset(embedded_assets(), "/");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->key, "/index.html");
    EXPECT_NE(a->body.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace korvessa::platform

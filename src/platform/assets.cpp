/*
 * Answers request paths from an in-memory table of Brotli-compressed files and builds the headers'
 * values that go with them. load_asset decodes the path, tries a short list of keys in the table,
 * decompresses the first hit and picks its media type from the bytes or the key. Separately,
 * sha256_source produces quoted script hashes that content_security_policy can place in its
 * script-src directive. No function changes shared state.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <array>
#include <utility>

namespace korvessa::platform {

namespace {

// Gives -1 for a character that is not a hex digit, which lets the decoder leave a malformed
// escape as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path part of a request target, percent-decoded ("%2F" and the like
// decode too: the table is in memory, so no decoded text can reach a file).
std::string request_path_of(std::string_view target) {
    // Cut before decoding, so an encoded "%3F" stays part of the path instead of starting a query.
    // Without either mark the whole target is kept.
    target = target.substr(0, target.find_first_of("?#"));
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        // Both digits must exist: "%2" at the end of the target is copied literally. For "%2F", hi
        // is 2 and lo is 15, giving byte 47, a slash.
        if (target[i] == '%' && i + 2 < target.size()) {
            int hi = hex_value(target[i + 1]);
            int lo = hex_value(target[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(target[i]);
    }
    return out;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
    // The binary search gives the first entry not below the key. For a missing key that is a
    // neighbour or the end, hence both checks.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == entries_.end() || it->key != key) return nullptr;
    return &*it;
}

Result<std::string> decompress_entry(const AssetEntry& entry) {
    std::string out(entry.plain_size, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t size = out.size();
    auto rc = BrotliDecoderDecompress(entry.stored_size, entry.data, &size,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream that decodes cleanly but to fewer bytes than recorded is refused too.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size)
        return Error("asset " + std::string(entry.key) + " is damaged");
    return Result<std::string>(boost::system::in_place_value, std::move(out));
}

Result<Asset> load_asset(const AssetTable& table, std::string_view request_path) {
    std::string path = request_path_of(request_path);
    std::string_view p = path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    std::string rel = p.empty() ? std::string("index.html") : std::string(p);

    std::string trimmed = rel;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    // For "/about/" the keys tried are "/about/", "/about.html", "/about/index.html" and
    // "/index.html", in that order.
    const std::array<std::string, 4> candidates = {"/" + rel, "/" + trimmed + ".html",
                                                   "/" + trimmed + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        if (key.size() < 2) continue;
        if (const AssetEntry* e = table.find(key)) {
            auto body = decompress_entry(*e);
            // A damaged entry ends the lookup with its error; later candidates do not stand in for
            // it.
            if (!body) return body.error();
            Asset a;
            a.key = key;
            // Uses the key that matched, so "/about" served from "/about.html" gets the HTML type.
            // It must run before the body is moved away.
            a.content_type = content_type_for(key, *body);
            a.body = std::move(*body);
            return a;
        }
    }
    return Error("asset not found: " + path);
}

std::string content_type_for(std::string_view key, std::string_view body) {
    static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
    if (body.starts_with(kPng)) return "image/png";
    if (body.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    // RIFF is a container for other formats as well, so the tag at bytes 8 to 11 decides. The size
    // check comes first because substr throws when its start is past the end.
    if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";

    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    // Only the last dot counts: "/app.min.js" gives ".js". A dot in a directory name, as in
    // "/v1.2/file", gives ".2/file", which matches no entry and ends at the generic type.
    auto dot = key.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(key.substr(dot));
        // The unsigned char parameter matters: tolower is undefined for negative values other than
        // EOF.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [e, type] : kTypes)
            if (ext == e) return std::string(type);
    }
    return "application/octet-stream";
}

std::string sha256_source(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    // Base64 turns each 3 bytes, rounded up, into 4 characters: 32 digest bytes make 11 groups, so
    // 44 characters, plus one for the terminating zero that EVP_EncodeBlock writes. The returned n
    // leaves that zero out.
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> b64{};
    int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest.size()));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

std::string content_security_policy(std::span<const std::string> script_hashes,
                                    std::span<const std::string> extra_connect_sources) {
    // Map tiles, geocoding and Google hosts the front end may reach.
    static constexpr std::string_view kTileHosts =
        "https://build.protomaps.com https://*.tile.openstreetmap.org https://tile.openstreetmap.org "
        "https://*.protomaps.com https://api.protomaps.com";

    std::string script = "'self'";
    // Each hash must arrive already in single quotes, as sha256_source returns it.
    for (const auto& h : script_hashes) script += " " + h;
    std::string connect = "'self' https: data: blob: asset: " + std::string(kTileHosts) +
                          " https://nominatim.openstreetmap.org https://photon.komoot.io"
                          " https://maps.googleapis.com https://www.google.com";
    for (const auto& c : extra_connect_sources) connect += " " + c;

    std::string csp;
    // Browsers fall back to default-src for fetch directives not listed below, such as media-src.
    csp += "default-src 'self' data: blob: asset:; ";
    csp += "script-src " + script + "; ";
    // Fonts ship inside the program: no web-font service is allowed.
    csp += "style-src 'self' 'unsafe-inline'; ";
    csp += "font-src 'self' data:; ";
    csp += "img-src 'self' data: blob: https: asset: " + std::string(kTileHosts) + "; ";
    csp += "connect-src " + connect + "; ";
    csp += "worker-src 'self' blob:";
    return csp;
}

}  // namespace korvessa::platform

#pragma once
// The embedded front end: a table from URL path ("/index.html") to one Brotli
// stream per file, generated at build time (cmake/assets.cmake) and kept
// compressed; each request decompresses its file. Read-only, so any thread may
// serve from it without a lock.
#include "util/error.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::platform {

struct AssetEntry {
    std::string_view key;        // URL path with one leading "/", case-sensitive
    const unsigned char* data;   // one Brotli stream; identical files share it
    std::size_t stored_size;
    std::size_t plain_size;
};

class AssetTable {
public:
    AssetTable() = default;
    // REQUIRES: entries sorted by key (the generator sorts them).
    explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    // Exact match, or nullptr.
    [[nodiscard]] const AssetEntry* find(std::string_view key) const;
    [[nodiscard]] std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::span<const AssetEntry> entries_;
};

// The table compiled into the program.
AssetTable embedded_assets();

struct Asset {
    std::string key;           // the entry actually served
    std::string content_type;  // "text/html; charset=utf-8", "image/png", ...
    std::string body;          // decompressed bytes
    [[nodiscard]] bool is_html() const { return content_type.starts_with("text/html"); }
};

// Serves a request path: the path is looked up with one leading "/" (an
// empty path stands for "index.html"); when missing, the path + ".html", the
// path + "/index.html" and finally "/index.html" are tried. Only when even the
// index page is missing: "asset not found: {path}". The query and fragment
// are ignored and the path is percent-decoded first.
Result<Asset> load_asset(const AssetTable& table, std::string_view request_path);

// Decompresses one entry (checked against its recorded size).
Result<std::string> decompress_entry(const AssetEntry& entry);

// Media type from the first bytes where they are an image signature (a PNG
// stored under a ".jpg" name is still a PNG), else from the extension.
std::string content_type_for(std::string_view key, std::string_view body);

// "'sha256-<Base64 of the SHA-256 digest>'", a policy hash source.
std::string sha256_source(std::string_view text);

// The content security policy of an HTML page: the fixed directives of the
// application plus the given script hash sources (added to "script-src") and
// extra "connect-src" sources (the host's own bridge endpoint).
std::string content_security_policy(std::span<const std::string> script_hashes,
                                    std::span<const std::string> extra_connect_sources);

}  // namespace korvessa::platform

#pragma once
// Web addresses read the way browsers read them (the WHATWG URL Standard):
// scheme and host lower-cased, international host names in their "xn--"
// form, IPv4 in any numeric form normalised to dotted decimal, IPv6
// compressed, dot segments removed, the standard's percent-encode sets,
// relative references resolved against a base.
//
// The http, https, ws, wss and ftp schemes are parsed in full. Any other
// scheme is kept as an opaque text after "scheme:" (no host): enough for
// callers that accept web addresses only and must refuse the rest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvessa::util {

struct Url {
    std::string scheme;    // lower case
    std::string username;  // percent-encoded
    std::optional<std::string> password;
    std::optional<std::string> host;    // "example.com", "10.0.0.1", "[::1]"; none for opaque URLs
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    bool explicit_port = false;         // the text named a port, even the default one
    std::vector<std::string> path;      // segments of a hierarchical URL
    std::string opaque;                 // everything after "scheme:" of an opaque URL
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    [[nodiscard]] bool special() const;
    // "/a/b" for a hierarchical URL, the opaque text otherwise.
    [[nodiscard]] std::string path_text() const;
    // The standard's serialisation.
    [[nodiscard]] std::string serialize() const;
    // The port in use: the explicit one or the scheme's default (0 if none).
    [[nodiscard]] std::uint16_t port_or_default() const;
};

// Parses `input`, relative to `base` when given. Nothing when it does not parse.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded pairs of a query (without "?"): "+" is
// a space, %XX decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// Decodes each "%" followed by two hex digits; any other "%" stays.
std::string percent_decode(std::string_view text);

}  // namespace korvessa::util

#pragma once
// The Maps web host and its consent host: the one place they are set.
//
// Defaults are Google's hosts over HTTPS. Tests point them at a loopback
// fixture with KORVESSA_MAPS_BASE_URL and KORVESSA_CONSENT_BASE_URL, each a
// base URL "http(s)://host[:port]" without path, query or credentials; a
// value that is not of that form is ignored with a warning line.
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::scanner::browser {

inline constexpr std::string_view kDefaultMapsBaseUrl = "https://www.google.com";
inline constexpr std::string_view kDefaultConsentBaseUrl = "https://consent.google.com";
inline constexpr const char* kMapsBaseUrlEnv = "KORVESSA_MAPS_BASE_URL";
inline constexpr const char* kConsentBaseUrlEnv = "KORVESSA_CONSENT_BASE_URL";

struct Endpoints {
    std::string maps_base_url{kDefaultMapsBaseUrl};        // no trailing slash
    std::string consent_base_url{kDefaultConsentBaseUrl};  // no trailing slash
    // The consent page's host name, looked for in a page that may still
    // show the overlay.
    [[nodiscard]] std::string consent_host() const;

    // Defaults with the environment's overrides applied.
    static Endpoints from_environment();
};

// "http(s)://host[:port]" with an optional trailing slash, normalised
// without it; nothing for any other text.
std::optional<std::string> parse_base_url(std::string_view text);

}  // namespace korvessa::scanner::browser

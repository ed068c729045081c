/*
 * Builds the base URLs of the maps and consent sites from environment variables, with built-in
 * defaults. A variable's value is used only if parse_base_url accepts it; otherwise a diagnostic
 * line is written and the default stands. The consent host is cut from the stored URL on each
 * request.
 */
#include "scanner/browser/endpoints.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "scanner/browser/diag.hpp"

namespace korvessa::scanner::browser {
namespace {

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

std::string_view host_of(std::string_view base) {
    auto start = base.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view rest = base.substr(start + 3);
    // Colons inside an IPv6 literal are not port separators, so the host runs through the closing
    // bracket and keeps both brackets.
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return close == std::string_view::npos ? std::string_view{} : rest.substr(0, close + 1);
    }
    return rest.substr(0, rest.find(':'));
}

std::string from_env(const char* name, std::string_view fallback) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return std::string(fallback);
    // A variable that is set but empty fails here too, so it is reported, unlike an unset one.
    if (auto parsed = parse_base_url(raw)) return *parsed;
    diag_line(fmt::format("[Scanner] Ignoring {}: not an http(s) base URL without a path: {}", name, raw));
    return std::string(fallback);
}

}  // namespace

std::optional<std::string> parse_base_url(std::string_view text) {
    std::string_view scheme;
    if (text.starts_with("http://")) {
        scheme = "http://";
    } else if (text.starts_with("https://")) {
        scheme = "https://";
    } else {
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme.size());
    // Drops one slash only; a second one fails the checks below.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    std::size_t i = 0;
    if (rest.front() == '[') {  // an IPv6 literal
        auto close = rest.find(']');
        // An empty "[]" has its closing bracket at index 1.
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        for (std::size_t k = 1; k < close; ++k) {
            char c = rest[k];
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return std::nullopt;
        }
        i = close + 1;
    } else {
        while (i < rest.size() && is_host_char(rest[i])) ++i;
        if (i == 0) return std::nullopt;
    }
    if (i < rest.size()) {
        // Whatever follows the host must be a colon and one to five characters, so a path or query
        // fails here. For "host:8080", i is 4 and 9 - 4 - 1 leaves 4.
        if (rest[i] != ':' || i + 1 == rest.size() || rest.size() - i - 1 > 5) return std::nullopt;
        for (std::size_t k = i + 1; k < rest.size(); ++k)
            if (rest[k] < '0' || rest[k] > '9') return std::nullopt;
    }
    return std::string(scheme) + std::string(rest);
}

std::string Endpoints::consent_host() const { return std::string(host_of(consent_base_url)); }

Endpoints Endpoints::from_environment() {
    Endpoints e;
    e.maps_base_url = from_env(kMapsBaseUrlEnv, kDefaultMapsBaseUrl);
    e.consent_base_url = from_env(kConsentBaseUrlEnv, kDefaultConsentBaseUrl);
    return e;
}

}  // namespace korvessa::scanner::browser

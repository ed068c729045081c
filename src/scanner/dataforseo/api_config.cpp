/*
 * Settles the base address of the API and builds request addresses from it. An override from the
 * environment replaces the default only after check_base_url accepts it; a refused one leaves the
 * default in place. Addresses are joined by plain concatenation, which relies on a base without a
 * trailing slash and paths that begin with one.
 */
#include "scanner/dataforseo/api_config.hpp"

#include <cstdlib>
#include <iostream>

namespace korvessa::scanner::dataforseo {

namespace {

// Folds only the ASCII letters of `s`, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 as four decimal parts.
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        std::size_t j = host.find('.', i);
        if (j == std::string_view::npos) j = host.size();
        auto part = host.substr(i, j - i);
        // At most three digits keeps `v` at 999 or below, so the sum cannot overflow before the
        // 255 check.
        if (part.empty() || part.size() > 3) return false;
        int v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

}  // namespace

Result<std::string> check_base_url(std::string_view url) {
    std::string_view rest;
    bool secure;
    if (starts_with_ci(url, "https://")) {
        secure = true;
        rest = url.substr(8);
    } else if (starts_with_ci(url, "http://")) {
        secure = false;
        rest = url.substr(7);
    } else {
        return Error("the address must start with https:// (or http:// for a loopback host)");
    }
    // Without a delimiter find_first_of gives npos, and substr then takes the whole rest.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return Error("the address has no host");
    if (authority.find('@') != std::string_view::npos) return Error("the address must not carry credentials");
    if (rest.find_first_of("?#") != std::string_view::npos) return Error("the address must not have a query");
    std::string_view host = authority;
    // An IPv6 host has colons of its own, so it is cut after the bracket, not at the first colon:
    // "[::1]:8080" gives "[::1]".
    if (host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return Error("the address has an invalid host");
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (!secure && !is_loopback_host(host)) return Error("plain http:// is allowed for loopback hosts only");
    // Only slashes at the end are dropped; a path within the address stays.
    std::string out(url);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return Result<std::string>(boost::system::in_place_value, std::move(out));
}

ApiConfig api_config_from_environment() {
    ApiConfig config;
    const char* value = std::getenv(std::string(kBaseUrlEnv).c_str());
    // A variable set to nothing counts as unset and prints no warning.
    if (value == nullptr || *value == '\0') return config;
    if (auto checked = check_base_url(value)) {
        config.base_url = std::move(*checked);
    } else {
        std::cerr << "[DataForSEO] Ignoring " << kBaseUrlEnv << ": " << checked.error().message << '\n';
    }
    return config;
}

std::string endpoint_url(const ApiConfig& config, std::string_view path) {
    return config.base_url + std::string(path);
}

std::string task_get_url(const ApiConfig& config, std::string_view task_id) {
    return endpoint_url(config, kTaskGetPath) + "/" + percent_encode_segment(task_id);
}

std::string percent_encode_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside kHex. As
        // unsigned, the byte 0xC3 becomes "%C3".
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace korvessa::scanner::dataforseo

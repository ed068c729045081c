/*
 * Decides whether a request may pass by extracting the bearer token from its header and comparing
 * it with the stored one. check_bearer looks at the stored token first, so a request without a
 * header still gets 500 or 503 when there is nothing to compare with.
 */
#include "mcp/server/auth.hpp"

namespace korvessa::mcp {

namespace {

constexpr std::string_view kScheme = "Bearer ";

bool is_header_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string_view> presented_token(std::string_view value) {
    for (char c : value)
        if (!is_header_byte(static_cast<unsigned char>(c))) return std::nullopt;
    if (!value.starts_with(kScheme)) return std::nullopt;
    // "Bearer  abc " yields "abc", and "Bearer " alone yields an empty token. The result is a view
    // into the caller's bytes.
    value.remove_prefix(kScheme.size());
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    return value;
}

bool token_matches(std::string_view presented, std::string_view stored) {
    if (presented.size() != stored.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < stored.size(); ++i)
        diff |= static_cast<unsigned char>(presented[i] ^ stored[i]);
    return diff == 0;
}

std::optional<AuthRefusal> check_bearer(const Result<std::optional<std::string>>& stored,
                                        std::optional<std::string_view> authorization) {
    if (!stored) return AuthRefusal{500, kTokenReadFailedBody};
    // An empty stored token counts as unset; otherwise an empty presented token would equal it.
    if (!*stored || (*stored)->empty()) return AuthRefusal{503, kNoTokenBody};
    if (authorization) {
        if (auto token = presented_token(*authorization); token && token_matches(*token, **stored))
            return std::nullopt;
    }
    return AuthRefusal{401, kBadTokenBody};
}

}  // namespace korvessa::mcp

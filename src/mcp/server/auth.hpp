#pragma once
// The bearer check in front of "/mcp": the token stored in the settings,
// read afresh for every request, must be presented as "Bearer <token>".
#include "util/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvessa::mcp {

inline constexpr std::string_view kTokenReadFailedBody = "Database error reading MCP token";
inline constexpr std::string_view kNoTokenBody = "No MCP token set. Generate one in Korvessa \u2192 AI & MCP.";
inline constexpr std::string_view kBadTokenBody = "Invalid or missing bearer token";

struct AuthRefusal {
    unsigned status = 401;
    std::string_view body;
    friend bool operator==(const AuthRefusal&, const AuthRefusal&) = default;
};

// The token an Authorization value presents: the value must hold only tabs
// and visible ASCII, start with exactly "Bearer " and the rest, without
// surrounding spaces and tabs, is the token.
std::optional<std::string_view> presented_token(std::string_view authorization);

// Equal length, then every byte pair compared: the time spent does not
// depend on where the first difference lies.
bool token_matches(std::string_view presented, std::string_view stored);

// Nothing when the request may pass; else the refusal to send. `stored` is
// the result of reading the token; `authorization` the request's first
// Authorization header, if any.
std::optional<AuthRefusal> check_bearer(const Result<std::optional<std::string>>& stored,
                                        std::optional<std::string_view> authorization);

}  // namespace korvessa::mcp

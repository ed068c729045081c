#pragma once
// The MCP commands of the front end (get_mcp_info, rotate_mcp_token) and the
// small pieces of the MCP server they share with it: the base port and the
// token generator.
#include "app/dispatcher.hpp"
#include "json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::app {
struct AppState;
}

namespace korvessa::commands {

inline constexpr std::uint16_t kDefaultMcpPort = 1423;
inline constexpr const char* kMcpPortEnv = "KORVESSA_MCP_PORT";

// The base port from the value of KORVESSA_MCP_PORT: one optional "+", then
// decimal digits only, 1 to 65535. Anything else (unset, empty, spaces, a
// sign, too large) and 0 give 1423: 0 would let the system pick a port that
// the status and the set-up texts could not show.
std::uint16_t parse_mcp_port(std::optional<std::string_view> value);

// The base port, read from the environment on every call.
std::uint16_t mcp_port();

// 32 bytes from OpenSSL's CSPRNG as 64 lower-case hexadecimal digits.
std::string generate_mcp_token();

struct McpInfo {
    std::optional<std::string> token;
    std::string endpoint;
    std::uint16_t port = 0;
    bool running = false;
    std::optional<std::string> last_error;
};

// get_mcp_info: the stored token, the endpoint and the server's status.
Result<McpInfo> mcp_info(app::AppState& state);

// rotate_mcp_token: stores a new token (the old one is refused from the next
// request on) and returns it.
Result<std::string> rotate_mcp_token(app::AppState& state);

// get_mcp_info, rotate_mcp_token.
Result<void> register_mcp_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands

namespace korvessa::json {
template <>
struct RecordInfo<commands::McpInfo> {
    using T = commands::McpInfo;
    static constexpr std::string_view name = "McpInfo";
    static constexpr auto fields =
        std::make_tuple(field("token", &T::token), field("endpoint", &T::endpoint), field("port", &T::port),
                        field("running", &T::running), field("last_error", &T::last_error));
};
}  // namespace korvessa::json

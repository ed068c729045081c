#pragma once
// The MCP commands of the front end (get_mcp_info, rotate_mcp_token) and the
// small pieces of the MCP server they share with it: the base port and the
// token generator.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "json/codec.hpp"

namespace korvessa::app {
struct AppState;
}

namespace korvessa::commands {

inline constexpr std::uint16_t kDefaultMcpPort = 1423;
inline constexpr const char* kMcpPortEnv = "KORVESSA_MCP_PORT";

// The base port from the value of KORVESSA_MCP_PORT: one optional "+", then
// decimal digits only (leading zeros allowed), 1 to 65535. Anything else
// (unset, empty, spaces, a sign, too large) and 0 give 1423: 0 would let the
// system pick a port that the status and the set-up texts could not show.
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

// One row of list_mcp_skills.
struct SkillListEntry {
    std::string id;
    std::string title;
    std::string summary;
    std::string kind;  // "operational" or "analyst"
};

// One row of get_mcp_client_configs.
struct McpClientConfig {
    std::string id;
    std::string name;
    std::string config_path;  // empty when there is no single place
    std::string snippet;
    std::string format;
    std::string merge_note;
};

// What the set-up texts are built from: the token as stored (none before
// the first rotation) and the endpoint the server listens on now.
struct McpConnection {
    std::optional<std::string> token;
    std::string endpoint;
};

// The listening port, else the base port (server not bound): never fails
// but for the token read.
Result<McpConnection> mcp_connection(app::AppState& state);

// The texts of the skill and set-up commands. They live with the MCP server,
// which serves the same texts to agents, and are handed in at registration.
struct McpTexts {
    const std::string& (*operational_skill)() = nullptr;
    std::vector<SkillListEntry> (*skill_list)() = nullptr;
    // The analyst skill's markdown, or the "Unknown analyst skill" text.
    Result<std::string> (*analyst_skill)(std::string_view name) = nullptr;
    std::string (*setup_prompt)(std::string_view endpoint, const std::optional<std::string>& token) = nullptr;
    std::vector<McpClientConfig> (*client_configs)(std::string_view endpoint,
                                                   const std::optional<std::string>& token) = nullptr;
};

// get_mcp_info, rotate_mcp_token, get_setup_prompt, get_mcp_client_configs,
// list_mcp_skills, get_mcp_skill_markdown, get_mcp_analyst_skill.
Result<void> register_mcp_commands(app::Dispatcher& dispatcher, const McpTexts& texts);

// resolve_report_asset: the front end's rendered grid image for a pending
// "report-asset-request".
Result<void> register_asset_commands(app::Dispatcher& dispatcher);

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
template <>
struct RecordInfo<commands::SkillListEntry> {
    using T = commands::SkillListEntry;
    static constexpr std::string_view name = "SkillListEntry";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("title", &T::title),
                                                   field("summary", &T::summary), field("kind", &T::kind));
};
template <>
struct RecordInfo<commands::McpClientConfig> {
    using T = commands::McpClientConfig;
    static constexpr std::string_view name = "McpClientConfig";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("config_path", &T::config_path),
        field("snippet", &T::snippet), field("format", &T::format), field("merge_note", &T::merge_note));
};
}  // namespace korvessa::json

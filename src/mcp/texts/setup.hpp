#pragma once
// The texts that connect an agent to the local MCP server: a setup prompt
// to paste into its chat and configuration snippets for MCP clients, both
// built from the live endpoint and the stored token.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "commands/mcp.hpp"

namespace korvessa::mcp {

inline constexpr std::string_view kMissingTokenText = "<generate a token in Korvessa first>";

// The template with {endpoint}, {bearer} (the token in the clear, or the
// missing-token text) and {analyst_skills} filled, in that order.
std::string setup_prompt_text(std::string_view endpoint, const std::optional<std::string>& token);

// Where the desktop clients keep their configuration; "." stands for a
// folder that cannot be found.
struct ClientConfigFolders {
    std::filesystem::path app_config;  // the per-user application configuration folder
    std::filesystem::path home;
};
ClientConfigFolders client_config_folders();

// {"mcpServers":{"korvessa":{"headers":{"Authorization":"Bearer …"},"url":…}}}
// printed with two-space indentation; an absent token gives "Bearer ".
std::string client_config_snippet(std::string_view endpoint, const std::optional<std::string>& token);

// Claude Desktop, Cursor, other clients: each with the same snippet.
std::vector<commands::McpClientConfig> mcp_client_configs(std::string_view endpoint,
                                                          const std::optional<std::string>& token,
                                                          const ClientConfigFolders& folders);
std::vector<commands::McpClientConfig> mcp_client_configs(std::string_view endpoint,
                                                          const std::optional<std::string>& token);

// The skill and set-up texts the front-end commands serve.
commands::McpTexts front_end_texts();

// The MCP commands of the front end, with the texts of this layer.
Result<void> register_mcp_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::mcp

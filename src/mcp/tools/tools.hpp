#pragma once
// mcp/tools: the tool and prompt tables, parameter records and handlers; over mcp/texts only.
// The MCP tool registry: 47 tools, each a definition (name, description,
// input schema) and a route that decodes the call's arguments into the
// tool's parameter record and runs the tool's handler.
#include "mcp/tools/protocol.hpp"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::app {
struct AppState;
}

namespace korvessa::mcp {

struct ToolDefinition {
    std::string_view name;
    std::string_view description;
    std::shared_ptr<const json::Value> input_schema;
};

// Decodes (or refuses, -32602) and runs; captures nothing.
using ToolRoute = boost::asio::awaitable<ToolOutcome> (*)(ToolInvocation);

struct ToolEntry {
    ToolDefinition definition;
    ToolRoute route = nullptr;
    // The same decoding and refusals as `route`, then a fixed answer in
    // place of the handler's.
    ToolRoute decode_only = nullptr;
};

using ToolTable = std::map<std::string, ToolEntry, std::less<>>;

inline constexpr std::size_t kToolCount = 47;

// A new table of every tool; definitions share their schema objects.
ToolTable build_tool_table();

// The tool names in the registry's own order.
const std::vector<std::string_view>& tool_names_in_order();

// {"properties":{},"type":"object"}: one object, shared by the tools without parameters.
std::shared_ptr<const json::Value> empty_input_schema();

// {"name":...,"description":...,"inputSchema":...}
std::string render_tool_definition(const ToolDefinition& d);

// The result of tools/list: every tool in byte order of its name.
const std::string& tools_list_result();

// The answer text a tool that reads only stored data and takes no arguments
// gave last, while no commit has happened since (get_settings); none for any
// other tool or when nothing is kept. Takes no time worth a hand-off: a
// lookup under a short lock.
std::optional<std::string> kept_tool_answer(const app::AppState& state, std::string_view tool);

}  // namespace korvessa::mcp

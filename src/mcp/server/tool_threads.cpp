/*
 * Picks a tool call's lane by exact, case-sensitive name.
 */
#include "mcp/server/tool_threads.hpp"

namespace korvessa::mcp {

ToolLane lane_of(std::string_view tool) {
    if (tool == "get_settings") return ToolLane::quick;
    if (tool == "get_project_dashboard") return ToolLane::bulk;
    // Unlisted names, even unknown ones, land here.
    return ToolLane::blocking;
}

}  // namespace korvessa::mcp

#pragma once
// The handlers of the MCP tools, and the route that turns a call's
// arguments into a handler's parameter record first.
//
// A handler gets the session's server and its decoded record, nothing else
// of the request. It answers through json_tool_result, a refusal, or an
// internal error (-32603) with the failure's text.
#include "json/codec.hpp"
#include "mcp/params.hpp"
#include "mcp/protocol.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::mcp {

struct HandlerContext {
    std::shared_ptr<const McpServer> server;
    std::string tool;
};

inline constexpr std::string_view kDecodeFailurePrefix = "failed to deserialize parameters: ";

// Decodes a call's "arguments" (none reads as {}) into P: members in
// ascending key order, unknown members skipped, the first bad member or
// the first missing required field (in declaration order) ends it.
template <class P>
Result<P> decode_tool_arguments(const std::optional<json::Value>& arguments) {
    if (!arguments) return json::from_value<P>(json::Value::object());
    return json::from_value<P>(*arguments);
}

// Tools whose work is not part of this build yet: -32603 naming the tool.
boost::asio::awaitable<ToolOutcome> not_available(HandlerContext ctx);

// Handlers built on the shared read operations.
boost::asio::awaitable<ToolOutcome> run_get_project(HandlerContext ctx, IdParam p);
boost::asio::awaitable<ToolOutcome> run_get_projects(HandlerContext ctx, ProjectsParam p);
boost::asio::awaitable<ToolOutcome> run_get_settings(HandlerContext ctx);
boost::asio::awaitable<ToolOutcome> run_get_schedules(HandlerContext ctx);
boost::asio::awaitable<ToolOutcome> run_get_project_schedules(HandlerContext ctx, ProjectIdParam p);

}  // namespace korvessa::mcp

#pragma once
// The MCP tools that write into a collected report after the fact: one AI
// copy field at a time (and clearing them all), the data collectors could not
// measure, the report's own brand/money/goal inputs, the keyword's search
// volume, and the footer contact defaults every report falls back to.
//
// Each handler is a thin adapter over the report operations in src/reports:
// it maps their outcomes to a result, a refusal (a tool result flagged as an
// error, for input the agent can correct) or an internal error (-32603).
#include <boost/asio/awaitable.hpp>

#include "mcp/tools/params.hpp"
#include "mcp/tools/protocol.hpp"
#include "mcp/tools/tool_handlers.hpp"

namespace korvessa::mcp {

boost::asio::awaitable<ToolOutcome> run_report_set_section(HandlerContext ctx, ReportSetSectionParam p);
boost::asio::awaitable<ToolOutcome> run_report_clear_ai(HandlerContext ctx, IdParam p);
boost::asio::awaitable<ToolOutcome> run_report_set_data(HandlerContext ctx, ReportSetDataParam p);
boost::asio::awaitable<ToolOutcome> run_report_set_extras(HandlerContext ctx, ReportSetExtrasParam p);
boost::asio::awaitable<ToolOutcome> run_report_get_config(HandlerContext ctx);
boost::asio::awaitable<ToolOutcome> run_report_set_config(HandlerContext ctx, ReportSetConfigParam p);
// Blocks on DataForSEO: runs on the blocking pool when the state has one.
boost::asio::awaitable<ToolOutcome> run_report_run_market(HandlerContext ctx, IdParam p);

}  // namespace korvessa::mcp

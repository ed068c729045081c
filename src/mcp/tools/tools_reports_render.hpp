#pragma once
// report_render: a complete prospect report exported to an HTML or PDF file,
// with layout options checked before anything is loaded.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp/tools/params.hpp"
#include "mcp/tools/protocol.hpp"
#include "mcp/tools/tool_handlers.hpp"
#include "reports/render/render_input.hpp"
#include "util/error.hpp"

namespace korvessa::mcp {

// The agent's mode, theme and omit list as render options, or the message
// naming the first problem (mode, then theme, then omit).
Result<reports::ReportRenderOptions> parse_render_options(const std::optional<std::string>& mode,
                                                          const std::optional<std::string>& theme,
                                                          const std::vector<std::string>& omit);

boost::asio::awaitable<ToolOutcome> run_report_render(HandlerContext ctx, ReportRenderParam p);

}  // namespace korvessa::mcp

// MCP tools with the numbers of a client report: per-keyword history and the
// summary of one period.
#include "commands/client_report_data.hpp"
#include "mcp/tools/tool_handlers.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;

asio::awaitable<ToolOutcome> run_get_keyword_history(HandlerContext ctx, KeywordHistoryParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // An absent limit is passed on as an empty optional, so this handler sets no number of its own
    // and leaves that choice to keyword_history_json.
    std::optional<std::uint64_t> limit;
    if (p.limit) limit = p.limit->value;
    auto text = commands::keyword_history_json(*db, p.project_id, p.keyword, limit);
    if (!text) co_return mcp_internal_error(text.error().message);
    co_return json_tool_result(std::move(*text));
}

// The period bounds go down exactly as the agent gave them. A period that cannot be summarised
// therefore shows up as the command's own error text, not as a check made here.
asio::awaitable<ToolOutcome> run_get_project_period_summary(HandlerContext ctx, PeriodSummaryParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto text = commands::period_summary_json(*db, p.project_id, p.from, p.to);
    if (!text) co_return mcp_internal_error(text.error().message);
    co_return json_tool_result(std::move(*text));
}

}  // namespace korvessa::mcp

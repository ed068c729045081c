#pragma once
// MCP tools that create, list, read, compare and delete reports.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "json/writer.hpp"
#include "mcp/tools/tool_handlers.hpp"

namespace korvessa::mcp {

inline constexpr std::string_view kReportEstimateNote =
    "Rough; the running job and queued jobs ahead add their own time. Use report_get with wait_seconds "
    "instead of "
    "a polling loop.";
inline constexpr std::string_view kReportReusedNote =
    "A report for this scan and business already exists, so it was returned instead of a duplicate. Pass "
    "force_new: true for a fresh one.";
inline constexpr std::uint64_t kReportSecondsPerJob = 90;

// report_get's answer: the working state, read again after each wait step
// while the report is queued or collecting (the same timing as get_scan).
boost::asio::awaitable<Result<json::Value>> read_report_waiting(db::Database& db, std::string id,
                                                                std::optional<std::uint32_t> wait_seconds,
                                                                ScanWaitTiming timing = {});

boost::asio::awaitable<ToolOutcome> run_report_create(HandlerContext ctx, ReportCreateParam p);
boost::asio::awaitable<ToolOutcome> run_report_list(HandlerContext ctx, ReportListParam p);
boost::asio::awaitable<ToolOutcome> run_client_audit_create(HandlerContext ctx, ClientAuditCreateParam p);
boost::asio::awaitable<ToolOutcome> run_report_get(HandlerContext ctx, WaitParam p);
boost::asio::awaitable<ToolOutcome> run_report_delete(HandlerContext ctx, IdParam p);
boost::asio::awaitable<ToolOutcome> run_report_compare(HandlerContext ctx, ReportCompareParam p);

}  // namespace korvessa::mcp

#pragma once
// The handlers of the MCP tools, and the route that turns a call's
// arguments into a handler's parameter record first.
//
// A handler gets the session's server and its decoded record, nothing else
// of the request. It answers through json_tool_result, a refusal, or an
// internal error (-32603) with the failure's text.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "mcp/tools/params.hpp"
#include "mcp/tools/protocol.hpp"
#include "util/spool.hpp"

namespace korvessa::db {
class Database;
}
namespace korvessa::models {
struct Project;
}

namespace korvessa::mcp {

struct HandlerContext {
    std::shared_ptr<const McpServer> server;
    std::string tool;
    std::optional<std::string> reply;    // the reply opening, see ToolInvocation
    std::shared_ptr<CallWatch> watch{};  // see ToolInvocation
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

// The shared state's database, or nullptr before one is open.
db::Database* database_of(const HandlerContext& ctx);
ToolOutcome no_database();
// A record written from its declared fields.
template <class T>
ToolOutcome record_result(const T& value) {
    return json_tool_result(json::to_json(value));
}
// A JSON value built member by member (keys come out in byte order).
ToolOutcome value_result(const json::Value& value);

// The answer of a call refused for want of room ("Busy, retry"), with why.
ToolOutcome busy_answer(const HandlerContext& ctx, std::string_view why);

// Where a large answer's pieces go while it is written: its spool, made on
// the first piece (in the data folder, else the temporary one). A failure is
// kept in `failure`, and the writing ends.
json::Writer::Sink spool_sink(const HandlerContext& ctx, std::shared_ptr<util::Spool>& spool,
                              std::optional<Error>& failure);

// A successful answer written once, into its final place: into the reply
// when the context has its opening (the answer escaped as it is written),
// else into a text of its own. `write(json::Writer&)` writes the answer and
// returns Result<void>; its error becomes -32603 and nothing written is
// kept. `expected_bytes` sizes the buffer (the writer may reserve more).
// Written into the reply, a writer that calls flush() between its values
// sends every full piece to the answer's spool: the answer holds a piece in
// memory, however large it grows.
template <class Write>
ToolOutcome written_result(HandlerContext& ctx, std::size_t expected_bytes, Write&& write) {
    const bool in_reply = ctx.reply.has_value();
    std::string out = in_reply ? std::move(*ctx.reply) : std::string();
    ctx.reply.reset();
    // Escaping adds about one byte in ten to a record's text.
    out.reserve(out.size() +
                std::min(expected_bytes + (in_reply ? expected_bytes / 8 + kReplyClosing.size() : 0),
                         2 * util::kSpoolPieceBytes));
    json::Writer w(out, in_reply ? json::Embedding::string : json::Embedding::none);
    std::shared_ptr<util::Spool> spool;
    std::optional<Error> spooling;
    if (in_reply) w.drain_into(spool_sink(ctx, spool, spooling), util::kSpoolPieceBytes);
    if (auto r = std::forward<Write>(write)(w); !r) {
        if (spooling) return busy_answer(ctx, spooling->message);
        return mcp_internal_error(r.error().message);
    }
    ToolResult result{std::move(out), false, in_reply};
    result.spool = std::move(spool);
    return result;
}

// The bytes a large answer holds in the program's gate until it has been
// sent (ToolResult::hold), or the answer the call gets instead.
struct LargeAnswer {
    std::shared_ptr<void> hold;       // kept with the answer until it is sent
    std::optional<ToolOutcome> busy;  // "busy, retry", or the client has gone
    const void* session = nullptr;    // whose bytes they are
    // Once the answer is written: a spooled one holds a share, one held
    // whole its real size, a small one nothing.
    void fit(const ToolResult& result);
};

// Room for an answer of about `bytes`: none is needed below
// app::kSmallAnswerBytes; else the session waits its turn (at most
// app::kGateWaitDeadline, and not once its client has gone) for a share (the
// answer is spooled) or for `bytes` (`whole`: it is held whole). Answers sent
// from one kept text (`shared`) cost its memory once and share one hold.
boost::asio::awaitable<LargeAnswer> enter_large_answer(const HandlerContext& ctx, std::size_t bytes,
                                                       std::shared_ptr<const std::string> shared = nullptr,
                                                       bool whole = false);

// The answer of a call whose client has gone (never sent).
ToolOutcome client_gone();

// get_projects' brief row of one project (keys in byte order).
json::Value brief_project_row(const models::Project& project, const std::optional<std::string>& last_scan_at);

// How long get_scan waits: `wait_seconds` units of `unit`, at most
// `max_units`, looking again at most every `step`, and no longer than its
// client stays (`watch`, when the call has one). Tests shorten them.
struct ScanWaitTiming {
    std::chrono::milliseconds unit{1000};
    std::chrono::milliseconds step{2000};
    std::uint32_t max_units = 120;
    const CallWatch* watch = nullptr;
};

// Sleeps toward the deadline (at most `step`) and answers true, or answers
// false at once when there is no deadline, it has passed or the call's
// client has gone (before the sleep or during it). Holds nothing.
boost::asio::awaitable<bool> wait_step(std::optional<std::chrono::steady_clock::time_point> deadline,
                                       std::chrono::milliseconds step, const CallWatch* watch = nullptr);

// get_scan's answer: the scan's JSON, "null" for an unknown id, waiting while
// it is queued, pending or running.
boost::asio::awaitable<Result<std::string>> read_scan_waiting(const app::AppState& state, std::string id,
                                                              std::optional<std::uint32_t> wait_seconds,
                                                              ScanWaitTiming timing = {});

// Handlers built on the shared read operations.
boost::asio::awaitable<ToolOutcome> run_get_project(HandlerContext ctx, IdParam p);
boost::asio::awaitable<ToolOutcome> run_get_projects(HandlerContext ctx, ProjectsParam p);
boost::asio::awaitable<ToolOutcome> run_get_settings(HandlerContext ctx);
boost::asio::awaitable<ToolOutcome> run_get_schedules(HandlerContext ctx);
boost::asio::awaitable<ToolOutcome> run_get_project_schedules(HandlerContext ctx, ProjectIdParam p);

// Scans (tools_scans.cpp).
boost::asio::awaitable<ToolOutcome> run_get_project_scans(HandlerContext ctx, ProjectIdParam p);
boost::asio::awaitable<ToolOutcome> run_get_scan(HandlerContext ctx, WaitParam p);
boost::asio::awaitable<ToolOutcome> run_get_scan_results(HandlerContext ctx, GetScanResultsParam p);
boost::asio::awaitable<ToolOutcome> run_get_daily_scan_info(HandlerContext ctx);
boost::asio::awaitable<ToolOutcome> run_start_scan(HandlerContext ctx, StartScanParam p);
boost::asio::awaitable<ToolOutcome> run_cancel_scan(HandlerContext ctx, IdParam p);
boost::asio::awaitable<ToolOutcome> run_delete_scan(HandlerContext ctx, IdParam p);
boost::asio::awaitable<ToolOutcome> run_export_csv(HandlerContext ctx, ExportCsvParam p);
boost::asio::awaitable<ToolOutcome> run_geocode_address(HandlerContext ctx, AddressParam p);
boost::asio::awaitable<ToolOutcome> run_get_scan_competitors(HandlerContext ctx, ScanCompetitorsParam p);
boost::asio::awaitable<ToolOutcome> run_get_competitor_trends(HandlerContext ctx, CompetitorTrendsParam p);

// Projects (tools_projects.cpp).
boost::asio::awaitable<ToolOutcome> run_create_project(HandlerContext ctx, CreateProjectParam p);
boost::asio::awaitable<ToolOutcome> run_update_project(HandlerContext ctx, UpdateProjectParam p);
boost::asio::awaitable<ToolOutcome> run_delete_project(HandlerContext ctx, IdParam p);
boost::asio::awaitable<ToolOutcome> run_get_project_dashboard(HandlerContext ctx, ProjectIdParam p);

// Settings and the system log (tools_settings.cpp).
boost::asio::awaitable<ToolOutcome> run_update_settings(HandlerContext ctx, UpdateSettingsParam p);
boost::asio::awaitable<ToolOutcome> run_get_logs(HandlerContext ctx, GetLogsParam p);
boost::asio::awaitable<ToolOutcome> run_clear_logs(HandlerContext ctx);

// Schedules (tools_schedules.cpp).
boost::asio::awaitable<ToolOutcome> run_create_schedule(HandlerContext ctx, CreateScheduleParam p);
boost::asio::awaitable<ToolOutcome> run_update_schedule(HandlerContext ctx, UpdateScheduleParam p);
boost::asio::awaitable<ToolOutcome> run_delete_schedule(HandlerContext ctx, IdParam p);

// Client-report data (tools_reports_data.cpp).
boost::asio::awaitable<ToolOutcome> run_get_keyword_history(HandlerContext ctx, KeywordHistoryParam p);
boost::asio::awaitable<ToolOutcome> run_get_project_period_summary(HandlerContext ctx, PeriodSummaryParam p);

}  // namespace korvessa::mcp

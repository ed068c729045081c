// MCP tools on scans: read, wait for, start, cancel, delete, export as CSV,
// competitor leaderboard and trends, and geocoding. Each hands its record to
// the operation the front end's command of the same purpose uses.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "commands/competitors.hpp"
#include "commands/export.hpp"
#include "commands/geocode.hpp"
#include "commands/scans.hpp"
#include "db/dashboard.hpp"
#include "db/scans.hpp"
#include "db/usage.hpp"
#include "mcp/tools/reader_answers.hpp"
#include "mcp/tools/tool_handlers.hpp"
#include "models/analytics.hpp"
#include "models/scan.hpp"
#include "scanner/dataforseo/pricing.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/grid.hpp"
#include "util/link_resolver.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// From this count on, run_start_scan adds its heads-up. The limit below is only quoted in that
// text; neither number makes the handler refuse a scan.
constexpr std::int64_t kLocalWarningThreshold = 31;
constexpr std::int64_t kDailySoftLimit = 40;
constexpr std::string_view kEstimateNote =
    "Rough; queued jobs ahead add their own time. Use get_scan with wait_seconds instead of a polling loop.";

// A borrowed pointer, null when the state has no engine. Handlers that need the engine test it and
// answer with no_engine.
scanner::engine::ScanEngine* engine_of(const HandlerContext& ctx) { return ctx.server->state().engine.get(); }

ToolOutcome no_engine() { return mcp_internal_error("the scan engine is not running"); }

// A scan the engine holds in its queue has no row yet: it reads as the
// pending record it was queued with.
std::optional<models::Scan> queued_scan(const app::AppState& state, const std::string& id) {
    if (!state.engine) return std::nullopt;
    return state.engine->active_scan_record(id);
}

// Decides whether read_scan_waiting goes on waiting. Any status other than these two ends the
// wait, so a new unfinished status would have to be added here.
bool still_pending(models::ScanStatus s) {
    return s == models::ScanStatus::pending || s == models::ScanStatus::running;
}

// "Refused: ..." when the projected month spend meets the cap; DataForSEO with a cap only.
Result<std::optional<std::string>> spend_cap_refusal(db::Database& db,
                                                     const scanner::engine::ScanEngine& engine,
                                                     const models::Project& project,
                                                     const models::AppSettings& settings) {
    // Without DataForSEO or without a cap there is nothing to compare, so the spend is not read
    // and the grid is not generated.
    if (!settings.dataforseo_enabled || !settings.dataforseo_monthly_cap_usd)
        return std::optional<std::string>{};
    auto spend = db::load_spend_summary(db);
    if (!spend) return spend.error();
    // The grid is built only to be counted. Using the same generator as the total in
    // run_start_scan keeps the cost estimate and the announced number of points in step.
    const auto points = scanner::engine::generate_grid(project.latitude, project.longitude, project.grid_size,
                                                       project.grid_spacing_meters, project.grid_shape)
                            .size();
    const double cap = *settings.dataforseo_monthly_cap_usd;
    // Scans already queued have not been recorded as spend yet. Their reserved points are added to
    // this scan's, so several scans queued in a row cannot each pass against the same recorded
    // amount.
    const double projected = scanner::dataforseo::estimate_dataforseo_cost(
        spend->month_usd, engine.reserved_api_points(), points, settings.dataforseo_mode);
    // Reaching the cap is enough to be refused: with a cap of 50.00, a projection of 49.99 goes
    // through and one of exactly 50.00 does not.
    if (projected < cap) return std::optional<std::string>{};
    return std::optional<std::string>{
        fmt::format("Refused: this month's DataForSEO spend is projected at ${:.2f} (recorded spend plus "
                    "queued scans and this "
                    "one's estimate), which meets the ${:.2f} cap set in Korvessa. Ask the user to raise the "
                    "cap in Settings or "
                    "wait for next month.",
                    projected, cap)};
}

// Gives seconds for a whole scan. For 25 points, a local scan comes to 25 * 4 + 30 = 130,
// "standard" to a flat 900 whatever the size, "priority" to 25 + 90 = 115, and any other mode to
// 62.
std::uint64_t estimate_seconds(bool dataforseo, std::string_view mode, std::uint64_t points) {
    if (!dataforseo) return points * 4 + 30;
    if (mode == "standard") return 900;
    if (mode == "priority") return points + 90;
    // Multiplies before dividing, because 7 / 10 in integers would be 0. For 25 points that is 175
    // / 10 = 17, plus 45.
    return points * 7 / 10 + 45;
}

// JSON has no way to write NaN or infinity, so such a coordinate is sent as null.
json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

}  // namespace

// Sleeps for one polling step and tells the caller whether to read again. False means stop: no
// wait was asked for, the deadline has passed or the client has left.
asio::awaitable<bool> wait_step(std::optional<Clock::time_point> deadline, std::chrono::milliseconds step,
                                const CallWatch* watch) {
    if (!deadline || (watch && watch->gone())) co_return false;
    const auto now = Clock::now();
    if (now >= *deadline) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The last sleep is cut to the time that remains. With 300 ms left and a step of 1000 ms it
    // sleeps 300 ms and still returns true, so the caller gets one more read at the deadline.
    timer.expires_after(std::min<Clock::duration>(*deadline - now, step));
    co_await timer.async_wait(asio::use_awaitable);
    // Looked at again because the client may have left during the sleep.
    co_return !(watch && watch->gone());
}

// Reads the scan repeatedly until it is finished or the wait is over, and returns it as JSON text.
// The caller must have made sure that state.db is set, since it is dereferenced without a test.
// Running out of time is not an error: the scan comes back as last read, still pending or running.
asio::awaitable<Result<std::string>> read_scan_waiting(const app::AppState& state, std::string id,
                                                       std::optional<std::uint32_t> wait_seconds,
                                                       ScanWaitTiming timing) {
    std::optional<Clock::time_point> deadline;
    // Zero seconds means the same as no wait, a single read. Longer requests are capped: with a
    // unit of one second and a maximum of 60 units, a request for 500 waits 60 seconds.
    if (wait_seconds && *wait_seconds > 0)
        deadline = Clock::now() + timing.unit * std::min(*wait_seconds, timing.max_units);
    for (;;) {
        // Read afresh in each round, because the status changes in the database while this
        // coroutine sleeps.
        auto row = db::get_scan_row(*state.db, id);
        if (!row) co_return row.error();
        std::optional<models::Scan> scan = std::move(*row);
        if (!scan) scan = queued_scan(state, id);
        // An id found neither in the table nor in the queue yields the JSON text null as a normal
        // answer, at once and without waiting.
        if (!scan) co_return Result<std::string>(boost::system::in_place_value, "null");
        // The order matters: a finished scan short-circuits the test and is returned without a
        // sleep.
        if (!still_pending(scan->status) || !co_await wait_step(deadline, timing.step, timing.watch))
            co_return Result<std::string>(boost::system::in_place_value, models::serialize_scan(*scan));
    }
}

asio::awaitable<ToolOutcome> run_get_project_scans(HandlerContext ctx, ProjectIdParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto scans = db::list_project_scan_rows(*db, p.project_id);
    if (!scans) co_return mcp_internal_error(scans.error().message);
    co_return json_tool_result(models::scans_to_json(*scans));
}

asio::awaitable<ToolOutcome> run_get_scan(HandlerContext ctx, WaitParam p) {
    // The pointer itself is not needed here; the test is, because read_scan_waiting relies on the
    // database being there.
    if (!database_of(ctx)) co_return no_database();
    ScanWaitTiming timing;
    // A borrowed pointer. ctx lives in this coroutine's frame, so the watch stays alive for as
    // long as the wait below uses it.
    timing.watch = ctx.watch.get();
    auto text = co_await read_scan_waiting(ctx.server->state(), std::move(p.id), p.wait_seconds, timing);
    // Comes before the error check, since after a disconnect neither the scan nor an error has
    // anyone to read it.
    if (ctx.watch && ctx.watch->gone()) co_return client_gone();
    if (!text) co_return mcp_internal_error(text.error().message);
    co_return json_tool_result(std::move(*text));
}

asio::awaitable<ToolOutcome> run_get_scan_results(HandlerContext ctx, GetScanResultsParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // Left out, the list is cut at 20 businesses per point; an explicit 0 turns the cut off. For a
    // point with 25 businesses, no value gives 20, 5 gives 5, and 0 gives all 25. The size
    // estimate below receives the same number.
    const std::uint64_t cut = p.top_results ? p.top_results->value : 20;
    // A large scan's answer runs to tens of megabytes (a 99x99 grid of 20
    // businesses a point, 70 MB): it is written point by point straight into
    // the reply (no list of every point, no second copy to escape it), and
    // the reply goes out to its spool a piece at a time, so it holds one
    // share among the large answers however large the stored cards are.
    auto entering = enter_large_answer(ctx, db::scan_results_estimate(*db, p.id, cut));
    auto large = co_await std::move(entering);
    if (large.busy) co_return std::move(*large.busy);
    auto outcome = written_result(ctx, 0, [&](json::Writer& w) -> Result<void> {
        w.begin_array();
        auto r = db::visit_scan_result_rows(*db, p.id, [&](models::ScanResult& point) -> Result<void> {
            // The size test keeps resize from growing a shorter list, which would pad it with
            // blank businesses.
            if (cut > 0 && point.top_results.size() > cut) point.top_results.resize(cut);
            // Runs after the cut, so it only handles businesses that will be sent.
            read_as_reader(point);
            w.element();
            json::write(w, point);
            // A reply that can no longer be written ends in an error, so the visit does not report
            // success for a list that was cut short.
            if (!w.flush()) return Error("the answer could not be written out");
            return {};
        });
        if (!r) return r;
        w.end_array();
        return {};
    });
    // Only a finished result takes the share with it. fit is called while large still owns the
    // hold, and the hold then moves into the result, so the share stays taken after this coroutine
    // ends. In any other case it is given back together with large.
    if (auto* result = std::get_if<ToolResult>(&outcome)) {
        large.fit(*result);
        result->hold = std::move(large.hold);
    }
    co_return outcome;
}

asio::awaitable<ToolOutcome> run_get_daily_scan_info(HandlerContext ctx) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto n = db::count_scans_today(*db);
    // The count is the whole point of this tool, so failing to read it is an error here, whereas
    // run_start_scan carries on with 0.
    if (!n) co_return mcp_internal_error(n.error().message);
    const auto info = commands::daily_scan_info(*n);
    co_return value_result(json::Value{{"today_count", info.today_count},
                                       {"soft_limit", info.soft_limit},
                                       {"guardrail_active", info.guardrail_active},
                                       {"health", info.health}});
}

// Queues a scan and tells the agent what to expect from it. The admit callback runs inside
// start_scan_checked with the project and settings of this scan; it notes the local count and may
// refuse on the spend cap. The estimate, the provider and the warning are worked out afterwards
// from the record that call returns.
asio::awaitable<ToolOutcome> run_start_scan(HandlerContext ctx, StartScanParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto* engine = engine_of(ctx);
    if (!engine) co_return no_engine();
    // Today's local count with this scan in it, taken before the job is
    // queued: once it is, the worker may record it any moment.
    std::int64_t local_count = 0;
    // local_count is captured by reference because the callback's return value is already taken by
    // the refusal; this is how the count gets back to the handler.
    auto admit = [db, engine, &local_count](const models::Project& project,
                                            const models::AppSettings& settings) {
        if (!settings.dataforseo_enabled) {
            auto today = db::count_scans_today(*db);  // advisory: unreadable counts as 0
            // Adds up scans recorded today, local scans still waiting and this one. With 28
            // recorded and 2 waiting it gives 31, the first count that brings a warning.
            local_count = (today ? *today : 0) + engine->pending_local_scans() + 1;
        }
        // Called for local scans too; for those it returns empty at once, so they are not held
        // back by the cap.
        return spend_cap_refusal(*db, *engine, project, settings);
    };
    auto started =
        commands::start_scan_checked(*db, *engine, p.project_id, p.keyword, models::ScanOrigin::mcp,
                                     ctx.server->state().credentials.get(), admit);
    // Two different endings: an error means the start itself failed, while a refusal is a decision
    // with a message meant for the agent.
    if (!started) co_return mcp_internal_error(started.error().message);
    if (started->refusal) co_return tool_refusal(std::move(*started->refusal));

    // Uses the project and settings the scan was started with. Loading them again could describe a
    // scan with settings changed in the meantime.
    const auto& project = started->project;
    const auto& settings = started->settings;
    const bool dataforseo = settings.dataforseo_enabled;
    std::optional<std::string> warning;
    if (!dataforseo) {
        const std::int64_t n = local_count;
        if (n >= kLocalWarningThreshold)
            warning = fmt::format(
                "Heads-up: local browser scans share one IP with Google Maps, and this scan brings today's "
                "local "
                "scan count to {} of the {} daily soft limit. Above the limit, scan concurrency "
                "automatically "
                "steps down to protect the IP; scans are never refused, and DataForSEO API scans do not "
                "count.",
                n, kDailySoftLimit);
    }
    const std::uint64_t points =
        scanner::engine::generate_grid(project.latitude, project.longitude, project.grid_size,
                                       project.grid_spacing_meters, project.grid_shape)
            .size();
    // Read after queueing, so this scan may be in the number itself and is taken off below: 3
    // becomes 2 ahead. A counter already back at 0 stays 0, since subtracting from an unsigned
    // zero would give a huge number.
    const std::uint64_t queued = engine->queue_counter();
    json::Value out{{"api_mode", dataforseo ? json::Value(settings.dataforseo_mode) : json::Value(nullptr)},
                    {"estimate_note", kEstimateNote},
                    {"estimate_seconds", estimate_seconds(dataforseo, settings.dataforseo_mode, points)},
                    {"provider", dataforseo ? "dataforseo" : "native"},
                    {"queue_ahead", queued > 0 ? queued - 1 : 0},
                    {"scan_id", started->scan_id},
                    {"total_points", points}};
    // The key exists only when there is something to warn about; it is not sent as null.
    if (warning) out["warning"] = *warning;
    co_return value_result(out);
}

asio::awaitable<ToolOutcome> run_cancel_scan(HandlerContext ctx, IdParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto* engine = engine_of(ctx);
    if (!engine) co_return no_engine();
    // Receives the engine as well as the database, because a queued scan may be known to the
    // engine alone and have no row yet.
    if (auto r = commands::cancel_scan_inner(*db, *engine, p.id); !r)
        co_return mcp_internal_error(r.error().message);
    co_return json_tool_result(R"({"cancelled":true})");
}

asio::awaitable<ToolOutcome> run_delete_scan(HandlerContext ctx, IdParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto* engine = engine_of(ctx);
    if (!engine) co_return no_engine();
    // The confirmation below is sent only after the operation reports success; a failure passes on
    // its message instead.
    if (auto r = commands::delete_scan_inner(*db, *engine, p.id); !r)
        co_return mcp_internal_error(r.error().message);
    co_return json_tool_result(R"({"deleted":true})");
}

asio::awaitable<ToolOutcome> run_export_csv(HandlerContext ctx, ExportCsvParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // The export-path rules (allowed folders, no "..", links resolved, the
    // file replaced only through a temporary file) live in the operation.
    // A large scan's file is written a piece at a time as its points are
    // read: it holds one share among the large answers, not its size.
    auto entering = enter_large_answer(ctx, db::scan_results_estimate(*db, p.scan_id, 0));
    auto large = co_await std::move(entering);
    if (large.busy) co_return std::move(*large.busy);
    if (auto r = commands::export_scan_csv(*db, p.scan_id, p.path); !r)
        co_return mcp_internal_error(r.error().message);
    // Once the file is written only a tiny answer is left, so the share is given back now. In
    // run_get_scan_results it has to travel with the reply instead. On the error path above it is
    // released when large is destroyed.
    large.hold.reset();
    co_return value_result(json::Value{{"exported", true}, {"path", p.path}});
}

// Takes two kinds of input. A maps link is resolved to its place and coordinates; any other text
// goes to the geocoding service as an address.
asio::awaitable<ToolOutcome> run_geocode_address(HandlerContext ctx, AddressParam p) {
    auto& state = ctx.server->state();
    if (util::is_maps_link(p.address)) {
        auto services = util::default_link_resolver_services();
        // The closure owns copies of the link and the services, so it can run on a pool thread
        // without touching p.
        auto resolve = [link = p.address, services] { return util::resolve_maps_link(link, services); };
        // A placeholder, replaced in both branches: on the pool when there is one, otherwise
        // directly on this thread.
        Result<util::MapsLinkLocation> found = Error("not resolved");
        if (state.blocking)
            found = co_await app::run_blocking(state.blocking, resolve);
        else
            found = resolve();
        if (!found) co_return mcp_internal_error(found.error().message);
        const auto& place = found->place_name;
        // A link without a place name gives an empty display_name but a null place_name, so the
        // agent can still tell that no name was found.
        co_return value_result(json::Value{{"display_name", place.value_or("")},
                                           {"latitude", finite_or_null(found->latitude)},
                                           {"longitude", finite_or_null(found->longitude)},
                                           {"place_name", place ? json::Value(*place) : json::Value(nullptr)},
                                           {"source", "maps_url"}});
    }
    // Tested only now because the link branch above does not use the shared client and works
    // without it.
    if (!state.http_client) co_return mcp_internal_error("Failed to send geocoding request: no HTTP client");
    auto result = co_await commands::geocode_address_inner(std::move(p.address), *state.http_client,
                                                           commands::geocoding_config_from_environment());
    if (!result) co_return mcp_internal_error(result.error().message);
    co_return json_tool_result(models::serialize_geocode_result(*result));
}

asio::awaitable<ToolOutcome> run_get_scan_competitors(HandlerContext ctx, ScanCompetitorsParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    auto board = commands::get_scan_competitors_inner(*db, p.project_id, p.scan_id);
    if (!board) co_return mcp_internal_error(board.error().message);
    // Changes the board in place, so it has to come before the serialising.
    read_as_reader(*board);
    co_return json_tool_result(models::serialize_scan_competitors(*board));
}

asio::awaitable<ToolOutcome> run_get_competitor_trends(HandlerContext ctx, CompetitorTrendsParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // Without a limit from the agent, 6 is used. The keyword is passed on as given, absent or not.
    auto trends = commands::get_competitor_trends_inner(*db, p.project_id, p.limit.value_or(6), p.keyword);
    if (!trends) co_return mcp_internal_error(trends.error().message);
    read_as_reader(*trends);
    co_return json_tool_result(models::serialize_competitor_trends(*trends));
}

}  // namespace korvessa::mcp

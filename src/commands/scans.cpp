/*
 * Starts, lists, cancels and deletes scans and registers the commands for them. A start is checked
 * against the project, the keyword, the settings and an optional admission callback before its job
 * reaches the engine. A scan's state is spread over the engine's queue and its database row, and a
 * queued scan may not have a row yet, so the queue view and cancelling consult both. Most command
 * handlers only pass the database and engine from the application state to the functions above
 * them; the heavier reads run as blocking tasks.
 */
#include "commands/scans.hpp"

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "db/dashboard.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/usage.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/failure_reasons.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

#include <cstdio>

namespace korvessa::commands {

namespace asio = boost::asio;
using scanner::engine::ScanEngine;

// The two limits overlap at 40: 30 is green, 31 is yellow, 40 is still yellow but already has the
// guardrail active, and 41 is red. The result only informs; start_scan_checked does not consult
// it.
DailyScanInfo daily_scan_info(std::int64_t n) {
    DailyScanInfo info;
    info.today_count = n;
    info.guardrail_active = n >= 40;
    info.health = n <= 30 ? "green" : n <= 40 ? "yellow" : "red";
    return info;
}

// For callers that need just an id or a text: a refusal becomes an ordinary error, and no
// admission callback is used.
Result<std::string> start_scan_inner(db::Database& db, ScanEngine& engine, std::string_view project_id,
                                     std::string_view keyword, models::ScanOrigin origin,
                                     platform::CredentialStore* credentials) {
    auto started = start_scan_checked(db, engine, project_id, keyword, origin, credentials, {});
    if (!started) return started.error();
    if (started->refusal) return Error(std::move(*started->refusal));
    // The tag selects the value side explicitly, so the id string cannot be taken for an error
    // text.
    return Result<std::string>(boost::system::in_place_value, std::move(started->scan_id));
}

// Has three outcomes: an error for failed reads, a missing project, a blank keyword or a failed
// enqueue; a value with a refusal and no scan id; or a value with the id of the queued scan.
// Callers must look at the refusal before they use the id.
Result<ScanStart> start_scan_checked(db::Database& db, ScanEngine& engine, std::string_view project_id,
                                     std::string_view keyword, models::ScanOrigin origin,
                                     platform::CredentialStore* credentials, const ScanAdmission& admit) {
    auto project = db::get_project_row(db, project_id);
    if (!project) return project.error();
    if (!*project) return Error("Project not found");
    // Trimming comes before the test, so a keyword of spaces is rejected, and the trimmed text is
    // what the scan stores.
    auto trimmed = util::trim_unicode(keyword);
    if (trimmed.empty()) return Error("Keyword is required");
    auto settings = db::load_settings(db);
    if (!settings) return settings.error();

    ScanStart out;
    // Project and settings are moved in before the refusal checks, so a refused answer still
    // carries both.
    out.project = std::move(**project);
    out.settings = std::move(*settings);
    // A scan that nothing here can run would be accepted only to fail a
    // moment later; the user hears what to do now instead.
    if (auto reason = scanner::engine::unrunnable_scan_reason(out.settings, credentials)) {
        out.refusal = std::move(*reason);
        return out;
    }
    // Asked only about scans that could run. An error from the callback means that the check
    // itself failed, while a text inside the verdict is a refusal.
    if (admit) {
        auto verdict = admit(out.project, out.settings);
        if (!verdict) return verdict.error();
        if (*verdict) {
            out.refusal = std::move(*verdict);
            return out;
        }
    }

    // Refers into the result, so the result must stay in place until the job is filled.
    const auto& p = out.project;
    scanner::engine::ScanJob job;
    job.scan.id = util::new_uuid_v4();
    job.scan.project_id = std::string(project_id);
    job.scan.keyword = std::move(trimmed);
    job.scan.status = models::ScanStatus::pending;
    // The spacing is set on the scan and again on the job below; both must come from the same
    // project value.
    job.scan.grid_spacing_meters = p.grid_spacing_meters;
    job.business_name = p.business_name;
    job.latitude = p.latitude;
    job.longitude = p.longitude;
    job.grid_spacing_meters = p.grid_spacing_meters;
    job.grid_size = p.grid_size;
    job.grid_shape = p.grid_shape;
    // Taken only when the settings have dataforseo_enabled off, and before the enqueue, so the
    // engine receives the job with its hold already attached.
    if (!out.settings.dataforseo_enabled) job.pending_local = engine.hold_pending_local_scan();
    // The settings are passed without a move because the caller gets them back in the result. The
    // job is moved away, so the id is read from the engine's answer.
    auto id = engine.enqueue_scan(std::move(job), out.settings, origin);
    if (!id) return id.error();
    out.scan_id = std::move(*id);
    return out;
}

Result<ScanQueueState> scan_queue_state(db::Database& db, const ScanEngine& engine) {
    // One snapshot supplies both the running and the waiting scans; the progress figures are read
    // from the database afterwards and may be slightly newer.
    auto active = engine.active_scans();
    ScanQueueState out;
    if (active.running) {
        RunningScanInfo r;
        r.scan_id = active.running->id;
        r.project_id = active.running->project_id;
        r.keyword = active.running->keyword;
        // The row exists once the grid is known; before that no points are.
        auto row = db::get_scan_row(db, r.scan_id);
        if (!row) return row.error();
        // Without a row the scan is still reported as running, with its counts left at their
        // defaults.
        if (*row) {
            r.completed = (*row)->completed_points;
            r.total = (*row)->total_points;
        }
        out.running = std::move(r);
    }
    out.queued.reserve(active.queued.size());
    // Positions start at 0 and leave out the running scan: with one running and two waiting, the
    // waiting ones get 0 and 1.
    std::uint64_t position = 0;
    for (auto& scan : active.queued)
        out.queued.push_back(
            scanner::engine::ScanQueueEvent{std::move(scan.id), std::move(scan.project_id), std::move(scan.keyword), position++});
    return out;
}

// The project is looked up first, so an unknown id is answered with its own text before the
// dashboard is loaded.
Result<db::ProjectDashboard> project_dashboard_inner(db::Database& db, std::string_view project_id) {
    auto project = db::get_project_row(db, project_id);
    if (!project) return project.error();
    if (!*project) return Error("Project not found");
    return db::load_project_dashboard(db, project_id);
}

// A scan with a row is cancelled through the flag and the row; one without a row must still be
// known to the engine's queue, or the id is refused.
Result<void> cancel_scan_inner(db::Database& db, ScanEngine& engine, std::string_view scan_id) {
    auto row = db::get_scan_row(db, scan_id);
    if (!row) return row.error();
    if (*row) {
        // The flag is raised before the row is closed, so the engine is already told to stop when
        // the status changes. The points completed so far are kept in the row.
        engine.set_cancel_flag(scan_id);
        auto changed = db::finish_scan_row(db, scan_id, "cancelled", (*row)->completed_points);
        if (!changed) return changed.error();
        // An unchanged row is only logged and still counts as success, so cancelling the same scan
        // twice gives no error.
        if (!*changed)
            std::fprintf(stderr, "[cancel_scan] scan %s already finished (status terminal); cancel is a no-op\n",
                         std::string(scan_id).c_str());
        return {};
    }
    if (!engine.is_scan_queued(scan_id)) return Error("Scan not found");
    // Both the mark and the flag are set before the event goes out, so a listener that reacts to
    // it finds the cancellation in place.
    engine.mark_cancelled_while_queued(std::string(scan_id));
    engine.set_cancel_flag(scan_id);
    scanner::engine::ScanQueueEvent event;
    event.scan_id = std::string(scan_id);
    // A row may have appeared since the first read. This lookup only adds details to the event: if
    // it fails or finds nothing, the event goes out with just the scan id.
    if (auto again = db::get_scan_row(db, scan_id); again && *again) {
        event.project_id = (*again)->project_id;
        event.keyword = (*again)->keyword;
    }
    event.queue_position = 0;
    engine.emit_scan_queue_event("scan-dequeued", event);
    std::fprintf(stderr, "[ScanQueue] Marked queued scan %s for cancellation\n", std::string(scan_id).c_str());
    return {};
}

Result<void> delete_scan_inner(db::Database& db, ScanEngine& engine, std::string_view scan_id) {
    // Checked before the database is touched, so an active scan keeps its rows and the user is
    // told to cancel first.
    if (engine.is_scan_queued(scan_id)) return Error("This scan is running or queued. Cancel it before deleting.");
    auto deleted = db::delete_scan_cascade(db, scan_id);
    if (!deleted) return deleted.error();
    // The cascade reports how much it deleted; zero means that the id matched nothing.
    if (*deleted == 0) return Error("Scan not found");
    return {};
}

Result<void> register_scan_commands(app::Dispatcher& dispatcher) {
    using app::AppState;
    using app::keys;
    app::CommandArea area("scans");

    // The keys stand in the same order as the handler's parameters after the state; here and
    // below, keep the two in step.
    area.async("start_scan", keys("projectId", "keyword"),
               [](AppState& s, std::string project_id, std::string keyword) -> asio::awaitable<Result<std::string>> {
                   co_return start_scan_inner(*s.db, *s.engine, project_id, keyword, models::ScanOrigin::gui,
                                              s.credentials.get());
               });
    // Both names share one handler, because cancel_scan_inner finds out for itself whether the
    // scan has a row or is only queued.
    for (const char* name : {"cancel_scan", "cancel_queued_scan"}) {
        area.async(name, keys("scanId"), [](AppState& s, std::string scan_id) -> asio::awaitable<Result<void>> {
            co_return cancel_scan_inner(*s.db, *s.engine, scan_id);
        });
    }
    area.async("delete_scan", keys("scanId"), [](AppState& s, std::string scan_id) -> asio::awaitable<Result<void>> {
        co_return delete_scan_inner(*s.db, *s.engine, scan_id);
    });
    // An unknown id is not an error here: the answer is an empty optional.
    area.async("get_scan", keys("scanId"),
               [](AppState& s, std::string scan_id) -> asio::awaitable<Result<std::optional<models::Scan>>> {
                   co_return db::get_scan_row(*s.db, scan_id);
               });
    area.async("get_project_scans", keys("projectId"),
               [](AppState& s, std::string project_id) -> asio::awaitable<Result<std::vector<models::Scan>>> {
                   co_return db::list_project_scan_rows(*s.db, project_id);
               });
    area.async("get_scan_results", keys("scanId"),
               [](AppState& s, std::string scan_id) -> asio::awaitable<Result<std::vector<models::ScanResult>>> {
                   // The task gets its own copies of the database handle and the id, so it does
                   // not depend on this handler's locals.
                   auto db = s.db;
                   // Named: g++ 12 mishandles a capturing lambda built inside co_await.
                   auto read = [db, scan_id] { return db::list_scan_result_rows(*db, scan_id); };
                   co_return co_await app::run_blocking_task(s.blocking, read, "DB task join error: ");
               });
    area.async("get_daily_scan_info", [](AppState& s) -> asio::awaitable<Result<DailyScanInfo>> {
        auto n = db::count_scans_today(*s.db);
        if (!n) co_return n.error();
        co_return daily_scan_info(*n);
    });
    area.async("get_scan_queue", [](AppState& s) -> asio::awaitable<Result<ScanQueueState>> {
        co_return scan_queue_state(*s.db, *s.engine);
    });
    area.async("get_project_dashboard", keys("projectId"),
               [](AppState& s, std::string project_id) -> asio::awaitable<Result<app::RawJson>> {
                   auto db = s.db;
                   // Loading and serializing both happen inside the blocking task, and the
                   // finished JSON text is passed on as it is.
                   auto read = [db, project_id]() -> Result<app::RawJson> {
                       auto dash = project_dashboard_inner(*db, project_id);
                       if (!dash) return dash.error();
                       return app::RawJson{db::serialize_project_dashboard(*dash)};
                   };
                   co_return co_await app::run_blocking_task(s.blocking, read, "DB task join error: ");
               });
    // The commands are collected in the area first and handed over together; the dispatcher's
    // verdict goes back to the caller.
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands

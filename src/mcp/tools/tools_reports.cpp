// MCP tools over the report lifecycle. Creation goes through the report
// queue's own operations; reading, comparing and the client-listing search
// through the report operations of src/reports.
#include "mcp/tools/tools_reports.hpp"

#include <algorithm>
#include <variant>

#include "app/app_state.hpp"
#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scan_history.hpp"
#include "db/scan_memo.hpp"
#include "db/scans.hpp"
#include "mcp/tools/reader_answers.hpp"
#include "models/project.hpp"
#include "models/report_record.hpp"
#include "models/report_score.hpp"
#include "models/scan.hpp"
#include "reports/agent/working_state.hpp"
#include "reports/collect/assets.hpp"
#include "reports/collect/report_queue.hpp"
#include "reports/score/client_checks.hpp"
#include "reports/score/compare.hpp"
#include "scanner/engine/engine.hpp"
#include "util/text.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using json::Value;

namespace {

ToolOutcome reports_no_engine() { return mcp_internal_error("the scan engine is not running"); }

ToolOutcome reports_no_data_folder() {
    return mcp_internal_error("Failed to resolve app data directory: the data folder is not known");
}

// Only these two statuses keep read_report_waiting polling; any other status ends the wait,
// whatever the outcome it stands for.
bool still_collecting(const Value& state) {
    const auto& status = state["report"]["status"];
    return status == "queued" || status == "collecting";
}

// A trimmed optional text; blank counts as not given.
std::optional<std::string> given(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = util::trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// How many of a project's newest completed scans the client audit searches
// for the client's listing when no scan is named.
constexpr std::size_t kAuditSearchScans = 10;

// The shared last step of run_client_audit_create, reached once a scan and a place id are settled.
// It calls the creating operation directly, with no reuse branch like the one in
// run_report_create.
ToolOutcome create_client_audit(db::Database& db, scanner::engine::ScanEngine& engine,
                                const std::string& scan_id, const std::string& place_id) {
    auto created = reports::create_and_enqueue_report(db, reports::engine_enqueuer(engine), scan_id, place_id,
                                                      models::ReportKind::client);
    if (!created) return mcp_internal_error(created.error().message);
    read_as_reader(*created);
    return json_tool_result(models::serialize_report_record(*created));
}

}  // namespace

// Polls the stored state until collection is over or wait_step declines another round. Running out
// of time is not an error: the caller gets the latest state, still marked queued or collecting.
// The id is taken by value so that it lives in the coroutine's frame between polls; the database
// is a reference and must outlive them.
asio::awaitable<Result<Value>> read_report_waiting(db::Database& db, std::string id,
                                                   std::optional<std::uint32_t> wait_seconds,
                                                   ScanWaitTiming timing) {
    std::optional<Clock::time_point> deadline;
    // An absent or zero wait leaves the deadline unset. A longer one is capped: with max_units at
    // 50, a request for 600 sets the deadline 50 units ahead.
    if (wait_seconds && *wait_seconds > 0)
        deadline = Clock::now() + timing.unit * std::min(*wait_seconds, timing.max_units);
    for (;;) {
        // Read before any waiting, so even a call without a wait gets one fresh state. A failed
        // read ends the polling at once.
        auto state = reports::report_working_state(db, id);
        if (!state) co_return state.error();
        // The order of the two tests matters: wait_step is awaited only while the report is still
        // collecting, so a finished one is returned without delay.
        if (!still_collecting(*state) || !co_await wait_step(deadline, timing.step, timing.watch))
            co_return std::move(*state);
    }
}

// Produces one of two answer shapes, told apart by "reused". A reused report comes back as its
// list row with a note; a new one comes back as its full record with a queue position and a time
// estimate.
asio::awaitable<ToolOutcome> run_report_create(HandlerContext ctx, ReportCreateParam p) {
    auto& state = ctx.server->state();
    if (!state.db) co_return no_database();
    if (!state.engine) co_return reports_no_engine();
    auto& db = *state.db;
    const auto enqueue = reports::engine_enqueuer(*state.engine);

    models::ReportRecord record;
    // An omitted force_new counts as false, so looking for a report to reuse is the default.
    if (p.force_new.value_or(false)) {
        auto created = reports::create_and_enqueue_report(db, enqueue, p.scan_id, p.place_id,
                                                          models::ReportKind::prospect);
        if (!created) co_return mcp_internal_error(created.error().message);
        record = std::move(*created);
    } else {
        auto outcome = reports::create_or_reuse_report(db, enqueue, p.scan_id, p.place_id);
        if (!outcome) co_return mcp_internal_error(outcome.error().message);
        // Returns early because the queue figures below apply only to a report that was just
        // created.
        if (auto* reused = std::get_if<reports::ReportReused>(&*outcome)) {
            Value answer = models::report_list_row_to_value(reused->row);
            answer["reused"] = true;
            answer["note"] = kReportReusedNote;
            read_as_reader(answer);
            co_return value_result(answer);
        }
        // The reused alternative has already returned, so the variant must hold a created report
        // here.
        record = std::move(std::get<reports::ReportCreated>(*outcome).record);
    }

    // Read once, without a lock: only an estimate.
    const std::uint64_t position = std::max<std::uint64_t>(state.engine->queue_counter(), 1);
    auto busy = db::is_collection_busy(db);
    if (!busy) co_return mcp_internal_error(busy.error().message);
    Value answer = models::report_record_to_value(record);
    answer["reused"] = false;
    answer["queue_position"] = position;
    // A collection in progress counts as one more job. A queue counter of 3 while busy gives 4
    // times kReportSecondsPerJob; a counter of 0 is raised to 1 above, so an idle queue still
    // gives one job's time.
    answer["estimate_seconds"] = (position + (*busy ? 1 : 0)) * kReportSecondsPerJob;
    answer["estimate_note"] = kReportEstimateNote;
    read_as_reader(answer);
    co_return value_result(answer);
}

// The kind is checked before the database is looked up, so a wrong kind is refused even when no
// database is open. A blank kind means no filter, just like an absent one.
asio::awaitable<ToolOutcome> run_report_list(HandlerContext ctx, ReportListParam p) {
    std::optional<models::ReportKind> kind;
    if (p.kind) {
        const std::string wanted = util::trim_unicode(*p.kind);
        if (wanted == "prospect")
            kind = models::ReportKind::prospect;
        else if (wanted == "client")
            kind = models::ReportKind::client;
        else if (!wanted.empty())
            co_return tool_refusal("Unknown kind '" + wanted + "'. Valid: prospect, client.");
    }
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // The view borrows from p, which stays in the coroutine's frame for the whole call.
    std::optional<std::string_view> project;
    if (p.project_id) project = *p.project_id;
    // The limit counts reports of both kinds. If the rows read are all prospect reports, asking
    // for client gives an empty list, even when client reports exist beyond the limit.
    auto rows = db::list_reports(*db, project);
    if (!rows) co_return mcp_internal_error(rows.error().message);
    // The kind filter runs after the 200-row limit of the list.
    if (kind) std::erase_if(*rows, [&](const models::ReportListRow& r) { return r.kind != *kind; });
    read_as_reader(*rows);
    co_return json_tool_result(models::serialize_report_list(*rows));
}

// Works in two modes. A named scan is the only one considered; without one, recent completed scans
// are tried in order and the first that lists the business is audited. At most one report is
// created per call, and a search that finds nothing is refused with what the caller can pass next.
asio::awaitable<ToolOutcome> run_client_audit_create(HandlerContext ctx, ClientAuditCreateParam p) {
    auto& state = ctx.server->state();
    if (!state.db) co_return no_database();
    if (!state.engine) co_return reports_no_engine();
    auto& db = *state.db;
    const db::KeptReads reads(db);  // one look at the file for every scan searched

    auto project = db::get_project_row(db, p.project_id);
    if (!project) co_return mcp_internal_error(project.error().message);
    if (!*project) co_return mcp_internal_error("Project " + p.project_id + " not found");
    const std::string& business_name = (*project)->business_name;
    const auto place_id = given(p.place_id);
    // Blank ids become absent here, so a scan_id of spaces starts the search instead of failing a
    // lookup.
    const auto scan_id = given(p.scan_id);

    if (scan_id) {
        auto scan = db::get_scan_row(db, *scan_id);
        if (!scan) co_return mcp_internal_error(scan.error().message);
        if (!*scan) co_return tool_refusal("Scan " + *scan_id + " not found");
        // Without this check a project could be audited from another project's scan.
        if ((*scan)->project_id != p.project_id)
            co_return tool_refusal("Scan " + *scan_id + " belongs to another project");
        // With both ids given there is nothing to search for, so they go straight to creation, and
        // an error from there is reported as an internal error.
        if (place_id) co_return create_client_audit(db, *state.engine, *scan_id, *place_id);
        auto match = reports::require_completed_scan(reads, *scan_id, business_name);
        if (!match) co_return tool_refusal(match.error().message);
        // The business name did not settle on a listing, so the refusal passes on the candidates
        // for the caller to choose a place_id from.
        if (!match->place_id)
            co_return tool_refusal(
                reports::pick_audit_business(business_name, "scan " + (*scan)->id, match->candidates));
        co_return create_client_audit(db, *state.engine, *scan_id, *match->place_id);
    }

    // Newest completion first, those without a time last (as the whole list
    // sorted); only as many as the search can use are read.
    auto completed = db::completed_scans_page(db, p.project_id, std::nullopt, true, kAuditSearchScans + 1, 0);
    if (!completed) co_return mcp_internal_error(completed.error().message);
    // One scan more than the search uses was requested, which shows whether older ones exist
    // without counting them. With 11 timed scans the untimed ones cannot matter and are not read.
    // With 10 or fewer they are appended: 4 timed and 9 untimed make 13, which is cut to 10 below.
    if (completed->size() <= kAuditSearchScans) {
        auto untimed = db::completed_scans_page(db, p.project_id, std::nullopt, false, 0, 0);
        if (!untimed) co_return mcp_internal_error(untimed.error().message);
        for (auto& s : *untimed) completed->push_back(std::move(s));
    }
    if (completed->empty()) co_return tool_refusal("This project has no completed scan to audit from yet.");

    // The client's listing is looked for in the newest scans only: its name
    // is in the latest scans when it ranks at all, and an unknown name must
    // not read the whole history before it is refused. A place id is looked
    // for the same way: the newest of these scans that lists it is audited.
    const bool bounded = completed->size() > kAuditSearchScans;
    // The flag is taken before this cut; afterwards the size could no longer tell exactly ten
    // scans from more than ten.
    if (bounded) completed->resize(kAuditSearchScans);
    std::vector<std::string> newest_candidates;
    std::string searched;
    for (std::size_t i = 0; i < completed->size(); ++i) {
        const auto& scan = (*completed)[i];
        auto match = reports::require_completed_scan(reads, scan.id, business_name);
        // An error on one scan ends the whole search; later scans are not tried in its place.
        if (!match) co_return tool_refusal(match.error().message);
        if (place_id) {
            // A given place_id is looked for among all the ids of the scan. The match by business
            // name is then ignored, even if it found a different listing.
            if (std::ranges::find(match->place_ids, *place_id) != match->place_ids.end())
                co_return create_client_audit(db, *state.engine, scan.id, *place_id);
        } else if (match->place_id) {
            co_return create_client_audit(db, *state.engine, scan.id, *match->place_id);
        }
        // Only the newest scan's candidates are kept for the refusal. Moving them out is fine
        // because match is not used again in this round.
        if (i == 0) newest_candidates = std::move(match->candidates);
        searched += (searched.empty() ? "" : ", ") + scan.id;
    }
    // The wording follows the cut: only when scans were left out does the refusal speak of the
    // newest ones, otherwise it covers all completed scans.
    const std::string scope = bounded ? "any of the project's " + std::to_string(kAuditSearchScans) +
                                            " newest completed scans"
                                      : std::string("any of the project's completed scans");
    // What the agent can do next: name an older scan of its own choosing.
    const std::string retry =
        " Scans searched, newest first: " + searched +
        ". To audit from another scan, pass its scan_id (get_project_scans lists them).";
    // A caller who gave a place id is told that this id was not seen; one who did not gets the
    // newest scan's candidates to choose from.
    if (place_id)
        co_return tool_refusal("No business with place id '" + *place_id + "' was observed in " + scope +
                               "." + retry);
    co_return tool_refusal(reports::pick_audit_business(business_name, scope, newest_candidates) + "." +
                           retry);
}

asio::awaitable<ToolOutcome> run_report_get(HandlerContext ctx, WaitParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    ScanWaitTiming timing;
    // A borrowed pointer, possibly null; ctx keeps the watch alive in this frame while the read
    // below waits.
    timing.watch = ctx.watch.get();
    auto state = co_await read_report_waiting(*db, std::move(p.id), p.wait_seconds, timing);
    // Checked before the state's own error, so once the client has left, neither an error nor a
    // report is prepared for it.
    if (ctx.watch && ctx.watch->gone()) co_return client_gone();
    if (!state) co_return mcp_internal_error(state.error().message);
    read_as_reader(*state);
    co_return value_result(*state);
}

// The report is read first, because its status decides whether it may be deleted. The row is
// deleted before the files, so an error from removing the assets arrives when the report is
// already out of the database.
asio::awaitable<ToolOutcome> run_report_delete(HandlerContext ctx, IdParam p) {
    auto& state = ctx.server->state();
    if (state.data_dir.empty()) co_return reports_no_data_folder();
    if (!state.db) co_return no_database();
    auto& db = *state.db;
    auto report = db::get_report(db, p.id);
    if (!report) co_return mcp_internal_error(report.error().message);
    if (!*report) co_return mcp_internal_error("Report " + p.id + " not found");
    const auto status = (*report)->status;
    // A report in either status still has collection work ahead, so it is refused rather than
    // removed underneath that work.
    if (status == models::ReportStatus::queued || status == models::ReportStatus::collecting)
        co_return mcp_internal_error("report is still " + std::string(models::report_status_str(status)) +
                                     " — wait for collection to finish before deleting it");
    auto deleted = db::delete_report(db, p.id);
    if (!deleted) co_return mcp_internal_error(deleted.error().message);
    // Covers a report that disappeared between the read above and this delete.
    if (!*deleted) co_return mcp_internal_error("Report " + p.id + " not found");
    if (auto removed = reports::remove_report_assets(state.data_dir, (*deleted)->id); !removed)
        co_return mcp_internal_error(removed.error().message);
    co_return value_result(Value{{"deleted", true}});
}

// Checks run from cheap to costly: each report's status, then same business, then same kind. Only
// after that are the two put in time order, their sections and scores read and the rows built.
asio::awaitable<ToolOutcome> run_report_compare(HandlerContext ctx, ReportCompareParam p) {
    auto* db = database_of(ctx);
    if (!db) co_return no_database();
    // Despite its name, this yields the report record itself on success; the checks and the
    // comparison below work on that record.
    auto first = reports::compare_status_error(*db, p.id);
    if (!first) co_return mcp_internal_error(first.error().message);
    auto second = reports::compare_status_error(*db, p.other_id);
    if (!second) co_return mcp_internal_error(second.error().message);
    if (first->place_id != second->place_id)
        co_return mcp_internal_error("These reports cover different businesses");
    if (first->kind != second->kind)
        co_return mcp_internal_error(
            "These reports are different kinds (" + std::string(json::enum_text(first->kind)) + " vs " +
            std::string(json::enum_text(second->kind)) + "); compare reports of one kind");

    // "Before" is the report whose scan measured the business first: a report
    // made later from an older scan is still the earlier picture. Equal times
    // keep the argument order.
    reports::CompareScan first_scan = reports::compare_scan_facts(*db, first->scan_id);
    reports::CompareScan second_scan = reports::compare_scan_facts(*db, second->scan_id);
    // Swaps only when the other report was measured strictly earlier. If id was measured on
    // Tuesday and other_id on Monday, other_id becomes "before"; if both were measured at the same
    // moment, id stays "before".
    const bool other_is_older = reports::measured_earlier(*second, second_scan, *first, first_scan);
    // These four are references into the locals above, not copies. Records and scan facts must be
    // swapped by the same flag, or a report would be paired with the other one's scan.
    const models::ReportRecord& before = other_is_older ? *second : *first;
    const models::ReportRecord& after = other_is_older ? *first : *second;
    reports::CompareScan& before_scan = other_is_older ? second_scan : first_scan;
    reports::CompareScan& after_scan = other_is_older ? first_scan : second_scan;

    auto before_sections = reports::read_compare_sections(before);
    if (!before_sections) co_return mcp_internal_error(before_sections.error().message);
    auto after_sections = reports::read_compare_sections(after);
    if (!after_sections) co_return mcp_internal_error(after_sections.error().message);
    // The parsed scores are dropped; this pass only turns an unreadable score into an error before
    // any rows are built. A report without a score passes.
    for (const auto* r : {&before, &after})
        if (r->score_json)
            if (auto score = models::parse_report_score(*r->score_json); !score)
                co_return mcp_internal_error(reports::score_unreadable_error(score.error().message));

    // The scan facts are moved in and must not be read afterwards, neither under these names nor
    // as first_scan and second_scan.
    auto comparison = reports::build_compare_rows(before, *before_sections, std::move(before_scan), after,
                                                  *after_sections, std::move(after_scan));
    comparison.business_name = reader_name(comparison.business_name);
    co_return json_tool_result(reports::serialize_comparison(comparison));
}

}  // namespace korvessa::mcp

/*
 * Creates report records for a place in a completed scan and queues the jobs that generate them. A
 * request is checked against the scan, its results and its project before a row is written, and
 * the job is queued after that, since it carries the new row's id. If the queue refuses, the row
 * is deleted again. One entry point makes a new report for each request, while the other may
 * return an existing one, which is not queued again.
 */
#include "reports/collect/report_queue.hpp"

#include "db/projects.hpp"
#include "db/scans.hpp"
#include "json/writer.hpp"
#include "reports/score/map_visibility.hpp"
#include "scanner/engine/engine.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

constexpr int kForeignKeyFailure = 787;

// Callers go on with the trimmed id, so " abc " is looked up and stored as "abc"; an id of nothing
// but whitespace is refused.
Result<std::string> trimmed_place_id(std::string_view place_id) {
    std::string trimmed = util::trim_unicode(place_id);
    if (trimmed.empty()) return Error("place_id is required");
    return Result<std::string>(boost::system::in_place_value, std::move(trimmed));
}

// The first listing with this place id supplies the name, in the order of the results; entries
// without an id are skipped. The project's own name is the fallback.
std::string business_name_for(const std::vector<models::ScanResult>& results, std::string_view place_id,
                              const std::string& project_business_name) {
    for (const auto& r : results)
        for (const auto& t : r.top_results)
            if (t.place_id && *t.place_id == place_id) return t.name;
    return project_business_name;
}

// The project was found by load_report_inputs, but it may be deleted before the insert. That case
// arrives as this error code and gets a plain message.
Error insert_error(const Error& e, std::string_view project_id) {
    if (e.code == kForeignKeyFailure) return Error("Project " + std::string(project_id) + " no longer exists");
    return Error("database error creating report: " + e.message);
}

}  // namespace

std::string serialize_report_progress(const ReportProgress& p) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("report_id");
    w.string(p.report_id);
    w.key("stage");
    w.string(p.stage);
    w.key("detail");
    // The key is written even without a detail, as null, so readers find the same three keys each
    // time.
    if (p.detail)
        w.string(*p.detail);
    else
        w.null();
    w.end_object();
    return out;
}

ReportProgress failed_report_progress(std::string report_id, std::string error) {
    return {std::move(report_id), "failed", std::move(error)};
}

std::string_view report_status_display(models::ReportStatus status) { return json::enum_text(status); }

// The returned function keeps a reference to the engine, so the engine must outlive it.
ReportEnqueuer engine_enqueuer(scanner::engine::ScanEngine& engine) {
    return [&engine](scanner::engine::ReportJob job) { return engine.enqueue_report(std::move(job)); };
}

// A failed query and a missing row are told apart: the outer result holds the database error, the
// inner optional is empty when there is no such scan.
Result<CompletedScan> load_completed_scan(db::Database& db, std::string_view scan_id, std::string_view place_id) {
    auto scan = db::get_scan_row(db, scan_id);
    if (!scan) return Error("database error loading scan: " + scan.error().message);
    if (!*scan) return Error("Scan " + std::string(scan_id) + " not found");
    if ((*scan)->status != models::ScanStatus::completed)
        return Error("Reports can only be generated from a completed scan (scan " + std::string(scan_id) + " is '" +
                     std::string(json::enum_text((*scan)->status)) + "').");
    auto results = db::list_scan_result_rows(db, scan_id);
    if (!results) return Error("database error loading scan results: " + results.error().message);
    // Built here just to learn whether the place occurs in the scan; the visibility data itself is
    // dropped.
    auto visibility = build_map_visibility(**scan, *results, place_id, (*scan)->keyword, "");
    if (visibility.not_found) return Error(place_not_in_scan_error(*visibility.not_found));
    return CompletedScan{std::move(**scan), std::move(*results)};
}

Result<ReportInputs> load_report_inputs(db::Database& db, std::string_view scan_id, std::string_view place_id) {
    auto loaded = load_completed_scan(db, scan_id, place_id);
    if (!loaded) return loaded.error();
    auto project = db::get_project_row(db, loaded->scan.project_id);
    if (!project) return Error("database error loading project: " + project.error().message);
    if (!*project) return Error("Project " + loaded->scan.project_id + " not found");
    return ReportInputs{loaded->scan.project_id,
                        business_name_for(loaded->results, place_id, (*project)->business_name)};
}

// The record must already be stored. The outcome of the delete is ignored so that the caller sees
// why the queue refused, not a follow-up error.
Result<void> enqueue_report_or_discard(db::Database& db, const ReportEnqueuer& enqueue,
                                       const models::ReportRecord& record) {
    auto queued = enqueue({record.id, record.project_id, record.scan_id, record.place_id});
    if (queued) return {};
    (void)db::delete_report(db, record.id);
    return queued.error();
}

// Does not look for an earlier report: two calls with the same scan and place ask for two rows and
// two jobs.
Result<models::ReportRecord> create_and_enqueue_report(db::Database& db, const ReportEnqueuer& enqueue,
                                                       std::string_view scan_id, std::string_view place_id,
                                                       models::ReportKind kind) {
    auto place = trimmed_place_id(place_id);
    if (!place) return place.error();
    auto inputs = load_report_inputs(db, scan_id, *place);
    if (!inputs) return inputs.error();
    auto record = db::create_report(db, inputs->project_id, scan_id, *place, inputs->business_name, kind);
    if (!record) return insert_error(record.error(), inputs->project_id);
    if (auto q = enqueue_report_or_discard(db, enqueue, *record); !q) return q.error();
    return std::move(*record);
}

Result<ReportCreation> create_or_reuse_report(db::Database& db, const ReportEnqueuer& enqueue,
                                              std::string_view scan_id, std::string_view place_id) {
    auto place = trimmed_place_id(place_id);
    if (!place) return place.error();
    auto inputs = load_report_inputs(db, scan_id, *place);
    if (!inputs) return inputs.error();
    auto outcome = db::find_or_create_prospect_report(db, inputs->project_id, scan_id, *place, inputs->business_name);
    if (!outcome) return insert_error(outcome.error(), inputs->project_id);
    // A reused report returns before the queue step, so no second job is started for it.
    if (auto* reused = std::get_if<db::ReusedReport>(&*outcome)) return ReportCreation{ReportReused{reused->row}};
    // A reference into `outcome`; the record is moved out only after the queue step has read its
    // ids.
    auto& created = std::get<db::CreatedReport>(*outcome).record;
    if (auto q = enqueue_report_or_discard(db, enqueue, created); !q) return q.error();
    return ReportCreation{ReportCreated{std::move(created)}};
}

}  // namespace korvessa::reports

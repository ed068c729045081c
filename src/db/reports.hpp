#pragma once
// Report rows (`reports`). A row is born queued and its status moves only
// by one guarded statement each:
//   queued -> collecting          start_report_collection
//   collecting -> complete        complete_report
//   collecting -> failed          fail_report
//   queued|collecting -> failed   fail_interrupted_reports (start-up)
// A complete or failed report never changes status again. A guard that does
// not hold is a normal `false`, not an error. Texts are stored as valid
// UTF-8 (ill-formed bytes from scraped pages become U+FFFD).
#include "db/database.hpp"
#include "models/report_record.hpp"
#include "util/time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvessa::db {

inline constexpr int kReportListLimit = 200;

// ---------------------------------------------------------------- on a held lock

// The report with that id, or absent. REQUIRES: the caller holds `conn`.
Result<std::optional<models::ReportRecord>> load_report_row(LockedConnection& conn, std::string_view report_id);

// Sections and score written back after an agent change, only while the
// report is complete (the guard is the only check against a status that just
// changed; the row count is not reported). REQUIRES: the caller holds `conn`.
Result<void> store_report_sections(LockedConnection& conn, std::string_view report_id, std::string_view sections_json,
                                   std::string_view score_json, std::uint32_t score_version,
                                   const util::Clock& clock = util::SystemClock::instance());

// The status text and extras text (NULL as empty) of a report, or absent.
// REQUIRES: the caller holds `conn`.
struct ReportExtrasRow {
    models::ReportStatus status = models::ReportStatus::queued;
    std::string extra_json;
};
Result<std::optional<ReportExtrasRow>> load_report_extras_row(LockedConnection& conn, std::string_view report_id);

// Stores the extras text, only while the report is complete.
// REQUIRES: the caller holds `conn`.
Result<void> store_report_extra_json(LockedConnection& conn, std::string_view report_id, std::string_view extra_json,
                                     const util::Clock& clock = util::SystemClock::instance());

// Inserts a queued report with a new id, created_at = updated_at = now.
// A project id that no project has fails with the foreign-key error (787).
// REQUIRES: the caller holds `conn`.
Result<models::ReportRecord> insert_report_row(LockedConnection& conn, std::string_view project_id,
                                               std::string_view scan_id, std::string_view place_id,
                                               std::string_view business_name, models::ReportKind kind,
                                               const util::Clock& clock = util::SystemClock::instance());

// Columns of the list select, in this order.
inline constexpr const char* kReportListSelect =
    "SELECT r.id, r.project_id, p.name, r.scan_id, r.place_id, r.business_name, r.status, r.score_json, "
    "r.created_at, r.updated_at, r.error, r.kind FROM reports r LEFT JOIN projects p ON p.id = r.project_id";

// Reads a row of kReportListSelect. An unreadable stored score lists with no
// overall score (not an error).
Result<models::ReportListRow> report_list_row_from_row(const Statement& row, int first = 0);

// ---------------------------------------------------------------- operations

Result<std::optional<models::ReportRecord>> get_report(Database& db, std::string_view report_id);

// Newest created_at first, at most 200; of one project when given.
Result<std::vector<models::ReportListRow>> list_reports(Database& db,
                                                        std::optional<std::string_view> project_id = std::nullopt);

Result<models::ReportRecord> create_report(Database& db, std::string_view project_id, std::string_view scan_id,
                                           std::string_view place_id, std::string_view business_name,
                                           models::ReportKind kind,
                                           const util::Clock& clock = util::SystemClock::instance());

struct ReusedReport {
    models::ReportListRow row;
};
struct CreatedReport {
    models::ReportRecord record;
};
using ProspectReportOutcome = std::variant<ReusedReport, CreatedReport>;

// Reuses the newest prospect report of the same project, scan and place
// (trimmed of Unicode white space) that has not failed; otherwise creates
// one. Search and insert run under one hold of the lock, so two calls for
// the same scan and place never both create a report.
Result<ProspectReportOutcome> find_or_create_prospect_report(
    Database& db, std::string_view project_id, std::string_view scan_id, std::string_view place_id,
    std::string_view business_name, const util::Clock& clock = util::SystemClock::instance());

// The guarded moves: true when the row moved.
Result<bool> start_report_collection(Database& db, std::string_view report_id,
                                     const util::Clock& clock = util::SystemClock::instance());
Result<bool> complete_report(Database& db, std::string_view report_id, std::string_view sections_json,
                             std::string_view score_json, std::uint32_t score_version,
                             const util::Clock& clock = util::SystemClock::instance());
Result<bool> fail_report(Database& db, std::string_view report_id, std::string_view error,
                         const util::Clock& clock = util::SystemClock::instance());

// Start-up recovery: every queued or collecting report becomes failed with
// the error "Interrupted by app restart". Returns the count.
Result<std::int64_t> fail_interrupted_reports(Database& db, const util::Clock& clock = util::SystemClock::instance());

// The report as it was before deletion, or absent when there was none.
Result<std::optional<models::ReportRecord>> delete_report(Database& db, std::string_view report_id);

// The stored extras text (empty when the column is NULL), or absent when no
// report has that id. Reading the text is the extras reader's job.
Result<std::optional<std::string>> load_report_extra_json(Database& db, std::string_view report_id);

}  // namespace korvessa::db

#pragma once
// Scan rows (`scans`) and per-point result rows (`scan_results`).
#include "db/database.hpp"
#include "models/scan.hpp"
#include "util/time.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::db {

inline constexpr const char* kScanColumns =
    "id, project_id, keyword, status, total_points, completed_points, grid_spacing_meters, started_at, completed_at";
inline constexpr const char* kScanResultColumns =
    "id, scan_id, latitude, longitude, rank, found, top_results, error, scanned_at, is_center";

// The most of a failure reason kept, in code points.
inline constexpr std::size_t kScanFailureReasonMaxChars = 1000;
// What a scan the program's last run left unfinished failed with.
inline constexpr std::string_view kScanInterruptedText =
    "The scan was interrupted: Korvessa closed before it finished";

// Reads a row of kScanColumns; an unknown status text reads as pending.
Result<models::Scan> scan_from_row(const Statement& row, int first = 0);
// Reads a row of kScanResultColumns; unreadable top results give an empty list.
Result<models::ScanResult> scan_result_from_row(const Statement& row, int first = 0);

// Inserts the scan as given (cost_usd stays NULL).
Result<void> insert_scan(Database& db, const models::Scan& scan);
Result<void> insert_scan_result(Database& db, const models::ScanResult& result);
// Several results in one transaction: all are stored or none.
Result<void> insert_scan_results(Database& db, std::span<const models::ScanResult> results);

// Progress never falls: both store the larger of the stored and given count.
// The first only touches a running scan. Neither reports whether a row changed.
Result<void> raise_running_scan_progress(Database& db, std::string_view scan_id, std::int32_t completed);
Result<void> raise_scan_progress(Database& db, std::string_view scan_id, std::int32_t completed);

// The terminal write: only a running or pending scan changes (status,
// completed_at = now, completed_points never lower). True when a row changed;
// false when the scan is unknown or already terminal.
Result<bool> finish_scan_row(Database& db, std::string_view scan_id, std::string_view status,
                             std::optional<std::int32_t> completed,
                             const util::Clock& clock = util::SystemClock::instance());

Result<void> set_scan_cost(Database& db, std::string_view scan_id, double cost_usd);
// Keeps why a failed scan failed (only a failed scan's), as outside text:
// control characters out, at most kScanFailureReasonMaxChars.
Result<void> set_scan_failure_reason(Database& db, std::string_view scan_id, std::string_view reason);

// Start-up recovery: every running or pending scan becomes failed, with
// kScanInterruptedText as its reason. Returns the count.
Result<std::int64_t> fail_interrupted_scans(Database& db, const util::Clock& clock = util::SystemClock::instance());

// Keeps the newest `keep` completed scans of each keyword of the project and
// deletes the older completed ones with their results. keep < 1 deletes nothing.
Result<std::int64_t> prune_completed_scans(Database& db, std::string_view project_id, std::int64_t keep);

// Deletes one scan with its results in one transaction. When it was the
// project's latest completed scan, the project's last-scan ranks (which came
// from it) are cleared; deleting any other scan leaves them. Returns 0 or 1.
Result<std::int64_t> delete_scan_cascade(Database& db, std::string_view scan_id);

// These two also read the failure reason.
Result<std::optional<models::Scan>> get_scan_row(Database& db, std::string_view scan_id);
// Newest started_at first; scans without one last.
Result<std::vector<models::Scan>> list_project_scan_rows(Database& db, std::string_view project_id);
// In the text order of the result ids.
Result<std::vector<models::ScanResult>> list_scan_result_rows(Database& db, std::string_view scan_id);

// The points of list_scan_result_rows, in the same order, one at a time:
// `visit` gets each (it may move from it) and no list of them is held. The
// first error of the read or of `visit` ends it.
Result<void> visit_scan_result_rows(Database& db, std::string_view scan_id,
                                    const std::function<Result<void>(models::ScanResult&)>& visit);

// visit_scan_result_rows after `centre` has the scan's own centre (its first
// point marked as centre, in that order; not called when none is), the
// centre and the points read in one snapshot.
Result<void> visit_scan_result_rows_from_centre(Database& db, std::string_view scan_id,
                                                const std::function<void(double latitude, double longitude)>& centre,
                                                const std::function<Result<void>(models::ScanResult&)>& visit);

// The result lists of a scan's points in that same order, each with only
// `fields` (models::TopResultField) kept and the rest of each point left
// empty: for the counts over many scans, which need no more.
Result<std::vector<models::ScanResult>> list_scan_point_lists(Database& db, std::string_view scan_id,
                                                              unsigned fields);

// True while a scan is running or a report is collecting.
Result<bool> is_collection_busy(Database& db);

}  // namespace korvessa::db

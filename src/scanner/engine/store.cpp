/*
 * Carries each store call of a scan run to a db:: function on the shared database handle, adding
 * the clock or local calendar where the write or count depends on time. Nothing is remembered
 * between calls and no transaction is opened here to join two of them, so an earlier write can
 * stand when a later one fails. Errors go back to the caller as a Result, except from the log
 * write, which returns nothing.
 */
#include "scanner/engine/store.hpp"

#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/system_log.hpp"
#include "db/usage.hpp"

namespace korvessa::scanner::engine {

Result<void> DbScanStore::insert_scan(const models::Scan& scan) { return db::insert_scan(*db_, scan); }

Result<void> DbScanStore::insert_scan_result(const models::ScanResult& result) {
    return db::insert_scan_result(*db_, result);
}

Result<void> DbScanStore::raise_running_scan_progress(std::string_view scan_id, std::int32_t completed) {
    return db::raise_running_scan_progress(*db_, scan_id, completed);
}

Result<void> DbScanStore::raise_scan_progress(std::string_view scan_id, std::int32_t completed) {
    return db::raise_scan_progress(*db_, scan_id, completed);
}

Result<bool> DbScanStore::finish_scan_row(std::string_view scan_id, models::ScanStatus status,
                                          std::optional<std::int32_t> completed) {
    // The database function takes the status as text, so the enum is converted here; an empty
    // `completed` is passed on as empty, not as 0.
    return db::finish_scan_row(*db_, scan_id, json::enum_text(status), completed, calendar_.clock_or_default());
}

Result<void> DbScanStore::set_failure_reason(std::string_view scan_id, std::string_view reason) {
    return db::set_scan_failure_reason(*db_, scan_id, reason);
}

Result<void> DbScanStore::set_project_last_scan_ranks(std::string_view project_id, const RankList& ranks) {
    return db::set_project_last_scan_ranks(*db_, project_id, ranks, calendar_.clock_or_default());
}

Result<std::int64_t> DbScanStore::prune_completed_scans(std::string_view project_id, std::int64_t keep) {
    return db::prune_completed_scans(*db_, project_id, keep);
}

// Takes the whole calendar because "today" is a local date; record_scan_usage passes the same one,
// so both use the same day boundary.
Result<std::int64_t> DbScanStore::count_scans_today() { return db::count_scans_today(*db_, calendar_); }

Result<void> DbScanStore::record_scan_usage(std::string_view scan_id, models::ScanOrigin origin) {
    return db::record_scan_usage(*db_, scan_id, origin, calendar_);
}

Result<bool> DbScanStore::project_exists(std::string_view project_id) {
    auto row = db::get_project_row(*db_, project_id);
    // A failed query stays an error, so it cannot be mistaken for a deleted project; only a
    // successful lookup without a row gives false.
    if (!row) return row.error();
    return row->has_value();
}

void DbScanStore::write_system_log(models::LogCategory category, models::LogSeverity severity,
                                   std::string_view event_type, std::string_view description,
                                   std::optional<std::string> details) {
    db::write_system_log(*db_, category, severity, event_type, description, std::move(details),
                         calendar_.clock_or_default());
}

}  // namespace korvessa::scanner::engine

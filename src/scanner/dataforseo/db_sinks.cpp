/*
 * Passes the provider's costs and log events on to the database functions, through a database
 * handle the sinks hold by shared pointer. Ledger errors go back to the caller, while a log write
 * reports nothing.
 */
#include "scanner/dataforseo/db_sinks.hpp"

#include "db/scans.hpp"
#include "db/system_log.hpp"
#include "db/usage.hpp"

namespace korvessa::scanner::dataforseo {

Result<double> DatabaseUsageStore::month_spend_usd() {
    auto summary = db::load_spend_summary(*db_);
    if (!summary) return summary.error();
    return summary->month_usd;
}

Result<void> DatabaseUsageStore::set_scan_cost(std::string_view scan_id, double cost_usd) {
    return db::set_scan_cost(*db_, scan_id, cost_usd);
}

Result<void> DatabaseUsageStore::upsert_scan_api_usage(std::string_view scan_id, std::string_view provider,
                                                       std::string_view mode, std::int64_t points,
                                                       double cost_usd) {
    // The database function takes provider and mode before the scan id, unlike this method. All
    // three are string views, so a swapped pair would still compile.
    return db::upsert_scan_api_usage(*db_, provider, mode, scan_id, points, cost_usd);
}

void DatabaseSystemLog::write(models::LogCategory category, models::LogSeverity severity,
                              std::string_view event_type, std::string_view description,
                              const json::Value& details) {
    db::write_system_log(*db_, category, severity, event_type, description, json::dump(details));
}

}  // namespace korvessa::scanner::dataforseo

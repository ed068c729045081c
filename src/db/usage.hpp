#pragma once
// The two ledgers beside the scan tables: the daily count of local scans
// (`scan_usage`, by local calendar date) and the paid DataForSEO charges
// (`api_usage`) with the spend summary built from them. Rows of both outlive
// the scans they name; nothing here deletes them.
//
// Each operation takes the database lock once (load_spend_summary twice: once
// inside the settings read, then for its four queries) and returns SQLite's
// error as a value. `cal` says what "now" and "local" mean; the default is
// the wall clock and the user's zone (TZ first).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "json/codec.hpp"
#include "models/enums.hpp"
#include "util/local_time.hpp"

namespace korvessa::db {

struct SpendSummary {
    double total_usd = 0.0;               // every charge ever stored
    double month_usd = 0.0;               // charges since the local month start
    std::optional<double> last_scan_usd;  // the newest scan charge
    std::int64_t scan_count = 0;          // charges that belong to a scan
    std::string mode;                     // settings' dataforseo_mode
    bool enabled = false;                 // settings' dataforseo_enabled
    friend bool operator==(const SpendSummary&, const SpendSummary&) = default;
};

// Number of local scans recorded for today's local date.
Result<std::int64_t> count_scans_today(Database& db, const util::LocalCalendar& cal = {});

// Records that a scan started in the local browser today. Recording the same
// scan again only moves it to today's date; created_at and origin stay.
Result<void> record_scan_usage(Database& db, std::string_view scan_id, models::ScanOrigin origin,
                               const util::LocalCalendar& cal = {});

// Appends one charge (a keyword volume lookup has no scan id).
Result<void> insert_api_usage(Database& db, std::string_view provider, std::string_view mode,
                              const std::optional<std::string>& scan_id, std::int64_t points, double cost_usd,
                              const util::LocalCalendar& cal = {});

// Sets the charge of one scan: rewrites every row of that scan id in place
// (created_at kept), or inserts one when there is none.
Result<void> upsert_scan_api_usage(Database& db, std::string_view provider, std::string_view mode,
                                   std::string_view scan_id, std::int64_t points, double cost_usd,
                                   const util::LocalCalendar& cal = {});

// Totals over api_usage plus the DataForSEO mode and switch from the settings.
// A failed settings read fails the whole summary before any spend query.
Result<SpendSummary> load_spend_summary(Database& db, const util::LocalCalendar& cal = {});

// The first of the current local month at local midnight, as UTC RFC 3339
// ("2025-02-28T23:00:00+00:00" for UTC+01:00 in March 2025). When that local
// midnight is skipped or repeated by a clock change, the first of the current
// UTC month at midnight UTC instead.
std::string local_month_start_utc(const util::LocalCalendar& cal = {});

}  // namespace korvessa::db

namespace korvessa::json {
template <>
struct RecordInfo<db::SpendSummary> {
    using T = db::SpendSummary;
    static constexpr std::string_view name = "SpendSummary";
    static constexpr auto fields =
        std::make_tuple(field("total_usd", &T::total_usd), field("month_usd", &T::month_usd),
                        field("last_scan_usd", &T::last_scan_usd), field("scan_count", &T::scan_count),
                        field("mode", &T::mode), field("enabled", &T::enabled));
};
}  // namespace korvessa::json

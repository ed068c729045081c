/*
 * Keeps the daily scan count and the record of paid charges, and sums the charges up for display.
 * Scans are stored under their local date, while charges carry a UTC timestamp, so the monthly
 * total first converts the start of the local month to UTC text and compares against that.
 * Recording a scan or setting its charge again updates what is stored for it instead of adding to
 * it. Time comes from the calendar passed in, which lets a caller fix both clock and zone.
 */
#include "db/usage.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdio>

#include "db/settings.hpp"
#include "util/time.hpp"

namespace korvessa::db {

namespace {

constexpr std::string_view kInsertApiUsage =
    "INSERT INTO api_usage (created_at, provider, mode, scan_id, points, cost_usd) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Works on a connection the caller has already locked, so upsert_scan_api_usage can try its update
// and then insert without giving up the lock in between.
Result<void> insert_charge(LockedConnection& conn, std::string_view provider, std::string_view mode,
                           const std::optional<std::string_view>& scan_id, std::int64_t points,
                           double cost_usd, const util::LocalCalendar& cal) {
    auto st = conn.prepare(kInsertApiUsage);
    if (!st) return st.error();
    // Stored as UTC text in the form load_spend_summary compares with the month start.
    const std::string created_at = util::now_rfc3339(cal.clock_or_default());
    if (auto r = st->bind_all(created_at, provider, mode, scan_id, points, cost_usd); !r) return r;
    return st->exec();
}

// For statements without parameters: nothing is bound between prepare and the query.
template <class T>
Result<T> single_value(LockedConnection& conn, std::string_view sql) {
    auto st = conn.prepare(sql);
    if (!st) return st.error();
    return st->query_single<T>();
}

}  // namespace

std::string local_month_start_utc(const util::LocalCalendar& cal) {
    const auto& zone = cal.zone_or_default();
    const auto now = date::floor<std::chrono::seconds>(cal.clock_or_default().now());
    const date::year_month_day local_date{date::floor<date::days>(zone.to_local(now))};
    // Midnight on the 1st as a local time, not yet tied to any UTC instant; the zone lookup below
    // supplies the offset.
    const date::local_seconds first{date::local_days{local_date.year() / local_date.month() / date::day{1}}};

    const auto info = zone.get_info(first);
    // Unique means that exactly one offset applies, and UTC is local time minus that offset. At
    // UTC-05:00, midnight on 2025-03-01 becomes 2025-03-01T05:00:00+00:00.
    if (info.result == date::local_info::unique)
        return util::format_rfc3339(util::SysTime{first.time_since_epoch() - info.first.offset});

    // Midnight on the 1st is skipped or repeated here: fall back to the UTC month.
    const date::year_month_day utc_date{date::floor<date::days>(now)};
    // The text takes 25 characters and a terminator for a four-digit year, so it fits with room to
    // spare.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-01T00:00:00+00:00", static_cast<int>(utc_date.year()),
                  static_cast<unsigned>(utc_date.month()));
    return buf;
}

Result<std::int64_t> count_scans_today(Database& db, const util::LocalCalendar& cal) {
    // Uses the same local date function as record_scan_usage, so both agree on when a day begins
    // and the count restarts at local midnight.
    const std::string today = util::local_date_today(cal);
    auto conn = db.read_connection();
    auto st = conn.prepare("SELECT COUNT(*) FROM scan_usage WHERE scan_date = ?1");
    if (!st) return st.error();
    if (auto r = st->bind_all(today); !r) return r.error();
    return st->query_single<std::int64_t>();
}

Result<void> record_scan_usage(Database& db, std::string_view scan_id, models::ScanOrigin origin,
                               const util::LocalCalendar& cal) {
    const std::string created_at = util::now_rfc3339(cal.clock_or_default());
    const std::string today = util::local_date_today(cal);
    auto conn = db.lock_connection();
    // The conflict clause keeps one row per scan. A scan recorded on 1 March and again on 2 March
    // counts for 2 March and no longer for 1 March. It depends on scan_id being unique in the
    // table.
    auto st = conn.prepare(
        "INSERT INTO scan_usage (created_at, scan_date, scan_id, origin) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(scan_id) DO UPDATE SET scan_date = excluded.scan_date");
    if (!st) return st.error();
    if (auto r = st->bind_all(created_at, today, scan_id, json::enum_text(origin)); !r) return r;
    return st->exec();
}

Result<void> insert_api_usage(Database& db, std::string_view provider, std::string_view mode,
                              const std::optional<std::string>& scan_id, std::int64_t points, double cost_usd,
                              const util::LocalCalendar& cal) {
    // A view into the caller's string, which outlives this call; an empty optional stays empty.
    std::optional<std::string_view> id;
    if (scan_id) id = *scan_id;
    auto conn = db.lock_connection();
    return insert_charge(conn, provider, mode, id, points, cost_usd, cal);
}

Result<void> upsert_scan_api_usage(Database& db, std::string_view provider, std::string_view mode,
                                   std::string_view scan_id, std::int64_t points, double cost_usd,
                                   const util::LocalCalendar& cal) {
    // Held for both update and insert, so two callers using this lock cannot both find no row and
    // each add one.
    auto conn = db.lock_connection();
    auto update = conn.prepare(
        "UPDATE api_usage SET provider = ?2, mode = ?3, points = ?4, cost_usd = ?5 WHERE scan_id = ?1");
    if (!update) return update.error();
    if (auto r = update->bind_all(scan_id, provider, mode, points, cost_usd); !r) return r;
    if (auto r = update->exec(); !r) return r;
    // SQLite counts the rows an UPDATE matched even if their values stay the same, so repeating an
    // identical charge does not insert a second row.
    if (conn.changes() > 0) return ok();
    return insert_charge(conn, provider, mode, std::optional<std::string_view>(scan_id), points, cost_usd,
                         cal);
}

Result<SpendSummary> load_spend_summary(Database& db, const util::LocalCalendar& cal) {
    auto settings = load_settings(db);
    if (!settings) return settings.error();

    SpendSummary out;
    out.mode = settings->dataforseo_mode;
    out.enabled = settings->dataforseo_enabled;
    const std::string month_start = local_month_start_utc(cal);

    // One lock covers the four queries below, so another writer using it cannot make the total,
    // month, count and last charge disagree.
    auto conn = db.lock_connection();
    // SUM over no rows is NULL, which COALESCE turns into 0.0, so an empty ledger reads as zero
    // spend.
    auto total = single_value<double>(conn, "SELECT COALESCE(SUM(cost_usd), 0.0) FROM api_usage");
    if (!total) return total.error();
    out.total_usd = *total;

    // The bound is inclusive: a charge made exactly at the start of the month counts.
    auto month = conn.prepare("SELECT COALESCE(SUM(cost_usd), 0.0) FROM api_usage WHERE created_at >= ?1");
    if (!month) return month.error();
    if (auto r = month->bind_all(month_start); !r) return r.error();
    auto month_usd = month->query_single<double>();
    if (!month_usd) return month_usd.error();
    out.month_usd = *month_usd;

    auto count = single_value<std::int64_t>(conn, "SELECT COUNT(*) FROM api_usage WHERE scan_id IS NOT NULL");
    if (!count) return count.error();
    out.scan_count = *count;

    // The id settles ties between charges with the same timestamp in favour of the higher one.
    auto last = conn.prepare(
        "SELECT cost_usd FROM api_usage WHERE scan_id IS NOT NULL ORDER BY created_at DESC, id DESC LIMIT 1");
    if (!last) return last.error();
    auto last_usd = last->query_optional<double>();
    if (!last_usd) return last_usd.error();
    // Stays empty when no charge belongs to a scan, which keeps that case apart from a last scan
    // that cost 0.
    out.last_scan_usd = *last_usd;
    return out;
}

}  // namespace korvessa::db

#include "db/schema.hpp"

#include "db/scan_history.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvessa::db {

namespace {

constexpr std::string_view kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    business_name TEXT NOT NULL,
    address TEXT,
    latitude REAL NOT NULL,
    longitude REAL NOT NULL,
    keywords TEXT NOT NULL,
    grid_size INTEGER DEFAULT 5,
    grid_spacing_meters REAL DEFAULT 500,
    grid_shape TEXT DEFAULT 'square',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS scans (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    keyword TEXT NOT NULL,
    status TEXT DEFAULT 'pending',
    total_points INTEGER,
    completed_points INTEGER DEFAULT 0,
    started_at TEXT,
    completed_at TEXT,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS scan_results (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    latitude REAL NOT NULL,
    longitude REAL NOT NULL,
    rank INTEGER,
    found INTEGER DEFAULT 0,
    top_results TEXT,
    error TEXT,
    scanned_at TEXT NOT NULL,
    is_center INTEGER DEFAULT 0,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    chrome_path TEXT,
    default_grid_size INTEGER DEFAULT 5,
    default_grid_spacing REAL DEFAULT 500,
    min_delay_ms INTEGER DEFAULT 2000,
    max_delay_ms INTEGER DEFAULT 5000,
    concurrency INTEGER DEFAULT 1,
    default_grid_shape TEXT DEFAULT 'square'
);
INSERT OR IGNORE INTO settings (id) VALUES (1);
CREATE INDEX IF NOT EXISTS idx_scan_results_scan_id ON scan_results(scan_id);
CREATE INDEX IF NOT EXISTS idx_scans_project_id ON scans(project_id);
CREATE INDEX IF NOT EXISTS idx_scans_status ON scans(status);
)sql";

constexpr std::string_view kSchedulesTable = R"sql(
CREATE TABLE IF NOT EXISTS schedules (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    frequency TEXT NOT NULL,
    day_of_week INTEGER,
    day_of_month INTEGER,
    time_of_day TEXT NOT NULL,
    enabled INTEGER DEFAULT 1,
    scan_all_keywords INTEGER DEFAULT 1,
    last_run_at TEXT,
    next_run_at TEXT,
    created_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);
)sql";

constexpr std::string_view kSystemLogsTable = R"sql(
CREATE TABLE IF NOT EXISTS system_logs (
    id TEXT PRIMARY KEY,
    timestamp TEXT NOT NULL,
    category TEXT NOT NULL,
    severity TEXT NOT NULL,
    event_type TEXT NOT NULL,
    description TEXT NOT NULL,
    details TEXT
);
CREATE INDEX IF NOT EXISTS idx_logs_timestamp ON system_logs(timestamp);
CREATE INDEX IF NOT EXISTS idx_logs_category ON system_logs(category);
)sql";

constexpr std::string_view kApiUsageTable = R"sql(
CREATE TABLE IF NOT EXISTS api_usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    provider TEXT NOT NULL,
    mode TEXT NOT NULL,
    scan_id TEXT,
    points INTEGER NOT NULL,
    cost_usd REAL NOT NULL
);
)sql";

constexpr std::string_view kReportsTable = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    scan_id TEXT NOT NULL,
    place_id TEXT NOT NULL,
    business_name TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'queued' CHECK (status IN ('queued','collecting','complete','failed')),
    sections_json TEXT,
    score_json TEXT,
    score_version INTEGER,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reports_project ON reports(project_id);
CREATE INDEX IF NOT EXISTS idx_reports_created ON reports(created_at);
)sql";

constexpr std::string_view kScanUsageTable = R"sql(
CREATE TABLE IF NOT EXISTS scan_usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    scan_date TEXT NOT NULL,
    scan_id TEXT NOT NULL UNIQUE,
    origin TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_scan_usage_date ON scan_usage(scan_date);
)sql";

constexpr std::string_view kUsageBackfill =
    "INSERT OR IGNORE INTO scan_usage (created_at, scan_date, scan_id, origin) "
    "SELECT MIN(timestamp), ?1, json_extract(details, '$.scan_id'), 'gui' FROM system_logs "
    "WHERE event_type = 'scan_started' AND timestamp >= ?2 AND json_valid(details) "
    "AND json_extract(details, '$.scan_id') IS NOT NULL GROUP BY json_extract(details, '$.scan_id')";

// Per-scan totals of the point results, from which the dashboard derives its
// figures with one row per scan instead of aggregating every point result on
// each request. Triggers keep them in the same transaction as every change to
// scan_results. `plain` is 1 while every rank and found value of the scan is
// NULL or a 32-bit integer; for any other stored value (text, real, blob, a
// huge integer) the dashboard aggregates that scan's rows itself, since only
// plain integers give the same figures from totals as from the rows.
std::string plain_values(const std::string& row) {
    auto plain = [&](const char* column) {
        const std::string c = row + "." + column;
        return "(" + c + " IS NULL OR (typeof(" + c + ") = 'integer' AND " + c +
               " BETWEEN -2147483648 AND 2147483647))";
    };
    return "(" + plain("rank") + " AND " + plain("found") + ")";
}

constexpr std::string_view kResultTotalsTable = R"sql(
CREATE TABLE scan_result_totals (
    scan_id TEXT PRIMARY KEY,
    result_points INTEGER NOT NULL,
    ranked_points INTEGER NOT NULL,
    rank_sum INTEGER NOT NULL,
    found_rows INTEGER NOT NULL,
    found_points INTEGER NOT NULL,
    top3_points INTEGER NOT NULL,
    best_rank INTEGER,
    plain INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// TOTAL, not SUM: odd stored values must not fail the upgrade (SUM raises on
// an integer overflow); for plain scans both are exact.
std::string result_totals_backfill() {
    return "INSERT INTO scan_result_totals (scan_id, result_points, ranked_points, rank_sum, found_rows, "
           "found_points, top3_points, best_rank, plain) SELECT scan_id, COUNT(*), COUNT(rank), "
           "CAST(TOTAL(rank) AS INTEGER), COUNT(found), CAST(TOTAL(found) AS INTEGER), "
           "TOTAL(rank BETWEEN 1 AND 3), MIN(rank), MIN(" +
           plain_values("scan_results") + ") FROM scan_results GROUP BY scan_id;";
}

std::string add_result_to_totals() {
    return "INSERT INTO scan_result_totals (scan_id, result_points, ranked_points, rank_sum, found_rows, "
           "found_points, top3_points, best_rank, plain) VALUES (NEW.scan_id, 1, NEW.rank IS NOT NULL, "
           "COALESCE(NEW.rank, 0), NEW.found IS NOT NULL, COALESCE(NEW.found, 0), "
           "COALESCE(NEW.rank BETWEEN 1 AND 3, 0), NEW.rank, " +
           plain_values("NEW") +
           ") ON CONFLICT (scan_id) DO UPDATE SET result_points = result_points + 1, "
           "ranked_points = ranked_points + excluded.ranked_points, rank_sum = rank_sum + excluded.rank_sum, "
           "found_rows = found_rows + excluded.found_rows, "
           "found_points = found_points + excluded.found_points, "
           "top3_points = top3_points + excluded.top3_points, best_rank = CASE WHEN best_rank IS NULL OR "
           "excluded.best_rank < best_rank THEN excluded.best_rank ELSE best_rank END, "
           "plain = plain AND excluded.plain;";
}

// A scan's last row gone takes its totals with it (deleting a scan or a
// project removes its results one by one, through here).
std::string remove_result_from_totals() {
    return "UPDATE scan_result_totals SET result_points = result_points - 1, "
           "ranked_points = ranked_points - (OLD.rank IS NOT NULL), "
           "rank_sum = rank_sum - COALESCE(OLD.rank, 0), "
           "found_rows = found_rows - (OLD.found IS NOT NULL), "
           "found_points = found_points - COALESCE(OLD.found, 0), "
           "top3_points = top3_points - COALESCE(OLD.rank BETWEEN 1 AND 3, 0), "
           "best_rank = CASE WHEN OLD.rank <= best_rank THEN (SELECT MIN(rank) FROM scan_results "
           "WHERE scan_id = OLD.scan_id) ELSE best_rank END WHERE scan_id = OLD.scan_id;"
           "DELETE FROM scan_result_totals WHERE scan_id = OLD.scan_id AND result_points <= 0;";
}

std::string result_totals_triggers() {
    return "CREATE TRIGGER IF NOT EXISTS scan_result_totals_insert AFTER INSERT ON scan_results BEGIN " +
           add_result_to_totals() +
           " END;"
           "CREATE TRIGGER IF NOT EXISTS scan_result_totals_delete AFTER DELETE ON scan_results BEGIN " +
           remove_result_from_totals() +
           " END;"
           "CREATE TRIGGER IF NOT EXISTS scan_result_totals_update AFTER UPDATE OF scan_id, rank, found ON "
           "scan_results BEGIN " +
           remove_result_from_totals() + add_result_to_totals() + " END;";
}

// The dashboard walks a project's scans in its display order from one index
// holding every column it shows (no sort, no table reads), and finds each
// scan's origin without reading the ledger's rows.
constexpr std::string_view kDashboardIndexes =
    "CREATE INDEX IF NOT EXISTS idx_scans_dashboard ON scans(project_id, completed_at, started_at, id, "
    "keyword, status, total_points, completed_points, grid_spacing_meters, cost_usd);"
    "CREATE INDEX IF NOT EXISTS idx_scan_usage_scan_origin ON scan_usage(scan_id, origin);";

// The newest scans of one keyword, and each keyword's first, straight from
// one index in the order of their completion texts; beside it the few
// completed scans whose time is in another form, for which that text order
// is not time order (a query asks whether a project has any).
std::string history_indexes() {
    return "CREATE INDEX IF NOT EXISTS idx_scans_history ON scans(project_id, status, keyword, completed_at, id);"
           "CREATE INDEX IF NOT EXISTS idx_scans_odd_time ON scans(project_id) WHERE status = 'completed' AND "
           "completed_at IS NOT NULL AND NOT (" +
           std::string(kStoredTimeForm) + ");";
}

// One step: run `sql` unless preparing `probe` succeeds (no probe: always run).
struct Step {
    std::string probe;
    std::string sql;
};

Step add_column(std::string_view table, std::string_view column, std::string_view definition) {
    return {"SELECT " + std::string(column) + " FROM " + std::string(table) + " LIMIT 1",
            "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                std::string(definition) + ";"};
}

Step add_settings_text_default(std::string_view column, std::string_view default_text) {
    return add_column("settings", column, "TEXT NOT NULL DEFAULT '" + std::string(default_text) + "'");
}

bool probe_succeeds(LockedConnection& conn, const std::string& probe) { return conn.prepare(probe).has_value(); }

Result<void> run_step(LockedConnection& conn, const Step& step) {
    if (!step.probe.empty() && probe_succeeds(conn, step.probe)) return {};
    return conn.execute_batch(step.sql);
}

// Steps 2 to 41, in their fixed order.
std::vector<Step> middle_steps() {
    return {
        add_column("settings", "map_theme", "TEXT DEFAULT 'light'"),                          // 2
        add_column("settings", "download_path", "TEXT"),                                      // 3
        add_column("projects", "grid_shape", "TEXT DEFAULT 'square'"),                        // 4
        add_column("settings", "default_grid_shape", "TEXT DEFAULT 'square'"),                // 5
        add_column("scans", "grid_spacing_meters", "REAL"),                                   // 6
        add_column("projects", "screenshot_path", "TEXT"),                                    // 7
        add_column("projects", "last_scan_ranks", "TEXT"),                                    // 8
        add_column("scan_results", "is_center", "INTEGER DEFAULT 0"),                         // 9
        add_column("settings", "auto_export_image", "INTEGER DEFAULT 0"),                     // 10
        add_column("settings", "ignore_sponsored", "INTEGER DEFAULT 0"),                      // 11
        {"", std::string(kSchedulesTable)},                                                   // 12
        {"", std::string(kSystemLogsTable)},                                                  // 13
        {"", "CREATE INDEX IF NOT EXISTS idx_schedules_next_run ON schedules(next_run_at);"},  // 14
        add_column("settings", "mcp_token", "TEXT"),                                          // 15
        add_column("settings", "close_action", "TEXT DEFAULT 'ask'"),                         // 16
        add_column("schedules", "selected_keywords", "TEXT"),                                 // 17
        add_column("schedules", "scan_type", "TEXT"),                                         // 18
        add_column("schedules", "api_mode", "TEXT"),                                          // 19
        add_column("settings", "dataforseo_enabled", "INTEGER NOT NULL DEFAULT 0"),           // 20
        add_column("settings", "dataforseo_mode", "TEXT NOT NULL DEFAULT 'live'"),            // 21
        add_column("settings", "dataforseo_login", "TEXT"),                                   // 22
        add_column("settings", "dataforseo_password", "TEXT"),                                // 23
        add_column("settings", "map_logo_mode", "TEXT NOT NULL DEFAULT 'default'"),           // 24
        add_column("settings", "white_label_logo", "TEXT"),                                   // 25
        add_column("scans", "cost_usd", "REAL"),                                              // 26
        {"", std::string(kApiUsageTable)},                                                    // 27
        add_column("settings", "notify_scan_finished", "INTEGER NOT NULL DEFAULT 1"),         // 28
        add_column("settings", "missed_schedule_action", "TEXT NOT NULL DEFAULT 'ask'"),      // 29
        add_settings_text_default("date_format", "system"),                                   // 30
        add_settings_text_default("time_format", "system"),                                   // 31
        add_settings_text_default("distance_unit", "metric"),                                 // 32
        add_settings_text_default("week_start", "sunday"),                                    // 33
        add_column("settings", "keep_last_scans_per_keyword", "INTEGER NOT NULL DEFAULT 0"),  // 34
        add_column("settings", "report_contact_name", "TEXT"),                                // 35
        add_column("settings", "report_contact_phone", "TEXT"),                               // 36
        add_column("settings", "report_contact_url", "TEXT"),                                 // 37
        {"", std::string(kReportsTable)},                                                     // 38
        add_column("reports", "extra_json", "TEXT"),                                          // 39
        add_column("projects", "kind",
                   "TEXT NOT NULL DEFAULT 'client' CHECK (kind IN ('client','prospect'))"),   // 40
        add_column("settings", "dataforseo_monthly_cap_usd", "REAL"),                         // 41
    };
}

// Step 42: the daily usage ledger, its clean-up of an older layout, and a
// one-time back-fill of today's local scans from the system log.
Result<void> usage_ledger_step(LockedConnection& conn, const util::LocalCalendar& calendar) {
    const bool existed = probe_succeeds(conn, "SELECT 1 FROM scan_usage LIMIT 1");
    if (auto r = conn.execute_batch(kScanUsageTable); !r) return r;

    auto info = conn.prepare("PRAGMA table_info(scan_usage)");
    if (!info) return info.error();
    bool has_started = false;
    for (;;) {
        auto row = info->step();
        if (!row) return row.error();
        if (!*row) break;
        auto name = info->get<std::string>(1);
        if (name && *name == "started") has_started = true;
    }
    if (has_started) {
        if (auto r = conn.execute_batch("DELETE FROM scan_usage WHERE started = 0"); !r) return r;
    }

    if (existed) return {};
    // Nothing to take over (a new database): the local calendar, whose time
    // zone data takes a while to load, is not needed.
    {
        auto any = conn.prepare("SELECT 1 FROM system_logs WHERE event_type = 'scan_started' LIMIT 1");
        if (!any) return any.error();
        auto found = any->step();
        if (!found) return found.error();
        if (!*found) return {};
    }
    auto day_start = util::local_day_start_utc(calendar);
    if (!day_start) return {};  // no single local midnight today: nothing to back-fill
    auto st = conn.prepare(kUsageBackfill);
    if (!st) return st.error();
    if (auto r = st->bind_all(util::local_date_today(calendar), *day_start); !r) return r;
    return st->exec();
}

// The per-scan totals: created and filled from the stored results in one
// transaction, so a file never holds totals that miss rows.
Result<void> result_totals_step(LockedConnection& conn) {
    if (probe_succeeds(conn, "SELECT plain FROM scan_result_totals LIMIT 1")) {
        return conn.execute_batch(result_totals_triggers());
    }
    auto tx = conn.begin();
    if (!tx) return tx.error();
    for (const std::string& sql :
         {std::string(kResultTotalsTable), result_totals_backfill(), result_totals_triggers()}) {
        if (auto r = conn.execute_batch(sql); !r) return r;
    }
    return tx->commit();
}

// Completion times another program wrote in another form of the same
// instant ("Z", an offset, fewer fraction digits) are rewritten in the
// stored form, so that the history reads them in its index's order; a time
// that does not read at all is left as it is (every read passes it over).
// The partial index holds exactly the candidates: few or none.
Result<void> normalize_completion_times(LockedConnection& conn) {
    std::vector<std::pair<std::string, std::string>> changes;  // id, new text
    {
        auto st = conn.prepare(
            "SELECT id, completed_at FROM scans INDEXED BY idx_scans_odd_time WHERE status = 'completed' AND "
            "completed_at IS NOT NULL AND NOT (" +
            std::string(kStoredTimeForm) + ")");
        if (!st) return st.error();
        for (;;) {
            auto row = st->step();
            if (!row) return row.error();
            if (!*row) break;
            if (sqlite3_column_type(st->raw(), 1) != SQLITE_TEXT) continue;
            auto id = st->get<std::string>(0);
            auto at = st->get<std::string>(1);
            if (!id || !at) continue;
            if (auto instant = util::parse_rfc3339(util::trim_unicode(*at)))
                changes.emplace_back(std::move(*id), util::format_rfc3339(*instant));
        }
    }
    if (changes.empty()) return {};
    auto tx = conn.begin();
    if (!tx) return tx.error();
    auto update = conn.prepare("UPDATE scans SET completed_at = ?2 WHERE id = ?1");
    if (!update) return update.error();
    for (const auto& [id, at] : changes) {
        update->reset();
        if (auto r = update->bind_all(id, at); !r) return r;
        if (auto r = update->exec(); !r) return r;
    }
    return tx->commit();
}

}  // namespace

Result<void> migrate_schema(LockedConnection& conn, const util::LocalCalendar& calendar) {
    if (auto r = conn.execute_batch(kBaseSchema); !r) return r;  // step 1
    for (const auto& step : middle_steps()) {
        if (auto r = run_step(conn, step); !r) return r;
    }
    if (auto r = usage_ledger_step(conn, calendar); !r) return r;  // step 42
    if (auto r = run_step(conn, add_column("reports", "kind",
                                           "TEXT NOT NULL DEFAULT 'prospect' CHECK (kind IN ('prospect','client'))"));
        !r)
        return r;  // 43
    // Why a failed scan failed, for a page or an agent that looks later.
    if (auto r = run_step(conn, add_column("scans", "failure_reason", "TEXT")); !r) return r;
    // Without it the dashboard reads the whole API ledger once per scan row.
    constexpr std::string_view kApiUsageScanIndex =
        "CREATE INDEX IF NOT EXISTS idx_api_usage_scan_id ON api_usage(scan_id);";
    if (auto r = conn.execute_batch(kApiUsageScanIndex); !r) return r;
    if (auto r = result_totals_step(conn); !r) return r;
    if (auto r = conn.execute_batch(kDashboardIndexes); !r) return r;
    if (auto r = run_step(conn, {"SELECT 1 FROM scans INDEXED BY idx_scans_odd_time WHERE project_id = '' AND "
                                 "status = 'completed' AND completed_at IS NOT NULL AND NOT (" +
                                     std::string(kStoredTimeForm) + ")",
                                 history_indexes()});
        !r)
        return r;
    return normalize_completion_times(conn);
}

}  // namespace korvessa::db

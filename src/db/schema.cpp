#include "db/schema.hpp"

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
    auto day_start = util::local_day_start_utc(calendar);
    if (!day_start) return {};  // no single local midnight today: nothing to back-fill
    auto st = conn.prepare(kUsageBackfill);
    if (!st) return st.error();
    if (auto r = st->bind_all(util::local_date_today(calendar), *day_start); !r) return r;
    return st->exec();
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
    // Without it the dashboard reads the whole API ledger once per scan row.
    return conn.execute_batch("CREATE INDEX IF NOT EXISTS idx_api_usage_scan_id ON api_usage(scan_id);");
}

}  // namespace korvessa::db

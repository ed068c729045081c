// Files of older layouts converge on the current schema, keep their rows and
// take the column defaults; a failed step resumes at the next open.
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db_fixtures.hpp"
#include "util/local_time.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace korvessa::db {
namespace {

using testing::count;
using testing::exec;
using testing::TempDir;
using testing::text;

// The first layout: four tables, no shapes, no centre flag.
constexpr const char* kOldestLayout = R"sql(
CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, business_name TEXT NOT NULL, address TEXT,
  latitude REAL NOT NULL, longitude REAL NOT NULL, keywords TEXT NOT NULL, grid_size INTEGER DEFAULT 5,
  grid_spacing_meters REAL DEFAULT 500, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE scans (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, keyword TEXT NOT NULL,
  status TEXT DEFAULT 'pending', total_points INTEGER, completed_points INTEGER DEFAULT 0, started_at TEXT,
  completed_at TEXT, FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE);
CREATE TABLE scan_results (id TEXT PRIMARY KEY, scan_id TEXT NOT NULL, latitude REAL NOT NULL,
  longitude REAL NOT NULL, rank INTEGER, found INTEGER DEFAULT 0, top_results TEXT, error TEXT,
  scanned_at TEXT NOT NULL, FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE);
CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1), chrome_path TEXT, default_grid_size INTEGER DEFAULT 5,
  default_grid_spacing REAL DEFAULT 500, min_delay_ms INTEGER DEFAULT 2000, max_delay_ms INTEGER DEFAULT 5000,
  concurrency INTEGER DEFAULT 1);
INSERT INTO settings (id, default_grid_size, concurrency) VALUES (1, 9, 2);
INSERT INTO projects VALUES ('p1', 'Old', 'Old Biz', NULL, 1.5, 2, '["a"]', 7, 250, 't0', 't1');
INSERT INTO scans VALUES ('s1', 'p1', 'a', 'completed', 49, 49, 't0', 't1');
INSERT INTO scan_results VALUES ('r1', 's1', 1.5, 2.5, 3, 1, '["Acme"]', NULL, 't0');
)sql";

// A middle layout: schedules, the log and API costs exist; no report tables,
// no project kind, no usage ledger, settings up to the missed-run choice.
constexpr const char* kMiddleLayout = R"sql(
CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, business_name TEXT NOT NULL, address TEXT,
  latitude REAL NOT NULL, longitude REAL NOT NULL, keywords TEXT NOT NULL, grid_size INTEGER DEFAULT 5,
  grid_spacing_meters REAL DEFAULT 500, grid_shape TEXT DEFAULT 'square', created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, screenshot_path TEXT, last_scan_ranks TEXT);
CREATE TABLE scans (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, keyword TEXT NOT NULL,
  status TEXT DEFAULT 'pending', total_points INTEGER, completed_points INTEGER DEFAULT 0, started_at TEXT,
  completed_at TEXT, grid_spacing_meters REAL, cost_usd REAL,
  FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE);
CREATE TABLE scan_results (id TEXT PRIMARY KEY, scan_id TEXT NOT NULL, latitude REAL NOT NULL,
  longitude REAL NOT NULL, rank INTEGER, found INTEGER DEFAULT 0, top_results TEXT, error TEXT,
  scanned_at TEXT NOT NULL, is_center INTEGER DEFAULT 0, FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE);
CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1), chrome_path TEXT, default_grid_size INTEGER DEFAULT 5,
  default_grid_spacing REAL DEFAULT 500, min_delay_ms INTEGER DEFAULT 2000, max_delay_ms INTEGER DEFAULT 5000,
  concurrency INTEGER DEFAULT 1, default_grid_shape TEXT DEFAULT 'square', map_theme TEXT DEFAULT 'light',
  download_path TEXT, auto_export_image INTEGER DEFAULT 0, ignore_sponsored INTEGER DEFAULT 0, mcp_token TEXT,
  close_action TEXT DEFAULT 'ask', dataforseo_enabled INTEGER NOT NULL DEFAULT 0,
  dataforseo_mode TEXT NOT NULL DEFAULT 'live', dataforseo_login TEXT, dataforseo_password TEXT,
  map_logo_mode TEXT NOT NULL DEFAULT 'default', white_label_logo TEXT,
  notify_scan_finished INTEGER NOT NULL DEFAULT 1, missed_schedule_action TEXT NOT NULL DEFAULT 'ask');
CREATE TABLE schedules (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, frequency TEXT NOT NULL, day_of_week INTEGER,
  day_of_month INTEGER, time_of_day TEXT NOT NULL, enabled INTEGER DEFAULT 1, scan_all_keywords INTEGER DEFAULT 1,
  last_run_at TEXT, next_run_at TEXT, created_at TEXT NOT NULL, selected_keywords TEXT, scan_type TEXT,
  api_mode TEXT, FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE);
CREATE TABLE system_logs (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, category TEXT NOT NULL,
  severity TEXT NOT NULL, event_type TEXT NOT NULL, description TEXT NOT NULL, details TEXT);
CREATE TABLE api_usage (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, provider TEXT NOT NULL,
  mode TEXT NOT NULL, scan_id TEXT, points INTEGER NOT NULL, cost_usd REAL NOT NULL);
INSERT INTO settings (id, map_theme, mcp_token, close_action) VALUES (1, 'dark', 'tok', 'tray');
INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, grid_shape, created_at, updated_at)
  VALUES ('p1', 'Mid', 'Mid Biz', 1, 2, '["a","b"]', 'hexagon', 't0', 't1');
)sql";

// Builds the old file through SQLite directly, so that Database first meets it with the layout
// already in place. The connection is closed before the result is asserted, which leaves no handle
// open on the file when the test goes on to open it.
void make_file(const std::filesystem::path& p, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
    char* msg = nullptr;
    int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &msg);
    std::string err = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << err;
}

// Tables with their columns (name, type, not-null, default, key), sorted,
// the named indexes and the triggers: what a converged schema must match.
std::vector<std::string> fingerprint(Database& db) {
    std::vector<std::string> out;
    auto conn = db.lock_connection();
    // Joins each table to its column list, giving one row per column. The started column of
    // scan_usage is left out because files that already have it keep it, while the comparison is
    // with a newly created schema.
    auto tables = conn.prepare(
        "SELECT m.name, p.name, p.type, p.\"notnull\", COALESCE(p.dflt_value, '-'), p.pk "
        "FROM sqlite_master m, pragma_table_info(m.name) p "
        "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' AND NOT (m.name = 'scan_usage' AND p.name = 'started')");
    while (tables->step().value()) {
        std::string row;
        for (int i = 0; i < 6; ++i) {
            // The not-null and key fields arrive as integers and the rest as text, so the column
            // type picks the getter. The id column of projects, as declared in the layouts above,
            // reads "projects|id|TEXT|0|-|1|".
            auto t = tables->column_type(i) == ColumnType::Integer ? std::to_string(tables->get<std::int64_t>(i).value())
                                                                    : tables->get<std::string>(i).value();
            row += t + "|";
        }
        out.push_back(row);
    }
    // Indexes and triggers are compared by type, name and table only, so a changed body under the
    // same name goes unnoticed. The name filter passes over the indexes SQLite makes itself for
    // primary keys and unique columns.
    auto indexes = conn.prepare(
        "SELECT type || ' ' || name || ' on ' || tbl_name FROM sqlite_master "
        "WHERE (type = 'index' AND name LIKE 'idx_%') OR type = 'trigger'");
    while (indexes->step().value()) out.push_back(indexes->get<std::string>(0).value());
    // Sorting makes the order of columns irrelevant. ALTER TABLE adds a column at the end of a
    // table, while a new schema may declare it in the middle.
    std::sort(out.begin(), out.end());
    return out;
}

// The expected value comes from a database created on the spot, so a schema change needs no edit
// here, but the upgrade of old files must lead to the same result.
std::vector<std::string> current_fingerprint() { return fingerprint(*testing::fresh_db()); }

TEST(Migration, OldestLayoutConvergesAndKeepsItsRows) {
    // Declared before the database, so it is destroyed after it and the folder goes only once the
    // database handle has been released.
    TempDir tmp;
    make_file(tmp.path() / "korvessa.db", kOldestLayout);
    auto db = Database::open(tmp.path());
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(fingerprint(**db), current_fingerprint());

    // The first value() unwraps the result of the query, the second the optional row.
    auto p = get_project_row(**db, "p1").value().value();
    // The old file has no kind or grid_shape column, so both values can only come from the
    // upgrade.
    EXPECT_EQ(p.kind, models::ProjectKind::client);
    EXPECT_EQ(p.grid_shape, models::GridShape::square);
    EXPECT_EQ(p.keywords, std::vector<std::string>{"a"});
    // The layout inserts the integer 2; the REAL column turns it into 2.0.
    EXPECT_EQ(p.longitude, 2.0);
    EXPECT_FALSE(p.last_scan_ranks);

    auto results = list_scan_result_rows(**db, "s1").value();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].is_center);
    // The stored top_results is a plain array of strings, ["Acme"], and reading it must still give
    // an entry whose name is that string.
    ASSERT_EQ(results[0].top_results.size(), 1u);
    EXPECT_EQ(results[0].top_results[0].name, "Acme");
    EXPECT_FALSE(get_scan_row(**db, "s1").value().value().failure_reason);
    // The dashboard's per-scan totals start from the stored results.
    EXPECT_EQ(count(**db, "SELECT result_points FROM scan_result_totals WHERE scan_id = 's1'"), 1);

    // Grid size 9 and concurrency 2 differ from the column defaults 5 and 1, so they show that the
    // stored row survived. The checks after them cover columns the first layout lacks, which must
    // take their defaults.
    auto s = load_settings(**db).value();
    EXPECT_EQ(s.default_grid_size, 9);
    EXPECT_EQ(s.concurrency, 2);
    EXPECT_EQ(s.map_theme, "light");
    EXPECT_EQ(s.default_grid_shape, models::GridShape::square);
    EXPECT_TRUE(s.notify_scan_finished);
    EXPECT_EQ(s.week_start, "sunday");
}

TEST(Migration, MiddleLayoutConvergesAndKeepsItsSettings) {
    TempDir tmp;
    make_file(tmp.path() / "korvessa.db", kMiddleLayout);
    auto db = Database::open(tmp.path());
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(fingerprint(**db), current_fingerprint());

    // Reads the column as raw text, so the stored value itself is checked and not a default filled
    // in while loading the record.
    EXPECT_EQ(text(**db, "SELECT kind FROM projects WHERE id = 'p1'"), "client");
    // The hexagon differs from the default square, so a rebuilt or reset column would show up
    // here.
    EXPECT_EQ(get_project_row(**db, "p1").value()->grid_shape, models::GridShape::hexagon);
    auto s = load_settings(**db).value();
    // These three values also differ from the defaults of the layout: light, NULL and ask.
    EXPECT_EQ(s.map_theme, "dark");
    EXPECT_EQ(s.mcp_token, "tok");
    EXPECT_EQ(s.close_action, models::CloseAction::tray);
    // From here on the settings are ones the middle layout does not have, so they show the
    // defaults that the upgrade supplies.
    EXPECT_EQ(s.keep_last_scans_per_keyword, 0);
    EXPECT_EQ(s.distance_unit, "metric");
    EXPECT_FALSE(s.dataforseo_monthly_cap_usd);
}

// Runs in three stages: an open that fails partway, a look at the file through plain SQLite to see
// how far it got, and a second open after the obstacle is gone. Steps that succeeded must stay in
// the file, so that the next open can go on from them.
TEST(Migration, AFailedStepLeavesEarlierStepsAndResumesAtTheNextOpen) {
    TempDir tmp;
    // A stray reports table without the columns the report indexes need.
    make_file(tmp.path() / "korvessa.db", std::string(kMiddleLayout) + "CREATE TABLE reports (id TEXT PRIMARY KEY);");
    auto failed = Database::open(tmp.path());
    ASSERT_FALSE(failed);
    // The whole text is compared: the path of the file followed by the message from SQLite.
    EXPECT_EQ(failed.error().message, "Cannot update " + (tmp.path() / "korvessa.db").string() +
                                          ": no such column: project_id");

    // Uses a raw connection because Database::open would run the upgrade again and change the
    // state under inspection.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((tmp.path() / "korvessa.db").c_str(), &raw), SQLITE_OK);
    auto has_column = [&](const char* sql) { 
        sqlite3_stmt* st = nullptr;
        // Preparing a statement is enough to resolve its column names, so nothing is executed. On
        // failure the statement stays null, which sqlite3_finalize accepts.
        bool ok = sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) == SQLITE_OK;
        sqlite3_finalize(st);
        return ok;
    };
    EXPECT_TRUE(has_column("SELECT report_contact_url FROM settings"));  // step 37 applied
    EXPECT_FALSE(has_column("SELECT kind FROM projects"));               // step 40 not reached
    // Removes the stray table, the only thing in the way, so that the second open can create the
    // proper one.
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE reports", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the next open, so the upgrade does not share the file with this connection.
    sqlite3_close(raw);

    auto db = Database::open(tmp.path());
    ASSERT_TRUE(db) << db.error().message;
    // A file upgraded in two attempts must end up the same as one created new.
    EXPECT_EQ(fingerprint(**db), current_fingerprint());
}

// The ledger here already exists and has a started column. Rows with started = 0 must go at each
// open, not only at the first one after an update, so the test plants a second such row between
// two opens.
TEST(Migration, UsageLedgerDropsUnstartedRowsOfTheOlderLayoutAtEveryOpen) {
    TempDir tmp;
    make_file(tmp.path() / "korvessa.db",
              std::string(kMiddleLayout) +
                  "CREATE TABLE scan_usage (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, "
                  "scan_date TEXT NOT NULL, scan_id TEXT NOT NULL UNIQUE, origin TEXT NOT NULL, "
                  "started INTEGER NOT NULL DEFAULT 1);"
                  "INSERT INTO scan_usage (created_at, scan_date, scan_id, origin, started) VALUES "
                  "('t', '2024-01-01', 'a', 'gui', 1), ('t', '2024-01-01', 'b', 'gui', 0);");
    {
        // Scan b has started = 0 and is gone after the first open, while a stays. The enclosing
        // block releases this handle before the file is opened again.
        auto db = Database::open(tmp.path()).value();
        EXPECT_EQ(text(*db, "SELECT group_concat(scan_id) FROM scan_usage"), "a");
        // This insert works only because the started column is still there after the upgrade.
        exec(*db, "INSERT INTO scan_usage (created_at, scan_date, scan_id, origin, started) "
                  "VALUES ('t', '2024-01-02', 'c', 'gui', 0)");
    }
    auto db = Database::open(tmp.path()).value();
    // Row c was added after the first cleanup, so its absence shows that the cleanup ran again.
    EXPECT_EQ(text(*db, "SELECT group_concat(scan_id) FROM scan_usage"), "a");
    // The column itself is kept, which is why fingerprint skips it.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM pragma_table_info('scan_usage') WHERE name = 'started'"), 1);
}

// Fixes both the time and the zone, so that "today" does not depend on the machine running the
// tests.
class UsageBackfill : public ::testing::Test {
protected:
    // 12:00 in Berlin (CEST) on 10 May 2024; local midnight is 22:00 UTC the day before.
    util::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 10} + std::chrono::hours{10}};
    // Holds the address of clock, which must therefore be declared first and live as long as the
    // options are used.
    OpenOptions options{util::LocalCalendar{&clock, util::find_zone("Europe/Berlin")}};

    // Builds one complete INSERT, ending in a semicolon so that several can be joined. The values
    // follow the column order of system_logs. The details go in without quotes added, so the
    // caller passes a finished SQL literal: a quoted string or NULL. Nothing is escaped.
    static std::string log_row(const char* id, const char* ts, const char* event, const char* details) {
        return std::string("INSERT INTO system_logs VALUES ('") + id + "', '" + ts + "', 'scan', 'info', '" + event +
               "', 'd', " + details + ");";
    }
};

// The middle layout has a log but no ledger, so opening it fills the ledger from the log. Scan A
// starts exactly at local midnight and again later; it counts once, with the first time. B counts
// despite its fraction of a second. C is one second before midnight and belongs to yesterday. The
// next three rows give no scan id, and the last is not a start.
TEST_F(UsageBackfill, CountsTodaysStartedScansOnceWhenTheLedgerIsNew) {
    TempDir tmp;
    make_file(tmp.path() / "korvessa.db",
              std::string(kMiddleLayout) +
                  log_row("e1", "2024-05-09T22:00:00+00:00", "scan_started", "'{\"scan_id\":\"A\"}'") +
                  log_row("e2", "2024-05-10T08:00:00+00:00", "scan_started", "'{\"scan_id\":\"A\"}'") +
                  log_row("e3", "2024-05-10T09:00:00.5+00:00", "scan_started", "'{\"scan_id\":\"B\"}'") +
                  log_row("e4", "2024-05-09T21:59:59+00:00", "scan_started", "'{\"scan_id\":\"C\"}'") +
                  log_row("e5", "2024-05-10T09:00:00+00:00", "scan_started", "'not json'") +
                  log_row("e6", "2024-05-10T09:00:00+00:00", "scan_started", "'{\"other\":1}'") +
                  log_row("e7", "2024-05-10T09:00:00+00:00", "scan_started", "NULL") +
                  log_row("e8", "2024-05-10T09:00:00+00:00", "scan_completed", "'{\"scan_id\":\"D\"}'"));
    auto db = Database::open(tmp.path(), options);
    ASSERT_TRUE(db) << db.error().message;
    // The inner ORDER BY puts the rows in a fixed order before they are joined. A carries the UTC
    // timestamp of 9 May but the scan date 10 May, because the date is the local one.
    EXPECT_EQ(text(**db, "SELECT group_concat(scan_id || '@' || created_at || '@' || scan_date || '@' || origin, ' ') "
                         "FROM (SELECT * FROM scan_usage ORDER BY scan_id)"),
              "A@2024-05-09T22:00:00+00:00@2024-05-10@gui B@2024-05-10T09:00:00.5+00:00@2024-05-10@gui");
}

// The first open creates an empty ledger, the second adds a log entry, and the third must leave
// the ledger empty although the log now holds a start.
TEST_F(UsageBackfill, NeverRunsForALedgerThatAlreadyExists) {
    TempDir tmp;
    { auto db = Database::open(tmp.path(), options).value(); }
    {
        auto db = Database::open(tmp.path(), options).value();
        // The time is 10:00 in Berlin on the fixed day, so this entry would be counted if the
        // ledger were new. Only the existing ledger keeps it out.
        exec(*db, log_row("e1", "2024-05-10T08:00:00+00:00", "scan_started", "'{\"scan_id\":\"A\"}'"));
    }
    auto db = Database::open(tmp.path(), options).value();
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scan_usage"), 0);
}

// A new database has no log to take over: opening it leaves the local
// calendar (and its time-zone data) alone.
TEST(UsageBackfillOnANewDatabase, DoesNotReadTheLocalCalendar) {
    // Counts how often the time is asked for. The counter is mutable because now() is const, and
    // the time returned does not matter since no call is expected.
    struct CountingClock final : util::Clock {
        mutable int reads = 0;
        util::SysTime now() const override {
            ++reads;
            return {};
        }
    } clock;
    TempDir tmp;
    auto db = Database::open(tmp.path(), OpenOptions{util::LocalCalendar{&clock, util::find_zone("Europe/Berlin")}});
    ASSERT_TRUE(db) << db.error().message;
    // The calendar was passed in and could have been used, so a count of zero shows that the open
    // never asked for the time.
    EXPECT_EQ(clock.reads, 0);
}

// Each statement must fail with the exact message, which shows that the intended rule stopped it
// and not some other error.
TEST(SchemaConstraints, RefuseRowsOutsideTheirRules) {
    auto db = testing::fresh_db();
    // The project row is needed for the UPDATE case: a CHECK runs per changed row, so on an empty
    // table the statement would succeed. It also gives the report rows an existing project to
    // refer to.
    exec(*db, "INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, created_at, updated_at) "
              "VALUES ('p', 'n', 'b', 0, 0, '[]', 't', 't')");
    // The value 'Client' fails only by its capital letter, since SQLite compares text with case by
    // default.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"INSERT INTO settings (id) VALUES (2)", "CHECK constraint failed: id = 1"},
        {"UPDATE projects SET kind = 'Client'", "CHECK constraint failed: kind IN ('client','prospect')"},
        {"INSERT INTO reports (id, project_id, scan_id, place_id, business_name, status, created_at, updated_at) "
         "VALUES ('r', 'p', 's', 'x', 'b', 'done', 't', 't')",
         "CHECK constraint failed: status IN ('queued','collecting','complete','failed')"},
        {"INSERT INTO reports (id, project_id, scan_id, place_id, business_name, created_at, updated_at, kind) "
         "VALUES ('r', 'p', 's', 'x', 'b', 't', 't', 'audit')",
         "CHECK constraint failed: kind IN ('prospect','client')"},
    };
    for (const auto& [sql, message] : cases) {
        // Taken anew in each round, so the connection is released before the next case.
        auto conn = db->lock_connection();
        // A refused statement changes nothing, so the cases do not affect one another and the
        // project keeps its valid kind.
        auto r = conn.execute_batch(sql);
        ASSERT_FALSE(r) << sql;
        // For a CHECK without a name SQLite quotes the expression as the schema writes it, so even
        // a change of spacing or of the order of values there has to be repeated in these
        // messages.
        EXPECT_EQ(r.error().message, message) << sql;
    }
}

}  // namespace
}  // namespace korvessa::db

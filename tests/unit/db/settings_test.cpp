/*
 * Tests of the single settings row against real SQLite databases: what a fresh file holds, what a
 * save and load keep, and how odd stored values are read. The tests change the row with raw SQL
 * where the typed functions would not write such a value, then check the value or the error
 * message that load_settings gives. The token and the close action also have setters of their own
 * that work beside save_settings. The last test needs a database on disk, since it searches the
 * file's bytes for a cleared credential.
 */
#include "db/settings.hpp"
#include "db_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

namespace korvessa::db {
namespace {

using testing::exec;
using testing::fresh_db;
using testing::TempDir;

// The whole record is compared, so the fields not assigned here are checked as well: their C++
// defaults have to agree with the column defaults.
TEST(SettingsRow, FreshFileHoldsTheColumnDefaults) {
    auto db = fresh_db();
    models::AppSettings expected;
    expected.default_grid_size = 5;
    expected.default_grid_spacing = 500.0;
    expected.min_delay_ms = 2000;
    expected.max_delay_ms = 5000;
    expected.concurrency = 1;
    expected.map_theme = "light";
    EXPECT_EQ(load_settings(*db).value(), expected);
}

// The token is stored first through its own setter. The save must then leave that column alone,
// whatever the record's mcp_token says.
TEST(SettingsRow, SaveThenLoadReturnsTheRecordButNeverTheToken) {
    auto db = fresh_db();
    ASSERT_TRUE(set_mcp_token(*db, "stored-token"));
    models::AppSettings s;
    s.chrome_path = "/usr/bin/chromium";
    s.download_path = "/home/u/Downloads";
    s.default_grid_size = 9;
    s.default_grid_spacing = 750.5;
    // The largest value has all 64 bits set, which is -1 as an int64, so the load has to convert
    // back to unsigned without refusing a negative number.
    s.min_delay_ms = std::numeric_limits<std::uint64_t>::max();  // stored as the int64 with the same bits
    s.max_delay_ms = 9000;
    s.concurrency = 3;
    s.map_theme = "dark";
    s.auto_export_image = true;
    s.ignore_sponsored = true;
    s.default_grid_shape = models::GridShape::hexagon;
    s.mcp_token = "sent-in-the-record";
    s.close_action = models::CloseAction::quit;
    s.dataforseo_enabled = true;
    s.dataforseo_mode = "standard";
    s.keep_last_scans_per_keyword = 4;
    s.map_logo_mode = "custom";
    s.white_label_logo = "data:image/png;base64,AAAA";
    s.report_contact_name = "Ann";
    s.report_contact_phone = "+1 555";
    s.report_contact_url = "https://example.com";
    s.dataforseo_monthly_cap_usd = 25.0;
    s.notify_scan_finished = false;
    s.missed_schedule_action = models::MissedScheduleAction::skip;
    s.date_format = "dmy";
    s.time_format = "24h";
    s.distance_unit = "imperial";
    s.week_start = "monday";
    ASSERT_TRUE(save_settings(*db, s));

    auto expected = s;
    expected.mcp_token = "stored-token";
    EXPECT_EQ(load_settings(*db).value(), expected);
}

TEST(SettingsRow, UnexpectedStoredValuesFallBack) {
    struct Case {
        const char* assignment;
        std::function<void(const models::AppSettings&)> check;
    };
    // Enumeration texts match exactly, case included: 'Tray' is not 'tray' and reads as ask. A
    // boolean column holding a non-integer takes a fixed fallback (true for notify_scan_finished,
    // false for the others here), while an integer is true unless it is 0, so 7 is true.
    const std::vector<Case> cases = {
        {"close_action = 'Tray'", [](auto& s) { EXPECT_EQ(s.close_action, models::CloseAction::ask); }},
        {"close_action = ''", [](auto& s) { EXPECT_EQ(s.close_action, models::CloseAction::ask); }},
        {"close_action = NULL", [](auto& s) { EXPECT_EQ(s.close_action, models::CloseAction::ask); }},
        {"default_grid_shape = 'hex'", [](auto& s) { EXPECT_EQ(s.default_grid_shape, models::GridShape::square); }},
        {"missed_schedule_action = 'skip'",
         [](auto& s) { EXPECT_EQ(s.missed_schedule_action, models::MissedScheduleAction::skip); }},
        {"missed_schedule_action = 'later'",
         [](auto& s) { EXPECT_EQ(s.missed_schedule_action, models::MissedScheduleAction::ask); }},
        // INTEGER affinity turns '1' and 1.0 into integers; only other values stay non-integer.
        {"notify_scan_finished = 0.5", [](auto& s) { EXPECT_TRUE(s.notify_scan_finished); }},
        {"notify_scan_finished = 'yes'", [](auto& s) { EXPECT_TRUE(s.notify_scan_finished); }},
        {"notify_scan_finished = 1.0", [](auto& s) { EXPECT_TRUE(s.notify_scan_finished); }},
        {"notify_scan_finished = 0", [](auto& s) { EXPECT_FALSE(s.notify_scan_finished); }},
        {"auto_export_image = 'yes'", [](auto& s) { EXPECT_FALSE(s.auto_export_image); }},
        {"auto_export_image = 1.5", [](auto& s) { EXPECT_FALSE(s.auto_export_image); }},
        {"ignore_sponsored = 7", [](auto& s) { EXPECT_TRUE(s.ignore_sponsored); }},
        {"dataforseo_enabled = 'on'", [](auto& s) { EXPECT_FALSE(s.dataforseo_enabled); }},
        {"map_theme = NULL", [](auto& s) { EXPECT_EQ(s.map_theme, "light"); }},
        {"default_grid_spacing = 600", [](auto& s) { EXPECT_EQ(s.default_grid_spacing, 600.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        auto db = fresh_db();
        exec(*db, std::string("UPDATE settings SET ") + c.assignment);
        auto s = load_settings(*db);
        ASSERT_TRUE(s) << s.error().message;
        c.check(*s);
    }
}

// Unlike the values above, these stop the load. The index in a message is the column's zero-based
// place in the load's select list, so moving a column there changes these texts. 5000000000 is an
// integer, but beyond the 32-bit limit of 4294967295.
TEST(SettingsRow, ValuesThatCannotBeReadFailTheLoad) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"keep_last_scans_per_keyword = 'all'", "Invalid column type Text at index: 15, name: keep_last_scans_per_keyword"},
        {"dataforseo_mode = x'00'", "Invalid column type Blob at index: 14, name: dataforseo_mode"},
        {"default_grid_size = NULL", "Invalid column type Null at index: 2, name: default_grid_size"},
        {"concurrency = 5000000000", "Integer 5000000000 out of range at index 6"},
        {"map_theme = x'01'", "Invalid column type Blob at index: 7, name: map_theme"},
        // The enumeration columns are read first.
        {"default_grid_size = NULL, close_action = x'02'", "Invalid column type Blob at index: 12, name: close_action"},
    };
    for (const auto& [assignment, message] : cases) {
        SCOPED_TRACE(assignment);
        auto db = fresh_db();
        exec(*db, std::string("PRAGMA ignore_check_constraints = ON; UPDATE settings SET ") + assignment);
        auto s = load_settings(*db);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, message);
    }
}

// The readers report the lost row instead of making up defaults, so a caller can tell it from a
// row with empty columns.
TEST(SettingsRow, MissingRowIsQueryReturnedNoRows) {
    auto db = fresh_db();
    exec(*db, "DELETE FROM settings");
    EXPECT_EQ(load_settings(*db).error().message, "Query returned no rows");
    EXPECT_EQ(get_mcp_token(*db).error().message, "Query returned no rows");
    EXPECT_EQ(read_legacy_dataforseo_columns(*db).error().message, "Query returned no rows");
    EXPECT_TRUE(set_mcp_token(*db, "x"));  // an update that finds no row is no error
}

TEST(SettingsRow, TokenAndCloseActionHaveTheirOwnWrites) {
    auto db = fresh_db();
    // An unset token is a successful read of nullopt, not an error.
    EXPECT_EQ(get_mcp_token(*db).value(), std::nullopt);
    ASSERT_TRUE(set_mcp_token(*db, "abc"));
    EXPECT_EQ(get_mcp_token(*db).value(), "abc");
    ASSERT_TRUE(set_close_action_setting(*db, models::CloseAction::tray));
    EXPECT_EQ(testing::text(*db, "SELECT close_action FROM settings"), "tray");
}

std::string read_settings_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes are read from disk past SQLite while the database stays open, since a query cannot
// show what is left in freed space.
TEST(SettingsScrub, ClearedCredentialsLeaveNoTraceInTheFileOrTheLog) {
    TempDir tmp;
    auto db = Database::open(tmp.path()).value();
    const std::string secret = "Secret-Password-4711";
    exec(*db, "UPDATE settings SET dataforseo_login = 'someone@example.com', dataforseo_password = '" + secret + "'");
    // Hex doubles the 20000 random bytes to 40000 characters, more than one page at the default
    // page size. The row must outlive the scrub.
    exec(*db, "CREATE TABLE IF NOT EXISTS filler (v TEXT); INSERT INTO filler VALUES (hex(randomblob(20000)));");
    // Push the secret into the main file too, as an older run would have.
    exec(*db, "PRAGMA wal_checkpoint(TRUNCATE)");
    // The write-ahead log stores whole pages, so changing another column puts the page with the
    // secret into the log that was just truncated. Now both files hold it.
    exec(*db, "UPDATE settings SET map_theme = 'dark'");

    auto legacy = read_legacy_dataforseo_columns(*db).value();
    EXPECT_EQ(legacy.login, "someone@example.com");
    EXPECT_EQ(legacy.password, secret);

    // The order matters: emptying the columns may leave their old bytes in the file, and the scrub
    // can drop only what the row no longer holds.
    ASSERT_TRUE(clear_legacy_dataforseo_columns(*db));
    ASSERT_TRUE(scrub_database_file(*db));

    const auto file = tmp.path() / "korvessa.db";
    const auto wal = tmp.path() / "korvessa.db-wal";
    EXPECT_EQ(read_settings_file(file).find(secret), std::string::npos);
    EXPECT_EQ(std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0u, 0u);
    auto after = read_legacy_dataforseo_columns(*db).value();
    EXPECT_FALSE(after.login);
    EXPECT_FALSE(after.password);
    EXPECT_EQ(load_settings(*db).value().map_theme, "dark");
    EXPECT_EQ(testing::count(*db, "SELECT COUNT(*) FROM filler"), 1);
}

}  // namespace
}  // namespace korvessa::db

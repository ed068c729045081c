/*
 * Tests of the system log table, from writing an entry to listing, serializing, pruning and
 * clearing. write_system_log makes its own id and takes the time from a clock, so tests that
 * depend on order insert finished records with insert_system_log instead. The LogListing fixture
 * fills a database with 153 entries at rising times, and its tests narrow that set by page, filter
 * and search. Pruning takes a cutoff text, which a separate function derives from the clock.
 */
#include "db/system_log.hpp"
#include "db_fixtures.hpp"
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace korvessa::db {
namespace {

using models::LogCategory;
using models::LogSeverity;
using testing::exec;
using testing::fresh_db;

SystemLogEntry entry(std::string id, std::string ts, LogCategory c, LogSeverity s, std::string event,
                     std::string description, std::optional<std::string> details = std::nullopt) {
    return {std::move(id), std::move(ts), c, s, std::move(event), std::move(description), std::move(details)};
}

// Formats n seconds after 10:00:00, so 200 gives 10:03:20. The fixed width makes text order equal
// to time order; n has to stay below 3600 for the minutes to be valid.
std::string ts(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2024-05-01T10:%02d:%02d+00:00", n / 60, n % 60);
    return buf;
}

// The generated id and the timestamp are checked on their own and then fed back into the expected
// entry, so the comparison covers the remaining fields. The fraction keeps nine digits, trailing
// zeros included.
TEST(SystemLog, WriteStoresAFreshEntry) {
    auto db = fresh_db();
    util::ManualClock clock(std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + std::chrono::hours{9} +
                            std::chrono::minutes{26} + std::chrono::seconds{53} + std::chrono::nanoseconds{589793200});
    write_system_log(*db, LogCategory::scan, LogSeverity::warning, "scan_started", "Started", R"({"scan_id":"x"})",
                     clock);
    auto rows = query_system_logs(*db, {}).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(util::is_uuid_text(rows[0].id));
    EXPECT_EQ(rows[0].id.size(), 36u);
    EXPECT_EQ(rows[0].timestamp, "2025-03-14T09:26:53.589793200+00:00");
    EXPECT_EQ(rows[0], entry(rows[0].id, rows[0].timestamp, LogCategory::scan, LogSeverity::warning, "scan_started",
                             "Started", R"({"scan_id":"x"})"));
    EXPECT_EQ(testing::text(*db, "SELECT category || '/' || severity FROM system_logs"), "scan/warning");
}

// The missing table makes the insert fail. No exception reaches the caller; the line on stderr is
// the report.
TEST(SystemLog, AFailedWriteIsOnlyPrinted) {
    auto db = fresh_db();
    exec(*db, "DROP TABLE system_logs");
    ::testing::internal::CaptureStderr();
    write_system_log(*db, LogCategory::system, LogSeverity::info, "app_started", "Started");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Log] Failed to write log entry: no such table: system_logs\n");
}

// Category texts match by exact case, so 'Scan' is as unknown as the severity 'fatal'. The row is
// still listed, with the fallbacks in place.
TEST(SystemLog, UnknownStoredTextsReadAsSystemAndInfo) {
    auto db = fresh_db();
    exec(*db, "INSERT INTO system_logs VALUES ('i', 't', 'Scan', 'fatal', 'e', 'd', NULL)");
    auto rows = query_system_logs(*db, {}).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].category, LogCategory::system);
    EXPECT_EQ(rows[0].severity, LogSeverity::info);
    EXPECT_EQ(rows[0].details, std::nullopt);
}

class LogListing : public ::testing::Test {
protected:
    // Times rise with insertion: n0 to n149 take seconds 0 to 149, and s1, s2 and x1 follow at 200
    // to 202, so those three lead a newest-first listing.
    void SetUp() override {
        for (int i = 0; i < 150; ++i) {
            ASSERT_TRUE(insert_system_log(*db, entry("n" + std::to_string(i), ts(i), LogCategory::system,
                                                     LogSeverity::info, "note", "entry " + std::to_string(i))));
        }
        ASSERT_TRUE(insert_system_log(*db, entry("s1", ts(200), LogCategory::scan, LogSeverity::info, "scan_started",
                                                 "Scan of plumber", R"({"scan_id":"x"})")));
        ASSERT_TRUE(insert_system_log(*db, entry("s2", ts(201), LogCategory::scan, LogSeverity::error, "scan_failed",
                                                 "Budget 500 exceeded")));
        ASSERT_TRUE(insert_system_log(*db, entry("x1", ts(202), LogCategory::export_, LogSeverity::warning,
                                                 "export_done", "Exported 5_0 rows")));
    }
    std::vector<std::string> ids(const LogQuery& q) {
        std::vector<std::string> out;
        for (auto& e : query_system_logs(*db, q).value()) out.push_back(e.id);
        return out;
    }
    std::shared_ptr<Database> db = fresh_db();
};

// Without a limit a page has 100 entries: x1, s2, s1 and then n149 down to n53. The second page
// holds the other 53, n52 to n0. A limit of 0 means no rows, not no limit.
TEST_F(LogListing, PagesNewestFirst) {
    auto first = ids({});
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first[0], "x1");
    EXPECT_EQ(first[3], "n149");
    auto second = ids({.limit = 100, .offset = 100});
    ASSERT_EQ(second.size(), 53u);
    EXPECT_EQ(second.back(), "n0");
    EXPECT_TRUE(ids({.limit = 0}).empty());
    EXPECT_TRUE(ids({.offset = 1000}).empty());
}

// Category and severity match whole texts by exact case, and an empty category is a filter that
// matches nothing. Search ignores case and looks inside the texts, and an empty search lets
// everything through. "entry 14" fits n14 and n140 to n149, so offset 1 skips n149.
TEST_F(LogListing, Filters) {
    struct Case {
        LogQuery query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{.category = "scan"}, {"s2", "s1"}},
        {{.category = "Scan"}, {}},
        {{.category = ""}, {}},
        {{.category = "export"}, {"x1"}},
        {{.severity = "error"}, {"s2"}},
        {{.severity = "ERROR"}, {}},
        {{.category = "scan", .severity = "info"}, {"s1"}},
        {{.search = "started"}, {"s1"}},  // matches the event type
        {{.search = "STARTED"}, {"s1"}},
        {{.search = "plumber"}, {"s1"}},
        {{.search = "et 50%"}, {"s2"}},     // '%' is a wildcard: "Budget 500"
        {{.search = "5_0"}, {"x1", "s2"}},  // '_' too
        {{.search = "", .limit = 3}, {"x1", "s2", "s1"}},
        {{.search = "entry 14", .limit = 3, .offset = 1}, {"n148", "n147", "n146"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        EXPECT_EQ(ids(c.query), c.expected);
    }
}

// The details are JSON text themselves, so they come out as an escaped string and not as a nested
// object. An entry without details still has the key, with null.
TEST_F(LogListing, SerializesEveryKeyInOrder) {
    auto rows = query_system_logs(*db, {.category = "scan"}).value();
    EXPECT_EQ(serialize_system_logs(rows),
              R"([{"id":"s2","timestamp":"2024-05-01T10:03:21+00:00","category":"scan","severity":"error",)"
              R"("event_type":"scan_failed","description":"Budget 500 exceeded","details":null},)"
              R"({"id":"s1","timestamp":"2024-05-01T10:03:20+00:00","category":"scan","severity":"info",)"
              R"("event_type":"scan_started","description":"Scan of plumber","details":"{\"scan_id\":\"x\"}"}])");
    EXPECT_EQ(serialize_system_logs({}), "[]");
}

TEST(LogPaging, RefusesNegativeValues) {
    EXPECT_TRUE(check_log_paging(0, 0));
    EXPECT_EQ(check_log_paging(-1, 0).error().message, "limit must not be negative (got -1)");
    EXPECT_EQ(check_log_paging(5, -2).error().message, "offset must not be negative (got -2)");
}

// Entry b equals the cutoff and stays. Even as plain text a whole second sorts before its
// fraction, because '+' precedes '.', so entry a counts as older.
TEST(LogPrune, DeletesOnlyStrictlyOlderEntries) {
    auto db = fresh_db();
    ASSERT_TRUE(insert_system_log(*db, entry("a", "2024-01-01T00:00:00+00:00", LogCategory::system,
                                             LogSeverity::info, "e", "d")));
    ASSERT_TRUE(insert_system_log(*db, entry("b", "2024-01-01T00:00:00.5+00:00", LogCategory::system,
                                             LogSeverity::info, "e", "d")));
    ASSERT_TRUE(insert_system_log(*db, entry("c", "2024-01-01T00:00:01+00:00", LogCategory::system,
                                             LogSeverity::info, "e", "d")));
    EXPECT_EQ(prune_system_logs(*db, "2024-01-01T00:00:00.5+00:00").value(), 1u);
    EXPECT_EQ(testing::text(*db, "SELECT group_concat(id) FROM (SELECT id FROM system_logs ORDER BY id)"), "b,c");
    EXPECT_EQ(prune_system_logs(*db, "2024-01-01T00:00:00.5+00:00").value(), 0u);
}

// Going back from 1 April, 31 days of March, 29 of February (2024 is a leap year) and 30 of
// January make 90, which lands on 2 January. The quarter second is kept, in three digits.
TEST(LogPrune, CutoffIsNinetyDaysBeforeNow) {
    util::ManualClock clock(std::chrono::sys_days{std::chrono::year{2024} / 4 / 1} + std::chrono::milliseconds{250});
    EXPECT_EQ(system_log_retention_cutoff(clock), "2024-01-02T00:00:00.250+00:00");
}

// The second clear finds an empty table and must succeed too. The scan_usage row has to outlive
// the log.
TEST(LogClear, EmptiesTheLogOnly) {
    auto db = fresh_db();
    write_system_log(*db, LogCategory::system, LogSeverity::info, "e", "d");
    exec(*db, "INSERT INTO scan_usage (created_at, scan_date, scan_id, origin) VALUES ('t', 'd', 's', 'gui')");
    ASSERT_TRUE(clear_system_logs(*db));
    ASSERT_TRUE(clear_system_logs(*db));
    EXPECT_TRUE(query_system_logs(*db, {}).value().empty());
    EXPECT_EQ(testing::count(*db, "SELECT COUNT(*) FROM scan_usage"), 1);
}

}  // namespace
}  // namespace korvessa::db

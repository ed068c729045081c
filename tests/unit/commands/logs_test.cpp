// The "get_logs" and "clear_logs" commands: argument decoding, paging and answers.
#include "commands/logs.hpp"
#include "db/system_log.hpp"

#include <gtest/gtest.h>

namespace korvessa::commands {
namespace {

using models::LogCategory;
using models::LogSeverity;

// Calls get_logs and clear_logs directly on an in-memory database that the fixture fills with 120
// scan entries, one second apart. The tests pass JSON arguments and compare the returned JSON
// text, its number of entries, or the error message. GoogleTest builds a new fixture for each
// test, so clearing the log or dropping its table in one test does not reach the others.
class LogCommands : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 120; ++i) {
            char ts[40];
            // Entry i gets minute i / 60 and second i % 60, so times rise with i. Entry 119
            // becomes 10:01:59, the newest, and is the one a page of one entry must hold.
            std::snprintf(ts, sizeof ts, "2024-05-01T10:%02d:%02d+00:00", i / 60, i % 60);
            ASSERT_TRUE(db::insert_system_log(*db, {"id" + std::to_string(i), ts, LogCategory::scan, LogSeverity::info,
                                                    "scan_started", "Scan " + std::to_string(i), std::nullopt}));
        }
    }
    std::size_t listed(const json::Value& args) {
        auto r = get_logs(*db, args);
        // A refusal is thrown so that the test fails with the command's own message, not with a
        // wrong count.
        if (!r) throw std::runtime_error(r.error().message);
        return json::Value::parse(*r).size();
    }
    std::shared_ptr<db::Database> db = db::Database::open_in_memory().value();
};

TEST_F(LogCommands, DefaultsAndPaging) {
    EXPECT_EQ(listed(json::Value::object()), 100u);
    EXPECT_EQ(listed(json::Value()), 100u);  // no arguments at all
    EXPECT_EQ(listed({{"limit", nullptr}, {"offset", nullptr}}), 100u);
    EXPECT_EQ(listed({{"offset", 100}}), 20u);
    EXPECT_EQ(listed({{"limit", 0}}), 0u);
    // The search matches part of the description: "Scan 11" finds entry 11 and entries 110 to 119,
    // 11 in all.
    EXPECT_EQ(listed({{"category", "scan"}, {"severity", "info"}, {"search", "Scan 11"}}), 11u);
    EXPECT_EQ(listed({{"category", "system"}}), 0u);
    EXPECT_EQ(listed({{"unknownKey", true}, {"limit", 5}}), 5u);

    auto text = get_logs(*db, {{"limit", 1}}).value();
    EXPECT_EQ(text, R"([{"id":"id119","timestamp":"2024-05-01T10:01:59+00:00","category":"scan","severity":"info",)"
                    R"("event_type":"scan_started","description":"Scan 119","details":null}])");
}

TEST_F(LogCommands, RefusesBadArguments) {
    // Decoding comes before the range check: -1 is a valid i64 and is refused later with its own
    // text, while 18446744073709551615 does not fit an i64 and fails at decoding.
    const std::vector<std::pair<json::Value, std::string>> cases = {
        {{{"category", 5}}, "invalid args `category` for command `get_logs`: invalid type: integer `5`, expected a string"},
        {{{"limit", "10"}},
         "invalid args `limit` for command `get_logs`: invalid type: string \"10\", expected i64"},
        {{{"limit", 2.5}}, "invalid args `limit` for command `get_logs`: invalid type: floating point `2.5`, expected i64"},
        {{{"offset", 18446744073709551615ull}},
         "invalid args `offset` for command `get_logs`: invalid value: integer `18446744073709551615`, expected i64"},
        // The first bad key in argument order is the one reported.
        {{{"offset", "x"}, {"severity", 1}},
         "invalid args `severity` for command `get_logs`: invalid type: integer `1`, expected a string"},
        {{{"limit", -1}}, "limit must not be negative (got -1)"},
        {{{"offset", -5}}, "offset must not be negative (got -5)"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.dump());
        auto r = get_logs(*db, args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, message);
    }
}

TEST_F(LogCommands, ClearEmptiesTheLog) {
    EXPECT_EQ(clear_logs(*db, json::Value()).value(), "null");
    EXPECT_EQ(get_logs(*db, json::Value::object()).value(), "[]");
    // Clearing a log that is already empty succeeds too.
    EXPECT_EQ(clear_logs(*db, json::Value()).value(), "null");
}

TEST_F(LogCommands, DatabaseFailuresAreNamed) {
    {
        // The inner block gives the connection back before the commands below ask for the
        // database.
        auto conn = db->lock_connection();
        ASSERT_TRUE(conn.execute_batch("DROP TABLE system_logs"));
    }
    EXPECT_EQ(get_logs(*db, json::Value()).error().message, "Failed to get logs: no such table: system_logs");
    EXPECT_EQ(clear_logs(*db, json::Value()).error().message, "Failed to clear logs: no such table: system_logs");
}

}  // namespace
}  // namespace korvessa::commands

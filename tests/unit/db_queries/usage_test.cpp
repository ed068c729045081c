/*
 * Checks the daily scan count, the ledger of API charges and the start of the local month, with a
 * manual clock in place of real time. Writes take their instant from the calendar passed to them,
 * so a test sets the clock, records, moves the clock and then reads a count or a spend summary.
 * Creation times are stored in UTC, while days and months are decided in the calendar's zone. That
 * zone is Europe/Berlin in the fixture; tests that set it to null take the zone from TZ, which
 * ScopedTz changes for them.
 */
#include "db/usage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "db/settings.hpp"
#include "fixture.hpp"

namespace korvessa::db {
namespace {

using testing::at;
using testing::DbFixture;

// Sets TZ for the life of the object and puts the old value back.
class ScopedTz {
   public:
    explicit ScopedTz(const char* zone) {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may no longer be valid afterwards. TZ belongs to the whole process, so other threads see
        // the change as well.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTz() {
        // An unset TZ is not the same as an empty one, so a variable that was absent is removed
        // again. The closing tzset makes the C library take up the restored zone.
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore TZ a second time, possibly while another object's zone is meant to be
    // in force.
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

   private:
    std::optional<std::string> old_;
};

class UsageTest : public DbFixture {
   protected:
    // The clock is declared before cal because cal keeps its address. A later clock.set() is
    // therefore seen by each query that uses cal.
    util::ManualClock clock{at("2025-03-15T12:00:00+00:00")};
    util::LocalCalendar cal{&clock, util::find_zone("Europe/Berlin")};

    // A failed read returns -1, which no real count can equal, so the caller's comparison fails as
    // well.
    std::int64_t today() {
        auto n = count_scans_today(db(), cal);
        EXPECT_TRUE(n) << n.error().message;
        return n ? *n : -1;
    }

    SpendSummary spend() {
        auto s = load_spend_summary(db(), cal);
        EXPECT_TRUE(s) << s.error().message;
        return s ? *s : SpendSummary{};
    }
};

// ------------------------------------------------------------ daily scan usage

TEST_F(UsageTest, ScanIsCountedOncePerDayAndMovesToTheDayItIsRecordedAgain) {
    // Recording s1 twice on the 15th counts once; with s2 the day's total is 2.
    ASSERT_TRUE(record_scan_usage(db(), "s1", models::ScanOrigin::schedule, cal));
    clock.set(at("2025-03-15T13:00:00+00:00"));
    ASSERT_TRUE(record_scan_usage(db(), "s1", models::ScanOrigin::gui, cal));
    ASSERT_TRUE(record_scan_usage(db(), "s2", models::ScanOrigin::mcp, cal));
    EXPECT_EQ(today(), 2);

    // A new local day starts at zero. Recording s1 again moves its single row to the 16th instead
    // of adding one, which is why the 15th drops from 2 to 1 when the clock goes back.
    clock.set(at("2025-03-16T09:00:00+00:00"));
    EXPECT_EQ(today(), 0);
    ASSERT_TRUE(record_scan_usage(db(), "s1", models::ScanOrigin::mcp, cal));
    EXPECT_EQ(today(), 1);
    clock.set(at("2025-03-15T20:00:00+00:00"));
    EXPECT_EQ(today(), 1);  // only s2 is left on the 15th

    // The first created_at and origin stay.
    EXPECT_EQ(
        text("SELECT created_at || ' ' || origin || ' ' || scan_date FROM scan_usage WHERE scan_id = 's1'"),
        "2025-03-15T12:00:00+00:00 schedule 2025-03-16");
}

TEST_F(UsageTest, TheDateIsTheLocalCalendarDate) {
    clock.set(at("2025-03-15T23:30:00+00:00"));  // already the 16th in Berlin
    ASSERT_TRUE(record_scan_usage(db(), "late", models::ScanOrigin::gui, cal));
    EXPECT_EQ(text("SELECT scan_date FROM scan_usage WHERE scan_id = 'late'"), "2025-03-16");
    EXPECT_EQ(today(), 1);
}

// ------------------------------------------------------------ charges and spend

TEST_F(UsageTest, EmptyLedgerStillTakesModeAndSwitchFromTheSettings) {
    exec("UPDATE settings SET dataforseo_mode = 'priority', dataforseo_enabled = 1 WHERE id = 1");
    // With no charges the sums are 0.0 but the last scan is absent, which the JSON shows as null.
    // Mode and switch do not depend on the ledger having rows.
    EXPECT_EQ(spend(), (SpendSummary{0.0, 0.0, std::nullopt, 0, "priority", true}));
    EXPECT_EQ(
        json::to_json(spend()),
        R"({"total_usd":0.0,"month_usd":0.0,"last_scan_usd":null,"scan_count":0,"mode":"priority","enabled":true})");
}

TEST_F(UsageTest, KeywordLookupsCountInTotalsButNotAsScans) {
    // Charges without a scan id are the keyword lookups. One is inserted after the scan, so
    // last_scan_usd has to pass over it to reach 0.5, while the total is 0.0001 + 0.5 + 0.0001 =
    // 0.5002.
    ASSERT_TRUE(insert_api_usage(db(), "dataforseo", "live", std::nullopt, 1, 0.0001, cal));
    ASSERT_TRUE(insert_api_usage(db(), "dataforseo", "standard", std::string("s1"), 49, 0.5, cal));
    ASSERT_TRUE(insert_api_usage(db(), "dataforseo", "live", std::nullopt, 1, 0.0001, cal));
    const auto s = spend();
    EXPECT_DOUBLE_EQ(s.total_usd, 0.5002);
    EXPECT_DOUBLE_EQ(s.month_usd, 0.5002);
    EXPECT_EQ(s.scan_count, 1);
    EXPECT_EQ(s.last_scan_usd, 0.5);
    EXPECT_EQ(text("SELECT typeof(scan_id) FROM api_usage WHERE id = 1"), "null");
}

TEST_F(UsageTest, NewestScanChargeWinsTiesByGreaterId) {
    ASSERT_TRUE(insert_api_usage(db(), "dataforseo", "live", std::string("a"), 49, 0.3, cal));
    ASSERT_TRUE(
        insert_api_usage(db(), "dataforseo", "live", std::string("b"), 49, 0.7, cal));  // same created_at
    EXPECT_EQ(spend().last_scan_usd, 0.7);
    // Charge c gets the greatest id but is an hour older, so the creation time ranks first and the
    // id only settles ties.
    clock.set(at("2025-03-15T11:00:00+00:00"));  // an older charge inserted later
    ASSERT_TRUE(insert_api_usage(db(), "dataforseo", "live", std::string("c"), 49, 0.9, cal));
    EXPECT_EQ(spend().last_scan_usd, 0.7);
}

TEST_F(UsageTest, UpsertInsertsOnceThenRewritesInPlace) {
    ASSERT_TRUE(upsert_scan_api_usage(db(), "dataforseo", "live", "s1", 49, 0.5, cal));
    // The clock moves into April before the second write. Mode, points and cost are replaced, but
    // created_at stays in March, so April's spend is 0 while the total is 0.2.
    clock.set(at("2025-04-02T08:00:00+00:00"));
    ASSERT_TRUE(upsert_scan_api_usage(db(), "dataforseo", "standard", "s1", 25, 0.2, cal));
    EXPECT_EQ(text("SELECT COUNT(*) || ' ' || created_at || ' ' || mode || ' ' || points FROM api_usage"),
              "1 2025-03-15T12:00:00+00:00 standard 25");
    const auto s = spend();
    EXPECT_EQ(s.scan_count, 1);
    EXPECT_DOUBLE_EQ(s.total_usd, 0.2);
    EXPECT_DOUBLE_EQ(s.month_usd, 0.0);  // the charge keeps the month it was first stored in
}

TEST_F(UsageTest, MonthStartIsLocalMidnightOnTheFirst) {
    ScopedTz tz("Europe/Berlin");
    // The ScopedTz above has to stay alive until the last query, because a null zone is resolved
    // through TZ.
    cal.zone = nullptr;  // the user's zone, from TZ
    // Berlin is at UTC+1 in winter, so March 1st begins there at 23:00 UTC on February 28th. The
    // first charge falls 0.1 seconds before that and belongs to February; the second falls exactly
    // on it and belongs to March.
    clock.set(at("2025-02-28T22:59:59.9+00:00"));
    ASSERT_TRUE(insert_api_usage(db(), "dataforseo", "live", std::string("before"), 1, 1.0, cal));
    clock.set(at("2025-02-28T23:00:00+00:00"));
    ASSERT_TRUE(insert_api_usage(db(), "dataforseo", "live", std::string("after"), 1, 2.0, cal));
    EXPECT_EQ(text("SELECT created_at FROM api_usage WHERE scan_id = 'before'"),
              "2025-02-28T22:59:59.900+00:00");

    clock.set(at("2025-03-20T12:00:00+00:00"));
    const auto s = spend();
    EXPECT_DOUBLE_EQ(s.month_usd, 2.0);
    EXPECT_DOUBLE_EQ(s.total_usd, 3.0);
}

TEST_F(UsageTest, FailedSettingsReadFailsTheSummary) {
    // Mode and switch come from the settings table, so without it the summary is an error, not a
    // result filled with defaults.
    exec("DROP TABLE settings");
    auto s = load_spend_summary(db(), cal);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message.find("settings"), std::string::npos) << s.error().message;
}

TEST_F(UsageTest, RefusedValuesComeBackAsErrors) {
    // cost_usd is NOT NULL; a NaN binds as NULL and is refused, not stored.
    auto r = insert_api_usage(db(), "dataforseo", "live", std::nullopt, 1, std::nan(""), cal);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("NOT NULL"), std::string::npos) << r.error().message;
    // The refused charge left nothing behind in the ledger.
    EXPECT_EQ(spend().total_usd, 0.0);
}

// ------------------------------------------------------------ month start

struct MonthStartCase {
    const char* zone;
    const char* now;
    const char* expected;
};

TEST(LocalMonthStart, FollowsTheZoneInTzAndFallsBackToTheUtcMonthAtAClockChange) {
    // Expected values are local midnight on the first, written in UTC. Berlin gives 23:00 at UTC+1
    // and 22:00 at UTC+2 on the previous day; New York gives 05:00 at UTC-5 and 04:00 at UTC-4. A
    // zone name with a leading colon has to give the same result as one without.
    const std::vector<MonthStartCase> cases = {
        {"Europe/Berlin", "2025-03-15T12:00:00+00:00", "2025-02-28T23:00:00+00:00"},
        {"Europe/Berlin", "2025-02-28T23:30:00+00:00", "2025-02-28T23:00:00+00:00"},  // local March 1st
        {"Europe/Berlin", "2025-07-31T22:30:00+00:00", "2025-07-31T22:00:00+00:00"},  // summer time, Aug 1st
        {"America/New_York", "2025-03-01T03:00:00+00:00", "2025-02-01T05:00:00+00:00"},  // still Feb 28th
        {"America/New_York", "2025-07-10T12:00:00+00:00", "2025-07-01T04:00:00+00:00"},
        {":America/New_York", "2025-07-10T12:00:00+00:00", "2025-07-01T04:00:00+00:00"},
        {"UTC", "2025-12-31T23:59:59+00:00", "2025-12-01T00:00:00+00:00"},
        // Asuncion skipped 00:00-01:00 on 2023-10-01: the first of the UTC month instead.
        {"America/Asuncion", "2023-10-15T12:00:00+00:00", "2023-10-01T00:00:00+00:00"},
        // Havana repeated 00:00-01:00 on 2020-11-01; on the 30th local it is already December in UTC.
        {"America/Havana", "2020-11-20T12:00:00+00:00", "2020-11-01T00:00:00+00:00"},
        {"America/Havana", "2020-12-01T04:00:00+00:00", "2020-12-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " at " + c.now);
        // Built inside the loop so that each zone is undone before the next case sets its own.
        ScopedTz tz(c.zone);
        util::ManualClock clock{at(c.now)};
        EXPECT_EQ(local_month_start_utc(util::LocalCalendar{&clock, nullptr}), c.expected);
    }
}

}  // namespace
}  // namespace korvessa::db

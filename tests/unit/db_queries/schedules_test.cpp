/*
 * Exercises the schedule queries against the fixture's database: rows go in through
 * insert_schedule, are altered by the update, run-time and delete calls, and are read back through
 * the list functions or as raw SQL text. A test starts from the valid weekly schedule that make()
 * builds and changes the fields it cares about. The helpers all() and due_ids() record a test
 * failure and hand back an empty result when a read fails. Rows refer to projects p1 and p2, so
 * SetUp adds both once the base fixture has run.
 */
#include "db/schedules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace korvessa::db {
namespace {

using models::Schedule;
using models::ScheduleFrequency;
using testing::DbFixture;

class SchedulesTest : public DbFixture {
   protected:
    void SetUp() override {
        DbFixture::SetUp();
        add_project("p1");
        add_project("p2");
    }

    // The default created_at is the same for each row, so a test that depends on the listing order
    // has to pass its own times.
    static Schedule make(std::string id, std::string created_at = "2025-03-01T10:00:00+00:00") {
        Schedule s;
        s.id = std::move(id);
        s.project_id = "p1";
        s.frequency = ScheduleFrequency::weekly;
        s.day_of_week = 1;
        s.time_of_day = "09:30";
        s.enabled = true;
        s.scan_all_keywords = true;
        s.next_run_at = "2025-03-03T08:30:00Z";
        s.created_at = std::move(created_at);
        return s;
    }

    // EXPECT is used because a gtest ASSERT returns without a value and would not compile here.
    // Since a failed read yields an empty vector, callers check the size before they index into
    // it.
    std::vector<Schedule> all() {
        auto l = list_schedule_rows(db());
        EXPECT_TRUE(l) << l.error().message;
        return l ? *l : std::vector<Schedule>{};
    }

    std::vector<std::string> due_ids(std::string_view now) {
        auto l = list_due_schedules(db(), now);
        EXPECT_TRUE(l) << l.error().message;
        std::vector<std::string> ids;
        if (l)
            for (const auto& s : *l) ids.push_back(s.id);
        // Sorting by id makes the comparison independent of the order in which the query returns
        // its rows.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(SchedulesTest, RoundTripsEveryFieldAndTheKeywordChoice) {
    struct Case {
        const char* id;
        std::optional<std::vector<std::string>> keywords;
        const char* stored;
    };
    // No choice and an empty choice must stay distinct after storage. Both are kept as JSON text,
    // "null" and "[]"; an SQL NULL in the column would turn the whole typeof(...) || ':' || ...
    // expression into NULL and fail the comparison.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, "text:null"},
        {"empty", std::vector<std::string>{}, "text:[]"},
        {"two", std::vector<std::string>{"plumber", "24h \"emergency\" plumber"},
         R"(text:["plumber","24h \"emergency\" plumber"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Schedule s = make(c.id);
        s.frequency = ScheduleFrequency::monthly;
        // make() set day_of_week to 1, so it has to be cleared here for the column to hold the
        // NULL that is checked after the loop.
        s.day_of_week.reset();
        s.day_of_month = 31;
        s.scan_all_keywords = false;
        s.selected_keywords = c.keywords;
        s.scan_type = "dataforseo";
        s.api_mode = "standard";
        s.last_run_at = "2025-02-28T08:30:00Z";
        ASSERT_TRUE(insert_schedule(db(), s));
        EXPECT_EQ(
            text("SELECT typeof(selected_keywords) || ':' || selected_keywords FROM schedules WHERE id = ?1",
                 c.id),
            c.stored);
        auto listed = list_project_schedule_rows(db(), "p1");
        ASSERT_TRUE(listed);
        // Rows from earlier passes stay in the table, so the list grows from one to three and the
        // current row has to be found by its id.
        auto it =
            std::find_if(listed->begin(), listed->end(), [&](const Schedule& x) { return x.id == c.id; });
        ASSERT_NE(it, listed->end());
        EXPECT_EQ(*it, s);
    }
    // LIMIT 1 needs no ORDER BY, because all three rows hold the same values in these columns.
    EXPECT_EQ(text("SELECT frequency || ' ' || typeof(day_of_week) || ' ' || enabled FROM schedules LIMIT 1"),
              "monthly null 1");
    auto other = list_project_schedule_rows(db(), "p2");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
}

TEST_F(SchedulesTest, ListsNewestFirstEvenWithinOneSecond) {
    // Insertion order is a, c, b, so neither that order nor its reverse gives the expected b, a,
    // c. Compared as plain text, '+' (0x2B) sorts below '.' (0x2E), which places the whole second
    // before .100 and .250 of that same second.
    ASSERT_TRUE(insert_schedule(db(), make("a", "2025-03-01T10:00:00.100+00:00")));
    ASSERT_TRUE(insert_schedule(db(), make("c", "2025-03-01T10:00:00+00:00")));
    ASSERT_TRUE(insert_schedule(db(), make("b", "2025-03-01T10:00:00.250+00:00")));
    std::vector<std::string> ids;
    for (const auto& s : all()) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(SchedulesTest, DueSelectionComparesRunTimeTexts) {
    const std::string now = "2025-03-03T08:30:00Z";
    struct Case {
        const char* id;
        std::optional<std::string> next_run;
        bool enabled;
    };
    // The bound is inclusive: a run time equal to now is due, one second later is not. A schedule
    // without a run time is not due, and neither is a disabled one, however long ago its time
    // passed.
    const std::vector<Case> cases = {
        {"equal", now, true},
        {"earlier", "2025-03-03T08:29:59Z", true},
        {"last-year", "2024-12-31T23:59:59Z", true},
        {"one-second-later", "2025-03-03T08:30:01Z", true},
        {"next-day", "2025-03-04T00:00:00Z", true},
        {"never", std::nullopt, true},
        {"disabled", "2025-01-01T00:00:00Z", false},
    };
    for (const auto& c : cases) {
        Schedule s = make(c.id);
        s.next_run_at = c.next_run;
        s.enabled = c.enabled;
        ASSERT_TRUE(insert_schedule(db(), s)) << c.id;
    }
    EXPECT_EQ(due_ids(now), (std::vector<std::string>{"earlier", "equal", "last-year"}));
    EXPECT_EQ(due_ids("2000-01-01T00:00:00Z"), std::vector<std::string>{});
}

TEST_F(SchedulesTest, DueTimeInAnotherFormIsRefused) {
    ASSERT_TRUE(insert_schedule(db(), make("s")));
    // The first text names the same instant as a valid one but is still refused. Compared as text,
    // "08:30:00+00:00" sorts before "08:30:00Z", so a schedule due at exactly that second would be
    // missed.
    for (const char* bad : {"2025-03-03T08:30:00+00:00", "2025-03-03 08:30:00", "", "tomorrow"}) {
        auto r = list_due_schedules(db(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message,
                  "invalid due time `" + std::string(bad) + "`: expected %Y-%m-%dT%H:%M:%SZ");
    }
}

TEST_F(SchedulesTest, FullUpdateKeepsProjectLastRunAndCreation) {
    Schedule s = make("s");
    s.last_run_at = "2025-02-24T08:30:00Z";
    ASSERT_TRUE(insert_schedule(db(), s));

    // The copy changes the project, last run and creation time together with the editable fields,
    // so the test can tell which of them the update ignores.
    Schedule changed = s;
    changed.project_id = "p2";
    changed.last_run_at = "2030-01-01T00:00:00Z";
    changed.created_at = "2030-01-01T00:00:00+00:00";
    changed.frequency = ScheduleFrequency::biweekly;
    changed.day_of_week = 5;
    changed.time_of_day = "18:00";
    changed.enabled = false;
    changed.scan_all_keywords = false;
    changed.selected_keywords = std::vector<std::string>{"roofer"};
    changed.scan_type = "native";
    changed.next_run_at.reset();
    ASSERT_TRUE(update_schedule_row(db(), changed));

    // Start from what was asked for and put back the three columns the update must leave alone;
    // the other fields are expected to have taken the new values.
    Schedule expected = changed;
    expected.project_id = s.project_id;
    expected.last_run_at = s.last_run_at;
    expected.created_at = s.created_at;
    ASSERT_EQ(all().size(), 1u);
    EXPECT_EQ(all()[0], expected);
}

TEST_F(SchedulesTest, WritesToUnknownIdsSucceedAndChangeNothing) {
    ASSERT_TRUE(insert_schedule(db(), make("s")));
    const auto before = all();
    // Matching no row counts as success for all four writes, so a caller cannot learn from the
    // result whether the id existed.
    EXPECT_TRUE(update_schedule_row(db(), make("missing")));
    EXPECT_TRUE(delete_schedule_row(db(), "missing"));
    EXPECT_TRUE(set_schedule_next_run(db(), "missing", "2025-01-01T00:00:00Z"));
    EXPECT_TRUE(set_schedule_run_times(db(), "missing", "2025-01-01T00:00:00Z", "2025-01-08T00:00:00Z"));
    EXPECT_EQ(all(), before);
}

TEST_F(SchedulesTest, RunTimeUpdatesAndDelete) {
    ASSERT_TRUE(insert_schedule(db(), make("s")));
    ASSERT_TRUE(insert_schedule(db(), make("t")));
    ASSERT_TRUE(set_schedule_next_run(db(), "s", "2025-03-03T08:32:00Z"));
    ASSERT_TRUE(set_schedule_run_times(db(), "t", "2025-03-03T08:30:05Z", "2025-03-10T08:30:00Z"));
    // COALESCE is needed because s has never run: concatenating its NULL last_run_at would make
    // the whole text NULL. The '-' also shows that set_schedule_next_run leaves the last run
    // alone.
    EXPECT_EQ(text("SELECT COALESCE(last_run_at, '-') || ' ' || next_run_at FROM schedules WHERE id = 's'"),
              "- 2025-03-03T08:32:00Z");
    EXPECT_EQ(text("SELECT last_run_at || ' ' || next_run_at FROM schedules WHERE id = 't'"),
              "2025-03-03T08:30:05Z 2025-03-10T08:30:00Z");
    ASSERT_TRUE(delete_schedule_row(db(), "s"));
    ASSERT_EQ(all().size(), 1u);
    EXPECT_EQ(all()[0].id, "t");
}

TEST_F(SchedulesTest, InsertForAMissingProjectFailsOnTheForeignKey) {
    Schedule s = make("orphan");
    s.project_id = "no-such-project";
    auto r = insert_schedule(db(), s);
    // SQLite normally leaves foreign keys unenforced until a connection turns them on, so this
    // failure also shows that the connection under test does so.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed");
    EXPECT_EQ(r.error().code, kSqliteConstraintForeignKey);
}

TEST_F(SchedulesTest, StoredOddValuesFallBackOrFailTheList) {
    // Raw SQL stores values that a Schedule could not carry through insert_schedule. On reading,
    // the unknown frequency 'daily' becomes weekly, the switch value 7 counts as true, and a
    // keyword list of numbers reads as no list.
    exec(
        "INSERT INTO schedules (id, project_id, frequency, time_of_day, enabled, scan_all_keywords, "
        "selected_keywords, created_at) VALUES ('odd', 'p1', 'daily', '09:00', 7, 0, '[1,2]', 't')");
    auto l = all();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].frequency, ScheduleFrequency::weekly);
    EXPECT_TRUE(l[0].enabled);
    EXPECT_FALSE(l[0].selected_keywords.has_value());

    // A NULL switch fails the whole read rather than guessing.
    exec(
        "INSERT INTO schedules (id, project_id, frequency, time_of_day, enabled, created_at) "
        "VALUES ('bad', 'p1', 'weekly', '09:00', NULL, 't')");
    // The readable 'odd' row is still in the table, yet one bad row costs the caller the entire
    // list.
    auto r = list_schedule_rows(db());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid column type Null at index: 6, name: enabled");
}

}  // namespace
}  // namespace korvessa::db

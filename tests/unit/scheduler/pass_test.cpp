// One scheduler pass over the real database layer: due schedules queue one
// scan per keyword exactly once, half-queued occurrences are retried for the
// rest, and the schedule is re-armed. (New York time, EST in January.)
#include "db/settings.hpp"
#include "fixture.hpp"
#include "json/codec.hpp"

#include <gtest/gtest.h>

namespace korvessa::scheduler::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr const char* kMonday = "2024-01-15T14:00:00Z";  // Monday 09:00 EST

// The tests drive passes by hand and keep two kinds of time apart: pass_at names the moment a pass
// runs at, while timers is advanced separately and ages the retry memory. The queued list grows
// over a whole test, so expected counts are totals, not the yield of the last pass.
class Pass : public SchedulerFixture {};

TEST_F(Pass, DueScheduleQueuesEachKeywordOnceAndReArms) {
    add_project(project("p1", {"plumber", "drain"}));
    add_schedule(weekly("s1", "p1", kMonday));

    pass_at("2024-01-15T13:59:59Z");
    EXPECT_TRUE(queued.empty()) << "not due a second early";

    pass_at(kMonday);  // equal to the pass time: due
    EXPECT_EQ(keywords_queued(), (Strings{"plumber", "drain"}));
    // The stored row is read back after the pass: last_run_at takes the pass time, and next_run_at
    // moves one week on at the same New York hour, which is 14:00Z on both Mondays.
    const auto s = stored("s1");
    EXPECT_EQ(s.last_run_at, kMonday);
    EXPECT_EQ(s.next_run_at, "2024-01-22T14:00:00Z");

    pass_at("2024-01-15T14:00:30Z");
    EXPECT_EQ(queued.size(), 2u) << "the occurrence ran once";

    // Three passes have run, but only the one that queued scans leaves an entry.
    const auto l = logs();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].event_type, "schedule_triggered");
    EXPECT_EQ(l[0].category, models::LogCategory::schedule);
    EXPECT_EQ(l[0].description, "Scheduled scan triggered for 'Project p1' (2 keywords)");
    // Details are compared as text, so the alphabetical key order and the project's keyword order
    // are part of what is checked.
    EXPECT_EQ(l[0].details, R"({"keywords":["plumber","drain"],"project_name":"Project p1","schedule_id":"s1"})");
}

TEST_F(Pass, TriggeredTextCountsKeywords) {
    // The index of a case is also its number of keywords and names its project, so each expected
    // text differs in both name and count. Only the count of 1 takes the singular.
    const std::pair<Strings, const char*> cases[] = {
        {{}, "Scheduled scan triggered for 'Project p0' (0 keywords)"},
        {{"a"}, "Scheduled scan triggered for 'Project p1' (1 keyword)"},
        {{"a", "b"}, "Scheduled scan triggered for 'Project p2' (2 keywords)"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = "p" + std::to_string(i);
        add_project(project(id, cases[i].first));
        add_schedule(weekly("s" + id, id, kMonday));
    }
    pass_at(kMonday);
    // One pass handles all three schedules. A set is used so the test does not depend on the order
    // in which they are handled.
    std::set<std::string> texts;
    for (const auto& l : logs()) texts.insert(l.description);
    for (const auto& c : cases) EXPECT_TRUE(texts.contains(c.second)) << c.second;
    EXPECT_EQ(stored("sp0").next_run_at, "2024-01-22T14:00:00Z") << "no keywords still re-arms";
}

TEST_F(Pass, QueueFullMidwayRetriesOnlyTheRemainingKeywords) {
    add_project(project("p1", {"a", "b", "c"}));
    add_schedule(weekly("s1", "p1", kMonday));
    // Only "b" is refused. That "c" is not queued either shows that the pass stops at the first
    // refusal instead of trying the keywords behind it.
    refuse = [](const std::string& k) { return k == "b"; };

    pass_at(kMonday);
    EXPECT_EQ(keywords_queued(), (Strings{"a"}));
    auto s = stored("s1");
    // A half-queued occurrence still counts as a run, but it is re-armed five minutes after the
    // pass instead of a week ahead.
    EXPECT_EQ(s.last_run_at, kMonday);
    EXPECT_EQ(s.next_run_at, "2024-01-15T14:05:00Z");
    auto l = logs();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].event_type, "schedule_error");
    EXPECT_EQ(l[0].severity, models::LogSeverity::error);
    EXPECT_EQ(l[0].description, "Scheduled scan failed to enqueue for 'Project p1'");
    EXPECT_EQ(l[0].details, R"({"project_name":"Project p1","retry_at":"2024-01-15T14:05:00Z","schedule_id":"s1"})");

    refuse = nullptr;
    pass_at("2024-01-15T14:05:00Z");
    // A single "a" in the total shows that the retry remembered what the first pass had queued and
    // sent just "b" and "c".
    EXPECT_EQ(keywords_queued(), (Strings{"a", "b", "c"}));
    // Re-arming goes back to the weekly 09:00 slot, not to a week after the 14:05 retry.
    EXPECT_EQ(stored("s1").next_run_at, "2024-01-22T14:00:00Z");
    l = logs();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].event_type, "schedule_triggered");
    // The triggered entry is written once the occurrence is complete and names all three keywords,
    // including the "a" queued by the earlier pass.
    EXPECT_EQ(l[1].details, R"({"keywords":["a","b","c"],"project_name":"Project p1","schedule_id":"s1"})");
}

TEST_F(Pass, RetryMemoryLastsAnHour) {
    add_project(project("p1", {"a", "b"}));
    add_schedule(weekly("s1", "p1", kMonday));
    refuse = [](const std::string& k) { return k == "b"; };
    pass_at(kMonday);
    // One second short of the hour, so the retry must still skip "a".
    timers->advance(3599s);
    pass_at("2024-01-15T14:59:59Z");  // still refused: the memory holds "a"
    EXPECT_EQ(keywords_queued(), (Strings{"a"}));

    refuse = nullptr;
    // That makes 3605 s in total. The refused retry in between did not renew the memory, so "a" is
    // forgotten and queued a second time along with "b".
    timers->advance(6s);  // an hour since "a" was queued
    pass_at("2024-01-15T15:05:00Z");
    EXPECT_EQ(keywords_queued(), (Strings{"a", "a", "b"}));
}

TEST_F(Pass, FailedReArmingNeverQueuesTheOccurrenceTwice) {
    add_project(project("p1", {"a", "b"}));
    add_schedule(weekly("s1", "p1", kMonday));
    // From here the scans can be queued but the new next_run_at cannot be stored, so the database
    // keeps offering the same occurrence.
    fail_schedule_updates();

    pass_at(kMonday);
    EXPECT_EQ(keywords_queued(), (Strings{"a", "b"}));
    EXPECT_EQ(stored("s1").next_run_at, kMonday) << "the write failed";

    // Still due on every pass, past the retry memory's hour and the missed
    // grace, yet nothing is queued again and nothing is called missed.
    timers->advance(4h);
    pass_at("2024-01-15T14:00:30Z");
    pass_at("2024-01-15T18:00:00Z");
    EXPECT_EQ(queued.size(), 2u);

    allow_schedule_updates();
    // With writes working again, this pass only completes the re-arming. last_run_at therefore
    // shows 18:00:30, the time of the successful write, although the scans were queued at 14:00.
    pass_at("2024-01-15T18:00:30Z");
    EXPECT_EQ(queued.size(), 2u);
    const auto s = stored("s1");
    EXPECT_EQ(s.next_run_at, "2024-01-22T14:00:00Z");
    EXPECT_EQ(s.last_run_at, "2024-01-15T18:00:30Z");
    Strings types;
    for (const auto& l : logs()) types.push_back(l.event_type);
    // Neither the failed writes nor the late re-arming adds an entry, and the trigger is not
    // reported again.
    EXPECT_EQ(types, (Strings{"schedule_triggered"}));

    pass_at("2024-01-22T14:00:00Z");
    EXPECT_EQ(queued.size(), 4u) << "the next occurrence runs normally";
}

TEST_F(Pass, ReArmedElsewhereDropsTheWaitingRecord) {
    add_project(project("p1", {"a"}));
    add_schedule(weekly("s1", "p1", kMonday));
    fail_schedule_updates();
    pass_at(kMonday);
    allow_schedule_updates();
    // The user asks for a run now: a new occurrence, queued again.
    ASSERT_TRUE(db::set_schedule_next_run(*db, "s1", "2024-01-15T14:01:00Z"));
    // Only a minute has passed, well within the memory's hour. "a" is queued again because the
    // stored time no longer matches the occurrence that was waiting for its re-arming.
    pass_at("2024-01-15T14:01:00Z");
    EXPECT_EQ(keywords_queued(), (Strings{"a", "a"}));
}

TEST_F(Pass, StaleSelectionRunsNothingAndMovesOn) {
    add_project(project("p1", {"a"}));
    auto s = weekly("s1", "p1", kMonday);
    s.scan_all_keywords = false;
    // The project has no keyword "gone", so nothing remains of this selection. That differs from
    // the empty list of s2 below, which falls back to the first keyword.
    s.selected_keywords = Strings{"gone"};
    add_schedule(s);
    auto legacy = weekly("s2", "p1", kMonday);
    legacy.scan_all_keywords = false;
    legacy.selected_keywords = Strings{};
    add_schedule(legacy);

    // Ten seconds late on purpose: last_run_at must show the pass time, while next_run_at stays on
    // the full hour.
    pass_at("2024-01-15T14:00:10Z");
    EXPECT_EQ(keywords_queued(), (Strings{"a"})) << "an empty selection scans the first keyword";
    const auto after = stored("s1");
    EXPECT_EQ(after.last_run_at, "2024-01-15T14:00:10Z");
    EXPECT_EQ(after.next_run_at, "2024-01-22T14:00:00Z");
    bool found = false;
    for (const auto& l : logs()) {
        // The log also covers s2, so other events are skipped, and found makes sure that the loop
        // checked something.
        if (l.event_type != "schedule_stale_keywords") continue;
        found = true;
        EXPECT_EQ(l.severity, models::LogSeverity::warning);
        EXPECT_EQ(l.details,
                  R"({"project_id":"p1","project_keywords":["a"],"schedule_id":"s1","selected_keywords":["gone"]})");
    }
    EXPECT_TRUE(found);
}

TEST_F(Pass, UnreadableProjectOrSettingsLeaveTheScheduleDue) {
    add_project(project("p1", {"a"}));
    add_schedule(weekly("s1", "p1", kMonday));
    // Foreign keys are switched off for this insert because the row points to a project that does
    // not exist.
    exec("PRAGMA foreign_keys = OFF; INSERT INTO schedules (id, project_id, frequency, time_of_day, enabled, "
         "scan_all_keywords, next_run_at, created_at) VALUES ('orphan', 'nope', 'weekly', '09:00', 1, 1, "
         "'2024-01-15T14:00:00Z', '2024-01-01T00:00:00+00:00'); PRAGMA foreign_keys = ON;");
    pass_at(kMonday);
    EXPECT_EQ(stored("orphan").next_run_at, kMonday);
    EXPECT_FALSE(stored("orphan").last_run_at);
    // The orphan does not hold up the pass: s1 still gets its scan.
    EXPECT_EQ(queued.size(), 1u);

    ASSERT_TRUE(db::set_schedule_next_run(*db, "s1", kMonday));
    // Renaming the table makes reading the settings fail, while the schedules themselves can still
    // be read.
    exec("ALTER TABLE settings RENAME TO settings_gone;");
    pass_at("2024-01-15T14:00:30Z");
    EXPECT_EQ(queued.size(), 1u);
    EXPECT_EQ(stored("s1").next_run_at, kMonday);
    EXPECT_EQ(logs().size(), 1u) << "no log entry for a schedule left due";
}

TEST_F(Pass, ScheduleProviderChoiceReachesTheJob) {
    add_project(project("p1", {"a"}));
    auto s = weekly("s1", "p1", kMonday);
    s.scan_type = "dataforseo";
    // The provider is chosen on the schedule itself, and the job must carry it together with the
    // project's id.
    add_schedule(s);
    pass_at(kMonday);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(queued[0].dataforseo);
    EXPECT_EQ(queued[0].schedule_project, "p1");
}

TEST_F(Pass, TwoHoursLateRunsAnyMoreIsMissed) {
    add_project(project("p1", {"a"}));
    add_schedule(weekly("s1", "p1", "2024-01-12T10:00:00Z"));
    add_schedule(weekly("s2", "p1", "2024-01-12T10:00:00Z"));
    clock.set(utc("2024-01-12T12:00:00Z"));
    scheduler->run_pass();
    // Both schedules scan the same keyword, so the count of 2 also shows that a keyword queued for
    // one schedule does not count as queued for the other.
    EXPECT_EQ(queued.size(), 2u) << "exactly 7200 s late runs as usual";

    ASSERT_TRUE(db::set_schedule_next_run(*db, "s1", "2024-01-12T10:00:00Z"));
    // The clock is set directly because the limit is tested to the nanosecond.
    clock.set(utc("2024-01-12T12:00:00Z") + 1ns);
    scheduler->run_pass();
    EXPECT_EQ(queued.size(), 2u) << "a nanosecond more is missed";
    // Only s1 was put back to the old time. s2 was re-armed by the first pass, so the one missed
    // entry belongs to s1.
    EXPECT_EQ(missed->snapshot().size(), 1u);
}

}  // namespace
}  // namespace korvessa::scheduler::testing

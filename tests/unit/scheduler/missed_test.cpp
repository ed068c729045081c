// Runs found more than two hours late: the decision rules as a table, what
// each decision does to the schedule, the store and the log, and the
// commands that answer the offered runs.
#include "db/settings.hpp"
#include "db/usage.hpp"
#include "fixture.hpp"
#include "json/codec.hpp"
#include "scheduler/missed_runs.hpp"

#include <gtest/gtest.h>

namespace korvessa::scheduler::testing {
namespace {

using namespace std::chrono_literals;
using models::MissedScheduleAction;
using Kind = CatchUpDecision::Kind;
using Strings = std::vector<std::string>;

// Feeds the decision function plain facts, with no database or scheduler, so each rule and the
// order between rules can be checked by itself.
TEST(CatchUpDecision, Table) {
    const auto T = utc("2024-01-12T12:00:00Z");
    const std::string far = "2024-01-15T14:00:00Z";  // 3 days on
    const std::string soon = "2024-01-13T11:59:59Z";  // a second under a day
    const std::string day = "2024-01-13T12:00:00Z";  // exactly a day
    struct Case {
        const char* what;
        CatchUpFacts facts;
        CatchUpDecision expected;
    };
    // The defaults describe a local run of four keywords on a day with no scans yet, so a case
    // spells out just what differs from that.
    auto facts = [&](MissedScheduleAction action, std::string next, std::uint64_t keywords = 4, bool local = true,
                     std::int64_t today = 0, std::uint64_t caught_up = 0, bool has_project = true) {
        CatchUpFacts f;
        f.has_project = has_project;
        f.keyword_count = keywords;
        f.action = action;
        f.next_run = std::move(next);
        f.pass_time = T;
        f.local = local;
        f.scans_today = today;
        f.caught_up_in_pass = caught_up;
        return f;
    };
    // The cases also fix the order of the rules. A missing project, no keywords or the skip
    // setting win first, then a next run under 24 hours away, and only then do ask and run part
    // ways. The daily limit applies to local runs alone: 25 scans today + 4 keywords + 1 already
    // caught up = 30 still runs, while 25 + 4 + 4 = 33 is skipped. A next run that can't be parsed
    // does not count as soon. For run and ask the reason is expected to stay at setting, since the
    // comparison includes it.
    const Case cases[] = {
        {"no project", facts(MissedScheduleAction::run, far, 4, true, 0, 0, false), {Kind::skip, SkipReason::setting}},
        {"no keywords", facts(MissedScheduleAction::ask, far, 0), {Kind::skip, SkipReason::setting}},
        {"skip setting beats soon", facts(MissedScheduleAction::skip, soon), {Kind::skip, SkipReason::setting}},
        {"ask, soon", facts(MissedScheduleAction::ask, soon), {Kind::skip, SkipReason::next_run_soon}},
        {"run, soon", facts(MissedScheduleAction::run, soon), {Kind::skip, SkipReason::next_run_soon}},
        {"ask, exactly a day", facts(MissedScheduleAction::ask, day), {Kind::ask, SkipReason::setting}},
        {"unreadable next run", facts(MissedScheduleAction::ask, "soon"), {Kind::ask, SkipReason::setting}},
        {"ask ignores the limit", facts(MissedScheduleAction::ask, far, 4, true, 100), {Kind::ask, SkipReason::setting}},
        {"run 25+4", facts(MissedScheduleAction::run, far, 4, true, 25), {Kind::run, SkipReason::setting}},
        {"run 25+4+1 = 30", facts(MissedScheduleAction::run, far, 4, true, 25, 1), {Kind::run, SkipReason::setting}},
        {"run 25+4+4", facts(MissedScheduleAction::run, far, 4, true, 25, 4), {Kind::skip, SkipReason::daily_limit}},
        {"run API scans", facts(MissedScheduleAction::run, far, 4, false, 100, 50), {Kind::run, SkipReason::setting}},
    };
    for (const auto& c : cases) EXPECT_EQ(catch_up_decision(c.facts), c.expected) << c.what;

    // The reason shows up in the text of a skip but not in that of a run or an ask.
    EXPECT_EQ(decision_text({Kind::run, SkipReason::setting}), "Run");
    EXPECT_EQ(decision_text({Kind::ask, SkipReason::setting}), "Ask");
    EXPECT_EQ(decision_text({Kind::skip, SkipReason::next_run_soon}), "Skip(NextRunSoon)");
    EXPECT_EQ(decision_text({Kind::skip, SkipReason::daily_limit}), "Skip(DailyLimit)");
}

// Pins the border: 10:00:00 is exactly two hours before noon and not overdue, while one more
// millisecond or nanosecond makes it so. A missing or unreadable time is never overdue.
TEST(Overdue, StrictlyMoreThanTwoHours) {
    const auto T = utc("2024-01-12T12:00:00Z");
    EXPECT_FALSE(is_overdue("2024-01-12T10:00:00Z", T));
    EXPECT_TRUE(is_overdue("2024-01-12T09:59:59.999Z", T));
    EXPECT_TRUE(is_overdue("2024-01-12T10:00:00Z", T + 1ns));
    EXPECT_FALSE(is_overdue("not a time", T));
    EXPECT_FALSE(is_overdue(std::nullopt, T));
    // 11:59:59+02:00 is 09:59:59Z, two hours and one second before T. Ignoring the offset would
    // make it one second old.
    EXPECT_TRUE(is_overdue("2024-01-12T11:59:59+02:00", T)) << "any RFC 3339 form";
}

// Friday noon UTC; the Monday 09:00 EST schedules were due Friday morning.
class Missed : public SchedulerFixture {
protected:
    // Four hours after kMissedAt, so past the two-hour border, and three days and two hours before
    // kNext, so the rule about a next run within a day does not interfere.
    static constexpr const char* kPass = "2024-01-12T12:00:00Z";
    static constexpr const char* kMissedAt = "2024-01-12T08:00:00Z";
    static constexpr const char* kNext = "2024-01-15T14:00:00Z";

    // Both fields are written on each call, so leaving out the second argument switches DataForSEO
    // off again. The other settings keep their loaded values.
    void set_action(MissedScheduleAction a, bool dataforseo = false) {
        auto s = db::load_settings(*db).value();
        s.missed_schedule_action = a;
        s.dataforseo_enabled = dataforseo;
        ASSERT_TRUE(db::save_settings(*db, s));
    }
    // Gives each schedule its own project. The default of four keywords is what the sums in the
    // daily limit tests count on.
    void add(const std::string& id, Strings keywords = {"a", "b", "c", "d"}) {
        add_project(project("p-" + id, std::move(keywords)));
        add_schedule(weekly(id, "p-" + id, kMissedAt));
    }
    Strings log_types() {
        Strings out;
        for (const auto& l : logs()) out.push_back(l.event_type);
        return out;
    }
};

TEST_F(Missed, AskOffersTheRunAndMovesToTheNextRegularRun) {
    set_action(MissedScheduleAction::ask);
    add("s1");
    pass_at(kPass);

    EXPECT_TRUE(queued.empty());
    const auto s = stored("s1");
    EXPECT_EQ(s.next_run_at, kNext);
    // Asking is not a run: last_run_at stays empty, whereas a skip fills it in.
    EXPECT_FALSE(s.last_run_at);
    const auto store = missed->snapshot();
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(models::serialize_missed_schedules(store),
              R"([{"schedule_id":"s1","project_id":"p-s1","project_name":"Project p-s1",)"
              R"("scheduled_at":"2024-01-12T08:00:00Z","keyword_count":4,"local":true}])");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "missed-schedules");
    // The event carries the serialized store itself, so a listener needs no second query.
    EXPECT_EQ(emitted[0].second, models::serialize_missed_schedules(store));
    const auto l = logs();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].event_type, "schedule_missed");
    EXPECT_EQ(l[0].description,
              "A scheduled scan was missed while the app was closed. Waiting for you to run or skip it.");
    EXPECT_EQ(l[0].details, R"({"next_run_at":"2024-01-15T14:00:00Z","project_id":"p-s1","schedule_id":"s1",)"
                            R"("scheduled_at":"2024-01-12T08:00:00Z"})");
}

// The offer goes into the store even when the schedule's row can't be updated. The row then stays
// overdue and the next pass offers it again, which has to replace the old entry instead of adding
// a second one.
TEST_F(Missed, AskedAgainAfterAFailedWriteKeepsOneEntryAtTheEnd) {
    set_action(MissedScheduleAction::ask);
    add("s1");
    add("s2");
    fail_schedule_updates();
    pass_at(kPass);
    pass_at("2024-01-12T12:00:30Z");
    const auto store = missed->snapshot();
    ASSERT_EQ(store.size(), 2u);
    // Two schedules offered in each of two passes give four events, though the store holds just
    // two entries.
    ASSERT_EQ(emitted.size(), 4u);
    EXPECT_EQ(emitted.back().second, models::serialize_missed_schedules(store)) << "the whole store each time";
    EXPECT_EQ(stored("s1").next_run_at, kMissedAt) << "the write failed, so it is decided again";
}

// Catching up takes two passes. The first moves next_run_at to two minutes after the pass and
// queues nothing; the second finds a run that is 10 seconds late, well within two hours, and
// treats it like any other.
TEST_F(Missed, RunCatchesUpTwoMinutesLaterAsANormalRun) {
    set_action(MissedScheduleAction::run);
    add("s1", {"a"});
    pass_at(kPass);
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(stored("s1").next_run_at, "2024-01-12T12:02:00Z");
    EXPECT_EQ(log_types(), (Strings{"schedule_catch_up"}));
    EXPECT_EQ(logs()[0].description,
              "A scheduled scan was missed while the app was closed. It will run in a couple of minutes.");

    pass_at("2024-01-12T12:02:10Z");
    EXPECT_EQ(keywords_queued(), (Strings{"a"}));
    EXPECT_EQ(stored("s1").next_run_at, kNext);
    // A catch-up never goes through the store of offered runs, which is for runs waiting on an
    // answer.
    EXPECT_TRUE(missed->snapshot().empty());
}

TEST_F(Missed, RunStopsAtTheDailyLimitOfLocalScans) {
    set_action(MissedScheduleAction::run);
    util::LocalCalendar cal{&clock, util::find_zone("America/New_York")};
    // Usage is recorded through cal, which reads this clock, so the clock must already stand on
    // the day of the pass or the 25 scans could count for another day.
    clock.set(utc(kPass));
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(db::record_scan_usage(*db, "used-" + std::to_string(i),
                                                                   models::ScanOrigin::gui, cal));
    add("s1");
    add("s2");
    // The first schedule taken sees 25 + 4 = 29 and is caught up. The second also sees the 4 from
    // this pass, 33 in total, and goes to its regular run although none of those scans has been
    // queued yet.
    pass_at(kPass);
    // 25 + 4 fits; 25 + 4 + 4 does not (in whichever order the pass took them).
    const auto a = stored("s1"), b = stored("s2");
    Strings next = {*a.next_run_at, *b.next_run_at};
    // Which schedule is taken first is left open, so the two times are compared in sorted order.
    // Strings of this one UTC form sort by time.
    std::sort(next.begin(), next.end());
    EXPECT_EQ(next, (Strings{"2024-01-12T12:02:00Z", kNext}));
    bool limit_text = false;
    for (const auto& l : logs())
        limit_text |= l.description ==
                      "A scheduled scan was missed while the app was closed. It was not caught up because that would "
                      "exceed today's safe number of local scans.";
    EXPECT_TRUE(limit_text);
}

// 40 recorded scans are already over the limit of 30, so a local run would be skipped here. The
// fixture's stored login is what keeps these runs counted as API scans.
TEST_F(Missed, ApiScansAreNotCountedAgainstTheLocalLimit) {
    set_action(MissedScheduleAction::run, /*dataforseo=*/true);
    util::LocalCalendar cal{&clock, util::find_zone("America/New_York")};
    clock.set(utc(kPass));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(db::record_scan_usage(*db, "used-" + std::to_string(i),
                                                                   models::ScanOrigin::gui, cal));
    add("s1");
    add("s2");
    pass_at(kPass);
    EXPECT_EQ(stored("s1").next_run_at, "2024-01-12T12:02:00Z");
    EXPECT_EQ(stored("s2").next_run_at, "2024-01-12T12:02:00Z");
}

TEST_F(Missed, ApiRunsWithoutALoginCountAsTheLocalScansTheyBecome) {
    // Set to DataForSEO, but with no login stored the scans fall back to the
    // local browser, and count against the local limit like any other.
    set_action(MissedScheduleAction::run, /*dataforseo=*/true);
    credentials->entries.clear();
    util::LocalCalendar cal{&clock, util::find_zone("America/New_York")};
    clock.set(utc(kPass));
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(db::record_scan_usage(*db, "used-" + std::to_string(i),
                                                                   models::ScanOrigin::gui, cal));
    add("s1");
    add("s2");
    pass_at(kPass);
    Strings next = {*stored("s1").next_run_at, *stored("s2").next_run_at};
    std::sort(next.begin(), next.end());
    EXPECT_EQ(next, (Strings{"2024-01-12T12:02:00Z", kNext})) << "25 + 4 fits; 25 + 4 + 4 does not";

    set_action(MissedScheduleAction::ask, /*dataforseo=*/true);
    add("s3");
    // s1 and s2 were moved to 12:02 or to Monday by the first pass, so at 12:00 only s3 is still
    // overdue and the store gets a single entry.
    pass_at(kPass);
    const auto store = missed->snapshot();
    ASSERT_EQ(store.size(), 1u);
    // The offer reports how the scans would really run, not what the setting says.
    EXPECT_TRUE(store[0].local);
}

// Each round adds one schedule and runs one pass. The pass times go forward but stay before kNext,
// so schedules from earlier rounds are not due again and the newest log entry belongs to the
// current case.
TEST_F(Missed, SkipsAndTheirReasons) {
    struct Case {
        const char* what;
        MissedScheduleAction action;
        const char* pass;
        Strings keywords;
        const char* text;
    };
    const Case cases[] = {
        {"setting", MissedScheduleAction::skip, kPass, {"a"},
         "A scheduled scan was missed while the app was closed and was skipped. The next occurrence will run as "
         "scheduled."},
        {"no keywords", MissedScheduleAction::run, "2024-01-12T12:00:01Z", {},
         "A scheduled scan was missed while the app was closed and was skipped. The next occurrence will run as "
         "scheduled."},
        // Sunday 21:00 EST: Monday 09:00 is 12 hours away.
        {"next run soon", MissedScheduleAction::run, "2024-01-15T02:00:00Z", {"a"},
         "A scheduled scan was missed while the app was closed. It was not caught up because its next run is less "
         "than a day away."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_action(c.action);
        const std::string id = std::string("s-") + c.what;
        add(id, c.keywords);
        pass_at(c.pass);
        const auto s = stored(id);
        // A skip records the time of the pass as the last run, even though no scan was queued.
        EXPECT_EQ(s.last_run_at, c.pass);
        EXPECT_EQ(s.next_run_at, kNext);
        EXPECT_EQ(logs().back().event_type, "schedule_missed");
        EXPECT_EQ(logs().back().description, c.text);
    }
    EXPECT_TRUE(queued.empty());
    EXPECT_TRUE(missed->snapshot().empty());
    EXPECT_TRUE(emitted.empty());
}

// With the settings table renamed the settings can't be loaded. The pass then falls back to
// asking, which starts no scans without the user's answer, and marks the run as local.
TEST_F(Missed, UnreadableSettingsAskAsALocalRun) {
    add("s1");
    exec("ALTER TABLE settings RENAME TO settings_gone;");
    pass_at(kPass);
    const auto store = missed->snapshot();
    ASSERT_EQ(store.size(), 1u);
    EXPECT_TRUE(store[0].local);
}

TEST_F(Missed, RunningOfferedSchedulesMakesThemDueNow) {
    for (const char* id : {"s1", "s2", "s3"}) {
        add(id);
        // Only the id is filled in, so the command has to work from the id and the schedule's row,
        // not from the rest of the entry.
        models::MissedSchedule e;
        e.schedule_id = id;
        missed->put(e);
    }
    clock.set(utc("2024-01-13T10:00:00.5Z"));
    // An empty list means none, not all. Neither it nor an unknown id changes the store or writes
    // a log entry.
    EXPECT_EQ(run_missed_schedules(*db, *missed, {}, clock).value(), 0u);
    EXPECT_EQ(run_missed_schedules(*db, *missed, {"nope"}, clock).value(), 0u);
    EXPECT_TRUE(logs().empty());

    // The unknown id is passed over without failing the call, and the result counts the two
    // schedules that were made due.
    EXPECT_EQ(run_missed_schedules(*db, *missed, {"s3", "s1", "gone"}, clock).value(), 2u);
    // The half second of the clock is dropped, so the stored time is at or before now and the next
    // pass finds it due.
    EXPECT_EQ(stored("s1").next_run_at, "2024-01-13T10:00:00Z");
    EXPECT_EQ(stored("s3").next_run_at, "2024-01-13T10:00:00Z");
    EXPECT_EQ(stored("s2").next_run_at, kMissedAt);
    ASSERT_EQ(missed->snapshot().size(), 1u);
    EXPECT_EQ(logs().back().event_type, "schedule_catch_up");
    EXPECT_EQ(logs().back().description, "Running 2 missed scheduled scans now");
    EXPECT_FALSE(logs().back().details);

    clock.advance(1s);
    EXPECT_EQ(run_missed_schedules(*db, *missed, {"s2"}, clock).value(), 1u);
    EXPECT_EQ(logs().back().description, "Running 1 missed scheduled scan now");
}

// Entries are taken out of the store before the rows are written, so a failed write must return
// them or the user's offer would be lost. The error reaches the caller, the order is kept, and no
// log entry claims that the scans are running.
TEST_F(Missed, RunningPutsBackWhatTheDatabaseRefused) {
    for (const char* id : {"s1", "s2"}) {
        add(id);
        models::MissedSchedule e;
        e.schedule_id = id;
        missed->put(e);
    }
    fail_schedule_updates();
    auto r = run_missed_schedules(*db, *missed, {"s1", "s2"}, clock);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("disk I/O error"), std::string::npos) << r.error().message;
    const auto store = missed->snapshot();
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(store[0].schedule_id, "s1");
    EXPECT_TRUE(logs().empty());
}

// Dismissing works on the store alone: the ids used here have no rows in the database. An empty
// store gives 0 and no log entry, and the text changes between one scan and several.
TEST_F(Missed, DismissEmptiesTheStore) {
    EXPECT_EQ(dismiss_missed_schedules(*db, *missed, clock), 0u);
    EXPECT_TRUE(logs().empty());
    const std::pair<int, const char*> cases[] = {{1, "1 missed scheduled scan was skipped"},
                                                 {2, "2 missed scheduled scans were skipped"}};
    for (const auto& [n, text] : cases) {
        clock.advance(1s);
        for (int i = 0; i < n; ++i) {
            models::MissedSchedule e;
            e.schedule_id = "s" + std::to_string(i);
            missed->put(e);
        }
        EXPECT_EQ(dismiss_missed_schedules(*db, *missed, clock), static_cast<std::uint64_t>(n));
        EXPECT_TRUE(missed->snapshot().empty());
        EXPECT_EQ(logs().back().event_type, "schedule_missed");
        EXPECT_EQ(logs().back().description, text);
    }
}

// Covers an offer that arrives between take and put_back, as when a pass asks again while a run
// command is writing. The newer entry for a must survive, and b, which has no newer one, must come
// back.
TEST(MissedStore, PutBackKeepsANewerEntry) {
    app::MissedScheduleStore store;
    models::MissedSchedule a{"a", "p", "old", std::nullopt, 1, true};
    models::MissedSchedule b{"b", "p", "old", std::nullopt, 1, true};
    store.put(a);
    store.put(b);
    auto taken = store.take({"a", "b"});
    models::MissedSchedule newer = a;
    newer.project_name = "newer";
    store.put(newer);
    store.put_back(taken);
    const auto now = store.snapshot();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].project_name, "newer");
    EXPECT_EQ(now[1].schedule_id, "b");
}

}  // namespace
}  // namespace korvessa::scheduler::testing

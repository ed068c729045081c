// The scheduler task driving the real scan engine (browser searches faked)
// over a fresh database, all in virtual time: a due schedule becomes one
// finished scan per keyword exactly once, and a run missed while the app was
// closed is offered, caught up or skipped as the setting says.
#include "app/event_bus.hpp"
#include "app/missed_schedules.hpp"
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/schedules.hpp"
#include "db/settings.hpp"
#include "scheduler/missed_runs.hpp"
#include "scheduler/next_run.hpp"
#include "scheduler/start.hpp"
#include "unit/scanner/engine/fakes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <date/date.h>
#include <gtest/gtest.h>

namespace korvessa::scheduler::testing {
namespace {

namespace engine = scanner::engine;
using namespace std::chrono_literals;
using models::MissedScheduleAction;

// Runs a query that yields a single integer, such as SELECT COUNT. The connection is held until
// the function returns, so the lock is free again when the test next drives the scheduler.
std::int64_t count(db::Database& db, const std::string& sql) {
    auto conn = db.lock_connection();
    auto st = conn.prepare(sql);
    return st.value().query_single<std::int64_t>().value();
}

// Wires a real Scheduler to the engine harness. Both share the harness's wall clock and timers, so
// driving h moves schedules and scans forward together, without real waiting. Tests store the
// setting and the schedule first, then call start_loop() and advance by passes.
class SchedulerFlow : public ::testing::Test {
protected:
    void SetUp() override {
        database = db::Database::open_in_memory().value();
        auto p = engine::testing::stored_project();
        // Two keywords make one occurrence worth two scans, the number the tests below expect.
        p.keywords = {"plumber", "drain cleaning"};
        ASSERT_TRUE(db::insert_project(*database, p));
        h.services.store = std::make_shared<engine::DbScanStore>(database);
        // The engine must exist before enqueue_on(h.engine) is called below.
        h.make();

        SchedulerServices services;
        services.db = database;
        services.enqueue = enqueue_on(h.engine);
        services.missed = missed;
        services.events = events;
        services.timers = h.timers;
        // A fixed UTC zone makes 09:00 mean the same instant on any machine.
        services.calendar = util::LocalCalendar{&h.wall, util::find_zone("UTC")};
        scheduler = std::make_shared<Scheduler>(std::move(services));
        events->subscribe([this](const std::string& name, const std::string&) {
            if (name == "missed-schedules") ++missed_events;
        });
    }

    // A weekly 09:00 schedule whose regular day is three days from today.
    models::Schedule add_schedule(std::string next_run_at) {
        const auto today = date::floor<date::days>(h.wall.now());
        models::Schedule s;
        s.id = "s1";
        s.project_id = "project-1";
        s.frequency = models::ScheduleFrequency::weekly;
        // Weekdays are coded from Sunday as 0, and the remainder wraps the week: on a Friday, (5 +
        // 3) % 7 = 1, a Monday. The regular run thus stays days away from the few minutes a test
        // covers, and only the next_run_at passed in can fall due.
        s.day_of_week = static_cast<int>((date::weekday{today}.c_encoding() + 3) % 7);
        s.time_of_day = "09:00";
        s.enabled = true;
        s.scan_all_keywords = true;
        s.next_run_at = std::move(next_run_at);
        s.created_at = "2024-01-01T00:00:00+00:00";
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the schedule.
        EXPECT_TRUE(db::insert_schedule(*database, s));
        return s;
    }
    void set_action(MissedScheduleAction action) {
        auto s = db::load_settings(*database).value();
        s.missed_schedule_action = action;
        s.min_delay_ms = 0;
        s.max_delay_ms = 0;
        ASSERT_TRUE(db::save_settings(*database, s));
    }
    // Detached: nobody waits for the loop, and it advances only while a test drives the harness.
    void start_loop() { boost::asio::co_spawn(h.ctx, scheduler_loop(scheduler), boost::asio::detached); }
    // Runs until `passes` passes have run and the engine has nothing left.
    void run_passes(std::uint64_t passes) {
        // The number is a total since the start, not an addition: run_passes(20) after
        // run_passes(6) makes 14 more. Waiting for an idle engine as well keeps a test from
        // counting scans that the last pass has only just queued.
        ASSERT_TRUE(h.run_until([&] { return scheduler->passes() >= passes && h.engine->idle(); }));
    }
    models::Schedule stored() { return db::list_schedule_rows(*database).value().at(0); }
    // Counts completed scans that came from a schedule, while scans() counts every row. Checking
    // both catches extra, unfinished or otherwise started scans.
    std::int64_t scheduled_scans() {
        return count(*database, "SELECT COUNT(*) FROM scans s JOIN scan_usage u ON u.scan_id = s.id "
                                "WHERE u.origin = 'schedule' AND s.status = 'completed'");
    }
    std::int64_t scans() { return count(*database, "SELECT COUNT(*) FROM scans"); }

    engine::testing::EngineHarness h;
    std::shared_ptr<db::Database> database;
    std::shared_ptr<app::MissedScheduleStore> missed = std::make_shared<app::MissedScheduleStore>();
    std::shared_ptr<app::EventBus> events = std::make_shared<app::EventBus>();
    std::shared_ptr<Scheduler> scheduler;
    int missed_events = 0;
};

TEST_F(SchedulerFlow, DueScheduleQueuesOneScanPerKeywordExactlyOnce) {
    set_action(MissedScheduleAction::ask);
    const auto start = h.wall.now();
    add_schedule(util::format_utc_z(start));
    start_loop();

    // Waits for the pass alone, not for an idle engine, since finishing the scans could move the
    // virtual clock beyond the 5 seconds checked next.
    ASSERT_TRUE(h.run_until([&] { return scheduler->passes() >= 1; }));
    EXPECT_EQ(h.wall.now() - start, 5s) << "the first pass comes 5 seconds after start";
    ASSERT_TRUE(h.run_until([&] { return scheduler->passes() >= 2; }));
    // 5 + 30 = 35 seconds is a lower bound, as the pause starts at the end of the first pass, and
    // the pass may itself take time.
    EXPECT_GE(h.wall.now() - start, 35s) << "30 seconds after the end of the first";
    run_passes(6);
    EXPECT_EQ(scheduled_scans(), 2);
    // Two different keywords among two scans rule out one keyword scanned twice.
    EXPECT_EQ(count(*database, "SELECT COUNT(DISTINCT keyword) FROM scans"), 2);
    const auto s = stored();
    ASSERT_TRUE(s.next_run_at && s.last_run_at);
    // Comparing text works here because timestamps in this one UTC format sort in time order.
    EXPECT_GT(*s.next_run_at, util::format_utc_z(h.wall.now()));
    EXPECT_EQ(count(*database, "SELECT COUNT(*) FROM system_logs WHERE event_type = 'schedule_triggered'"), 1);

    run_passes(20);
    EXPECT_EQ(scans(), 2) << "the occurrence ran once";
}

TEST_F(SchedulerFlow, MissedRunIsOfferedAndRunsOnceWhenTheUserSaysSo) {
    set_action(MissedScheduleAction::ask);
    // Three days late is treated as missed, unlike the schedule above that was only seconds
    // overdue. The returned copy is kept to compute the expected next run.
    const auto s = add_schedule(util::format_utc_z(h.wall.now() - 72h));
    start_loop();
    run_passes(3);
    EXPECT_EQ(scans(), 0);
    ASSERT_EQ(missed->snapshot().size(), 1u);
    EXPECT_EQ(missed_events, 1);
    // The schedule moves on to its regular time as soon as the run is offered, so later passes do
    // not offer the same occurrence again.
    EXPECT_EQ(stored().next_run_at, compute_next_run(s, util::LocalCalendar{&h.wall, util::find_zone("UTC")}));

    // Stands for the user's consent. The result of 1 counts schedules, not scans; the passes that
    // follow turn it into two scans.
    EXPECT_EQ(run_missed_schedules(*database, *missed, {"s1"}, h.wall).value(), 1u);
    run_passes(6);
    EXPECT_EQ(scheduled_scans(), 2);
    run_passes(20);
    EXPECT_EQ(scans(), 2);
    // Running the accepted occurrence must not announce it as missed a second time.
    EXPECT_EQ(missed_events, 1);
}

TEST_F(SchedulerFlow, MissedRunIsCaughtUpTwoMinutesLaterOnce) {
    set_action(MissedScheduleAction::run);
    add_schedule(util::format_utc_z(h.wall.now() - 72h));
    start_loop();
    run_passes(1);
    // The catch-up is stored as an ordinary next run, 120 seconds after the pass that found it, so
    // a later pass picks it up like any due schedule.
    EXPECT_EQ(stored().next_run_at, util::format_utc_z(h.wall.now() + 120s));
    run_passes(4);  // 95 seconds on: not yet
    EXPECT_EQ(scans(), 0);
    // Passes come at about 5, 35, 65 and 95 seconds, and the run is due at 125, so the fifth is
    // the earliest that can start it. Going on to eight leaves room for passes that take time.
    run_passes(8);
    EXPECT_EQ(scheduled_scans(), 2);
    run_passes(20);
    EXPECT_EQ(scans(), 2);
    EXPECT_TRUE(missed->snapshot().empty());
}

TEST_F(SchedulerFlow, MissedRunIsSkipped) {
    set_action(MissedScheduleAction::skip);
    const auto missed_at = util::format_utc_z(h.wall.now() - 72h);
    add_schedule(missed_at);
    start_loop();
    run_passes(1);
    // Read before the clock moves on, so it equals the time of the pass that skipped the run.
    const auto pass_text = util::format_utc_z(h.wall.now());
    run_passes(20);
    EXPECT_EQ(scans(), 0);
    // A skip is recorded as if the schedule had run at that pass, although no scan exists; the
    // next run then lies after it.
    EXPECT_EQ(stored().last_run_at, pass_text);
    EXPECT_GT(*stored().next_run_at, pass_text);
    EXPECT_TRUE(missed->snapshot().empty());
    // Skipping is silent: nothing is kept to offer, and no event is sent.
    EXPECT_EQ(missed_events, 0);
}

}  // namespace
}  // namespace korvessa::scheduler::testing

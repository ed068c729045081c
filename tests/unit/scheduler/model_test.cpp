// A year of scheduler passes against a simple model of the calendar rules:
// random schedules in zones with clock changes, passes every 30 seconds or
// so (idle stretches skipped), and every occurrence must be queued exactly
// once, within a pass of its time. Set KORVESSA_TEST_SEED to replay a seed.
#include "fixture.hpp"
#include "scheduler/next_run.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

namespace korvessa::scheduler::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The earliest instant that shows `wall` on the zone's clocks, by trying every
// quarter-hour offset; a wall time that never shows moves one hour on.
sys_seconds model_instant(date::local_seconds wall, const date::time_zone& zone) {
    // The first round looks for the wall time itself, the second for one hour later. 02:30 in New
    // York on 2024-03-10 is never shown, so 03:30 EDT is found instead, which is 07:30Z.
    for (auto w : {wall, wall + hours(1)}) {
        std::optional<sys_seconds> best;
        // Covers offsets from -16 to +16 hours in quarter hours, which takes in Lord Howe's +10:30
        // and +11:00.
        for (int q = -16 * 4; q <= 16 * 4; ++q) {
            const sys_seconds u{w.time_since_epoch() - minutes(15 * q)};
            // Keeps the smaller instant when two offsets show the same wall time. 01:30 in New
            // York on 2024-11-03 fits 05:30Z and 06:30Z, and 05:30Z wins.
            if (zone.to_local(u) == w && (!best || u < *best)) best = u;
        }
        if (best) return *best;
    }
    return sys_seconds{(wall + hours(1)).time_since_epoch()};
}

// The occurrences of a schedule created at `start`, as the rules say: the
// first day on or after today whose run time is still ahead, then every 7 or
// 14 days, or the same day of each following month (clamped to its length).
std::vector<sys_seconds> model_runs(const models::Schedule& s, const date::time_zone& zone, util::SysTime start,
                                    util::SysTime end) {
    const auto t = parse_time_of_day(s.time_of_day).value();
    const seconds run_time = hours(t.hour) + minutes(t.minute);
    const auto now = zone.to_local(date::sys_time<nanoseconds>{start.time_since_epoch()});
    const auto today = date::floor<date::days>(now);
    std::vector<date::local_seconds> walls;
    if (s.frequency == models::ScheduleFrequency::monthly) {
        const date::year_month_day ymd{today};
        date::year_month ym{ymd.year(), ymd.month()};
        const unsigned day = static_cast<unsigned>(*s.day_of_month);
        auto wall_in = [&](date::year_month m) {
            // Clamping happens per month and leaves day untouched, so 31 gives 30 April and then
            // 31 May again.
            const unsigned last = static_cast<unsigned>(date::year_month_day_last{m / date::last}.day());
            return date::local_seconds{date::local_days{m / date::day{std::min(day, last)}}} + run_time;
        };
        // The comparison is strict: a run time equal to now counts as past and the series starts
        // next month.
        if (!(wall_in(ym) > now)) ym += date::months(1);
        // A 365-day span touches at most 13 calendar months, so 14 entries reach past the end; the
        // surplus is dropped below.
        for (int i = 0; i < 14; ++i, ym += date::months(1)) walls.push_back(wall_in(ym));
    } else {
        const int step = s.frequency == models::ScheduleFrequency::weekly ? 7 : 14;
        auto day = today;
        while (date::weekday{day}.c_encoding() != static_cast<unsigned>(*s.day_of_week)) day += date::days(1);
        // If today's time has passed, the first run moves by the whole step, so a biweekly
        // schedule waits 14 days and not 7.
        if (day == today && !(date::local_seconds{day} + run_time > now)) day += date::days(step);
        // 60 weekly steps cover 420 days, more than the year under test. Stepping local dates, not
        // instants, keeps the wall-clock time across clock changes.
        for (; walls.size() < 60; day += date::days(step)) walls.push_back(date::local_seconds{day} + run_time);
    }
    std::vector<sys_seconds> out;
    for (auto w : walls) {
        const auto instant = model_instant(w, zone);
        if (instant < end) out.push_back(instant);
    }
    return out;
}

std::string fmt_time(int hour, int minute) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
    return buf;
}

std::uint64_t test_seed() {
    if (const char* s = std::getenv("KORVESSA_TEST_SEED")) return std::strtoull(s, nullptr, 10);
    return std::random_device{}();
}

class YearOfPasses : public SchedulerFixture {};

// Runs a real scheduler through a simulated year for each zone, then compares what it queued with
// model_runs. The model finds offsets by trial and shares only parse_time_of_day with the
// scheduler, so an error in the calendar arithmetic is unlikely to appear on both sides.
TEST_F(YearOfPasses, EveryOccurrenceIsQueuedOnceOnTime) {
    const std::uint64_t seed = test_seed();
    std::cout << "[ seed ] KORVESSA_TEST_SEED=" << seed << std::endl;
    SCOPED_TRACE("KORVESSA_TEST_SEED=" + std::to_string(seed));
    // One generator serves all zones in turn, so a seed replays the same run only while the order
    // and number of draws stay the same.
    std::mt19937_64 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    for (const char* zone_name : {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe", "UTC"}) {
        SCOPED_TRACE(zone_name);
        const auto* zone = util::find_zone(zone_name);
        ASSERT_NE(zone, nullptr);
        // The helpers write through the db member, so it is replaced before add_project and
        // add_schedule are called. The fixture's own scheduler still holds the earlier database
        // and is not used here.
        db = db::Database::open_in_memory().value();
        queued.clear();
        SchedulerServices services;
        services.db = db;
        services.enqueue = [this](scanner::engine::ScanJob job, const models::AppSettings&) -> Result<std::string> {
            queued.push_back({job.scan.project_id, job.scan.keyword, clock.now(), false});
            return Result<std::string>(boost::system::in_place_value, job.scan.id);
        };
        services.timers = timers;
        services.calendar = util::LocalCalendar{&clock, zone};
        Scheduler scheduler(std::move(services));

        // The start lies between 1 January and 1 March 2024, before the spring or autumn change of
        // these zones, so the year that follows contains both changes.
        const util::SysTime start =
            date::sys_days{date::year{2024} / 1 / 1} + hours(pick(0, 24 * 60)) + seconds(pick(0, 3599));
        const util::SysTime end = start + days(365);
        clock.set(start);
        const char* edgy_times[] = {"01:30", "01:45", "02:00", "02:15", "02:30", "02:45", "03:00", "00:00", "23:59"};
        std::vector<models::Schedule> schedules;
        for (int i = 0; i < 6; ++i) {
            const std::string id = "s" + std::to_string(i);
            add_project(project(id, {"k1", "k2"}));
            models::Schedule s = weekly(id, id, "");
            s.frequency = static_cast<models::ScheduleFrequency>(pick(0, 2));
            if (s.frequency == models::ScheduleFrequency::monthly) {
                s.day_of_week.reset();
                // Half of the monthly schedules use days 28 to 31, where clamping to short months
                // matters.
                s.day_of_month = pick(0, 1) ? pick(28, 31) : pick(1, 31);
            } else {
                s.day_of_week = pick(0, 1) ? 0 : pick(0, 6);  // clocks change on Sundays
            }
            s.time_of_day = pick(0, 1) ? edgy_times[pick(0, 8)] : fmt_time(pick(0, 23), pick(0, 59));
            // Depends on the clock already standing at start, since the first run is worked out
            // from now.
            s.next_run_at = compute_next_run(s, util::LocalCalendar{&clock, zone});
            add_schedule(s);
            schedules.push_back(s);
        }

        util::SysTime t = start;
        while (t < end) {
            clock.set(t);
            scheduler.run_pass();
            // Passes are 30 to 32 seconds apart, which is why a run may be late by up to the 35
            // seconds allowed below.
            util::SysTime next = t + 30s + milliseconds(pick(0, 2000));
            util::SysTime earliest = end;
            for (const auto& s : db::list_schedule_rows(*db).value())
                earliest = std::min(earliest, util::parse_utc_z(*s.next_run_at).value());
            // Jumps over idle time but lands 0 to 29 seconds before the earliest run, so the run
            // is still reached by ordinary stepping at varying distances.
            if (earliest - next > 60s) next = earliest - milliseconds(pick(0, 29'000));
            t = next;
        }

        for (const auto& s : schedules) {
            SCOPED_TRACE(s.id + " " + json::to_json(s));
            const auto expected = model_runs(s, *zone, start, end);
            std::vector<util::SysTime> runs;
            // The two keywords of a run must be queued side by side and in order. Each pair counts
            // as one run, and the extra ++i steps over its k2.
            for (std::size_t i = 0; i < queued.size(); ++i) {
                if (queued[i].schedule_project != s.project_id) continue;
                ASSERT_EQ(queued[i].keyword, "k1");
                ASSERT_LT(i + 1, queued.size());
                EXPECT_EQ(queued[i + 1].keyword, "k2");
                runs.push_back(queued[i].at);
                ++i;
            }
            // Runs due in the last 60 seconds may have had no pass after them, so they are allowed
            // but not required.
            const auto settled = std::count_if(expected.begin(), expected.end(),
                                               [&](sys_seconds o) { return o < end - 60s; });
            EXPECT_GE(static_cast<std::ptrdiff_t>(runs.size()), settled);
            ASSERT_LE(runs.size(), expected.size());
            // Both lists are in time order, so they are compared by position. A lost run makes the
            // next one look far too late, and a doubled run looks too early for the next expected
            // time.
            for (std::size_t k = 0; k < runs.size(); ++k) {
                EXPECT_GE(runs[k], expected[k]) << "run " << k << " at " << util::format_rfc3339(runs[k]);
                EXPECT_LE(runs[k], expected[k] + 35s) << "run " << k << " expected " << util::format_utc_z(expected[k]);
            }
        }
    }
}

}  // namespace
}  // namespace korvessa::scheduler::testing

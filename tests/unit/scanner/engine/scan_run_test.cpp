/*
 * Runs whole scans through the engine against fakes for the store, browsers, searcher, timers and
 * API provider, and checks what each scan leaves behind: rows, results, ranks, logs, events,
 * notifications and browser shutdowns. A test builds an EngineHarness, adjusts its fakes, services
 * and config, calls make(), enqueues one or more jobs and drives the context with run_until_idle()
 * before it asserts. Time is read from the harness's timers, so pauses and deadlines of minutes
 * can be compared as exact differences. Tests that need the end of a scan go through
 * enqueue_watched(), the API tests plug in FakeApi, and the cancel tests start a second coroutine
 * that sets the flag mid-step.
 */
#include "scanner/browser/launch.hpp"
#include "scanner/engine/grid.hpp"
#include "unit/scanner/engine/fakes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

namespace korvessa::scanner::engine::testing {
namespace {

using models::ScanStatus;
using std::chrono::seconds;

// Filled in by the listener in enqueue_watched(). `outcome` stays empty until the scan ends, so
// asserting on it first proves that the listener ran at all.
struct Finished {
    std::optional<ScanOutcome> outcome;
    // Read from the harness's timers, the same clock the cancel tests use for `cancelled_at`, so
    // the two can be subtracted.
    SteadyTime at{};
};

// Enqueues with a listener that notes when and how the scan ended.
Finished& enqueue_watched(EngineHarness& h, ScanJob job, const models::AppSettings& settings, Finished& out) {
    // The listener holds `out` and `h` by reference and runs later, while the context is driven,
    // so both must still be alive when the scan ends. The origin is fixed to schedule, which is
    // what the usage check in the first test expects to find.
    auto r = h.engine->enqueue_scan(std::move(job), settings, models::ScanOrigin::schedule,
                                    [&out, &h](const ScanOutcome& o) {
                                        out.outcome = o;
                                        out.at = h.timers->now();
                                    });
    // The error is read only when the enqueue was refused, because a successful result has none to
    // ask for.
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return out;
}

// The baseline for a local scan: nine points, one without a rank, and the full set of side
// effects. The later tests check how single parts of this picture change.
TEST(ScanRun, CompletedScanStoresEveryPointRanksInGridOrderAndNotifies) {
    EngineHarness h;
    h.searcher->behaviour = [](const PointSearch&, std::size_t call) {
        FakeSearcher::Reply r;
        // Calls count from 0, so the first search reports rank 1 and the ninth rank 9. A rank
        // therefore shows which call it came from, and the list of last ranks below shows whether
        // the order was kept.
        r.rank = static_cast<std::int32_t>(call) + 1;
        if (call == 4) r.rank.reset();  // not found there
        return r;
    };
    h.make();
    Finished done;
    enqueue_watched(h, make_job("scan-a"), local_settings(), done);
    ASSERT_TRUE(h.run_until_idle());

    const auto& row = h.scan("scan-a");
    EXPECT_EQ(row.status, ScanStatus::completed);
    EXPECT_EQ(row.total_points, 9);
    EXPECT_EQ(row.completed_points, 9);
    ASSERT_TRUE(row.started_at);
    // A point that was searched without finding a rank still counts as completed and is still
    // stored, so there are nine results and not eight.
    EXPECT_EQ(h.store->results_of("scan-a").size(), 9u);
    EXPECT_EQ(h.store->last_ranks.at("project-1"),
              (RankList{1, 2, 3, 4, std::nullopt, 6, 7, 8, 9}));
    // The expected points are generated afresh, so the requests are compared with the grid's own
    // order. A size of 3 gives 3 x 3 = 9 points, and the centre has to come first, at index 0.
    const auto grid = generate_grid(40.7128, -74.006, 3, 1000, models::GridShape::square);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        EXPECT_EQ(h.searcher->requests[i].point, grid[i]);
        EXPECT_EQ(h.searcher->requests[i].is_center, i == 0);
    }
    // Usage is recorded once per scan rather than once per point, and it carries the origin given
    // at enqueue.
    EXPECT_EQ(h.store->usage, (std::vector<std::pair<std::string, models::ScanOrigin>>{
                                  {"scan-a", models::ScanOrigin::schedule}}));
    EXPECT_EQ(h.store->log_types(), (std::vector<std::string>{"scan_started", "scan_completed"}));

    const auto progress = h.events->named(event::kScanProgress);
    // Nine running events, one per point, plus one final event make ten.
    ASSERT_EQ(progress.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(progress[i]["status"], "running");
        // `completed` already includes the point being reported: the first event says 1 and the
        // ninth says 9, the same as the total, while the status is still running.
        EXPECT_EQ(progress[i]["completed"], i + 1);
        EXPECT_EQ(progress[i]["total"], 9);
        EXPECT_EQ(progress[i]["current_result"]["scan_id"], "scan-a");
    }
    EXPECT_EQ(progress[9]["status"], "completed");
    // The final event belongs to the scan and not to a point, so it carries no result. Its message
    // is null because nothing went wrong.
    EXPECT_TRUE(progress[9]["current_result"].is_null());
    EXPECT_TRUE(progress[9]["message"].is_null());

    ASSERT_EQ(h.finished->finished.size(), 1u);
    EXPECT_EQ(h.finished->finished[0].status, ScanStatus::completed);
    EXPECT_EQ(h.finished->finished[0].business_name, "Acme Plumbing");
    ASSERT_TRUE(done.outcome);
    EXPECT_EQ(done.outcome->status, ScanStatus::completed);
    EXPECT_EQ(done.outcome->completed_points, 9);
}

// Size 9 gives 9 x 9 = 81 points. At 25 points a browser that takes four launches, with 25 + 25 +
// 25 + 6 searches.
TEST(ScanRun, LaunchesOneBrowserPerTwentyFivePointsAndKeepsConcurrency) {
    EngineHarness h;
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-big", 9), local_settings(3)));
    ASSERT_TRUE(h.run_until_idle());

    EXPECT_EQ(h.scan("scan-big").status, ScanStatus::completed);
    EXPECT_EQ(h.store->results_of("scan-big").size(), 81u);
    EXPECT_EQ(h.browsers->launches, 4);
    std::vector<int> per_session;
    for (const auto& s : h.browsers->sessions) per_session.push_back(s->searches);
    // The order of the sessions matters here: full batches come first and the remainder last, so a
    // browser is used up before the next one is launched.
    EXPECT_EQ(per_session, (std::vector<int>{25, 25, 25, 6}));
    ASSERT_EQ(h.browsers->shutdown_labels.size(), 4u);
    // rfind with position 0 can only match at the start, so this tests for a prefix. The three
    // replaced browsers are closed as restarts, and the fourth is closed because the scan is over.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.browsers->shutdown_labels[i].rfind("restart ", 0), 0u);
    EXPECT_EQ(h.browsers->shutdown_labels[3], "scan_complete scan_id=scan-big");
    // Three searches really overlapped, and never more. A lower maximum would mean the concurrency
    // setting was lost, a higher one that it was exceeded.
    EXPECT_EQ(h.searcher->max_in_flight, 3u);
}

// The store's count for today decides the pace of a local scan. Below 40 the settings apply; from
// 40 on, searches run one at a time with a longer pause.
TEST(ScanRun, DailyGuardrailFromFortyLocalScans) {
    struct Case {
        std::int64_t today;
        bool count_fails;
        std::size_t max_in_flight;
        // The lower and upper limits in milliseconds that the engine hands to the random source,
        // not a delay that was drawn.
        std::pair<std::uint64_t, std::uint64_t> delay_bounds;
    };
    // 39 and 40 pin the boundary: 39 keeps three in flight and 100 to 400 ms, while 40 drops to
    // one in flight and 2000 to 3000 ms. In the last row the count cannot be read, and the scan
    // keeps its own settings although the stored number is 99.
    const Case cases[] = {{39, false, 3, {100, 400}}, {40, false, 1, {2000, 3000}}, {41, false, 1, {2000, 3000}},
                          {99, true, 3, {100, 400}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("today " + std::to_string(c.today) + (c.count_fails ? " (count unreadable)" : ""));
        EngineHarness h;
        h.store->today_count = c.today;
        h.store->fail_count_today = c.count_fails;
        h.make();
        auto settings = local_settings(3);
        settings.min_delay_ms = 100;
        settings.max_delay_ms = 400;
        ASSERT_TRUE(h.enqueue(make_job("scan-g"), settings));
        ASSERT_TRUE(h.run_until_idle());
        EXPECT_EQ(h.scan("scan-g").status, ScanStatus::completed);
        EXPECT_EQ(h.searcher->max_in_flight, c.max_in_flight);
        // One draw per point, nine in all. The size is asserted first because a loop over an empty
        // list would pass without checking anything.
        ASSERT_EQ(h.random_calls.size(), 9u);
        for (const auto& bounds : h.random_calls) EXPECT_EQ(bounds, c.delay_bounds);
    }
}

TEST(ScanRun, DelayRunsBeforeEachSearchAndScannedAtIsTakenBeforeIt) {
    EngineHarness h;
    // The midpoint makes the limits visible in the result. With 3000 and 2000 passed through
    // unchanged the pause would be 2500 ms; it is 3000 only when the upper limit has been raised
    // to the minimum.
    h.services.random_ms = [](std::uint64_t lo, std::uint64_t hi) { return (lo + hi) / 2; };
    h.make();
    auto settings = local_settings(1);
    settings.min_delay_ms = 3000;
    settings.max_delay_ms = 2000;  // a maximum below the minimum: exactly the minimum
    ASSERT_TRUE(h.enqueue(make_job("scan-d", 1), settings));
    // Taken after the enqueue but before the context runs, so the clock has not yet moved for this
    // scan.
    const SteadyTime start = h.timers->now();
    ASSERT_TRUE(h.run_until_idle());
    ASSERT_EQ(h.searcher->started.size(), 1u);
    // The whole gap is the pause, since the search begins right after it.
    EXPECT_EQ(h.searcher->started[0] - start, Millis(3000));
    ASSERT_EQ(h.store->results_of("scan-d").size(), 1u);
    // The stored time is that of `start`, 3000 ms before the search itself began. scanned_at
    // therefore marks when work on the point began, pause included.
    EXPECT_EQ(h.store->results_of("scan-d")[0].scanned_at, util::format_rfc3339(h.wall.at(start)));
}

TEST(ScanRun, AHugeStoredDelayIsAPauseNotAWrappedNegativeOne) {
    EngineHarness h;
    // Returns the upper limit, so the pause is UINT64_MAX milliseconds. Turned into a signed
    // 64-bit count that would be -1, a timer that is due at once, and the search would run
    // immediately.
    h.services.random_ms = [](std::uint64_t, std::uint64_t hi) { return hi; };
    h.make();
    auto settings = local_settings(1);
    settings.min_delay_ms = 0;
    settings.max_delay_ms = UINT64_MAX;
    ASSERT_TRUE(h.enqueue(make_job("scan-h", 1), settings));
    const SteadyTime start = h.timers->now();
    ASSERT_TRUE(h.run_until_idle());
    // The pause outlasts the point's deadline: the point times out unsearched.
    EXPECT_EQ(h.searcher->calls, 0u);
    const auto results = h.store->results_of("scan-h");
    ASSERT_EQ(results.size(), 1u);
    // The deadline covers the pause as well as the search. The first attempt runs from 0 to 180 s,
    // two seconds of retry pause follow, and the second attempt starts at 182 s, which is the time
    // stored for the point.
    EXPECT_EQ(results[0].error, "Point search timed out after 180 seconds");
    EXPECT_EQ(results[0].scanned_at, util::format_rfc3339(h.wall.at(start + seconds(182))));  // the centre's retry
}

// One hung search costs its own point and nothing more: the point is stored with an error, and the
// scan still ends as completed.
TEST(ScanRun, PointPastItsDeadlineIsStoredAsTimedOutAndTheScanGoesOn) {
    EngineHarness h;
    h.searcher->behaviour = [](const PointSearch&, std::size_t call) {
        FakeSearcher::Reply r;
        // Well beyond the 180 second deadline, so the searcher can never answer in time.
        if (call == 3) r.takes = seconds(1000);  // hangs
        return r;
    };
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-t")));
    ASSERT_TRUE(h.run_until_idle());

    EXPECT_EQ(h.scan("scan-t").status, ScanStatus::completed);
    const auto results = h.store->results_of("scan-t");
    ASSERT_EQ(results.size(), 9u);
    // Index 3 means the same point in results, requests and start times, because this scan runs
    // its searches one after another and no earlier one is retried.
    const auto& late = results[3];
    EXPECT_EQ(late.error, "Point search timed out after 180 seconds");
    EXPECT_FALSE(late.rank);
    EXPECT_FALSE(late.found);
    EXPECT_EQ(late.latitude, h.searcher->requests[3].point.latitude);
    EXPECT_EQ(late.scanned_at, util::format_rfc3339(h.wall.at(h.searcher->started[3])));  // not the deadline's time
    // The hung search was dropped while still under way rather than waited for.
    EXPECT_EQ(h.searcher->abandoned, 1u);
    // The next point started right at the deadline, not after the hung search.
    EXPECT_EQ(h.searcher->started[4] - h.searcher->started[3], seconds(180));
}

TEST(ScanRun, CentreIsSearchedOnceMoreTwoSecondsAfterAnError) {
    struct Case {
        const char* name;
        // Indexes over the scan's search calls, not over grid points. A retry takes an index of
        // its own, so call 1 is the centre's second attempt whenever call 0 failed.
        std::vector<std::size_t> failing_calls;
        std::size_t calls;
        std::optional<std::string> centre_error;
    };
    // With call 0 failing, the count is 1 centre + 1 retry + 8 others = 10. If the retry fails
    // too, there is no third attempt and the error kept is that of call 1. When call 5 fails, an
    // ordinary point, the count stays at 9.
    const Case cases[] = {
        {"retry succeeds", {0}, 10, std::nullopt},
        {"retry fails too", {0, 1}, 10, "Failed to navigate: call 1"},
        {"other points are not retried", {5}, 9, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.searcher->behaviour = [&c](const PointSearch&, std::size_t call) {
            FakeSearcher::Reply r;
            if (std::find(c.failing_calls.begin(), c.failing_calls.end(), call) != c.failing_calls.end())
                r.error = "Failed to navigate: call " + std::to_string(call);
            return r;
        };
        h.make();
        ASSERT_TRUE(h.enqueue(make_job("scan-c")));
        ASSERT_TRUE(h.run_until_idle());
        EXPECT_EQ(h.searcher->calls, c.calls);
        const auto results = h.store->results_of("scan-c");
        // The retry replaces the centre's first answer rather than adding a second row, so nine
        // results are stored even after ten calls.
        ASSERT_EQ(results.size(), 9u);
        EXPECT_TRUE(results[0].is_center);
        EXPECT_EQ(results[0].error, c.centre_error);
        if (c.calls == 10) {
            EXPECT_TRUE(h.searcher->requests[1].is_center);
            // From start to start: one second for the failed search itself, then the two second
            // pause.
            EXPECT_EQ(h.searcher->started[1] - h.searcher->started[0], seconds(1) + seconds(2));
        }
    }
}

TEST(ScanRun, CancelWhileRunningStopsWithinThePollAndKeepsSavedPoints) {
    EngineHarness h;
    Finished done;
    SteadyTime cancelled_at{};
    h.searcher->behaviour = [](const PointSearch&, std::size_t) {
        FakeSearcher::Reply r;
        // Long enough that the cancel, three seconds in, falls in the middle of a search. A scan
        // that looked at the flag only between points would end seven seconds later and miss the
        // limit below.
        r.takes = seconds(10);
        return r;
    };
    h.searcher->on_call = [&](std::size_t call) {
        if (call == 4) {
            // Cancel three seconds into the fifth search.
            asio::co_spawn(
                h.ctx,
                [&]() -> asio::awaitable<void> {
                    // The sleep is in a coroutine of its own, so the hook returns at once and the
                    // fifth search gets under way before the flag is set.
                    co_await h.timers->sleep(seconds(3));
                    cancelled_at = h.timers->now();
                    h.store->scans.at("scan-x").status = ScanStatus::cancelled;  // the command's own write
                    h.engine->set_cancel_flag("scan-x");
                },
                asio::detached);
        }
    };
    h.make();
    enqueue_watched(h, make_job("scan-x"), local_settings(), done);
    ASSERT_TRUE(h.run_until_idle());

    ASSERT_TRUE(done.outcome);
    EXPECT_EQ(done.outcome->status, ScanStatus::cancelled);
    // Calls 0 to 3 had finished and been saved. Call 4 was cut off, so it shows up in `calls` and
    // `abandoned` but not among the completed points.
    EXPECT_EQ(done.outcome->completed_points, 4);
    EXPECT_LE(done.at - cancelled_at, Millis(500));
    EXPECT_EQ(h.searcher->abandoned, 1u);
    EXPECT_EQ(h.searcher->calls, 5u);
    const auto& row = h.scan("scan-x");
    EXPECT_EQ(row.status, ScanStatus::cancelled);
    EXPECT_EQ(row.completed_points, 4);
    EXPECT_EQ(h.store->results_of("scan-x").size(), 4u);
    // A cancelled scan has ranks for part of the grid only, so it must not replace the project's
    // last ranks.
    EXPECT_FALSE(h.store->last_ranks.contains("project-1"));
    EXPECT_TRUE(h.finished->finished.empty());  // only completed and failed scans notify
    EXPECT_EQ(h.store->log_types().back(), "scan_cancelled");
    const auto last = h.events->named(event::kScanProgress).back();
    EXPECT_EQ(last["status"], "cancelled");
    EXPECT_EQ(last["completed"], 4);
    // Cancelling still closes the browser, under the same label as a scan that ran to its end.
    EXPECT_EQ(h.browsers->shutdown_labels.back(), "scan_complete scan_id=scan-x");
}

// Unlike the test before, nothing writes the row here except the engine. It must store the
// cancelled status itself and not rely on the caller having done so.
TEST(ScanRun, CancelFlagAloneStillStoresTheCancelledStatus) {
    EngineHarness h;
    h.searcher->on_call = [&](std::size_t call) {
        // Set as the third search starts, so calls 0 and 1 are the two completed points.
        if (call == 2) h.engine->set_cancel_flag("scan-y");
    };
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-y")));
    ASSERT_TRUE(h.run_until_idle());
    EXPECT_EQ(h.scan("scan-y").status, ScanStatus::cancelled);
    EXPECT_EQ(h.scan("scan-y").completed_points, 2);
    EXPECT_EQ(h.store->finish_calls.back(), (std::pair<std::string, ScanStatus>{"scan-y", ScanStatus::cancelled}));
}

TEST(ScanRun, BrowserThatWillNotStartFailsTheScanAfterOneRetry) {
    EngineHarness h;
    // Enough for the first launch and its retry. The retry is the last attempt: `launches` counts
    // attempts, and it stops at two.
    h.browsers->failures_left = 2;
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-f")));
    ASSERT_TRUE(h.run_until_idle());

    EXPECT_EQ(h.browsers->launches, 2);
    // The pause before the retry, measured between the starts of the two attempts.
    EXPECT_EQ(h.browsers->launch_times[1] - h.browsers->launch_times[0], Millis(800));
    const auto& row = h.scan("scan-f");
    EXPECT_EQ(row.status, ScanStatus::failed);
    ASSERT_EQ(h.finished->finished.size(), 1u);
    EXPECT_EQ(h.finished->finished[0].status, ScanStatus::failed);
    EXPECT_EQ(h.store->log_types().back(), "scan_failed");
    EXPECT_EQ(h.store->logs.back().severity, models::LogSeverity::error);
}

// The counterpart of the test above: a first failure leaves no mark on the scan's final status.
TEST(ScanRun, BrowserThatStartsOnTheRetryRunsTheScan) {
    EngineHarness h;
    h.browsers->failures_left = 1;
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-r")));
    ASSERT_TRUE(h.run_until_idle());
    EXPECT_EQ(h.browsers->launches, 2);
    EXPECT_EQ(h.scan("scan-r").status, ScanStatus::completed);
}

// Finishing the grid is not enough for a scan to count as completed; at least one point must be
// usable. Two ways of having none are told apart by the message.
TEST(ScanRun, ScanWithoutAnyUsablePointFails) {
    struct Case {
        const char* name;
        bool searches_fail;
        bool saves_fail;
        std::string message;
        // Failed searches are still stored, each with its error, so the first case leaves nine
        // rows. In the second nothing reaches the store.
        std::size_t stored;
    };
    const Case cases[] = {
        {"every search failed", true, false,
         "All 9 grid points failed. First error: Consent overlay could not be dismissed", 9},
        {"no result could be saved", false, true, "None of the 9 grid point results could be saved", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.searcher->behaviour = [&c](const PointSearch&, std::size_t) {
            FakeSearcher::Reply r;
            if (c.searches_fail) r.error = "Consent overlay could not be dismissed";
            return r;
        };
        // The predicate answers true for any result, so each save fails although the searches
        // themselves succeed.
        if (c.saves_fail) h.store->fail_result = [](const models::ScanResult&) { return true; };
        h.make();
        ASSERT_TRUE(h.enqueue(make_job("scan-e")));
        ASSERT_TRUE(h.run_until_idle());
        EXPECT_EQ(h.scan("scan-e").status, ScanStatus::failed);
        EXPECT_EQ(h.store->results_of("scan-e").size(), c.stored);
        ASSERT_EQ(h.finished->finished.size(), 1u);
        EXPECT_EQ(h.finished->finished[0].message, c.message);
        // Ranks from an earlier scan would survive, because a failed scan does not write the
        // project's last ranks.
        EXPECT_FALSE(h.store->last_ranks.contains("project-1"));
    }
}

TEST(ScanRun, ScanQueuedForAProjectDeletedMeanwhileFailsCleanlyWithoutARow) {
    EngineHarness h;
    // Gone before the scan is even enqueued, so the engine first notices when it starts work on
    // the job.
    h.store->deleted_projects.insert("project-1");
    h.make();
    Finished done;
    enqueue_watched(h, make_job("scan-gone"), local_settings(), done);
    ASSERT_TRUE(h.run_until_idle());
    ASSERT_TRUE(done.outcome);
    EXPECT_EQ(done.outcome->status, ScanStatus::failed);
    EXPECT_EQ(done.outcome->message, std::string(kProjectDeletedText));
    // No row, no usage and no browser launch, yet the listener and the progress event still report
    // the failure. Someone waiting for this scan would otherwise never hear of its end.
    EXPECT_TRUE(h.store->scans.empty());
    EXPECT_TRUE(h.store->usage.empty());
    EXPECT_EQ(h.browsers->launches, 0);
    EXPECT_EQ(h.events->named(event::kScanProgress).back()["message"], std::string(kProjectDeletedText));
    // The id has to leave the queue's bookkeeping on this early exit too.
    EXPECT_FALSE(h.engine->is_scan_queued("scan-gone"));
}

TEST(ScanRun, ProjectDeletedWhileTheScanRunsStopsItAtTheFirstPointThatCannotBeSaved) {
    EngineHarness h;
    h.searcher->on_call = [&](std::size_t call) {
        // Deleted as the fourth search starts. That search still runs, its result cannot be saved,
        // and the scan stops there: four calls, not nine.
        if (call == 3) h.store->deleted_projects.insert("project-1");
    };
    h.make();
    Finished done;
    enqueue_watched(h, make_job("scan-r"), local_settings(), done);
    ASSERT_TRUE(h.run_until_idle());
    ASSERT_TRUE(done.outcome);
    EXPECT_EQ(done.outcome->status, ScanStatus::failed);
    EXPECT_EQ(done.outcome->message, std::string(kProjectDeletedWhileRunningText));
    EXPECT_EQ(h.searcher->calls, 4u);  // not the other five points
    EXPECT_FALSE(h.store->last_ranks.contains("project-1"));
}

// Without a row there is nothing for results to belong to, so the scan ends before any search.
// Usage must stay empty, since this scan never touched the day's allowance.
TEST(ScanRun, RowThatCannotBeCreatedFailsWithoutRecordingUsage) {
    EngineHarness h;
    h.store->fail_insert_scan = true;
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-n")));
    ASSERT_TRUE(h.run_until_idle());
    EXPECT_TRUE(h.store->scans.empty());
    EXPECT_TRUE(h.store->usage.empty());
    EXPECT_EQ(h.searcher->calls, 0u);
    // The notification and the progress event do not depend on the row, so the failure is still
    // announced.
    ASSERT_EQ(h.finished->finished.size(), 1u);
    EXPECT_EQ(h.finished->finished[0].message, "Failed to create the scan record: disk I/O error");
    EXPECT_EQ(h.events->named(event::kScanProgress).back()["status"], "failed");
}

TEST(ScanRun, UnexpectedExceptionFailsTheScanAndTheWorkerGoesOn) {
    EngineHarness h;
    h.store->before_result = [](const models::ScanResult& r) {
        // A throw stands for an error that no code path returns as a result. It hits the first
        // scan only, so the second one shows whether the worker survived.
        if (r.scan_id == "scan-bad") throw std::logic_error("result writer broke");
    };
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-bad")));
    ASSERT_TRUE(h.enqueue(make_job("scan-good")));
    ASSERT_TRUE(h.run_until_idle());

    EXPECT_EQ(h.scan("scan-bad").status, ScanStatus::failed);
    EXPECT_EQ(h.scan("scan-good").status, ScanStatus::completed);
    ASSERT_EQ(h.finished->finished.size(), 2u);
    EXPECT_EQ(h.finished->finished[0].message, "Scan failed unexpectedly: result writer broke");
    // The browser is closed on the way out of the exception as well; the first shutdown belongs to
    // the scan that threw.
    EXPECT_EQ(h.browsers->shutdown_labels.front(), "scan_complete scan_id=scan-bad");
    // Counts the events that end the scan. Exactly one is allowed: a second would report the same
    // end twice, and none would leave it looking as if it were still running.
    std::size_t terminal = 0;
    for (const auto& p : h.events->named(event::kScanProgress))
        if (p["scan_id"] == "scan-bad" && p["status"] != "running") ++terminal;
    EXPECT_EQ(terminal, 1u);
}

TEST(ScanRun, RetentionPrunesWhenKeepIsSet) {
    // 0 switches pruning off, so the store is not called at all. With 3 it is called once, for the
    // scan's project and that number.
    for (std::int64_t keep : {0, 3}) {
        SCOPED_TRACE("keep " + std::to_string(keep));
        EngineHarness h;
        h.make();
        auto settings = local_settings();
        settings.keep_last_scans_per_keyword = keep;
        ASSERT_TRUE(h.enqueue(make_job("scan-p"), settings));
        ASSERT_TRUE(h.run_until_idle());
        if (keep == 0) {
            EXPECT_TRUE(h.store->prune_calls.empty());
        } else {
            EXPECT_EQ(h.store->prune_calls,
                      (std::vector<std::pair<std::string, std::int64_t>>{{"project-1", keep}}));
        }
    }
}

// ---------------------------------------------------------------- DataForSEO

class FakeApi final : public DataForSeoPath {
public:
    PreflightOutcome preflight_answer = PreflightOutcome::passed();
    // Needed only when `preflight_takes` is above zero, since preflight() touches it nowhere else.
    // A test that sets a duration must set this too.
    std::shared_ptr<Timers> timers;
    Millis preflight_takes{0};
    std::function<void()> on_preflight;
    std::optional<std::string> fail_with;
    // SIZE_MAX matches no grid index, so by default the points are reported under their own index.
    std::size_t bad_index_at = SIZE_MAX;
    // -1 means that run() has not looked yet, which keeps it apart from a true reading of 0.
    std::int64_t reserved_seen = -1;
    // run() calls this without a check, and an empty std::function throws. It must be set before a
    // scan reaches run(), and tests set it after make() because it reads h.engine.
    std::function<std::int64_t()> reserved_now;
    int runs = 0;

    asio::awaitable<PreflightOutcome> preflight(const ApiPreflightRequest& req) override {
        EXPECT_EQ(req.point_count, 9u);
        if (on_preflight) on_preflight();
        if (preflight_takes.count() > 0) co_await timers->sleep(preflight_takes);
        co_return preflight_answer;
    }
    asio::awaitable<Result<std::uint64_t>> run(ApiScanRequest& req) override {
        ++runs;
        // Released before the engine's total is read, so `reserved_seen` shows whether the release
        // took effect at once or only after the scan.
        req.reservation->release();
        reserved_seen = reserved_now();
        // Fails after the release and before any point is saved, so the scan has no partial
        // results.
        if (fail_with) co_return Error(*fail_with);
        for (std::size_t i = 0; i < req.grid->size(); ++i) {
            ApiPointOutcome o;
            // The tests' grid has nine points, indexes 0 to 8, so 99 lies outside it and the
            // engine has to reject the outcome.
            o.point_index = i == bad_index_at ? 99 : i;
            o.rank = static_cast<std::int32_t>(i) + 1;
            o.found = true;
            co_await req.points->persist_api_point(o);
        }
        // Returns the grid size even when one outcome was out of range. A count of 8 on the row
        // can therefore only come from the points actually saved.
        co_return Result<std::uint64_t>(boost::system::in_place_value, req.grid->size());
    }
};

models::AppSettings api_settings() {
    auto s = local_settings();
    s.dataforseo_enabled = true;
    s.dataforseo_mode = "live";
    return s;
}

// A passed pre-flight sends the whole scan through the API: no browser, no pauses between points
// and no daily usage.
TEST(ScanRunDataForSeo, RunsOnTheApiWhenThePreflightPasses) {
    EngineHarness h;
    auto api = std::make_shared<FakeApi>();
    h.services.dataforseo = api;
    h.make();
    api->reserved_now = [&] { return h.engine->reserved_api_points(); };
    // Index 8 is the last point of the grid, so exactly one of nine is lost.
    api->bad_index_at = 8;
    ASSERT_TRUE(h.enqueue(make_job("scan-api"), api_settings()));
    // The points are reserved at enqueue, before the scan has run at all, so scans still waiting
    // are already part of the total.
    EXPECT_EQ(h.engine->reserved_api_points(), 9);
    ASSERT_TRUE(h.run_until_idle());

    EXPECT_EQ(api->runs, 1);
    EXPECT_EQ(api->reserved_seen, 0);
    EXPECT_EQ(h.browsers->launches, 0);
    EXPECT_TRUE(h.store->usage.empty());  // API scans do not count towards the daily guardrail
    EXPECT_TRUE(h.random_calls.empty());
    const auto& row = h.scan("scan-api");
    EXPECT_EQ(row.status, ScanStatus::completed);
    EXPECT_EQ(row.completed_points, 8);  // the out-of-range point was not saved
    const auto results = h.store->results_of("scan-api");
    ASSERT_EQ(results.size(), 8u);
    EXPECT_TRUE(results[0].is_center);
    // The list keeps the grid's length: the lost point leaves an empty slot at the end and does
    // not shorten it.
    EXPECT_EQ(h.store->last_ranks.at("project-1"), (RankList{1, 2, 3, 4, 5, 6, 7, 8, std::nullopt}));
    // Eight points saved and one final event. The rejected point sends no progress.
    EXPECT_EQ(h.events->named(event::kScanProgress).size(), 9u);
    EXPECT_TRUE(h.events->named(event::kScanNotice).empty());
}

// Falling back is decided by the pre-flight alone. Once run() has begun, an error ends the scan,
// and no browser is launched to start it again.
TEST(ScanRunDataForSeo, FailureOnTheApiFailsTheScanWithoutFallback) {
    EngineHarness h;
    auto api = std::make_shared<FakeApi>();
    api->fail_with = "DataForSEO error 40100: not authorised";
    h.services.dataforseo = api;
    h.make();
    api->reserved_now = [&] { return h.engine->reserved_api_points(); };
    ASSERT_TRUE(h.enqueue(make_job("scan-api"), api_settings()));
    ASSERT_TRUE(h.run_until_idle());
    EXPECT_EQ(h.scan("scan-api").status, ScanStatus::failed);
    EXPECT_EQ(h.browsers->launches, 0);
    EXPECT_EQ(h.store->log_types(),
              (std::vector<std::string>{"scan_started", "dataforseo_scan_failed", "scan_failed"}));
    // The provider's own text reaches the notification unchanged.
    EXPECT_EQ(h.finished->finished.at(0).message, "DataForSEO error 40100: not authorised");
}

// When the pre-flight does not pass, the scan runs locally and completes, and a notice says why it
// did not use the API.
TEST(ScanRunDataForSeo, FallsBackToTheBrowserWithANotice) {
    struct Case {
        const char* name;
        // Whether the fake is registered with the engine at all. Without it the pre-flight answer
        // in the row is never asked for, which is why the first row leaves it empty.
        bool with_hook;
        PreflightOutcome preflight;
        std::string reason;
    };
    const Case cases[] = {
        {"no provider", false, {}, "DataForSEO pre-flight did not run"},
        {"no credentials", true, PreflightOutcome::no_credentials(), "DataForSEO credentials not configured"},
        {"low balance", true,
         PreflightOutcome::failed("insufficient DataForSEO account balance ($0.0999 remaining, scan needs ~$0.1200)"),
         "insufficient DataForSEO account balance ($0.0999 remaining, scan needs ~$0.1200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        auto api = std::make_shared<FakeApi>();
        api->preflight_answer = c.preflight;
        if (c.with_hook) h.services.dataforseo = api;
        h.make();
        ASSERT_TRUE(h.enqueue(make_job("scan-fb"), api_settings()));
        ASSERT_TRUE(h.run_until_idle());

        EXPECT_EQ(api->runs, 0);
        EXPECT_EQ(h.scan("scan-fb").status, ScanStatus::completed);
        EXPECT_EQ(h.browsers->launches, 1);
        // The scan did run locally, so it counts for the day like any other local scan.
        EXPECT_EQ(h.store->usage.size(), 1u);
        // The points reserved at enqueue are given back even though run(), which releases them in
        // the fake, was never called.
        EXPECT_EQ(h.engine->reserved_api_points(), 0);
        const auto notices = h.events->named(event::kScanNotice);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], (json::Value{{"scan_id", "scan-fb"}, {"project_id", "project-1"}, {"reason", c.reason}}));
        EXPECT_EQ(h.store->log_types(),
                  (std::vector<std::string>{"scan_started", "api_scan_fallback", "scan_completed"}));
    }
}

// The reason a person reads is one sentence saying what to do; the launcher's
// own chain goes only to the log entry. A scan that never had a browser never
// reached Maps, so the day's local count stays as it was.
TEST(ScanRunLaunch, AFailureReadsAsWhatToDoAndIsNotCountedForTheDay) {
    // Ends the reasons that summarise the launcher's messages. The texts about a browser that is
    // not installed go without it, as they already say everything.
    const std::string logs = " (the launcher's messages are in Logs)";
    const std::string will_not_start =
        "The browser could not be started: reinstall the chromium package or set another browser's path in "
        "Settings, then scan again" + logs;
    const std::string closed =
        "The browser closed while it was starting: update or reinstall the chromium package, or set another "
        "browser's path in Settings, then scan again" + logs;
    // One timeout among several attempts decides the reason. In the row that uses it, two
    // strategies exited at once and only the last ran out of time, yet the text is this one and
    // not the advice to reinstall.
    const std::string too_slow =
        "The browser took too long to start: close some programs to free up the computer, then scan "
        "again" + logs;
    // Used both as the launcher's error and as the expected reason: this message is already fit to
    // read and passes through unchanged.
    const std::string not_installed =
        "Chromium is not installed: install the chromium package, set its path in Settings, or use the "
        "DataForSEO provider";
    struct Case {
        const char* name;
        std::string launcher;  // one attempt's error, as the browser layer writes it
        std::optional<PreflightOutcome> api;  // a DataForSEO job falling back for this
        std::string reason;
    };
    // The API matters to the wording only when no browser is installed: then both remedies are
    // named, and the sentence depends on whether the login or the balance was the obstacle. In the
    // last row a browser exists but crashes, so the reason is the same as without the API.
    const Case cases[] = {
        {"exits at once",
         R"(All browser launch strategies failed. Errors: ["System default failed: Browser process exited during start-up (exit status: 1): "])",
         std::nullopt, will_not_start},
        {"cannot be executed",
         R"(All browser launch strategies failed. Errors: ["System default failed: failed to start /usr/bin/chromium: Permission denied"])",
         std::nullopt, will_not_start},
        {"crashes",
         R"(All browser launch strategies failed. Errors: ["System default failed: Browser process exited during start-up (signal: 11): Received signal 11 SEGV_MAPERR"])",
         std::nullopt, closed},
        {"closes its pipe", "Browser closed its DevTools pipe during start-up", std::nullopt, closed},
        {"times out",
         R"(All browser launch strategies failed. Errors: ["Configured path default failed: Browser process exited during start-up (exit status: 1): ", "Configured path headless=new failed: Browser process exited during start-up (exit status: 1): ", "System default failed: Browser did not answer on its DevTools pipe within 60s"])",
         std::nullopt, too_slow},
        {"no profile folder", "cannot create profile folder /tmp/korvessa/scanner-1: Permission denied",
         std::nullopt,
         "Korvessa could not make a browser profile in its temporary folder: free some disk space or check "
         "that folder's permissions, then scan again" + logs},
        {"not found", not_installed, std::nullopt, not_installed},
        {"DataForSEO without a login, not found", not_installed, PreflightOutcome::no_credentials(),
         "DataForSEO is switched on but has no login stored, and Chromium is not installed: add your "
         "DataForSEO login in Settings, install the chromium package, or set its path in Settings"},
        {"DataForSEO short of balance, not found", not_installed,
         PreflightOutcome::failed(
             "insufficient DataForSEO account balance ($0.0999 remaining, scan needs ~$0.1200)"),
         "DataForSEO could not take this scan (insufficient DataForSEO account balance ($0.0999 remaining, "
         "scan needs ~$0.1200)), and Chromium is not installed to scan locally: check DataForSEO in Settings, "
         "install the chromium package, or set its path in Settings"},
        {"DataForSEO without a login, crashes", "Browser closed its DevTools pipe during start-up",
         PreflightOutcome::no_credentials(), closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        // Both attempts must fail, or the retry would start the scan and there would be no failure
        // to describe.
        h.browsers->failures_left = 2;
        h.browsers->failure_text = c.launcher;
        auto api = std::make_shared<FakeApi>();
        if (c.api) {
            api->preflight_answer = *c.api;
            h.services.dataforseo = api;
        }
        h.make();
        auto job = make_job("scan-x");
        auto settings = local_settings();
        if (c.api) {
            settings.dataforseo_enabled = true;
        } else {
            // A local job can carry a hold that counts it as pending before it runs. The check
            // below that the count is back to 0 proves that a failed launch lets go of it.
            job.pending_local = h.engine->hold_pending_local_scan();
        }
        ASSERT_TRUE(h.enqueue(std::move(job), settings));
        ASSERT_TRUE(h.run_until_idle());

        EXPECT_EQ(h.scan("scan-x").status, ScanStatus::failed);
        EXPECT_EQ(h.scan("scan-x").failure_reason, c.reason);
        ASSERT_EQ(h.finished->finished.size(), 1u);
        // The same sentence has to appear in the row, the notification, the progress event and the
        // log, so a reader never meets two versions.
        EXPECT_EQ(h.finished->finished[0].message, c.reason);
        EXPECT_EQ(h.events->named(event::kScanProgress).back()["message"], c.reason);
        EXPECT_TRUE(h.store->usage.empty()) << "a scan without a browser counted for the day";
        EXPECT_EQ(h.engine->pending_local_scans(), 0);

        const auto& entry = h.store->logs.back();
        EXPECT_EQ(entry.event_type, "scan_failed");
        EXPECT_TRUE(entry.description.ends_with(": " + c.reason)) << entry.description;
        const auto details = json::Value::parse(entry.details.value());
        EXPECT_EQ(details["error"], c.reason);
        // Both attempts' errors, whole, when the reason is not one of them.
        const std::string both = c.launcher == not_installed
                                     ? not_installed
                                     : "Failed to initialize browser (attempts: 2): first=" + c.launcher +
                                           ", second=" + c.launcher;
        // They are equal only in the plain "not found" row, where a detail would repeat the
        // reason. With the API involved the reason is a combined sentence, so the launcher's bare
        // text is kept as the detail.
        if (both == c.reason)
            EXPECT_FALSE(details.contains("detail"));
        else
            EXPECT_EQ(details["detail"], both);
    }
}

// ---------------------------------------------------------------- cancel

// Sets the scan's cancel flag `after` from now and notes when.
void cancel_in(EngineHarness& h, std::string id, Millis after, SteadyTime& at) {
    // `id` and `after` are captured by value because they are parameters and gone once this
    // function returns, long before the sleep ends. `h` and `at` are references, so the caller
    // must keep both alive until the flag is set.
    asio::co_spawn(
        h.ctx,
        [&h, id, after, &at]() -> asio::awaitable<void> {
            co_await h.timers->sleep(after);
            at = h.timers->now();
            h.engine->set_cancel_flag(id);
        },
        asio::detached);
}

// A cancel must not wait for whichever slow step is running. Each case makes one step far longer
// than the 500 ms limit and cancels one second into it.
TEST(ScanRunCancel, IsSeenWithinThePollInEverySlowStep) {
    enum class Phase { launch, retry_pause, restart, preflight };
    struct Case {
        const char* name;
        Phase phase;
    };
    const Case cases[] = {{"browser launch", Phase::launch},
                          {"pause before the launch retry", Phase::retry_pause},
                          {"browser restart", Phase::restart},
                          {"DataForSEO pre-flight", Phase::preflight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        SteadyTime cancelled_at{};
        // A hook can fire more than once, for example on both launch attempts. Only the first
        // firing may arm the cancel, as a later one would overwrite `cancelled_at` and spoil the
        // measurement.
        bool armed = false;
        auto arm = [&] {
            if (armed) return;
            armed = true;
            cancel_in(h, "scan-c", seconds(1), cancelled_at);
        };
        auto settings = local_settings();
        auto api = std::make_shared<FakeApi>();
        switch (c.phase) {
        case Phase::launch:
            h.browsers->launch_takes = seconds(20);  // the real start-up limit
            h.browsers->on_launch = arm;
            break;
        case Phase::retry_pause:
            // The cancel is counted from the first launch, which fails, so it arrives while the
            // engine waits out these ten seconds.
            h.config.launch_retry_delay = seconds(10);
            h.browsers->failures_left = 1;
            h.browsers->on_launch = arm;
            break;
        case Phase::restart:
            // With one point per browser, the second point already needs a restart, so the slow
            // shutdown comes after exactly one search.
            h.config.points_per_browser = 1;
            h.browsers->shutdown_takes = seconds(16);  // close and wait limits
            h.browsers->on_shutdown = arm;
            break;
        case Phase::preflight:
            // preflight() sleeps on these timers, so they must be the harness's own for the cancel
            // and the pre-flight to share a clock.
            api->timers = h.timers;
            api->preflight_takes = seconds(30);  // the account check's time limit
            api->on_preflight = arm;
            h.services.dataforseo = api;
            settings = api_settings();
            break;
        }
        h.make();
        Finished done;
        enqueue_watched(h, make_job("scan-c"), settings, done);
        ASSERT_TRUE(h.run_until_idle());

        // Shows that the slow step was really reached. Otherwise `cancelled_at` would still hold
        // its default value and the limit below would mean nothing.
        ASSERT_TRUE(armed);
        ASSERT_TRUE(done.outcome);
        EXPECT_EQ(done.outcome->status, ScanStatus::cancelled);
        EXPECT_LE(done.at - cancelled_at, Millis(500));
        EXPECT_EQ(h.searcher->calls, c.phase == Phase::restart ? 1u : 0u);
        // The row is created only after the pre-flight, so a scan cancelled there leaves none. In
        // the other three cases it already exists.
        EXPECT_EQ(h.store->scans.contains("scan-c"), c.phase != Phase::preflight);
        EXPECT_EQ(api->runs, 0);
        if (c.phase == Phase::launch) {
            // The browser that still came up is not left running.
            ASSERT_TRUE(h.run_until([&] { return !h.browsers->sessions.empty() && h.browsers->sessions[0]->shut; }));
            // The scan is over about a second in, but the launch takes twenty, so the browser
            // appears with no scan left to use it. Its own label tells this shutdown from a normal
            // end.
            EXPECT_EQ(h.browsers->shutdown_labels, (std::vector<std::string>{"launch_abandoned"}));
        }
        // The old browser needs sixteen seconds to close and the scan does not wait for it. The
        // profile folder is removed after that, as the last entry in the trace, so the context has
        // to be driven further before either can be checked.
        if (c.phase == Phase::restart) {
            // The abandoned restart still ends the old browser and removes its folder.
            ASSERT_TRUE(h.run_until([&] { return h.browsers->sessions[0]->shut; }));
            ASSERT_TRUE(h.run_until([&] { return h.trace.back() == "remove:/profiles/scanner-1 scan_id=scan-c"; }));
        }
    }
}

}  // namespace
}  // namespace korvessa::scanner::engine::testing

/*
 * Exercises the engine's job queue: arrival order across scans and reports, the limit of 100
 * waiting jobs, cancelling a queued scan, failing reports, and the clean-up around browsers.
 * Several tests create the engine stopped, queue their jobs and check positions and counters
 * before calling start(), so that no worker takes a job in between. After run_until_idle() they
 * compare the event trace, the store's rows and the clean-up trace with what is expected.
 */
#include "unit/scanner/engine/fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvessa::scanner::engine::testing {
namespace {

using models::ScanStatus;

// Notes a job before deciding its outcome, so ran also lists the jobs that fail or throw. The
// failed list holds the error text as the engine passes it on.
class RecordingReports final : public ReportJobRunner {
public:
    std::vector<std::string> ran;
    std::vector<std::pair<std::string, std::string>> failed;
    // Decides the result of a run and may throw. When unset, each report succeeds.
    std::function<Result<void>(const ReportJob&)> behaviour;

    asio::awaitable<Result<void>> run(const ReportJob& job) override {
        ran.push_back(job.report_id);
        if (behaviour) co_return behaviour(job);
        co_return Result<void>{};
    }
    void on_failed(const ReportJob& job, const std::string& error) override {
        failed.emplace_back(job.report_id, error);
    }
};

// Keeps the lines whose whole event name matches. The colon belongs to the prefix, so "scan" would
// not select "scan-dequeued:scan-a", and rfind from position 0 looks only at the start of the
// line.
std::vector<std::string> only(const std::vector<std::string>& trace, std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (const auto& t : trace)
        for (auto n : names)
            if (t.rfind(std::string(n) + ":", 0) == 0) out.push_back(t);
    return out;
}

TEST(JobQueue, RunsScanAndReportJobsInArrivalOrder) {
    EngineHarness h;
    auto reports = std::make_shared<RecordingReports>();
    // Must be set before make(), which hands the services to the engine.
    h.services.reports = reports;
    h.make(/*start=*/false);

    ASSERT_TRUE(h.enqueue(make_job("scan-a")));
    ASSERT_TRUE(h.engine->enqueue_report(ReportJob{"report-r", "project-1", "scan-old", "place-1"}));
    ASSERT_TRUE(h.enqueue(make_job("scan-b", 3, models::GridShape::square, "project-2")));
    EXPECT_EQ(h.engine->queue_counter(), 3u);

    const auto queued = h.events->named(event::kScanQueued);
    ASSERT_EQ(queued.size(), 2u);
    // Positions start at 0 and count both kinds of job together: scan-a is 0, the report is 1 and
    // scan-b is 2.
    EXPECT_EQ(queued[0]["queue_position"], 0);
    EXPECT_EQ(queued[1]["queue_position"], 2);
    EXPECT_EQ(queued[1]["project_id"], "project-2");
    EXPECT_EQ(h.events->named(event::kReportQueued).at(0)["queue_position"], 1);
    EXPECT_TRUE(h.engine->project_has_active_scan("project-2"));

    h.engine->start();
    ASSERT_TRUE(h.run_until_idle());

    EXPECT_EQ(only(h.events->trace(), {event::kScanDequeued, event::kReportDequeued}),
              (std::vector<std::string>{"scan-dequeued:scan-a", "report-dequeued:report-r", "scan-dequeued:scan-b"}));
    EXPECT_EQ(reports->ran, std::vector<std::string>{"report-r"});
    // The searches of scan-a must form one unbroken run. As it comes first, each of its later
    // requests must directly follow another of its own; a request of scan-b in between would show
    // up here.
    for (std::size_t i = 1; i < h.searcher->requests.size(); ++i) {
        if (h.searcher->requests[i].scan_id == "scan-a") {
            EXPECT_EQ(h.searcher->requests[i - 1].scan_id, "scan-a");
        }
    }
    EXPECT_EQ(h.scan("scan-a").status, ScanStatus::completed);
    EXPECT_EQ(h.scan("scan-b").status, ScanStatus::completed);
    EXPECT_EQ(h.engine->queue_counter(), 0u);
    EXPECT_FALSE(h.engine->is_scan_queued("scan-a"));
    EXPECT_FALSE(h.engine->project_has_active_scan("project-2"));
}

std::vector<std::string> ids_of(const std::vector<models::Scan>& scans) {
    std::vector<std::string> out;
    for (const auto& s : scans) out.push_back(s.id);
    return out;
}

TEST(JobQueue, SaysWhatRunsAndWhatWaitsInArrivalOrderWithoutTheCancelled) {
    EngineHarness h;
    h.make(/*start=*/false);
    // The ids are out of alphabetical order, so a listing sorted by id instead of by arrival would
    // fail.
    for (const char* id : {"scan-z", "scan-a", "scan-m", "scan-b"}) ASSERT_TRUE(h.enqueue(make_job(id, 3, models::GridShape::square, "project-2")));
    // Only marks the scan. It must leave the listing at once, before the worker has reached its
    // job.
    h.engine->mark_cancelled_while_queued("scan-m");
    auto before = h.engine->active_scans();
    EXPECT_FALSE(before.running);
    EXPECT_EQ(ids_of(before.queued), (std::vector<std::string>{"scan-z", "scan-a", "scan-b"}));
    EXPECT_EQ(before.queued.at(0).project_id, "project-2");

    // Read by the first point search of each scan, while the worker runs it.
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    h.searcher->on_call = [&](std::size_t) {
        auto now = h.engine->active_scans();
        // Each scan makes nine searches, so a reading is kept only when the running id differs
        // from the last one recorded.
        if (now.running && (seen.empty() || seen.back().first != now.running->id))
            seen.emplace_back(now.running->id, ids_of(now.queued));
    };
    h.engine->start();
    ASSERT_TRUE(h.run_until_idle());
    using Seen = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // A running scan no longer appears among the waiting ones, and scan-m does not run at all.
    EXPECT_EQ(seen, (Seen{{"scan-z", {"scan-a", "scan-b"}}, {"scan-a", {"scan-b"}}, {"scan-b", {}}}));
    auto after = h.engine->active_scans();
    EXPECT_FALSE(after.running);
    EXPECT_TRUE(after.queued.empty());
}

TEST(JobQueue, RefusesTheJobAfterAHundredWithoutWaiting) {
    EngineHarness h;
    // With the worker stopped no job leaves the queue, so it can be filled to its limit.
    h.make(/*start=*/false);
    auto api = local_settings();
    // With this setting a queued scan reserves API points. Size 1 is a single point, so 100 jobs
    // reserve 100.
    api.dataforseo_enabled = true;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(h.enqueue(make_job("scan-" + std::to_string(i), 1), api)) << i;
    EXPECT_EQ(h.engine->reserved_api_points(), 100);

    // This job has nine points, so a reservation left behind would make the total 109.
    auto refused = h.enqueue(make_job("scan-late", 3), api);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Scan queue is full");
    EXPECT_FALSE(h.engine->is_scan_queued("scan-late"));
    EXPECT_EQ(h.engine->reserved_api_points(), 100);  // the refused job's reservation went with it
    EXPECT_EQ(h.engine->queue_counter(), 100u);
    // Reports share the limit with scans but are refused with a message of their own.
    auto report = h.engine->enqueue_report(ReportJob{"report-late", "project-1", "s", "p"});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "Report queue is full");
    EXPECT_EQ(h.events->named(event::kScanQueued).size(), 100u);

    h.engine->start();
    ASSERT_TRUE(h.run_until_idle());
    EXPECT_EQ(h.store->scans.size(), 100u);
    EXPECT_EQ(h.engine->queue_counter(), 0u);
    EXPECT_EQ(h.engine->reserved_api_points(), 0);
}

TEST(JobQueue, ScanCancelledWhileQueuedIsDroppedWithoutARow) {
    EngineHarness h;
    h.make(/*start=*/false);
    ASSERT_TRUE(h.enqueue(make_job("scan-a")));
    // The hold counts a local scan as pending before its job is queued. Moving it into the job
    // ties the count to the job, so it still reads 1 after queueing and falls to 0 once the job is
    // dropped.
    auto hold = h.engine->hold_pending_local_scan();
    auto job_b = make_job("scan-b");
    job_b.pending_local = std::move(hold);
    ASSERT_TRUE(h.enqueue(std::move(job_b)));
    EXPECT_EQ(h.engine->pending_local_scans(), 1);

    // What the cancel command does for a scan without a row.
    ASSERT_TRUE(h.engine->is_scan_queued("scan-b"));
    h.engine->mark_cancelled_while_queued("scan-b");
    EXPECT_TRUE(h.engine->set_cancel_flag("scan-b"));

    h.engine->start();
    ASSERT_TRUE(h.run_until_idle());
    EXPECT_TRUE(h.store->scans.contains("scan-a"));
    EXPECT_FALSE(h.store->scans.contains("scan-b"));
    EXPECT_TRUE(h.store->results_of("scan-b").empty());
    EXPECT_FALSE(h.engine->is_scan_queued("scan-b"));
    EXPECT_EQ(h.engine->pending_local_scans(), 0);
    // The cancelled job is still taken off the queue with its own event, but it gets no row, no
    // results and no progress.
    EXPECT_EQ(only(h.events->trace(), {event::kScanDequeued}),
              (std::vector<std::string>{"scan-dequeued:scan-a", "scan-dequeued:scan-b"}));
    for (const auto& p : h.events->named(event::kScanProgress)) EXPECT_EQ(p["scan_id"], "scan-a");
    // The flag goes away with the job, so a cancel that comes too late finds nothing to set.
    EXPECT_FALSE(h.engine->set_cancel_flag("scan-b"));
}

TEST(JobQueue, ReportFailuresAndExceptionsReachTheRunnerAndTheWorkerGoesOn) {
    EngineHarness h;
    auto reports = std::make_shared<RecordingReports>();
    reports->behaviour = [](const ReportJob& job) -> Result<void> {
        if (job.report_id == "r-throws") throw std::runtime_error("boom");
        if (job.report_id == "r-fails") return Error("database error loading scan: locked");
        return {};
    };
    h.services.reports = reports;
    h.make();
    ASSERT_TRUE(h.engine->enqueue_report(ReportJob{"r-throws", "p", "s", "x"}));
    ASSERT_TRUE(h.engine->enqueue_report(ReportJob{"r-fails", "p", "s", "x"}));
    ASSERT_TRUE(h.engine->enqueue_report(ReportJob{"r-ok", "p", "s", "x"}));
    ASSERT_TRUE(h.enqueue(make_job("scan-after")));
    ASSERT_TRUE(h.run_until_idle());

    EXPECT_EQ(reports->ran, (std::vector<std::string>{"r-throws", "r-fails", "r-ok"}));
    // An exception reaches the runner with a prefix before its text, while a returned error
    // arrives unchanged.
    EXPECT_EQ(reports->failed, (std::vector<std::pair<std::string, std::string>>{
                                   {"r-throws", "report collection panicked: boom"},
                                   {"r-fails", "database error loading scan: locked"}}));
    for (const auto& e : h.events->named(event::kReportDequeued)) EXPECT_EQ(e["queue_position"], 0);
    EXPECT_EQ(h.scan("scan-after").status, ScanStatus::completed);
}

TEST(JobQueue, StartUpCleansTheScannerPoolBeforeAnyJobThenThePrintPoolUnderTheExportLock) {
    EngineHarness h;
    // A print-browser pass holds the report-export lock while the program starts.
    auto export_pass = h.export_lock.try_lock();
    ASSERT_TRUE(export_pass);
    h.make(false);
    ASSERT_TRUE(h.enqueue(make_job("scan-1", 1)));
    h.engine->start();
    ASSERT_TRUE(h.run_until_idle());

    // The print pool waits for the lock; the scanner pool and the job do not.
    ASSERT_GE(h.trace.size(), 2u);
    EXPECT_EQ(h.trace[0], "sweep:scanner keep=none");
    EXPECT_EQ(h.trace[1], "kill:scanner");
    // The engine counts as idle although the print clean-up is still waiting, so that clean-up
    // must not have started yet.
    EXPECT_EQ(std::count(h.trace.begin(), h.trace.end(), "sweep:print keep=none"), 0);
    EXPECT_EQ(h.scan("scan-1").status, ScanStatus::completed);

    // Since the engine is already idle, waiting for idleness would prove nothing. The test waits
    // for the last line of the print clean-up instead.
    export_pass.reset();
    ASSERT_TRUE(h.run_until([&] { return !h.trace.empty() && h.trace.back() == "kill:print"; }));
    // The sweep comes directly before the kill, as in the scanner pool.
    EXPECT_EQ(h.trace[h.trace.size() - 2], "sweep:print keep=none");
}

TEST(JobQueue, EachBrowserGetsItsOwnSweptProfileThatIsRemovedAfterwards) {
    EngineHarness h;
    h.config.points_per_browser = 5;  // two browsers for nine points
    // Both failures are used up by the two attempts of scan-a, so scan-b launches at the first
    // try.
    h.browsers->failures_left = 2;    // the first browser never starts
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-a")));
    ASSERT_TRUE(h.enqueue(make_job("scan-b")));
    ASSERT_TRUE(h.run_until_idle());
    EXPECT_EQ(h.scan("scan-a").status, ScanStatus::failed);
    EXPECT_EQ(h.scan("scan-b").status, ScanStatus::completed);

    // The print pool's start-up turn runs beside the jobs; it has its own test.
    std::vector<std::string> scanner_trace;
    for (const auto& line : h.trace)
        if (line.find("print") == std::string::npos) scanner_trace.push_back(line);
    // The folder numbers show one profile per browser: 1 for scan-a, then 2 and 3 for scan-b. Each
    // sweep spares only the folder just made, and a folder is removed only after its browser has
    // shut down. The first browser of scan-b covers points 0 to 4, hence next_point=5, and the
    // second takes the remaining four.
    const std::vector<std::string> expected{
        "sweep:scanner keep=none", "kill:scanner",
        // scan-a: both attempts use the one prepared folder, removed after the failure
        "new:scanner", "sweep:scanner keep=/profiles/scanner-1", "kill:scanner", "locks:/profiles/scanner-1",
        "launch:/profiles/scanner-1", "launch:/profiles/scanner-1", "remove:/profiles/scanner-1 scan_id=scan-a",
        // scan-b: a fresh folder per browser
        "new:scanner", "sweep:scanner keep=/profiles/scanner-2", "kill:scanner", "locks:/profiles/scanner-2",
        "launch:/profiles/scanner-2", "shutdown:restart scan_id=scan-b next_point=5",
        "remove:/profiles/scanner-2 scan_id=scan-b",
        "new:scanner", "sweep:scanner keep=/profiles/scanner-3", "kill:scanner", "locks:/profiles/scanner-3",
        "launch:/profiles/scanner-3", "shutdown:scan_complete scan_id=scan-b",
        "remove:/profiles/scanner-3 scan_id=scan-b"};
    EXPECT_EQ(scanner_trace, expected);
}

}  // namespace
}  // namespace korvessa::scanner::engine::testing

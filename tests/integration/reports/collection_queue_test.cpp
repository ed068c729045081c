// A report job on the engine's real queue and worker, behind a scan: it is
// taken in turn, never beside the scan, and its collection completes the row.
#include <gtest/gtest.h>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "reports/collect/collect.hpp"
#include "reports/collect/report_queue.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/scanner/engine/fakes.hpp"

namespace korvessa::reports {
namespace {

using namespace scanner::engine;
using namespace scanner::engine::testing;

// Puts a scan and then a report on one engine queue and checks that they are taken in that order
// and that the report row ends up complete. This sink stands in for the user interface: it notes
// each progress stage and answers an asset request at once through the pending table it shares
// with the collector. Its trace pointer is not owned and must be set before any progress arrives.
// The engine starts only after both jobs are queued.
struct FrontEnd final : ReportEventSink {
    std::shared_ptr<app::PendingAssetRequests> pending = std::make_shared<app::PendingAssetRequests>();
    std::vector<std::string>* trace = nullptr;
    void progress(const ReportProgress& p) override { trace->push_back("report-progress:" + p.stage); }
    Result<void> asset_request(const ReportAssetRequest& r) override {
        // The image is just the eight-byte PNG signature, given with its length. Resolving inside
        // the call means the reply is there before the request returns.
        pending->resolve(r.request_id, app::GridCaptureReply{std::string("\x89PNG\r\n\x1a\n", 8),
                                                             app::TileStatus::ok, "", ""});
        return {};
    }
};

TEST(ReportOnTheQueue, WaitsForTheScanAheadThenCompletes) {
    auto db = db::testing::fresh_db();
    db::testing::TempDir data;
    ASSERT_TRUE(db::insert_project(*db, db::testing::make_project("p1")));
    ASSERT_TRUE(db::insert_scan(*db, db::testing::make_scan("s1", "p1", "plumber", models::ScanStatus::completed,
                                                            "2024-01-01T00:00:00+00:00", std::nullopt)));
    ASSERT_TRUE(db::insert_scan_result(*db, db::testing::make_result("r1", "s1", 1)));

    EngineHarness h;
    std::vector<std::string> order;
    auto front = std::make_shared<FrontEnd>();
    front->trace = &order;
    // Captures the test's locals by reference, so it may run only while they exist. The context
    // shares the sink's pending table, without which the replies would not reach the collector.
    auto make_context = [&]() -> Result<ReportCollectionContext> {
        ReportCollectionContext ctx;
        ctx.app_data_dir = data.path();
        ctx.db = db;
        ctx.pending_asset_requests = front->pending;
        ctx.events = front;
        ctx.blocking = h.ctx.get_executor();
        ctx.browsers = h.browsers;
        ctx.timers = h.timers;
        ctx.housekeeping = BrowserHousekeeping{h.services.cleanup, h.ctx.get_executor()};
        // Every attempt to open a page fails, yet the report is expected to complete: a missing
        // page does not fail the collection.
        ctx.open_page = [](BrowserSession&) -> Result<std::unique_ptr<CollectionPage>> {
            return Error("no page in this test");
        };
        return ctx;
    };
    // Placed in the harness's services before make() builds the engine from them.
    h.services.reports = std::make_shared<ReportCollector>(make_context, db, front);
    // The worker stays stopped so that both jobs are waiting when the positions are read; a
    // running one could take the scan first.
    h.make(/*start=*/false);

    ASSERT_TRUE(h.enqueue(make_job("scan-a")));
    auto created = create_and_enqueue_report(*db, engine_enqueuer(*h.engine), "s1", "ChIJ1",
                                             models::ReportKind::prospect);
    ASSERT_TRUE(created) << created.error().message;
    // Position 1 means one job, the scan, is ahead.
    EXPECT_EQ(h.events->named(event::kReportQueued).at(0)["queue_position"], 1);

    h.engine->start();
    ASSERT_TRUE(h.run_until_idle());
    EXPECT_EQ(h.scan("scan-a").status, models::ScanStatus::completed);
    auto row = db::get_report(*db, created->id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, models::ReportStatus::complete) << (*row)->error.value_or("");
    // Looks at the last entry, so no other stage may be reported after completion.
    EXPECT_EQ(order.back(), "report-progress:complete");
    // The scan was taken first, the report after it had ended.
    std::vector<std::string> taken;
    for (const auto& e : h.events->trace())
        if (e.find("dequeued") != std::string::npos) taken.push_back(e);
    // Comparing the whole list also shows that neither job was taken twice.
    EXPECT_EQ(taken, (std::vector<std::string>{"scan-dequeued:scan-a", "report-dequeued:" + created->id}));
}

}  // namespace
}  // namespace korvessa::reports

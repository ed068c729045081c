// The engine against the real database layer (a fresh in-memory database
// with the real migrations), the browser still faked.
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/system_log.hpp"
#include "db/usage.hpp"
#include "unit/scanner/engine/fakes.hpp"

#include <gtest/gtest.h>

namespace korvessa::scanner::engine::testing {
namespace {

using models::ScanStatus;

// Joins the engine harness to the real store. SetUp only prepares the services; each test calls
// h.make() itself, so it can still install hooks or hold back the engine's start.
class EngineWithDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        database = db::Database::open_in_memory().value();
        // The project row has to exist before a scan runs: the last test shows that a scan without
        // it fails.
        ASSERT_TRUE(db::insert_project(*database, stored_project()));
        h.services.store = std::make_shared<DbScanStore>(database);
        h.searcher->behaviour = [](const PointSearch&, std::size_t call) {
            FakeSearcher::Reply r;
            // Ranks repeat from 1 to 5 by call number. Calls 0 to 8 give 1, 2, 3, 4, 5, 1, 2, 3,
            // 4, so a point stored out of order shows up in the project's rank list.
            r.rank = static_cast<std::int32_t>(call % 5) + 1;
            return r;
        };
    }

    std::shared_ptr<db::Database> database;
    EngineHarness h;
};

TEST_F(EngineWithDatabase, CompletedScanIsStoredWithRanksUsageAndLog) {
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-1")));
    ASSERT_TRUE(h.run_until_idle());

    auto row = db::get_scan_row(*database, "scan-1").value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, ScanStatus::completed);
    EXPECT_EQ(row->total_points, 9);
    EXPECT_EQ(row->completed_points, 9);
    EXPECT_TRUE(row->completed_at);
    EXPECT_EQ(db::list_scan_result_rows(*database, "scan-1").value().size(), 9u);
    auto project = db::get_project_row(*database, "project-1").value();
    ASSERT_TRUE(project && project->last_scan_ranks);
    // The nine ranks of the searcher in point order, copied to the project when the scan
    // completes.
    EXPECT_EQ(*project->last_scan_ranks, (RankList{1, 2, 3, 4, 5, 1, 2, 3, 4}));
    EXPECT_EQ(db::count_scans_today(*database).value(), 1);

    db::LogQuery q;
    q.category = "scan";
    std::vector<std::string> types;
    for (const auto& e : db::query_system_logs(*database, q).value()) types.push_back(e.event_type);
    EXPECT_EQ(types, (std::vector<std::string>{"scan_completed", "scan_started"}));  // newest first
}

TEST_F(EngineWithDatabase, RetentionKeepsTheNewestCompletedScansOfTheKeyword) {
    h.make();
    auto settings = local_settings();
    // With room for two, the completion of the third scan pushes out the first, and its result
    // rows must go with it.
    settings.keep_last_scans_per_keyword = 2;
    for (const char* id : {"scan-1", "scan-2", "scan-3"}) ASSERT_TRUE(h.enqueue(make_job(id), settings));
    ASSERT_TRUE(h.run_until_idle());

    EXPECT_FALSE(db::get_scan_row(*database, "scan-1").value());
    EXPECT_TRUE(db::list_scan_result_rows(*database, "scan-1").value().empty());
    EXPECT_TRUE(db::get_scan_row(*database, "scan-2").value());
    EXPECT_TRUE(db::get_scan_row(*database, "scan-3").value());
}

TEST_F(EngineWithDatabase, CancelledScanKeepsItsSavedPoints) {
    h.searcher->on_call = [&](std::size_t call) {
        // Calls count from zero, so the flag is set during the fourth search. The three points
        // before it are already saved, and the interrupted one is not stored. The hook may name
        // h.engine before make() because it runs only once searches begin.
        if (call == 3) h.engine->set_cancel_flag("scan-c");
    };
    h.make();
    ASSERT_TRUE(h.enqueue(make_job("scan-c")));
    ASSERT_TRUE(h.run_until_idle());
    auto row = db::get_scan_row(*database, "scan-c").value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, ScanStatus::cancelled);
    EXPECT_EQ(row->completed_points, 3);
    EXPECT_EQ(db::list_scan_result_rows(*database, "scan-c").value().size(), 3u);
    // Only a completed scan updates the project's last ranks; three of nine points would give a
    // misleading list.
    EXPECT_FALSE(db::get_project_row(*database, "project-1").value()->last_scan_ranks);
}

TEST_F(EngineWithDatabase, ScanQueuedForAProjectDeletedMeanwhileFailsCleanlyAndLeavesNoRow) {
    // The delete read the engine's active scans before this scan was queued
    // (start_scan had already read the project), then removed the project.
    h.make(false);
    // The engine was made without being started, so the job stays queued while the project is
    // deleted below. Starting it earlier would let the scan run against a project that still
    // exists.
    std::optional<ScanOutcome> outcome;
    ASSERT_TRUE(h.engine->enqueue_scan(make_job("scan-late"), local_settings(), models::ScanOrigin::gui,
                                       [&](const ScanOutcome& o) { outcome = o; }));
    ASSERT_TRUE(db::delete_project_cascade(*database, "project-1"));
    h.engine->start();
    ASSERT_TRUE(h.run_until_idle());

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, ScanStatus::failed);
    EXPECT_EQ(outcome->message, std::string(kProjectDeletedText));
    // Neither a scan row nor a count toward today's scans may remain, since the row would refer to
    // a project that is gone.
    EXPECT_FALSE(db::get_scan_row(*database, "scan-late").value());
    EXPECT_EQ(db::count_scans_today(*database).value(), 0);
    // The missing project is noticed before a browser is launched.
    EXPECT_EQ(h.browsers->launches, 0);
}

}  // namespace
}  // namespace korvessa::scanner::engine::testing

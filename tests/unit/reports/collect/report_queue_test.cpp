#include "reports/collect/report_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "reports/score/map_visibility.hpp"
#include "unit/db/db_fixtures.hpp"

namespace korvessa::reports {
namespace {

using db::testing::count;
using db::testing::exec;
using db::testing::fresh_db;
using db::testing::make_project;
using db::testing::make_result;
using db::testing::make_scan;

struct QueueFixture : ::testing::Test {
    std::shared_ptr<db::Database> db = fresh_db();
    std::vector<scanner::engine::ReportJob> queued;
    bool full = false;
    ReportEnqueuer enqueue = [this](scanner::engine::ReportJob job) -> Result<void> {
        if (full) return Error("Report queue is full");
        queued.push_back(std::move(job));
        return {};
    };

    void SetUp() override {
        ASSERT_TRUE(db::insert_project(*db, make_project("p1")));
        for (auto [id, status] : {std::pair{"done", models::ScanStatus::completed},
                                  std::pair{"running", models::ScanStatus::running},
                                  std::pair{"failed", models::ScanStatus::failed}})
            ASSERT_TRUE(db::insert_scan(*db, make_scan(id, "p1", "plumber", status, "2024-01-01T00:00:00+00:00",
                                                      std::nullopt)));
        // ChIJ0..ChIJ2 named Business "0".."2" at both points.
        ASSERT_TRUE(db::insert_scan_result(*db, make_result("r1", "done", 1)));
        ASSERT_TRUE(db::insert_scan_result(*db, make_result("r2", "done", 2)));
    }
};

TEST_F(QueueFixture, RefusesBadRequestsWithTheirTextsAndWritesNothing) {
    struct Case {
        const char* scan_id;
        const char* place_id;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"done", "   ", "place_id is required"},
        {"nope", "ChIJ1", "Scan nope not found"},
        {"running", "ChIJ1", "Reports can only be generated from a completed scan (scan running is 'running')."},
        {"failed", "ChIJ1", "Reports can only be generated from a completed scan (scan failed is 'failed')."},
        {"done", "ChIJ9",
         "Business with place id 'ChIJ9' was not observed in this scan. Observed businesses include: Business \"0\" "
         "(ChIJ0), Business \"1\" (ChIJ1), Business \"2\" (ChIJ2)"},
    };
    for (const auto& c : cases) {
        auto r = create_and_enqueue_report(*db, enqueue, c.scan_id, c.place_id, models::ReportKind::client);
        ASSERT_FALSE(r) << c.scan_id << "/" << c.place_id;
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM reports"), 0);
    EXPECT_TRUE(queued.empty());
}

TEST_F(QueueFixture, CreatesTrimmedQueuedRowNamedFromTheScanAndQueuesItsJob) {
    auto r = create_and_enqueue_report(*db, enqueue, "done", "  ChIJ1\t", models::ReportKind::client);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->place_id, "ChIJ1");
    EXPECT_EQ(r->business_name, "Business \"1\"");
    EXPECT_EQ(r->status, models::ReportStatus::queued);
    EXPECT_EQ(r->kind, models::ReportKind::client);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].report_id, r->id);
    EXPECT_EQ(queued[0].project_id, "p1");
    EXPECT_EQ(queued[0].scan_id, "done");
    EXPECT_EQ(queued[0].place_id, "ChIJ1");
}

TEST_F(QueueFixture, ProspectReportIsReusedUntilItFailsAndClientReportsNeverCount) {
    ASSERT_TRUE(create_and_enqueue_report(*db, enqueue, "done", "ChIJ1", models::ReportKind::client));
    auto first = create_or_reuse_report(*db, enqueue, "done", "ChIJ1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<ReportCreated>(*first));
    const auto id = std::get<ReportCreated>(*first).record.id;

    auto second = create_or_reuse_report(*db, enqueue, "done", " ChIJ1 ");
    ASSERT_TRUE(second);
    ASSERT_TRUE(std::holds_alternative<ReportReused>(*second));
    EXPECT_EQ(std::get<ReportReused>(*second).row.id, id);
    EXPECT_EQ(queued.size(), 2u);  // the reused one is not queued again

    ASSERT_TRUE(db::start_report_collection(*db, id));
    ASSERT_TRUE(db::fail_report(*db, id, "boom"));
    auto third = create_or_reuse_report(*db, enqueue, "done", "ChIJ1");
    ASSERT_TRUE(third);
    ASSERT_TRUE(std::holds_alternative<ReportCreated>(*third));
    EXPECT_NE(std::get<ReportCreated>(*third).record.id, id);
}

TEST_F(QueueFixture, FullQueueDeletesTheNewRowAgain) {
    full = true;
    auto r = create_and_enqueue_report(*db, enqueue, "done", "ChIJ1", models::ReportKind::prospect);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Report queue is full");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM reports"), 0);
}

TEST(ReportProgressForm, WritesNullDetailAndFailedStage) {
    EXPECT_EQ(serialize_report_progress({"r1", "grid", std::nullopt}),
              R"({"report_id":"r1","stage":"grid","detail":null})");
    EXPECT_EQ(serialize_report_progress(failed_report_progress("r1", "bad \"x\"")),
              R"({"report_id":"r1","stage":"failed","detail":"bad \"x\""})");
    EXPECT_EQ(report_status_display(models::ReportStatus::collecting), "collecting");
}

// ---------------------------------------------------------------- map visibility

models::TopResult entry(std::string name, std::optional<std::string> place_id, std::optional<std::int32_t> reviews = {}) {
    models::TopResult t;
    t.name = std::move(name);
    t.place_id = std::move(place_id);
    t.review_count = reviews;
    return t;
}

// 25 points; the target at ranks 2, 5 and 12 on three of them.
std::vector<models::ScanResult> spread_scan() {
    std::vector<models::ScanResult> points(25);
    auto fill = [](models::ScanResult& p, std::size_t target_rank) {
        for (std::size_t i = 1; i <= target_rank; ++i)
            p.top_results.push_back(i == target_rank ? entry("Target", "T") : entry("Filler " + std::to_string(i), "F" + std::to_string(i)));
    };
    fill(points[0], 2);
    fill(points[3], 5);
    fill(points[7], 12);
    return points;
}

TEST(MapVisibility, FiguresOfTheTargetAcrossTheGrid) {
    models::Scan scan;
    scan.id = "s";
    auto out = build_map_visibility(scan, spread_scan(), "T", "plumber", "at");
    ASSERT_TRUE(out.section);
    const auto& s = *out.section;
    EXPECT_EQ(s.found_points, 3u);
    EXPECT_EQ(s.total_points, 25u);
    EXPECT_EQ(s.top3_count, 1u);
    EXPECT_DOUBLE_EQ(s.top3_pct, 4.0);
    EXPECT_NEAR(*s.avg_rank, 19.0 / 3.0, 1e-12);
    EXPECT_EQ(s.best_rank, 2);
    EXPECT_EQ(s.worst_rank, 12);
    EXPECT_EQ(std::count(s.point_ranks.begin(), s.point_ranks.end(), std::nullopt), 22);
    EXPECT_EQ(s.point_ranks[3], 5);
    EXPECT_EQ(s.source, "grid scan for 'plumber'");
    EXPECT_FALSE(s.grid_size.has_value());
    // F1 is at rank 1 on three points: it leads and has a place id.
    ASSERT_FALSE(s.competitor_table.empty());
    EXPECT_EQ(s.competitor_table[0].place_id, "F1");
    // Its rank at each point is kept for the point-by-point comparison.
    ASSERT_TRUE(s.competitor_point_ranks);
    ASSERT_EQ(s.competitor_point_ranks->size(), 25u);
    for (std::size_t i = 0; i < 25; ++i)
        EXPECT_EQ((*s.competitor_point_ranks)[i],
                  i == 0 || i == 3 || i == 7 ? std::optional(1) : std::nullopt)
            << i;
    auto top = top_competitor_point_ranks("s", spread_scan(), s);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->place_id, "F1");
    EXPECT_EQ(top->point_ranks.size(), 3u);
}

TEST(MapVisibility, BeyondPositionTwentyOrWithoutPlaceIdsIsNotObserved) {
    models::Scan scan;
    std::vector<models::ScanResult> deep(1);
    for (int i = 1; i <= 21; ++i) deep[0].top_results.push_back(entry("B" + std::to_string(i), i == 21 ? "T" : std::optional<std::string>{}));
    auto out = build_map_visibility(scan, deep, "T", "k", "at");
    ASSERT_TRUE(out.not_found);
    EXPECT_EQ(place_not_in_scan_error(*out.not_found),
              "Business with place id 'T' was not observed in this scan (this scan captured no place ids at all)");
}

TEST(MapVisibility, CompetitorTiesBreakByPresenceThenMissingReviewCountThenName) {
    models::Scan scan;
    std::vector<models::ScanResult> pts(2);
    // A and B: rank 2 once each; C: rank 2 twice (more presence, same average).
    pts[0].top_results = {entry("Target", "T"), entry("C", "C"), entry("A", "A", 5)};
    pts[1].top_results = {entry("Target", "T"), entry("C", "C"), entry("B", "B")};
    auto out = build_map_visibility(scan, pts, "T", "k", "at");
    ASSERT_TRUE(out.section);
    std::vector<std::string> names;
    for (const auto& r : out.section->competitor_table) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));
}

}  // namespace
}  // namespace korvessa::reports

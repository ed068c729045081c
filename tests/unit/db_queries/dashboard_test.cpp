#include "db/dashboard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace korvessa::db {
namespace {

using testing::DbFixture;
using OptI = std::optional<std::int64_t>;
using OptD = std::optional<double>;

class DashboardTest : public DbFixture {
   protected:
    void SetUp() override {
        DbFixture::SetUp();
        add_project("p1");
    }

    ProjectDashboard load(std::string_view project = "p1") {
        auto d = load_project_dashboard(db(), project);
        EXPECT_TRUE(d) << d.error().message;
        return d ? *d : ProjectDashboard{};
    }
};

TEST_F(DashboardTest, ProjectWithoutScansAndUnknownProjectGiveTheEmptyForm) {
    const std::string empty =
        R"({"scans":[],"stats":{"total_scans":0,"keywords_tracked":0,"total_cost_usd":0.0}})";
    EXPECT_EQ(serialize_project_dashboard(load("p1")), empty);
    EXPECT_EQ(serialize_project_dashboard(load("no-such-project")), empty);
}

struct AggregateCase {
    std::string name;
    std::vector<OptI> ranks;  // one point result each; found when a rank is given
    OptD avg_rank;
    OptD found_pct;
    OptI result_points;
    OptI found_points;
    OptD top3_pct;
    OptD avg_rank_all;
    OptI best_rank;
};

std::vector<OptI> repeat(OptI rank, int n) { return std::vector<OptI>(static_cast<std::size_t>(n), rank); }

std::vector<OptI> concat(std::vector<std::vector<OptI>> parts) {
    std::vector<OptI> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(DashboardTest, AggregatesPerScan) {
    const std::vector<AggregateCase> cases = {
        {"found and not found", {2, 5, std::nullopt, std::nullopt}, 3.5, 50.0, 4, 2, 25.0, 11.75, 2},
        {"found nowhere", repeat(std::nullopt, 3), std::nullopt, 0.0, 3, 0, 0.0, 20.0, std::nullopt},
        {"no points",
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"25 points, 10 found", concat({{1, 2, 3}, repeat(8, 7), repeat(std::nullopt, 15)}), 6.2, 40.0, 25,
         10, 12.0, 14.48, 1},
        {"top3 not rounded",
         {3, std::nullopt, std::nullopt},
         3.0,
         100.0 / 3.0,
         3,
         1,
         33.333333333333336,
         43.0 / 3.0,
         3},
        {"ties on best rank", {1, 1, 20, 20}, 10.5, 100.0, 4, 4, 50.0, 10.5, 1},
        {"all at rank 20 equals not found for avg_rank_all",
         {20, std::nullopt},
         20.0,
         50.0,
         2,
         1,
         0.0,
         20.0,
         20},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "scan-" + std::to_string(++n);
        add_scan({.id = id, .completed_at = "2025-03-0" + std::to_string(n) + "T10:00:00+00:00"});
        for (const auto& r : c.ranks) add_result(id, r);

        const auto d = load();
        const DashboardScan* row = nullptr;
        for (const auto& s : d.scans)
            if (s.id == id) row = &s;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->avg_rank, c.avg_rank);
        EXPECT_EQ(row->found_pct, c.found_pct);
        EXPECT_EQ(row->result_points, c.result_points);
        EXPECT_EQ(row->found_points, c.found_points);
        EXPECT_EQ(row->top3_pct, c.top3_pct);
        if (c.avg_rank_all && row->avg_rank_all)
            EXPECT_DOUBLE_EQ(*row->avg_rank_all, *c.avg_rank_all);
        else
            EXPECT_EQ(row->avg_rank_all, c.avg_rank_all);
        EXPECT_EQ(row->best_rank, c.best_rank);
    }
}

TEST_F(DashboardTest, ResultsOfOtherProjectsDoNotCount) {
    add_project("p2");
    add_scan({.id = "mine"});
    add_scan({.id = "theirs", .project_id = "p2"});
    add_result("mine", 4);
    add_result("theirs", 1);
    add_result("theirs", std::nullopt);
    const auto d = load();
    ASSERT_EQ(d.scans.size(), 1u);
    EXPECT_EQ(d.scans[0].result_points, 1);
    EXPECT_EQ(d.scans[0].best_rank, 4);
    EXPECT_EQ(d.stats.total_scans, 1);
}

TEST_F(DashboardTest, OrderIsNewestCompletedThenStartedThenIdAndUnfinishedLast) {
    add_scan({.id = "running",
              .status = "running",
              .started_at = "2025-03-09T00:00:00+00:00",
              .completed_at = std::nullopt});
    add_scan({.id = "old", .completed_at = "2025-03-01T10:00:00+00:00"});
    add_scan({.id = "tie-a",
              .started_at = "2025-03-02T09:00:00+00:00",
              .completed_at = "2025-03-02T10:00:00+00:00"});
    add_scan({.id = "tie-b",
              .started_at = "2025-03-02T09:00:00+00:00",
              .completed_at = "2025-03-02T10:00:00+00:00"});
    add_scan({.id = "tie-late-start",
              .started_at = "2025-03-02T09:30:00+00:00",
              .completed_at = "2025-03-02T10:00:00+00:00"});
    add_scan(
        {.id = "pending", .status = "pending", .started_at = std::nullopt, .completed_at = std::nullopt});

    std::vector<std::string> ids;
    for (const auto& s : load().scans) ids.push_back(s.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"tie-late-start", "tie-b", "tie-a", "old", "running", "pending"}));
}

TEST_F(DashboardTest, SourceOriginAndStats) {
    add_scan({.id = "api", .keyword = "Plumber", .cost_usd = 0.25});
    add_scan({.id = "api-no-cost", .keyword = "plumber"});
    add_scan({.id = "local",
              .keyword = "plumber",
              .total_points = std::nullopt,
              .completed_points = std::nullopt,
              .cost_usd = 0.5});
    exec(
        "INSERT INTO api_usage (created_at, provider, mode, scan_id, points, cost_usd) "
        "VALUES ('2025-03-01T00:00:00+00:00', 'dataforseo', 'live', ?1, 49, 0.25), "
        "('2025-03-01T00:00:00+00:00', 'dataforseo', 'live', ?2, 49, 0.25)",
        "api", "api-no-cost");
    exec(
        "INSERT INTO scan_usage (created_at, scan_date, scan_id, origin) "
        "VALUES ('2025-03-01T00:00:00+00:00', '2025-03-01', 'local', 'schedule')");

    auto d = load();
    ASSERT_EQ(d.scans.size(), 3u);
    for (const auto& s : d.scans) {
        SCOPED_TRACE(s.id);
        EXPECT_EQ(s.source, s.id == "local" ? "native" : "dataforseo");
        const auto origin = s.id == "local" ? std::optional<std::string>("schedule") : std::nullopt;
        EXPECT_EQ(s.origin, origin);
        EXPECT_EQ(s.total_points, 0);
        EXPECT_EQ(s.completed_points, 0);
    }
    EXPECT_EQ(d.stats, (DashboardStats{3, 2, 0.75}));  // "Plumber" and "plumber" are two keywords

    // Deleting a scan lowers the project's totals but its charge stays in api_usage.
    exec("DELETE FROM scans WHERE id = 'api'");
    d = load();
    EXPECT_EQ(d.stats, (DashboardStats{2, 1, 0.5}));
    EXPECT_EQ(text("SELECT COUNT(*) || '' FROM api_usage WHERE scan_id = 'api'"), "1");
}

TEST_F(DashboardTest, JsonRowHasNineteenMembersInOrderWithNulls) {
    add_scan({.id = "s1", .total_points = 2, .completed_points = 2, .cost_usd = 0.1});
    add_result("s1", 2);
    add_result("s1", std::nullopt);
    add_scan({.id = "s0", .status = "running", .completed_at = std::nullopt});
    EXPECT_EQ(
        serialize_project_dashboard(load()),
        R"({"scans":[{"id":"s1","project_id":"p1","keyword":"plumber","status":"completed",)"
        R"("total_points":2,"completed_points":2,"grid_spacing_meters":null,)"
        R"("started_at":"2025-03-01T10:00:00+00:00","completed_at":"2025-03-01T10:05:00+00:00",)"
        R"("avg_rank":2.0,"found_pct":50.0,"result_points":2,"found_points":1,"top3_pct":50.0,)"
        R"("avg_rank_all":11.0,"best_rank":2,"cost_usd":0.1,"source":"native","origin":null},)"
        R"({"id":"s0","project_id":"p1","keyword":"plumber","status":"running","total_points":0,)"
        R"("completed_points":0,"grid_spacing_meters":null,"started_at":"2025-03-01T10:00:00+00:00",)"
        R"("completed_at":null,"avg_rank":null,"found_pct":null,"result_points":null,"found_points":null,)"
        R"("top3_pct":null,"avg_rank_all":null,"best_rank":null,"cost_usd":null,"source":"native",)"
        R"("origin":null}],"stats":{"total_scans":2,"keywords_tracked":1,"total_cost_usd":0.1}})");
}

TEST_F(DashboardTest, AnUnreadableValueFailsTheWholeDashboard) {
    add_scan({.id = "good"});
    add_scan({.id = "bad"});
    add_result("good", 1);
    // A rank stored as text makes MIN(rank) a text, which the integer column refuses.
    exec(
        "INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, scanned_at) "
        "VALUES ('x', 'bad', 0, 0, 'seven', 1, 't')");
    auto d = load_project_dashboard(db(), "p1");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "Invalid column type Text at index: 17, name: best_rank");
}

TEST_F(DashboardTest, CompletedScanAveragesCoverEveryProjectInOrder) {
    add_project("p0");
    add_scan({.id = "a-old", .keyword = "b", .completed_at = "2025-03-01T00:00:00+00:00"});
    add_scan({.id = "a-new", .keyword = "b", .completed_at = "2025-03-02T00:00:00+00:00"});
    add_scan({.id = "a-tie-1", .keyword = "a", .completed_at = "2025-03-02T00:00:00+00:00"});
    add_scan({.id = "a-tie-2", .keyword = "a", .completed_at = "2025-03-02T00:00:00+00:00"});
    add_scan({.id = "cancelled", .keyword = "a", .status = "cancelled"});
    add_scan({.id = "failed", .keyword = "a", .status = "failed"});
    add_scan({.id = "other", .project_id = "p0", .keyword = "z"});
    add_result("a-new", 1);
    add_result("a-new", std::nullopt);
    add_result("cancelled", 1);

    auto list = list_completed_scan_averages(db());
    ASSERT_TRUE(list) << list.error().message;
    std::vector<std::string> keys;
    for (const auto& a : *list) keys.push_back(a.project_id + "/" + a.keyword + "/" + *a.completed_at);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"p0/z/2025-03-01T10:05:00+00:00", "p1/a/2025-03-02T00:00:00+00:00",
                                        "p1/a/2025-03-02T00:00:00+00:00", "p1/b/2025-03-02T00:00:00+00:00",
                                        "p1/b/2025-03-01T00:00:00+00:00"}));
    EXPECT_EQ((*list)[3].avg_rank_all, 10.5);          // a-new: 1 and a miss (20)
    EXPECT_EQ((*list)[4].avg_rank_all, std::nullopt);  // completed without results
    EXPECT_EQ(
        json::to_json((*list)[4]),
        R"({"project_id":"p1","keyword":"b","completed_at":"2025-03-01T00:00:00+00:00","avg_rank_all":null})");
}

TEST_F(DashboardTest, CompletedScanAveragesBreakTiesByGreatestId) {
    add_scan({.id = "t1", .keyword = "a", .completed_at = "2025-03-02T00:00:00+00:00"});
    add_scan({.id = "t2", .keyword = "a", .completed_at = "2025-03-02T00:00:00+00:00"});
    add_result("t1", 1);
    add_result("t2", 3);
    auto list = list_completed_scan_averages(db());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].avg_rank_all, 3.0);
    EXPECT_EQ((*list)[1].avg_rank_all, 1.0);
}

// ------------------------------------------------------------ summaries

TEST(ScanSummaryRow, CopiesAndRoundsHalvesAwayFromZero) {
    DashboardScan row;
    row.id = "s1";
    row.source = "dataforseo";
    row.result_points = 3;
    row.found_points = 1;
    row.found_pct = 100.0 / 3.0;
    row.top3_pct = 0.125;  // 12.5 hundredths: rounds up
    row.avg_rank = 14.475000000000001;
    row.avg_rank_all = 43.0 / 3.0;
    row.best_rank = 3;
    row.cost_usd = 0.03125;  // 312.5 ten-thousandths: rounds up

    const models::ScanSummary s = scan_summary_row(row);
    EXPECT_EQ(s.scan_id, "s1");
    EXPECT_EQ(s.completed_at, "");
    EXPECT_EQ(s.source, "dataforseo");
    EXPECT_EQ(s.result_points, 3);
    EXPECT_EQ(s.found_points, 1);
    EXPECT_EQ(s.found_pct, 33.33);
    EXPECT_EQ(s.top3_pct, 0.13);
    EXPECT_EQ(s.avg_rank_found, 14.48);
    EXPECT_EQ(s.avg_rank_all, 14.33);
    EXPECT_EQ(s.best_rank, 3);
    EXPECT_EQ(s.cost_usd, 0.0313);

    EXPECT_EQ(round_to(-0.125, 2), -0.13);
    EXPECT_EQ(round_to(2.5, 0), 3.0);
}

TEST(ScanSummaryRow, AbsentFiguresStayAbsent) {
    DashboardScan row;
    row.id = "s2";
    row.source = "native";
    row.completed_at = "2025-03-01T10:05:00+00:00";
    const models::ScanSummary s = scan_summary_row(row);
    EXPECT_EQ(s, (models::ScanSummary{
                     "s2", "2025-03-01T10:05:00+00:00", "native", {}, {}, {}, {}, {}, {}, {}, {}}));
}

}  // namespace
}  // namespace korvessa::db

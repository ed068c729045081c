/*
 * Tests of the project dashboard: per-scan figures and project totals read from SQLite, their JSON
 * text, the averages across all projects and the rounded summary of one row. Small cases with
 * known results come first. The larger ones compare two paths to the same answer: kept per-scan
 * totals against a grouped query over every point, text written straight from the rows against
 * serialized records, and text written in parts by helpers against text written whole. In these
 * comparisons an error becomes a string too, so a refused value has to give the same message on
 * both paths.
 */
#include "db/dashboard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/schema.hpp"
#include "fixture.hpp"

namespace korvessa::db {
namespace {

using testing::DbFixture;
using OptI = std::optional<std::int64_t>;
using OptD = std::optional<double>;

class DashboardTest : public DbFixture {
   protected:
    // The base class goes first, because add_project writes to the database that it sets up.
    void SetUp() override {
        DbFixture::SetUp();
        add_project("p1");
    }

    // A failed load is recorded and an empty dashboard returned, so the test runs on instead of
    // reading the value of an error.
    ProjectDashboard load(std::string_view project = "p1") {
        auto d = load_project_dashboard(db(), project);
        EXPECT_TRUE(d) << d.error().message;
        return d ? *d : ProjectDashboard{};
    }
};

// An unknown project is no error; it looks like one without scans. With nothing to sum the cost is
// 0.0, not null.
TEST_F(DashboardTest, ProjectWithoutScansAndUnknownProjectGiveTheEmptyForm) {
    const std::string empty =
        R"({"scans":[],"stats":{"total_scans":0,"keywords_tracked":0,"total_cost_usd":0.0}})";
    EXPECT_EQ(serialize_project_dashboard(load("p1")), empty);
    EXPECT_EQ(serialize_project_dashboard(load("no-such-project")), empty);
}

// One scan's point results and the figures expected from them. A scan without results has no
// figures at all, while one with results but no find has zero counts and shares, and lacks just
// avg_rank and best_rank.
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

// A negative n must not be passed: the cast would turn it into a huge size.
std::vector<OptI> repeat(OptI rank, int n) { return std::vector<OptI>(static_cast<std::size_t>(n), rank); }

std::vector<OptI> concat(std::vector<std::vector<OptI>> parts) {
    std::vector<OptI> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// avg_rank covers the ranked points, while avg_rank_all counts a miss as rank 20. For 2, 5 and two
// misses that is 7 / 2 = 3.5 against 47 / 4 = 11.75. In the 25-point case the ranks add up to 62,
// so the figures are 62 / 10 = 6.2 and (62 + 15 * 20) / 25 = 14.48. Shares are taken of all
// points: three in the top 3 of 25 give 12 percent.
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
        // The cases pile up in one project, so each row is looked up by its id below. The day is
        // built from a single digit, which leaves room for nine cases.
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
        // Two present averages may differ in the last bits of a division such as 43 / 3. If either
        // is absent the optionals are compared, so a missing figure on one side still fails.
        if (c.avg_rank_all && row->avg_rank_all)
            EXPECT_DOUBLE_EQ(*row->avg_rank_all, *c.avg_rank_all);
        else
            EXPECT_EQ(row->avg_rank_all, c.avg_rank_all);
        EXPECT_EQ(row->best_rank, c.best_rank);
    }
}

// If the other project's results leaked in, the best rank would be 1 and the points 3.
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

// SQLite treats NULL as the smallest value, so a descending order puts scans without a completion
// time last, even "running", which has the newest start. Among the three that completed together
// the later start wins, and then the greater id: tie-b before tie-a. "pending" lacks both times
// and closes the list.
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

// The source depends on whether api_usage has a row for the scan, not on a cost being set: "local"
// has a cost and is still native. Absent point counts read as 0.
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
    // The total adds the costs kept on the scans, 0.25 + 0.5. The charge of "api-no-cost" stands
    // just in api_usage and is not part of it.
    EXPECT_EQ(d.stats, (DashboardStats{3, 2, 0.75}));  // "Plumber" and "plumber" are two keywords

    // Deleting a scan lowers the project's totals but its charge stays in api_usage.
    exec("DELETE FROM scans WHERE id = 'api'");
    d = load();
    EXPECT_EQ(d.stats, (DashboardStats{2, 1, 0.5}));
    // Joining the count with '' makes it a text, the form in which this helper returns a value.
    EXPECT_EQ(text("SELECT COUNT(*) || '' FROM api_usage WHERE scan_id = 'api'"), "1");
}

// The exact text pins the member order and the number format: whole doubles keep their ".0", and
// absent figures are written as null instead of being left out. The average over all points is (2
// + 20) / 2 = 11.0. The running scan has no cost and adds nothing to the total.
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

// One refused value costs the whole answer; the good scan is not returned alone. Index 17 is the
// zero-based place of best_rank in the select list.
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

// The list runs by project id, then keyword, both rising, then by newest completion. Cancelled and
// failed scans are left out, even the cancelled one that has a result. The completed scan without
// results stays in, with no average.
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
    // Reading completed_at without a test is fine for this data, where each listed scan was added
    // with a completion time or got the fixture's.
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

// Both scans share project, keyword and completion time, so the id decides, in falling order: t2
// with its average of 3 precedes t1. The different ranks make the order visible, as the records
// carry no scan id.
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

// ------------------------------------------------------------ totals

// The dashboard rows as one grouped pass over every point result computes
// them. The dashboard reads kept per-scan totals instead; its answer must be
// this one, byte for byte.
constexpr std::string_view kRowByRowDashboard =
    "SELECT s.id, s.project_id, s.keyword, s.status, COALESCE(s.total_points, 0), "
    "COALESCE(s.completed_points, 0), s.grid_spacing_meters, s.started_at, s.completed_at, agg.avg_rank, "
    "agg.found_pct, s.cost_usd, CASE WHEN EXISTS (SELECT 1 FROM api_usage u WHERE u.scan_id = s.id) "
    "THEN 'dataforseo' ELSE 'native' END AS source, agg.result_points, agg.found_points, agg.top3_pct, "
    "agg.avg_rank_all, agg.best_rank, (SELECT o.origin FROM scan_usage o WHERE o.scan_id = s.id) AS origin "
    "FROM scans s LEFT JOIN ( SELECT scan_id, AVG(rank) AS avg_rank, SUM(found) * 100.0 / COUNT(*) AS "
    "found_pct, COUNT(*) AS result_points, SUM(found) AS found_points, "
    "SUM(CASE WHEN rank BETWEEN 1 AND 3 THEN 1 ELSE 0 END) * 100.0 / COUNT(*) AS top3_pct, "
    "AVG(COALESCE(rank, 20)) AS avg_rank_all, MIN(rank) AS best_rank FROM scan_results "
    "WHERE scan_id IN (SELECT id FROM scans WHERE project_id = ?1) GROUP BY scan_id ) agg "
    "ON agg.scan_id = s.id WHERE s.project_id = ?1 "
    "ORDER BY s.completed_at DESC, s.started_at DESC, s.id DESC";

// Keeps the first error and ignores later ones, as the dashboard reports the first column it
// cannot read. A failed read leaves out as it was, and the caller may go on to the next column.
template <class T>
void read_into(const Statement& st, int col, T& out, std::string& error) {
    auto v = st.get<T>(col);
    if (!v && error.empty()) error = v.error().message;
    if (v) out = std::move(*v);
}

// Computes the dashboard in two ways, from the point rows and through load_project_dashboard, and
// gives both as strings, so that rows and errors can be compared with one check. The kept totals
// have to follow every change to scan_results that these tests make.
class DashboardTotalsTest : public DashboardTest {
   protected:
    // The row-by-row answer written as JSON, or the first read error.
    std::string row_by_row(std::string_view project = "p1") {
        // The connection is held until the function returns, so the dashboard under test is loaded
        // before or after this call, not during it.
        auto conn = db().lock_connection();
        auto st = conn.prepare(kRowByRowDashboard);
        EXPECT_TRUE(st) << st.error().message;
        EXPECT_TRUE(st->bind_all(project));
        ProjectDashboard d;
        std::string error;
        while (st->step().value() && error.empty()) {
            DashboardScan r;
            // The numbers follow the select list of kRowByRowDashboard, not the JSON order: cost
            // and source are columns 11 and 12, ahead of result_points, though they are written
            // near the end. Changing the query means changing these too.
            read_into(*st, 0, r.id, error);
            read_into(*st, 1, r.project_id, error);
            read_into(*st, 2, r.keyword, error);
            read_into(*st, 3, r.status, error);
            read_into(*st, 4, r.total_points, error);
            read_into(*st, 5, r.completed_points, error);
            read_into(*st, 6, r.grid_spacing_meters, error);
            read_into(*st, 7, r.started_at, error);
            read_into(*st, 8, r.completed_at, error);
            read_into(*st, 9, r.avg_rank, error);
            read_into(*st, 10, r.found_pct, error);
            read_into(*st, 11, r.cost_usd, error);
            read_into(*st, 12, r.source, error);
            read_into(*st, 13, r.result_points, error);
            read_into(*st, 14, r.found_points, error);
            read_into(*st, 15, r.top3_pct, error);
            read_into(*st, 16, r.avg_rank_all, error);
            read_into(*st, 17, r.best_rank, error);
            read_into(*st, 18, r.origin, error);
            d.scans.push_back(std::move(r));
        }
        // An error drops the rows read so far, since the dashboard gives no partial answer either.
        if (!error.empty()) return "error: " + error;
        return json::to_json(d.scans);
    }

    std::string from_totals(std::string_view project = "p1") {
        auto d = load_project_dashboard(db(), project);
        if (!d) return "error: " + d.error().message;
        return json::to_json(d->scans);
    }

    // The row-by-row answer is computed first and serves as the reference.
    void expect_same_answer(const std::string& when) {
        SCOPED_TRACE(when);
        const std::string expected = row_by_row();
        EXPECT_EQ(from_totals(), expected);
        // Two empty lists or two equal errors would pass the comparison above. Looking for a row's
        // member makes sure that there were rows to compare.
        EXPECT_NE(expected.find("\"result_points\":"), std::string::npos);
    }

    // One point result with any stored values (found is not tied to rank).
    template <class Rank, class Found>
    void add_point(const std::string& scan_id, const Rank& rank, const Found& found) {
        // The running number keeps result ids unique, also when a scan gets further points later.
        // Rank and found can be integers, reals or empty, so a test can store pairs that a real
        // scan would not give.
        exec(
            "INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, scanned_at) "
            "VALUES (?1, ?2, 0.0, 0.0, ?3, ?4, 't')",
            scan_id + "-p" + std::to_string(++points_), scan_id, rank, found);
    }

    // Scans of three keywords with charges, origins, failures, a scan
    // without results, a running one, ties on both times, and random ranks
    // (found mostly with a rank, sometimes without, sometimes NULL).
    void add_mixed_history(std::uint32_t seed) {
        // The generator's sequence is fixed by the standard for a given seed. Plain remainders are
        // used on it because the library's distributions may differ between implementations, so a
        // failing seed gives the same history everywhere.
        std::mt19937 rng(seed);
        const char* keywords[] = {"plumber", "Plumber", "boiler repair"};
        const char* statuses[] = {"completed", "completed", "completed", "failed", "cancelled"};
        for (int i = 0; i < 24; ++i) {
            // 7 and 24 share no factor, so the 24 ids from scan-100 to scan-123 each come up once,
            // but not in insertion order: i = 1 makes scan-107, i = 7 makes scan-101.
            const std::string id = "scan-" + std::to_string(100 + (i * 7) % 24);
            const std::string day = "2025-03-" + std::to_string(10 + i / 3);  // three scans per day: ties
            // The start hour follows the parity of i, so the first and third scan of a day tie on
            // both times and the id decides. On the first day these are scan-100 (i = 0) and
            // scan-114 (i = 2).
            add_scan({.id = id,
                      .keyword = keywords[i % 3],
                      .status = statuses[i % 5],
                      .total_points = 9,
                      .completed_points = i % 4 == 0 ? std::optional<std::int64_t>() : 9,
                      .started_at = day + (i % 2 ? "T09:00:00+00:00" : "T08:00:00+00:00"),
                      .completed_at = day + "T10:00:00+00:00",
                      .cost_usd = i % 3 == 0 ? std::optional<double>(0.0294 * (i + 1)) : std::nullopt});
            // i = 5, which is scan-111, stays without results; the others get one to nine points.
            const int points = i == 5 ? 0 : static_cast<int>(rng() % 9) + 1;
            for (int p = 0; p < points; ++p) {
                // Rolls 0 to 19 become ranks 1 to 20 with found set. 20 and 21 are plain misses,
                // 22 is found without a rank, and 23 leaves both NULL.
                const int roll = static_cast<int>(rng() % 24);
                const OptI rank = roll < 20 ? OptI(roll + 1) : std::nullopt;
                const std::optional<std::int64_t> found =
                    roll == 23 ? std::nullopt : std::optional<std::int64_t>(rank.has_value() || roll == 22);
                add_point(id, rank, found);
            }
            // Charges go to i = 1, 5, 9 and so on, origins to i = 2, 6, 10 and so on, so no scan
            // has both and many have neither.
            if (i % 4 == 1)
                exec(
                    "INSERT INTO api_usage (created_at, provider, mode, scan_id, points, cost_usd) "
                    "VALUES ('t', 'dataforseo', 'live', ?1, 9, 0.0294)",
                    id);
            if (i % 4 == 2)
                exec(
                    "INSERT INTO scan_usage (created_at, scan_date, scan_id, origin) "
                    "VALUES ('t', '2025-03-10', ?1, ?2)",
                    id, i % 8 == 2 ? "gui" : "mcp");
        }
        // An unfinished scan can have points already, and its figures must show as well.
        add_scan({.id = "running", .status = "running", .completed_at = std::nullopt});
        add_point("running", 4, 1);
    }

   private:
    // Not reset by SetUp, so numbering runs on when a test starts a second database.
    int points_ = 0;
};

// Each seed builds a history, changes it in steps and compares both answers after each step, so a
// total that drifts shows up next to the kind of change that caused it.
TEST_F(DashboardTotalsTest, AnswerIsTheRowByRowAnswerThroughEveryKindOfChange) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SetUp();  // a fresh database per seed
        add_mixed_history(seed);
        expect_same_answer("after the inserts");

        // Removing each scan's best point, a whole scan (its results go by
        // cascade), moving and changing points.
        exec(
            "DELETE FROM scan_results WHERE id IN (SELECT r.id FROM scan_results r WHERE r.rank = "
            "(SELECT MIN(rank) FROM scan_results x WHERE x.scan_id = r.scan_id))");
        exec("DELETE FROM scans WHERE id = 'scan-103'");
        // Row numbers pick an arbitrary but repeatable share of the points, across scans. The
        // first update can lower a scan's best rank to 1; the next takes ranks away again, where a
        // kept minimum may have to be found anew among the remaining rows.
        exec("UPDATE scan_results SET rank = 1, found = 1 WHERE rowid % 5 = 0");
        exec("UPDATE scan_results SET rank = NULL, found = NULL WHERE rowid % 7 = 0");
        // Moving a point to another scan touches two totals: the old scan loses it and scan-100
        // gains it.
        exec("UPDATE scan_results SET scan_id = 'scan-100' WHERE rowid % 11 = 0");
        expect_same_answer("after deletes and updates");

        exec("DELETE FROM scan_results WHERE scan_id = 'scan-101'");
        // The totals row itself has to go with the last result. A row left at zero would no longer
        // be the absence that a scan without results has, whose figures are null.
        EXPECT_EQ(
            text("SELECT COUNT(*) || '' FROM scan_result_totals WHERE scan_id IN ('scan-101', 'scan-103')"),
            "0");
        expect_same_answer("after emptying a scan");
    }
}

// The totals mark a scan as not plain when a rank is not a simple 32-bit integer, and its figures
// then come from its point rows. 3000000000 is above 2147483647, so "huge" is marked with 0, while
// a NULL rank leaves "plain" at 1.
TEST_F(DashboardTotalsTest, ValuesOtherThanPlainIntegersAreAggregatedFromTheRows) {
    add_scan({.id = "huge"});
    add_point("huge", std::int64_t{3'000'000'000}, 1);
    add_point("huge", 2, 1);
    add_scan({.id = "plain", .completed_at = "2025-03-02T00:00:00+00:00"});
    add_point("plain", 2, 1);
    add_point("plain", std::nullopt, std::nullopt);
    expect_same_answer("a rank beyond 32 bits");
    EXPECT_EQ(text("SELECT group_concat(scan_id || '=' || plain) FROM "
                   "(SELECT scan_id, plain FROM scan_result_totals ORDER BY scan_id)"),
              "huge=0,plain=1");

    add_point("plain", 1.5, 1);  // MIN(rank) is now a real, which the integer column refuses
    // The smaller of 1.5 and 2 is the real, so the same message must come from both paths. The
    // exact text is checked afterwards, since two wrong but equal answers would pass here.
    EXPECT_EQ(from_totals(), row_by_row());
    EXPECT_EQ(from_totals(), "error: Invalid column type Real at index: 17, name: best_rank");
}

// Written straight from the rows, the dashboard is the text of the loaded
// records, or their error, as it is and inside a string.
TEST_F(DashboardTotalsTest, WrittenFromTheRowsItIsTheTextOfTheLoadedRecords) {
    // The buffer starts with a character of its own, which shows that the writer appends to
    // existing text. It is cut off again before comparing. On an error the partly written text is
    // dropped and the message returned.
    auto written = [&](std::string_view project, json::Embedding embedding) {
        std::string out = "<";
        json::Writer w(out, embedding);
        auto r = write_project_dashboard(db(), project, w);
        return r ? out.substr(1) : "error: " + r.error().message;
    };
    auto expect_as_loaded = [&](const std::string& when, std::string_view project = "p1") {
        SCOPED_TRACE(when);
        auto d = load_project_dashboard(db(), project);
        const std::string loaded = d ? serialize_project_dashboard(*d) : "error: " + d.error().message;
        EXPECT_EQ(written(project, json::Embedding::none), loaded);
        std::string escaped;
        json::append_string(escaped, loaded);
        // Text embedded in a string is escaped but has no quotes of its own, so the pair that
        // append_string adds is cut off. An error message is not part of the JSON and is compared
        // unescaped.
        EXPECT_EQ(written(project, json::Embedding::string),
                  d ? escaped.substr(1, escaped.size() - 2) : loaded);
    };
    expect_as_loaded("no scans");
    expect_as_loaded("an unknown project", "nope");
    add_mixed_history(11);
    // A quote, a backslash, a control character, a two-byte UTF-8 letter and a byte that is not
    // valid UTF-8: each needs care when written, and both paths have to treat it alike.
    add_scan({.id = "quote \" back \\ bell \x07", .keyword = "caf\xC3\xA9 \xFF", .completed_at = std::nullopt});
    exec("UPDATE scans SET grid_spacing_meters = 250.5 WHERE id = 'scan-101'");
    expect_as_loaded("mixed history");

    // X'41' is the byte of the letter A, but SQLite keeps it as a blob in a text column, and the
    // read refuses the type whatever the bytes are.
    exec("UPDATE scans SET keyword = X'41' WHERE id = 'scan-104'");
    expect_as_loaded("a keyword stored as a blob");
    EXPECT_EQ(written("p1", json::Embedding::none), "error: Invalid column type Blob at index: 2, name: keyword");
    // The keyword must be readable again, or its error could still be the one reported and hide
    // that of the best rank.
    exec("UPDATE scans SET keyword = 'k' WHERE id = 'scan-104'");
    add_point("scan-100", 1.5, 1);  // MIN(rank) is now a real, which the integer column refuses
    expect_as_loaded("a real best rank");
}

TEST_F(DashboardTotalsTest, AnExistingFileGainsTotalsOfItsStoredResults) {
    add_mixed_history(7);
    // A file from before the totals: no table, no triggers, no dashboard indexes.
    exec("DROP TRIGGER scan_result_totals_insert");
    exec("DROP TRIGGER scan_result_totals_delete");
    exec("DROP TRIGGER scan_result_totals_update");
    // With the triggers and the table gone, the next insert leaves no trace in any total, as in a
    // file that never had them. The migration has to count that point from the stored results.
    exec("DROP TABLE scan_result_totals");
    exec("DROP INDEX idx_scans_dashboard");
    exec("DROP INDEX idx_scan_usage_scan_origin");
    add_point("scan-100", 3, 1);  // written by an older version
    {
        // The inner block gives the connection back before the comparison below needs it.
        auto conn = db().lock_connection();
        auto r = migrate_schema(conn, util::LocalCalendar{});
        ASSERT_TRUE(r) << r.error().message;
    }
    expect_same_answer("after the upgrade");
    // Rank 1 beats whatever scan-100 had, so the answer is right only if the migration also put
    // the triggers back.
    add_point("scan-100", 1, 1);
    expect_same_answer("after a write on the upgraded file");
}

// The dashboard names its index: statistics that a file gathered before the
// index existed (or any others) cannot send it to the history index and a
// sort of every scan.
TEST_F(DashboardTest, AnAnalysedFileKeepsTheDashboardOnItsIndex) {
    add_project("p2");
    // p1 gets the 200 scans whose i is no multiple of 3. The minutes repeat after 50 scans, so
    // many tie and the order depends on the id, which the index has to deliver too.
    for (int i = 0; i < 300; ++i)
        exec("INSERT INTO scans (id, project_id, keyword, status, started_at, completed_at) VALUES (?1, ?2, ?3, "
             "'completed', ?4, ?4)",
             "s" + std::to_string(i), i % 3 ? "p1" : "p2", i % 2 ? "plumber" : "drain",
             "2025-01-01T10:" + std::to_string(10 + i % 50) + ":00+00:00");
    const auto before = load();
    // Returns the planner's description, one step per line; column 3 of EXPLAIN QUERY PLAN holds
    // the text. The project stays unbound, as the statement is explained and not run. If preparing
    // fails the result is empty and the index check fails with it.
    const auto plan = [&] {
        auto conn = db().lock_connection();
        auto st = conn.prepare("EXPLAIN QUERY PLAN " + dashboard_rows_statement());
        EXPECT_TRUE(st) << st.error().message;
        std::string out;
        while (st) {
            auto row = st->step();
            if (!row || !*row) break;
            auto detail = st->get<std::string>(3);
            out += (detail ? *detail : std::string("?")) + "\n";
        }
        return out;
    };
    // The cases run in order on one database, each on the statistics that the previous one left.
    // In the third, the made-up rows claim two scans per project for the history index and 500000
    // for the dashboard's, so a planner free to choose would be drawn to the first.
    struct Case {
        const char* name;
        std::vector<std::string> stats;  // statements run before the plan is read
    } cases[] = {
        {"analysed before the dashboard's index", {"DROP INDEX idx_scans_dashboard", "ANALYZE", "MIGRATE"}},
        {"analysed with it", {"ANALYZE"}},
        {"statistics that favour the history index",
         {"ANALYZE", "DELETE FROM sqlite_stat1 WHERE tbl = 'scans'",
          "INSERT INTO sqlite_stat1 VALUES ('scans', 'idx_scans_history', '1000000 2 2 2 1 1')",
          "INSERT INTO sqlite_stat1 VALUES ('scans', 'idx_scans_dashboard', '1000000 500000 500000 500000 1')",
          "INSERT INTO sqlite_stat1 VALUES ('scans', 'idx_scans_project_id', '1000000 2')"}},
    };
    for (const auto& c : cases) {
        for (const auto& sql : c.stats) {
            // A marker, not SQL. The migration brings back the index dropped before ANALYZE, so
            // the statistics know nothing of it.
            if (sql == "MIGRATE") {
                auto conn = db().lock_connection();
                auto r = migrate_schema(conn, util::LocalCalendar{});
                ASSERT_TRUE(r) << r.error().message;
            } else {
                exec(sql);
            }
        }
        exec("ANALYZE sqlite_schema");  // the planner reads the statistics again
        const std::string p = plan();
        // Using the index is not enough: it must also deliver the rows in order, which shows as
        // the absence of a temporary tree for sorting.
        EXPECT_NE(p.find("INDEX idx_scans_dashboard"), std::string::npos) << c.name << "\n" << p;
        EXPECT_EQ(p.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << c.name << "\n" << p;
        EXPECT_EQ(serialize_project_dashboard(load()), serialize_project_dashboard(before)) << c.name;
    }
}

// ------------------------------------------------------------ parts

// Thousands of scans in a database file, whose read connections let the
// dashboard be written in parts.
class DashboardPartsTest : public DbFixture {
   protected:
    // Does not call the base SetUp; use_database hands the fixture a database on disk in its
    // place. The random number in the folder name keeps runs at the same time apart.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvessa-dashboard-parts-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
        auto opened = Database::open_file(folder_ / "k.db");
        ASSERT_TRUE(opened) << opened.error().message;
        use_database(*opened);
        add_project("p1");
        // Ties on the times, unfinished scans (last), charges, results, origins.
        exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6500) "
            "INSERT INTO scans (id, project_id, keyword, status, total_points, completed_points, started_at, "
            "completed_at, cost_usd) SELECT printf('scan-%05d', i), 'p1', 'kw' || (i % 7), 'completed', 4, 4, "
            "printf('2025-%02d-%02dT08:00:00+00:00', 1 + i % 12, 1 + i % 28), "
            "CASE WHEN i % 97 = 0 THEN NULL ELSE printf('2025-%02d-%02dT09:00:00+00:00', 1 + i % 12, 1 + i % 25) END, "
            "CASE WHEN i % 3 = 0 THEN i * 0.0294 END FROM n");
        // Every second scan gets one point. Row numbers divisible by 5 become misses, with no rank
        // and found 0; the others get a rank from 1 to 20.
        exec(
            "INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, scanned_at) "
            "SELECT id || '-r', id, 0.0, 0.0, CASE WHEN rowid % 5 THEN rowid % 20 + 1 END, rowid % 5 != 0, 't' "
            "FROM scans WHERE rowid % 2 = 0");
        exec("INSERT INTO api_usage (created_at, provider, mode, scan_id, points, cost_usd) "
             "SELECT 't', 'dataforseo', 'live', id, 4, 0.0294 FROM scans WHERE rowid % 11 = 0");
        exec("INSERT INTO scan_usage (created_at, scan_date, scan_id, origin) "
             "SELECT 't', '2025-03-10', id, CASE WHEN rowid % 2 THEN 'gui' ELSE 'mcp' END FROM scans "
             "WHERE rowid % 13 = 0");
    }
    // The database is let go first, because some platforms refuse to delete an open file. A
    // failure to remove the folder is ignored, so it does not fail the test.
    void TearDown() override {
        use_database(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Without helpers the whole text is written by the caller, which makes it the reference for
    // the runs in parts.
    std::string written(json::Embedding embedding, const DashboardHelpers& helpers = {}) {
        std::string out = "<";
        json::Writer w(out, embedding);
        auto r = write_project_dashboard(db(), "p1", w, helpers);
        return r ? out.substr(1) : "error: " + r.error().message;
    }

   private:
    std::filesystem::path folder_;
};

// However the helpers run (on threads of their own, at once on the caller's,
// or not before the caller is done, which then writes their parts itself),
// the text is the one written whole; so is the error of a refused value in
// the last part.
TEST_F(DashboardPartsTest, AreTheTextWrittenWholeHoweverTheHelpersRun) {
    std::vector<std::function<void()>> late;
    std::vector<std::thread> threads;
    std::size_t posted = 0;
    // Each way counts a part when it is handed over, not when it runs, so the count needs no lock
    // and includes parts that start late.
    const std::vector<std::pair<std::string, std::function<void(std::function<void()>)>>> ways = {
        {"threads", [&](std::function<void()> part) { ++posted, threads.emplace_back(std::move(part)); }},
        {"at once", [&](std::function<void()> part) { ++posted, part(); }},
        {"after the call", [&](std::function<void()> part) { ++posted, late.push_back(std::move(part)); }},
    };
    auto check = [&](const std::string& when) {
        for (auto embedding : {json::Embedding::none, json::Embedding::string}) {
            // Taken again for each embedding and each check, so it reflects the stored values of
            // that moment, including the error after the keyword is changed.
            const std::string whole = written(embedding);
            for (const auto& [name, post] : ways) {
                SCOPED_TRACE(when + ", helpers " + name);
                posted = 0;
                EXPECT_EQ(written(embedding, DashboardHelpers{2, post}), whole);
                // Two helpers and the caller make three parts. Without this check a dashboard that
                // never called a helper would pass as well.
                EXPECT_EQ(posted, 2u) << "not written in three parts";
                // A std::thread that is still joinable ends the program when destroyed, so the
                // join has to come before the clear.
                for (auto& t : threads) t.join();
                threads.clear();
                // These parts start after the call has returned and its buffer is gone. They must
                // notice that their work is done and leave the writer alone.
                for (auto& part : late) part();
                late.clear();
            }
        }
    };
    check("thousands of scans");
    // 6499 is 67 * 97, so this scan has no completion time and sorts behind the 6433 finished
    // ones, among the last 67 rows. The error therefore arises in the last part, after the earlier
    // parts could be written.
    exec("UPDATE scans SET keyword = X'41' WHERE id = 'scan-06499'");
    check("a blob keyword in the last part");
    EXPECT_EQ(written(json::Embedding::none), "error: Invalid column type Blob at index: 2, name: keyword");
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
    // 1447.5 hundredths, a shade above the half, must give 14.48 and not 14.47.
    row.avg_rank = 14.475000000000001;
    row.avg_rank_all = 43.0 / 3.0;
    row.best_rank = 3;
    row.cost_usd = 0.03125;  // 312.5 ten-thousandths: rounds up

    const models::ScanSummary s = scan_summary_row(row);
    EXPECT_EQ(s.scan_id, "s1");
    // The summary's completion time is a plain text, so an absent one becomes the empty string,
    // unlike the figures, which stay absent.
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

    // Away from zero holds for negative numbers as well: -12.5 hundredths become -13, not -12.
    // With no decimals 2.5 gives 3, where rounding halves to even would give 2.
    EXPECT_EQ(round_to(-0.125, 2), -0.13);
    EXPECT_EQ(round_to(2.5, 0), 3.0);
}

// No figure may turn into 0 on the way, as a real 0 means that points were checked and nothing was
// found. The empty braces fill the members by position, so a new member in the summary has to be
// added here in its place.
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

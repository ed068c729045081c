/*
 * Checks the JSON text written for the analytics views, and the notes that explain why a keyword's
 * change is missing or doubtful. Most tests build a view by hand, serialize it and compare the
 * whole string, so field order, number format and nulls are all fixed. The period and metric
 * serializers write members into an object the caller has already opened, so those tests supply a
 * writer and the braces. An absent value is written as null and its key stays.
 */
#include "models/analytics.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "models/grid_point.hpp"

namespace korvessa::models {
namespace {

// A coordinate that is a whole number keeps its decimal part, so 48.0 must not become 48, while
// row and col are integers. Points keep the order in which they were given.
TEST(AnalyticsViews, GridPreviewKeepsOrderAndWholeNumbers) {
    EXPECT_EQ(serialize_grid_preview({}), "[]");
    EXPECT_EQ(serialize_grid_preview({{48.0, 2.35, 0, 0}, {48.009, 2.3365, -2, 1}}),
              R"([{"latitude":48.0,"longitude":2.35,"row":0,"col":0},)"
              R"({"latitude":48.009,"longitude":2.3365,"row":-2,"col":1}])");
}

TEST(AnalyticsViews, GeocodeResult) {
    EXPECT_EQ(serialize_geocode_result({48.0, -0.5, "Paris, \u00CEle-de-France"}),
              R"({"latitude":48.0,"longitude":-0.5,"display_name":"Paris, )"
              "\xC3\x8E"
              R"(le-de-France"})");
    // JSON has no NaN, so it becomes null. The small number uses the short exponent form 1e-7,
    // without a padded exponent.
    EXPECT_EQ(serialize_geocode_result({std::numeric_limits<double>::quiet_NaN(), 1e-7, ""}),
              R"({"latitude":null,"longitude":1e-7,"display_name":""})");
}

TEST(AnalyticsViews, CompetitorTrends) {
    EXPECT_EQ(serialize_competitor_trends({}), "[]");
    // The second scan did not find the business: its average rank is null, since there is nothing
    // to average, but its presence is a real 0.0.
    CompetitorTrend t{"acme|1 main st",
                      "Acme",
                      true,
                      {{"s1", "2024-01-01T00:00:00+00:00", "plumber", 2.5, 50},
                       {"s2", "2024-02-01T00:00:00+00:00", "plumber", std::nullopt, 0}}};
    EXPECT_EQ(
        serialize_competitor_trends({t}),
        R"([{"key":"acme|1 main st","name":"Acme","is_target":true,"history":[)"
        R"({"scan_id":"s1","completed_at":"2024-01-01T00:00:00+00:00","keyword":"plumber","avg_rank":2.5,)"
        R"("presence_pct":50.0},{"scan_id":"s2","completed_at":"2024-02-01T00:00:00+00:00",)"
        R"("keyword":"plumber","avg_rank":null,"presence_pct":0.0}]}])");
}

TEST(AnalyticsViews, ScanCompetitors) {
    // The benchmark keeps its four keys even when nothing was measured, so a reader can rely on
    // finding them.
    EXPECT_EQ(serialize_scan_competitors({"s1", 0, 0, {}, {}}),
              R"({"scan_id":"s1","total_points":0,"top_results_cap":0,"benchmark":{"top3_avg_rating":null,)"
              R"("top3_avg_review_count":null,"target_avg_rating":null,"target_avg_review_count":null},)"
              R"("competitors":[]})");

    // Only the key and the name are set, which shows the defaults: counts are 0, unknown values
    // are null and the rank list is empty.
    LeaderboardEntry bare;
    bare.key = "k";
    bare.name = "Bare";
    // Filled by position, so a member added or moved in the type shifts the values here. This type
    // starts with the key and then the name, while PeriodCompetitor below has them the other way
    // round.
    LeaderboardEntry full{"f",
                          "Full",
                          false,
                          3,
                          4,
                          75,
                          1.6666666666666667,
                          1,
                          3,
                          4.5,
                          120,
                          "Plumber",
                          "https://maps.example/p",
                          "full.example",
                          40.1,
                          -74.2,
                          {{0, 1}, {3, 2}}};
    // The average rating is a decimal and the average review count an integer, hence 4.25 next to
    // 99 without ".0".
    ScanCompetitors sc{"s2", 4, 20, {4.25, 99, std::nullopt, 7}, {bare, full}};
    EXPECT_EQ(
        serialize_scan_competitors(sc),
        R"({"scan_id":"s2","total_points":4,"top_results_cap":20,"benchmark":{"top3_avg_rating":4.25,)"
        R"("top3_avg_review_count":99,"target_avg_rating":null,"target_avg_review_count":7},)"
        R"("competitors":[{"key":"k","name":"Bare","is_target":false,"presence_count":0,"total_points":0,)"
        R"("presence_pct":0.0,"avg_rank":null,"best_rank":null,"worst_rank":null,"avg_rating":null,)"
        R"("avg_review_count":null,"category":null,"place_url":null,"domain":null,"latitude":null,)"
        R"("longitude":null,"point_ranks":[]},{"key":"f","name":"Full","is_target":false,)"
        R"("presence_count":3,"total_points":4,"presence_pct":75.0,"avg_rank":1.6666666666666667,)"
        R"("best_rank":1,"worst_rank":3,"avg_rating":4.5,"avg_review_count":120,"category":"Plumber",)"
        R"("place_url":"https://maps.example/p","domain":"full.example","latitude":40.1,)"
        R"("longitude":-74.2,"point_ranks":[{"point_index":0,"rank":1},{"point_index":3,"rank":2}]}]})");
}

// Opens an object and writes one member first, so the result also shows that the serializer puts
// the comma before its own "keywords" member. The writer appends to out, which must therefore
// outlive it.
std::string period_member(const std::vector<KeywordPeriodSummary>& keywords) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("scans_in_period");
    w.uinteger(0);
    serialize_period_summary(w, keywords);
    w.end_object();
    return out;
}

TEST(AnalyticsViews, PeriodSummaryKeywords) {
    EXPECT_EQ(period_member({}), R"({"scans_in_period":0,"keywords":[]})");

    // A keyword without scans still gets a full entry: both scans and the change are null, the
    // competitors are an empty array, and the note says why.
    KeywordPeriodSummary never{"drain",      false,        0,  std::nullopt,
                               std::nullopt, std::nullopt, {}, std::string(kNoteNeverScanned)};
    EXPECT_EQ(period_member({never}),
              R"({"scans_in_period":0,"keywords":[{"keyword":"drain","tracked":false,"scans_in_period":0,)"
              R"("baseline":null,"latest":null,"change":null,"competitors":[],)"
              R"("note":"This keyword has never been scanned."}]})");

    // The empty completion time is written as "" and not as null; a missing cost is null.
    ScanSummary base{"s1", "", "native", 49, 20, 40.82, 10.2, 3.5, 12.25, 1, std::nullopt};
    ScanSummary last{"s2",  "2024-02-01T00:00:00+00:00", "dataforseo", 49, 25, 51.02, 20.41, 3.0, 10.5, 1,
                     0.0294};
    // The competitor has no "before" values and an "after" presence of 100, so each side of the
    // comparison must be able to be null by itself.
    PeriodCompetitor pc{"Acme", "acme", true, std::nullopt, 100, std::nullopt, 1.0, 4.8, std::nullopt};
    // The change is latest minus baseline: 51.02 - 40.82 = 10.2, 20.41 - 10.2 = 10.21, 3.0 - 3.5 =
    // -0.5 and 10.5 - 12.25 = -1.75. A negative rank change is thus an improvement.
    KeywordPeriodSummary k{"plumber", true,        2, base, last, ScanMetrics{10.2, 10.21, -0.5, -1.75},
                           {pc},      std::nullopt};
    EXPECT_EQ(
        period_member({k}),
        R"({"scans_in_period":0,"keywords":[{"keyword":"plumber","tracked":true,"scans_in_period":2,)"
        R"("baseline":{"scan_id":"s1","completed_at":"","source":"native","result_points":49,)"
        R"("found_points":20,"found_pct":40.82,"top3_pct":10.2,"avg_rank_found":3.5,"avg_rank_all":12.25,)"
        R"("best_rank":1,"cost_usd":null},"latest":{"scan_id":"s2",)"
        R"("completed_at":"2024-02-01T00:00:00+00:00","source":"dataforseo","result_points":49,)"
        R"("found_points":25,"found_pct":51.02,"top3_pct":20.41,"avg_rank_found":3.0,"avg_rank_all":10.5,)"
        R"("best_rank":1,"cost_usd":0.0294},"change":{"found_pct":10.2,"top3_pct":10.21,)"
        R"("avg_rank_found":-0.5,"avg_rank_all":-1.75},"competitors":[{"name":"Acme","key":"acme",)"
        R"("is_target":true,"presence_pct_before":null,"presence_pct_after":100.0,"avg_rank_before":null,)"
        R"("avg_rank_after":1.0,"avg_rating_after":4.8,"avg_review_count_after":null}],"note":null}]})");
}

TEST(AnalyticsViews, SummaryAndMetricMembers) {
    // An absent metrics value gives a plain null, while metrics that exist but are empty give an
    // object with four nulls. Readers can tell "no comparison" from "nothing measurable".
    std::string out;
    json::Writer w(out);
    w.begin_object();
    serialize_scan_summary(w, "baseline", std::nullopt);
    serialize_scan_metrics(w, "change", ScanMetrics{});
    serialize_scan_metrics(w, "change_vs_previous", std::nullopt);
    w.end_object();
    EXPECT_EQ(out, R"({"baseline":null,"change":{"found_pct":null,"top3_pct":null,"avg_rank_found":null,)"
                   R"("avg_rank_all":null},"change_vs_previous":null})");
}

TEST(AnalyticsViews, PeriodNotes) {
    // For the notes the scans differ only in id and number of points: a and b have 49 points, c
    // has 25.
    ScanSummary a{"a", "", "native", 49, {}, {}, {}, {}, {}, {}, {}};
    ScanSummary b{"b", "", "native", 49, {}, {}, {}, {}, {}, {}, {}};
    ScanSummary c{"c", "", "native", 25, {}, {}, {}, {}, {}, {}, {}};
    // Each row reaches a different outcome: never scanned at all, no latest scan, one scan on both
    // sides, unequal point counts, and a fair comparison, which needs no note. In the "unlike
    // grids" row 49 and 25 also appear in the text, baseline first.
    struct Case {
        const char* name;
        bool ever;
        std::optional<ScanSummary> baseline, latest;
        std::optional<std::string> note;
    } cases[] = {
        {"never scanned", false, std::nullopt, std::nullopt, "This keyword has never been scanned."},
        {"none in period", true, a, std::nullopt, "No completed scan of this keyword in the period."},
        {"same scan", true, a, a,
         "Only one scan of this keyword covers the period, so there is no change to report yet."},
        {"unlike grids", true, a, c,
         "The baseline and latest scans cover different grids (49 vs 25 points), so the change compares "
         "unlike grids; say so in the report."},
        {"comparable", true, a, b, std::nullopt},
    };
    for (const auto& t : cases)
        EXPECT_EQ(keyword_period_note(t.ever, t.baseline, t.latest), t.note) << t.name;
}

}  // namespace
}  // namespace korvessa::models

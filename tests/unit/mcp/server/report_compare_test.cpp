// report_compare: ordering by age, the six formatted rows and the refusals.
#include "reports/score/compare.hpp"
#include "unit/mcp/report_fixture.hpp"

namespace korvessa::mcp {
namespace {

using json::Value;
using models::ReportKind;
using models::ReportStatus;

// Builds pairs of finished reports that differ only in the figures a test cares about, then
// compares them through the tool so that argument parsing and formatting are covered too.
class ReportCompare : public ReportToolsTest {
   protected:
    // The figures are the inputs of the compared rows. An empty avg, rating, reviews or overall
    // stands for a figure that was never obtained.
    std::string complete(const std::string& created_at, double top3, std::optional<double> avg,
                         std::uint32_t found, std::uint32_t total, std::optional<double> rating,
                         std::optional<std::int64_t> reviews, std::optional<int> overall,
                         ReportKind kind = ReportKind::prospect, const std::string& place = "ChIJ0") {
        auto s = minimal_sections();
        s.map_visibility.top3_pct = top3;
        s.map_visibility.avg_rank = avg;
        s.map_visibility.found_points = found;
        s.map_visibility.total_points = total;
        s.google_profile.rating = rating;
        s.google_profile.review_count = reviews;
        std::optional<std::string> score;
        // Without an overall figure no score text is stored at all, which is different from a
        // stored score of zero.
        if (overall)
            score = R"({"overall":)" + std::to_string(*overall) +
                    R"(,"categories":[],"assessed_categories":0,"total_categories":7,"score_version":2})";
        return add_report(place, ReportStatus::complete, kind, created_at, text_of(s), score);
    }
    // The order of the two ids matters only when the reports are equally old; otherwise age
    // decides which side is "before".
    Value compare(const std::string& id, const std::string& other) {
        return ok("report_compare", R"({"id":")" + id + R"(","other_id":")" + other + R"("})");
    }
};

TEST_F(ReportCompare, TheOlderReportIsBeforeAndRowsSayWhatImproved) {
    // The older report has no rating, and 9 of 36 points found gives the 25% in the coverage row.
    const auto old = complete("2024-03-01T00:00:00+00:00", 40.0, 6.2, 9, 36, std::nullopt, 12, 62);
    // The long fraction is there to be rounded to 42.9%, and 12 of 36 points gives 33.3%.
    const auto later = complete("2024-04-01T00:00:00+00:00", 42.857142857142854, 4.0, 12, 36, 4.5, 15, 71);
    const auto answer = compare(later, old);  // newest first in the arguments
    EXPECT_EQ(answer["before"]["report_id"], old);
    EXPECT_EQ(answer["after"]["report_id"], later);
    EXPECT_EQ(answer["after"]["scan_keyword"], "plumber");
    EXPECT_EQ(answer["business_name"], "Business");
    // The cells are JSON values and not strings, so that a missing figure can be expected as null.
    // Average rank is the row where the smaller number is the better one: 6.2 to 4.0 counts as
    // improved.
    struct Row {
        const char* label;
        Value before, after, better;
    } rows[] = {
        {"Overall score", "62/100", "71/100", true}, {"Top 3 map presence", "40%", "42.9%", true},
        {"Average map rank", "6.2", "4.0", true},    {"Grid coverage", "25%", "33.3%", true},
        {"Rating", nullptr, "4.5", nullptr},         {"Reviews", "12", "15", true},
    };
    ASSERT_EQ(answer["rows"].size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& r = answer["rows"][i];
        // Adds the whole row to a failed check, since the index alone would not say which row it
        // was.
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r["label"], rows[i].label);
        EXPECT_EQ(r["before"], rows[i].before);
        EXPECT_EQ(r["after"], rows[i].after);
        EXPECT_EQ(r["better"], rows[i].better);
    }
    // Sides and rows keep their declared key order.
    auto raw = std::get<RpcResult>(
        call_tool("report_compare", R"({"id":")" + old + R"(","other_id":")" + later + R"("})"));
    // The answer is JSON text inside the RPC result, so the outer layer is parsed and the inner
    // text is searched as it stands. Parsing the inner text too would no longer prove the order of
    // its keys.
    const std::string text = Value::parse(raw.json)["content"][0]["text"];
    EXPECT_TRUE(text.starts_with(R"({"business_name":"Business","before":{"report_id":")")) << text;
    EXPECT_NE(
        text.find(R"("rows":[{"label":"Overall score","before":"62/100","after":"71/100","better":true})"),
        std::string::npos);
}

TEST_F(ReportCompare, EqualFiguresAreNotBetterAndMissingOnesAreNull) {
    // Zero of zero points has no percentage, which is how the coverage figure goes missing below.
    const auto a = complete("2024-03-01T00:00:00+00:00", 37.5, 2.1, 0, 0, 4.0, 3, 71);
    const auto b = complete("2024-03-01T00:00:00+00:00", 37.5, 3.4, 0, 0, 4.0, 3, 71);
    sql("DELETE FROM scans WHERE id = 'done'");  // a missing scan is no failure
    const auto answer = compare(a, b);           // equal times keep the argument order
    EXPECT_EQ(answer["before"]["report_id"], a);
    // The keyword is read from the scan, so it turns into an empty string once the scan row is
    // gone.
    EXPECT_EQ(answer["before"]["scan_keyword"], "");
    // Both scores are 71: "better" is false for a tie and null only where there is nothing to
    // compare.
    EXPECT_EQ(answer["rows"][0]["better"], false);
    EXPECT_EQ(answer["rows"][1]["before"], "37.5%");
    EXPECT_EQ(answer["rows"][2]["better"], false);  // rank 2.1 -> 3.4 got worse
    EXPECT_TRUE(answer["before"]["found_pct"].is_null());
    // With both sides missing the row is still present, so readers can count on its place in the
    // list.
    EXPECT_EQ(
        answer["rows"][3],
        (Value{{"after", nullptr}, {"before", nullptr}, {"better", nullptr}, {"label", "Grid coverage"}}));
}

// Two client audits made newest scan first: "before" is the audit of the
// older scan, whatever the creation times, and each side says when its scan
// completed. A report whose scan is gone falls back to its creation time.
TEST_F(ReportCompare, BeforeIsTheOlderScanAndSidesCarryScanTimes) {
    add_scan("march", "p1", models::ScanStatus::completed, "2024-03-10T09:00:00+00:00");
    add_scan("april", "p1", models::ScanStatus::completed, "2024-04-10T09:00:00+00:00");
    // The audit of the later scan is created first, which makes creation order and scan order
    // disagree.
    const auto april =
        complete("2024-05-01T00:00:00+00:00", 0, std::nullopt, 0, 39, 4.5, 10, 40, ReportKind::client);
    const auto march =
        complete("2024-05-02T00:00:00+00:00", 17.9, 4.2, 20, 39, 4.5, 9, 38, ReportKind::client);
    // The reports are moved to their scans after they were added.
    sql("UPDATE reports SET scan_id = 'april' WHERE id = '" + april + "'");
    sql("UPDATE reports SET scan_id = 'march' WHERE id = '" + march + "'");
    // Both argument orders must give the same answer, since the scan times differ.
    for (const auto& [id, other] : {std::pair{april, march}, {march, april}}) {
        const auto answer = compare(id, other);
        EXPECT_EQ(answer["before"]["report_id"], march);
        EXPECT_EQ(answer["before"]["scan_completed_at"], "2024-03-10T09:00:00+00:00");
        EXPECT_EQ(answer["after"]["scan_completed_at"], "2024-04-10T09:00:00+00:00");
        EXPECT_EQ(answer["before"]["created_at"], "2024-05-02T00:00:00+00:00");  // kept beside it
        // A zero is a real figure and is shown as 0%, so falling from 17.9% to it is worse and not
        // missing.
        EXPECT_EQ(
            answer["rows"][1],
            (Value{
                {"after", "0%"}, {"before", "17.9%"}, {"better", false}, {"label", "Top 3 map presence"}}));
    }
    // The march scan gone: that audit is placed by its creation time (after April's scan).
    sql("DELETE FROM scans WHERE id = 'march'");
    // The two sides now use different clocks: 2 May, the creation time of one audit, against 10
    // April, the completion time of the other's scan. The April audit is therefore the older one.
    const auto answer = compare(march, april);
    EXPECT_EQ(answer["before"]["report_id"], april);
    EXPECT_TRUE(answer["after"]["scan_completed_at"].is_null());
}

TEST_F(ReportCompare, RefusesReportsThatCannotBeCompared) {
    // The baseline of the test: client and elsewhere share its figures and depart from it in kind
    // or place.
    const auto good = complete("2024-03-01T00:00:00+00:00", 10, 3.0, 1, 2, 4.0, 3, 50);
    const auto client = complete("2024-03-02T00:00:00+00:00", 10, 3.0, 1, 2, 4.0, 3, 50, ReportKind::client);
    const auto elsewhere =
        complete("2024-03-02T00:00:00+00:00", 10, 3.0, 1, 2, 4.0, 3, 50, ReportKind::prospect, "ChIJ1");
    const auto collecting = add_report("ChIJ0", ReportStatus::collecting);
    const auto failed = add_report("ChIJ0", ReportStatus::failed);
    // The score text is a lone brace, while its sections are good, so only the score can be what
    // fails to parse.
    const auto unreadable = add_report("ChIJ0", ReportStatus::complete, ReportKind::prospect,
                                       "2024-03-03T00:00:00+00:00", text_of(minimal_sections()), "{");
    const auto no_sections = add_report("ChIJ0", ReportStatus::complete);
    auto refused = [&](const std::string& id, const std::string& other) {
        return failure("report_compare", R"({"id":")" + id + R"(","other_id":")" + other + R"("})");
    };
    EXPECT_EQ(refused(good, "nope"), "Report nope not found");
    EXPECT_EQ(
        refused(good, collecting),
        "report still collecting — wait for collection to finish before comparing (status: collecting)");
    // The report at fault is the first argument here and the second one above, so both positions
    // are checked. No error was stored with it, hence "unknown".
    EXPECT_EQ(refused(failed, good),
              "report collection failed, so there is nothing to compare (last error: unknown)");
    EXPECT_EQ(refused(good, elsewhere), "These reports cover different businesses");
    EXPECT_EQ(refused(client, good),
              "These reports are different kinds (client vs prospect); compare reports of one kind");
    // Only the start is compared, because what follows the colon is the detail of the failure.
    EXPECT_TRUE(refused(good, unreadable).starts_with("stored report score is unreadable: "))
        << refused(good, unreadable);
    EXPECT_TRUE(refused(good, no_sections).starts_with("stored report sections are unreadable: "));
}

TEST(ComparePercentText, WholeFiguresLoseTheirDecimals) {
    EXPECT_EQ(reports::percent_text(40.0), "40%");
    EXPECT_EQ(reports::percent_text(37.5), "37.5%");
    // The decimals are dropped only if the figure itself is whole. 0.04 merely rounds to zero, so
    // it keeps its "0.0" and differs from a true 0%.
    EXPECT_EQ(reports::percent_text(0.04), "0.0%");
    EXPECT_EQ(reports::percent_text(100.0), "100%");
}

}  // namespace
}  // namespace korvessa::mcp

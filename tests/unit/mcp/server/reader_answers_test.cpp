// Every tool answer that carries scan text gives an agent what a reader
// reads: names decoded once, ratings at the one decimal the documents print,
// counts with thousands separators; the stored rows stay as they were.
#include <algorithm>

#include "db/reports.hpp"
#include "unit/mcp/report_fixture.hpp"

namespace korvessa::mcp {
namespace {

using json::Value;
using models::ReportKind;
using models::ReportStatus;

// As a Maps result page writes the name, and as it reads.
constexpr const char* kStored = "Joe&#39;s &quot;Best&quot; &lt;Bagels&gt; &amp; Co";
constexpr const char* kRead = "Joe's \"Best\" <Bagels> & Co";

std::string sql_text(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

class ReaderAnswers : public ReportToolsTest {
   protected:
    ReaderAnswers() {
        // Two points list the bagel shop first, rated 4.7 and 4.9 (their mean
        // is 4.800000000000001 in binary), and a rival second.
        using namespace db::testing;
        EXPECT_TRUE(
            db::insert_scan(*state.db, make_scan("named", "p1", "plumber", models::ScanStatus::completed,
                                                 "2024-01-01T00:00:00+00:00", "2024-02-02T00:00:00+00:00")));
        for (double rating : {4.7, 4.9}) {
            auto point = make_result("named-" + std::to_string(rating), "named", 1, 0);
            models::TopResult joe;
            joe.name = kStored;
            joe.rating = rating;
            joe.review_count = 1760;
            joe.place_id = "ChIJjoe";
            models::TopResult rival;
            rival.name = "Rival &amp;amp; Sons";  // decoded once: "Rival &amp; Sons"
            rival.place_id = "ChIJrival";
            point.top_results = {joe, rival};
            EXPECT_TRUE(db::insert_scan_result(*state.db, point));
        }
        // The project's own business as its user typed it.
        sql("UPDATE projects SET business_name = " + sql_text(kRead) + " WHERE id = 'p1'");
    }

    // A complete prospect report of the bagel shop whose profile rating and
    // competitor rating carry binary noise.
    std::string complete(const std::string& created_at, double profile_rating) {
        auto s = minimal_sections();
        s.map_visibility.competitor_table.push_back(
            {std::string("ChIJjoe"), kStored, 4.799999999999999, 1760, {}, 100, 1.0, 2});
        s.google_profile.rating = profile_rating;
        s.google_profile.review_count = 1760;
        auto r = db::create_report(*state.db, "p1", "named", "ChIJjoe", kStored, ReportKind::prospect);
        EXPECT_TRUE(r);
        sql("UPDATE reports SET status = 'complete', created_at = '" + created_at +
            "', sections_json = " + sql_text(text_of(s)) + " WHERE id = '" + r->id + "'");
        return r->id;
    }
};

TEST_F(ReaderAnswers, ScanTextReadsAsWrittenInEveryAnswer) {
    const auto created = ok("report_create", R"({"scan_id":"named","place_id":"ChIJjoe"})");
    const std::string queued = created["id"];
    const auto before = complete("2024-03-01T00:00:00+00:00", 4.76);
    const auto after = complete("2024-04-01T00:00:00+00:00", 4.799999999999999);
    // The mean of 4.1 and 4.8, a half that binary keeps just below 4.45: a
    // reader reads 4.5, and so does every answer.
    const auto half = complete("2024-05-01T00:00:00+00:00", (4.1 + 4.8) / 2);
    const std::string half_args = R"({"id":")" + half + R"("})";
    tree.file("data/reports/" + after + "/grid-competitor.png", "12345");
    const std::string id_args = R"({"id":")" + after + R"("})";

    struct Case {
        const char* tool;
        std::string args;
        const char* pointer;
        Value expected;
    };
    const Case cases[] = {
        {"report_create", R"({"scan_id":"named","place_id":"ChIJjoe","force_new":true})", "/business_name",
         kRead},
        {"report_create", R"({"scan_id":"named","place_id":"ChIJjoe"})", "/business_name", kRead},  // reused
        {"report_list", R"({"project_id":"p1"})", "/0/business_name", kRead},
        {"client_audit_create", R"({"project_id":"p1","scan_id":"named"})", "/business_name", kRead},
        {"report_get", id_args, "/report/business_name", kRead},
        {"report_get", id_args, "/sections/map_visibility/competitor_table/0/name", kRead},
        {"report_get", id_args, "/sections/map_visibility/competitor_table/0/rating", 4.8},
        {"report_get", id_args, "/sections/google_profile/rating", 4.8},
        {"report_compare", R"({"id":")" + before + R"(","other_id":")" + after + R"("})", "/business_name",
         kRead},
        {"report_compare", R"({"id":")" + before + R"(","other_id":")" + after + R"("})", "/after/rating",
         4.8},
        // 4.76 and 4.8 both print as 4.8: no change, and no "better".
        {"report_compare", R"({"id":")" + before + R"(","other_id":")" + after + R"("})", "/rows/4",
         Value{{"label", "Rating"}, {"before", "4.8"}, {"after", "4.8"}, {"better", false}}},
        {"report_compare", R"({"id":")" + before + R"(","other_id":")" + after + R"("})", "/rows/5/after",
         "1,760"},
        {"report_get", half_args, "/sections/google_profile/rating", 4.5},
        {"report_compare", R"({"id":")" + after + R"(","other_id":")" + half + R"("})", "/rows/4",
         Value{{"label", "Rating"}, {"before", "4.8"}, {"after", "4.5"}, {"better", false}}},
        {"report_get_assets", id_args, "/0/description",
         std::string("rank grid image for the top competitor in the same scan: ") + kRead},
        {"get_scan_results", R"({"id":"named"})", "/0/top_results/0/name", kRead},
        {"get_scan_results", R"({"id":"named"})", "/0/top_results/1/name", "Rival &amp; Sons"},
        {"get_scan_competitors", R"({"project_id":"p1","scan_id":"named"})", "/competitors/0/name", kRead},
        {"get_scan_competitors", R"({"project_id":"p1","scan_id":"named"})", "/competitors/0/avg_rating",
         4.8},
        {"get_project_period_summary", R"({"project_id":"p1","from":"2024-01-01","to":"2024-12-31"})",
         "/keywords/0/competitors/0/name", kRead},
        {"get_project_period_summary", R"({"project_id":"p1","from":"2024-01-01","to":"2024-12-31"})",
         "/keywords/0/competitors/0/avg_rating_after", 4.8},
    };
    const auto no_references = [](const char* tool, const Value& answer) {
        const std::string text = answer.dump();
        for (const char* reference : {"&#39;", "&quot;", "&lt;", "&gt;", "&amp;amp;"})
            EXPECT_EQ(text.find(reference), std::string::npos) << tool << ": " << text;
    };
    for (const auto& c : cases) {
        const auto answer = ok(c.tool, c.args);
        const Value::json_pointer at(c.pointer);
        ASSERT_TRUE(answer.contains(at)) << c.tool << " " << c.pointer << ": " << answer.dump();
        EXPECT_EQ(answer[at], c.expected) << c.tool << " " << c.pointer;
        no_references(c.tool, answer);
    }
    const auto trends = ok("get_competitor_trends", R"({"project_id":"p1","keyword":"plumber"})");
    EXPECT_TRUE(std::any_of(trends.begin(), trends.end(), [](const Value& t) { return t["name"] == kRead; }))
        << trends.dump();
    no_references("get_competitor_trends", trends);

    // A refusal that lists the scan's businesses names them as they read.
    sql("UPDATE projects SET business_name = 'Nobody' WHERE id = 'p1'");
    const auto refused = refusal("client_audit_create", R"({"project_id":"p1","scan_id":"named"})");
    EXPECT_NE(refused.find(std::string(kRead) + " (ChIJjoe), Rival &amp; Sons (ChIJrival)"),
              std::string::npos)
        << refused;

    // What is stored is the page's text.
    EXPECT_EQ(db::get_report(*state.db, queued).value()->business_name, kStored);
    EXPECT_NE(db::get_report(*state.db, after).value()->sections_json->find("4.799999999999999"),
              std::string::npos);
}

}  // namespace
}  // namespace korvessa::mcp

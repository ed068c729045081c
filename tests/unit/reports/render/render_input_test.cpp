/*
 * Exercises the step that gathers everything a report page needs, from database rows, stored asset
 * files and settings, into one input value, along with its two small helpers for locality and
 * logo. The fixture walks a report through creation, collection and completion in a fresh
 * database, then keeps the resulting record. Tests copy that record, change one thing in the copy
 * and load the render input from it, so each expectation traces back to a single difference. The
 * last test carries the loaded input on into the report view to check the caption drawn from it.
 */
#include "reports/render/render_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "reports/collect/assets.hpp"
#include "reports/render/view_model.hpp"
#include "reports/score/map_visibility.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/reports/section_fixtures.hpp"

namespace korvessa::reports {
namespace {

// With commas present, the text between the first and second comma is taken as it stands:
// "a,b,c,d" gives "b", the first row keeps its leading space, and a trailing comma gives an empty
// string rather than no value. An address without commas is returned whole and trimmed. Blank or
// absent addresses give no value.
TEST(RenderInput, LocalityFromAddress) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"12 Main St, Springfield, IL", " Springfield"},
        {"  Springfield  ", "Springfield"},
        {"12 Main St,", ""},
        {"a,b,c,d", "b"},
        {" \t ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [address, want] : cases)
        EXPECT_EQ(locality_from_address(address), want) << address.value_or("-");
}

// A logo is returned when the mode is "custom" and the value starts with "data:image/", slash
// included. What follows the prefix is not checked here, as the bare prefix passes.
TEST(RenderInput, Logo) {
    const std::string png = "data:image/png;base64,AAAA";
    EXPECT_EQ(report_logo("custom", png), png);
    EXPECT_EQ(report_logo("default", png), std::nullopt);
    EXPECT_EQ(report_logo("custom", std::string("https://example.com/logo.png")), std::nullopt);
    EXPECT_EQ(report_logo("custom", std::string("data:image")), std::nullopt);
    EXPECT_EQ(report_logo("custom", std::string("data:image/")), "data:image/");
    // The limit counts the whole string, not just the payload. The prefix is 22 characters, so
    // 1,398,143 letters bring it to exactly 1,398,165, which is accepted; one more letter is
    // refused.
    EXPECT_EQ(report_logo("custom", "data:image/png;base64," + std::string(1'398'165 - 22, 'A'))->size(),
              1'398'165u);
    EXPECT_EQ(report_logo("custom", "data:image/png;base64," + std::string(1'398'166 - 22, 'A')),
              std::nullopt);
    EXPECT_EQ(report_logo("custom", std::nullopt), std::nullopt);
}

class StoredReport : public ::testing::Test {
   protected:
    // A fatal assertion here makes GoogleTest skip the test body, so no test runs on a half-built
    // report.
    void SetUp() override {
        auto project = db::testing::make_project("p1");
        project.name = "Ace project";
        project.address = "12 Main St, Springfield, IL";
        ASSERT_TRUE(db::insert_project(*db, project));
        // The second timestamp carries a -05:00 offset late in the evening, so its UTC form falls
        // on the next day; the report date check relies on that.
        ASSERT_TRUE(db::insert_scan(
            *db, db::testing::make_scan("s1", "p1", "plumber", models::ScanStatus::completed,
                                        "2024-01-01T00:00:00+00:00", "2024-01-02T23:30:00-05:00")));
        auto rec = db::create_report(*db, "p1", "s1", "ChIJ1", "Ace Plumbing", models::ReportKind::prospect);
        ASSERT_TRUE(rec);
        sections = parse_report_sections(testing::full_document()).value();
        const auto score = score_report(sections);
        // Collection is started before the report is completed, and the record is read back last
        // so that it holds the stored sections and score.
        ASSERT_TRUE(db::start_report_collection(*db, rec->id).value());
        ASSERT_TRUE(db::complete_report(*db, rec->id, serialize_report_data(sections).value(),
                                        models::serialize_report_score(score), 2)
                        .value());
        report = db::get_report(*db, rec->id).value().value();

        // Loading first and changing a few fields leaves the other settings as they were. The logo
        // mode must be "custom" here, or the logo would come back empty.
        models::AppSettings settings = db::load_settings(*db).value();
        settings.report_contact_name = "Settings Name";
        settings.report_contact_phone = "111";
        settings.report_contact_url = "https://settings.example";
        settings.map_logo_mode = "custom";
        settings.white_label_logo = "data:image/png;base64,AAAA";
        ASSERT_TRUE(db::save_settings(*db, settings));
    }

    // GoogleTest builds a new fixture object for each test, so rows and files from one test are
    // not seen by another.
    std::shared_ptr<db::Database> db = db::testing::fresh_db();
    db::testing::TempDir data;
    models::ReportRecord report;
    // The same value that was serialized into the report; tests change copies of it and compare
    // loaded input against the original.
    ReportSections sections;
};

TEST_F(StoredReport, AssemblesEveryField) {
    ASSERT_TRUE(store_report_asset(data.path(), report.id, "grid.png", "\x89PNG-grid"));
    // The dash ends the last hex escape. A letter from a to f directly after \xFF would be read as
    // part of the escape.
    ASSERT_TRUE(store_report_asset(data.path(), report.id, "screenshot-desktop.jpg", "\xFF\xD8\xFF-desk"));
    BrandOverrides brand;
    brand.contact_phone = "222";
    // The record in the fixture was read before this edit, so finding the brand in the loaded
    // input shows that extras are fetched from the database by report id, not taken from the
    // record passed in.
    ASSERT_EQ(edit_report_extras(*db, report.id,
                                 [&](ReportExtras& e) -> std::optional<std::string> {
                                     e.brand = brand;
                                     return std::nullopt;
                                 })
                  .value()
                  .outcome,
              ExtrasEdit::Outcome::stored);

    const auto in = load_report_render_input(*db, data.path(), report).value();
    EXPECT_EQ(in.business_name, "Ace Plumbing");
    EXPECT_EQ(in.place_id, "ChIJ1");
    EXPECT_EQ(in.project_name, "Ace project");
    EXPECT_EQ(in.project_business_name, "Biz p1");
    EXPECT_EQ(in.kind, models::ReportKind::prospect);
    EXPECT_EQ(in.keyword, "plumber");
    EXPECT_EQ(in.grid_spacing_meters, 500.0);
    // 23:30 on 2 January at -05:00 is 04:30 on 3 January in UTC.
    EXPECT_EQ(in.report_date, "2024-01-03T04:30:00+00:00");
    EXPECT_EQ(in.locality, " Springfield");
    EXPECT_EQ(in.top_competitor_name, "Rival \"Pipes\"");
    EXPECT_EQ(in.sections, sections);
    EXPECT_EQ(in.score, score_report(sections));
    EXPECT_EQ(in.findings, collect_findings(sections));
    EXPECT_EQ(in.logo_data_url, "data:image/png;base64,AAAA");
    EXPECT_EQ(in.contact_name, "Settings Name");
    EXPECT_EQ(in.contact_phone, "222");  // the brand block wins field by field
    EXPECT_EQ(in.contact_url, "https://settings.example");
    EXPECT_EQ(in.extras.brand, brand);
    EXPECT_EQ(in.grid_image, "\x89PNG-grid");
    EXPECT_EQ(in.desktop_screenshot, "\xFF\xD8\xFF-desk");
    EXPECT_FALSE(in.competitor_grid_image);  // no file name stored
    EXPECT_FALSE(in.mobile_screenshot);
}

TEST_F(StoredReport, MissingRowsAndFilesLeaveFieldsEmpty) {
    // The report id still exists; just the links to its scan and project lead nowhere. Loading
    // must succeed all the same.
    auto orphan = report;
    orphan.scan_id = "gone";
    orphan.project_id = "gone";
    // The sections name grid.png, which was never stored.
    const auto in = load_report_render_input(*db, data.path(), orphan).value();
    EXPECT_EQ(in.keyword, "");
    EXPECT_EQ(in.project_name, "");
    EXPECT_FALSE(in.grid_spacing_meters);
    // With no scan to date the report, its own creation time is used.
    EXPECT_EQ(in.report_date, report.created_at);
    EXPECT_FALSE(in.locality);
    EXPECT_FALSE(in.grid_image);
    EXPECT_EQ(in.extras, ReportExtras{});

    // An empty competitor table is valid stored data and simply yields no top competitor.
    auto no_competitors = sections;
    no_competitors.map_visibility.competitor_table.clear();
    orphan.sections_json = serialize_report_data(no_competitors).value();
    EXPECT_FALSE(load_report_render_input(*db, data.path(), orphan).value().top_competitor_name);
}

TEST_F(StoredReport, UnreadableStoredDocuments) {
    auto broken = report;
    // Malformed JSON fails the load, unlike a missing row, and the error prefix tells which stored
    // document was at fault.
    broken.sections_json = "{";
    auto r = load_report_render_input(*db, data.path(), broken);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("stored report sections are unreadable: "))
        << r.error().message;
    broken.sections_json.reset();  // NULL reads as "null"
    EXPECT_TRUE(load_report_render_input(*db, data.path(), broken)
                    .error()
                    .message.starts_with("stored report sections are unreadable: "));
    // Restoring the good sections first leaves the score as the sole bad document. "[]" parses as
    // JSON but has the wrong shape.
    broken = report;
    broken.score_json = "[]";
    r = load_report_render_input(*db, data.path(), broken);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("stored report score is unreadable: ")) << r.error().message;
}

// Names from the scan keep the result page's references in storage; the
// render input reads them decoded once (a doubly escaped reference keeps one
// level), and the findings speak of the decoded names.
TEST_F(StoredReport, ScannedNamesAreDecodedOnce) {
    auto scanned = report;
    scanned.business_name = "Brightwater Coffee &amp; Tea Company";
    auto named = sections;
    // The first table entry also supplies the top competitor name, so this one change is checked
    // in both places.
    named.map_visibility.competitor_table.front().name =
        "Joe&#39;s &quot;Pipes&quot; &lt;24/7&gt; &amp;amp; Co";
    scanned.sections_json = serialize_report_data(named).value();
    const auto in = load_report_render_input(*db, data.path(), scanned).value();
    EXPECT_EQ(in.business_name, "Brightwater Coffee & Tea Company");
    EXPECT_EQ(in.sections.map_visibility.competitor_table.front().name, "Joe's \"Pipes\" <24/7> &amp; Co");
    EXPECT_EQ(in.top_competitor_name, "Joe's \"Pipes\" <24/7> &amp; Co");
    EXPECT_EQ(in.sections.map_visibility.competitor_table.back().name, "Other");
    EXPECT_EQ(scanned.business_name, "Brightwater Coffee &amp; Tea Company");  // the record is not changed
}

// A report stored before the ranks at each point were kept is decided from
// its scan while the scan is there: here the rival is above the business at
// every point, so it is the current leader.
TEST_F(StoredReport, RanksByPointMissingFromAnOlderReportComeFromItsScan) {
    // The fixture inserts no point results for its own scan, so a second scan is added to hold
    // them.
    ASSERT_TRUE(db::insert_scan(
        *db, db::testing::make_scan("s2", "p1", "plumber", models::ScanStatus::completed,
                                    "2024-01-01T00:00:00+00:00", "2024-01-02T00:00:00+00:00")));
    const auto listed = [](const char* name, const char* place) {
        models::TopResult t;
        t.name = name;
        t.place_id = place;
        return t;
    };
    // One list per point, best rank first. Ranks are positions counted from one, so the business
    // is 2, 3 and absent, and the rival 1, 1 and 2. At the third point the rival counts as above
    // because the business is not listed at all.
    const std::vector<std::vector<models::TopResult>> lists = {
        {listed("Rival", "ChIJr"), listed("Ace Plumbing", "ChIJ1")},
        {listed("Rival", "ChIJr"), listed("Other", "ChIJo"), listed("Ace Plumbing", "ChIJ1")},
        {listed("Other", "ChIJo"), listed("Rival", "ChIJr")},
    };
    const std::vector<std::optional<std::int32_t>> ace = {2, 3, std::nullopt};
    const std::vector<std::optional<std::int32_t>> rival = {1, 1, 2};
    std::vector<models::ScanResult> rows;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto r = db::testing::make_result("s2-" + std::to_string(i), "s2", ace[i], 0);
        r.top_results = lists[i];
        ASSERT_TRUE(db::insert_scan_result(*db, r));
        // The same rows go to the database and to the section builder, so ranks recovered from the
        // scan can be compared with the section built from it.
        rows.push_back(r);
    }
    auto built = build_map_visibility(*db::get_scan_row(*db, "s2").value(), rows, "ChIJ1", "plumber", "t");
    ASSERT_TRUE(built.section);
    // The recovered competitor ranks are expected to be the rival's, which holds only if it leads
    // the table.
    ASSERT_EQ(built.section->competitor_table.front().name, "Rival");

    struct Case {
        const char* stored_before;
        bool business_ranks_kept;
    };
    for (const Case c : {Case{"the rival's ranks were kept", true}, Case{"any ranks were kept", false}}) {
        SCOPED_TRACE(c.stored_before);
        auto older = sections;
        older.map_visibility = *built.section;
        // Absent competitor ranks mark the older form in both cases; the second case also empties
        // the business's own ranks. Either way the load must end with the same two rank lists.
        older.map_visibility.competitor_point_ranks.reset();
        if (!c.business_ranks_kept) older.map_visibility.point_ranks.clear();
        auto stored = report;
        stored.scan_id = "s2";
        stored.sections_json = serialize_report_data(older).value();

        const auto in = load_report_render_input(*db, data.path(), stored).value();
        EXPECT_EQ(in.sections.map_visibility.point_ranks, ace);
        EXPECT_EQ(in.sections.map_visibility.competitor_point_ranks, rival);
        EXPECT_EQ(build_report_view(in).head_to_head_caption, "You vs the current leader");

        // Without its scan the report says only what it stored.
        auto orphan = stored;
        // The competitor ranks can no longer be worked out, so they stay absent and the caption
        // falls back to the wording that claims no lead.
        orphan.scan_id = "gone";
        const auto alone = load_report_render_input(*db, data.path(), orphan).value();
        EXPECT_FALSE(alone.sections.map_visibility.competitor_point_ranks);
        EXPECT_EQ(build_report_view(alone).head_to_head_caption, "You vs your top competitor");
    }
}

}  // namespace
}  // namespace korvessa::reports

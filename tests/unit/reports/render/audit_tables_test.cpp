/*
 * Checks the label, text and CSS class of the rows that category_detail_rows builds for each score
 * category. Tests fill a ReportSections, ask for one category and compare either single cells or
 * the whole list, which also fixes the row order. Many inputs sit in pairs on both sides of a
 * threshold, because the class follows the exact value while the text shows a rounded one. An
 * unset field either gives an "Unknown" row with v-na or drops its row, depending on the field,
 * and that differs from a field that is set but blank or empty.
 */
#include "reports/render/audit_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "unit/reports/text_helpers.hpp"

namespace korvessa::reports {
namespace {

using Rows = std::vector<DetailRowView>;
using test_text::kEll;

// Returns a pointer into rows, valid only as long as that vector lives. The first row with the
// label wins.
const DetailRowView* row(const Rows& rows, std::string_view label) {
    for (const auto& r : rows)
        if (r.label == label) return &r;
    return nullptr;
}

// value + class of one labelled row, "(none)" when missing.
std::string cell(const Rows& rows, std::string_view label) {
    // A row without a class still gets the separator, so its expected text ends in " | ". The
    // result is a new string, so callers may pass a temporary row list.
    const auto* r = row(rows, label);
    return r ? r->value + " | " + r->value_class : "(none)";
}

// Starts from a fresh ReportSections each time, so the other sections keep their defaults and
// nothing carries over between calls.
Rows map_rows(const MapVisibilitySection& m) {
    ReportSections s;
    s.map_visibility = m;
    return category_detail_rows(ScoreCategory::map_visibility, s);
}

MapVisibilitySection grid(std::uint32_t total, std::uint32_t found, std::uint32_t top3) {
    MapVisibilitySection m;
    m.total_points = total;
    m.found_points = found;
    m.top3_count = top3;
    // Avoids dividing by zero for an empty grid. The percentage is stored next to the count, so
    // changing one later does not update the other.
    m.top3_pct = total ? top3 * 100.0 / total : 0;
    m.avg_rank = 4.0;
    return m;
}

TEST(AuditTables, MapVisibilityShares) {
    auto m = grid(49, 45, 20);
    EXPECT_EQ(cell(map_rows(m), "Appears in"), "45 of 49 points (92%) | v-ok");
    EXPECT_EQ(cell(map_rows(m), "Top 3 in"), "20 of 49 points (41%) | v-ok");
    // 29 of 49 is 59.2% and 30 of 49 is 61.2%, so one more found point moves the row from v-bad to
    // v-warn.
    EXPECT_EQ(cell(map_rows(grid(49, 29, 0)), "Appears in"), "29 of 49 points (59%) | v-bad");
    EXPECT_EQ(cell(map_rows(grid(49, 30, 0)), "Appears in"), "30 of 49 points (61%) | v-warn");
    // Only the stored percentage changes. The row keeps the count of 20 but takes the share from
    // top3_pct: 9.99 prints as 10% and is still v-bad, because the class is chosen before
    // rounding.
    m.top3_pct = 9.99;
    EXPECT_EQ(cell(map_rows(m), "Top 3 in"), "20 of 49 points (10%) | v-bad");
}

TEST(AuditTables, MapVisibilityGridRanksAndEmptyGrid) {
    auto m = grid(49, 45, 20);
    m.grid_size = 7;
    // A square shows its size on both sides, joined by the UTF-8 multiplication sign. The other
    // shapes show their name and the size once.
    m.grid_shape = models::GridShape::square;
    EXPECT_EQ(cell(map_rows(m), "Grid scan"), "7 \xC3\x97 7 (49 points) | ");
    m.grid_shape = models::GridShape::hexagon;
    EXPECT_EQ(cell(map_rows(m), "Grid scan"), "Hexagon 7 (49 points) | ");
    m.grid_shape = models::GridShape::circle;
    EXPECT_EQ(cell(map_rows(m), "Grid scan"), "Circle 7 (49 points) | ");
    // Without a size the shape is left out too, although it is still set to circle, and just the
    // point count remains.
    m.grid_size = 0;
    EXPECT_EQ(cell(map_rows(m), "Grid scan"), "49 points | ");

    // The class uses the exact rank and the text one decimal, so 5.0 and 5.04 both print "#5.0"
    // but differ in class, as do 10.0 and 10.01. No average at all is a bad result here, not an
    // unknown one.
    const std::pair<std::optional<double>, const char*> ranks[] = {
        {5.0, "#5.0 | v-ok"},
        {5.04, "#5.0 | v-warn"},
        {10.0, "#10.0 | v-warn"},
        {10.01, "#10.0 | v-bad"},
        {std::nullopt, "Not found in any point | v-bad"},
    };
    for (const auto& [rank, want] : ranks) {
        m.avg_rank = rank;
        EXPECT_EQ(cell(map_rows(m), "Average position"), want);
    }
    // The row needs both ends of the range, so a best rank alone adds nothing.
    m.best_rank = 1;
    EXPECT_EQ(cell(map_rows(m), "Best / worst position"), "(none)");
    m.worst_rank = 17;
    EXPECT_EQ(cell(map_rows(m), "Best / worst position"), "#1 / #17 | ");

    EXPECT_EQ(map_rows(MapVisibilitySection{}),
              (Rows{{"Status", "No grid scan data was collected", "v-na"}}));
}

TEST(AuditTables, GoogleProfile) {
    ReportSections s;
    auto& g = s.google_profile;
    // Captures s by reference, so each call rebuilds the rows from whatever the test has set by
    // then.
    auto rows = [&] { return category_detail_rows(ScoreCategory::google_profile, s); };
    // Rating and Reviews have no row while unset; the other fields show "Unknown" instead.
    EXPECT_EQ(rows(), (Rows{{"Claimed and verified", "Unknown", "v-na"},
                            {"Categories", "Unknown", "v-na"},
                            {"Phone", "Unknown", "v-na"},
                            {"Address", "Unknown", "v-na"},
                            {"Website", "Unknown", "v-na"},
                            {"Opening hours", "Unknown", "v-na"},
                            {"Description", "Unknown", "v-na"}}));
    g.claimed = false;
    // 4.25 is stored exactly in binary, so it is a true tie. Formatting that rounds ties to even
    // would print 4.2.
    g.rating = 4.25;
    g.review_count = 132;
    g.categories = std::vector<std::string>{"Plumber"};
    // A value of blanks counts as looked up and empty, so it gives "Not set" with v-bad, unlike
    // the unset phone above.
    g.phone = "   ";
    // Ten characters over the limit: the first 160 are kept and an ellipsis is added.
    g.address = std::string(170, 'a');
    // Seven identical entries still give "7 days", so the row counts entries and not distinct day
    // names.
    g.hours = std::vector<HoursEntry>(7, {"Mon", "9-5"});
    g.description = " ";
    EXPECT_EQ(cell(rows(), "Claimed and verified"), "No | v-bad");
    EXPECT_EQ(cell(rows(), "Rating"), "4.3 | ");  // a half goes up, as a reader rounds it
    EXPECT_EQ(cell(rows(), "Reviews"), "132 | ");
    EXPECT_EQ(cell(rows(), "Categories"), "Plumber | v-warn");
    EXPECT_EQ(cell(rows(), "Phone"), "Not set | v-bad");
    EXPECT_EQ(cell(rows(), "Address"), std::string(160, 'a') + kEll + " | ");
    EXPECT_EQ(cell(rows(), "Opening hours"), "Set for 7 days | ");
    EXPECT_EQ(cell(rows(), "Description"), "No description | v-bad");
    g.categories = std::vector<std::string>{"Plumber", "Heating"};
    // An hours list that is present but empty means no hours, v-bad, whereas an unset one is
    // unknown. Categories follow the same rule below.
    g.hours->clear();
    EXPECT_EQ(cell(rows(), "Categories"), "Plumber, Heating | ");
    EXPECT_EQ(cell(rows(), "Opening hours"), "No hours set | v-bad");
    g.categories->clear();
    EXPECT_EQ(cell(rows(), "Categories"), "None listed | v-bad");
}

TEST(AuditTables, WebsiteSpeedLocalAndHttpLevel) {
    ReportSections s;
    auto rows = [&] { return category_detail_rows(ScoreCategory::website_speed, s); };
    EXPECT_EQ(rows(), (Rows{{"Measurement", "Not assessed", "v-na"}}));
    SpeedMeasurement::Local local;
    // 2500 ms, 0.1 and 2,000,000 bytes are the highest values shown here that still earn v-ok; 401
    // ms is already a warning.
    local.lcp_ms = 2500;
    local.cls = 0.1;
    local.ttfb_ms = 401;
    local.transfer_bytes = 2'000'000;
    s.website_speed.measurement = SpeedMeasurement{local};
    EXPECT_EQ(rows(), (Rows{{"Measurement", "Local browser load (unthrottled)", ""},
                            {"Largest Contentful Paint", "2500 ms", "v-ok"},
                            {"Cumulative Layout Shift", "0.100", "v-ok"},
                            {"Server response time", "401 ms", "v-warn"},
                            {"Page weight", "2.0 MB", "v-ok"}}));
    local.lcp_ms = 2501;
    // One byte more still prints "2.0 MB", which counts a megabyte as a million bytes, but the
    // class becomes v-warn.
    local.transfer_bytes = 2'000'001;
    // A missing layout shift drops its row instead of showing "Unknown".
    local.cls.reset();
    s.website_speed.measurement = SpeedMeasurement{local};
    // The source text alone changes the heading and the labels for response time and size; the
    // measurement stays of the Local kind.
    s.website_speed.source = std::string(kSourceSpeedHttpFallback);
    EXPECT_EQ(rows(), (Rows{{"Measurement", "HTTP-level check (site blocked the full browser test)", ""},
                            {"Largest Contentful Paint", "2501 ms", "v-warn"},
                            {"Server response (all hops)", "401 ms", "v-warn"},
                            {"HTML document size", "2.0 MB", "v-warn"}}));
}

TEST(AuditTables, WebsiteSpeedPageSpeed) {
    ReportSections s;
    // In order: paint time, layout shift, response time, performance score and whether field data
    // exists. The first three are just inside v-bad.
    SpeedMeasurement::Psi psi{4001, 0.26, 801, 50, true};
    s.website_speed.measurement = SpeedMeasurement{psi};
    const auto rows = category_detail_rows(ScoreCategory::website_speed, s);
    EXPECT_EQ(rows, (Rows{{"Measurement", "PageSpeed Insights (lab)", ""},
                          {"Largest Contentful Paint", "4001 ms", "v-bad"},
                          {"Cumulative Layout Shift", "0.260", "v-bad"},
                          {"Server response time", "801 ms", "v-bad"},
                          {"PageSpeed performance score", "50 / 100", "v-warn"},
                          {"Real-user (field) data available", "Yes", "v-ok"}}));
    // 50 is still v-warn, so 49 is the first score seen as bad.
    psi.performance_score = 49;
    s.website_speed.measurement = SpeedMeasurement{psi};
    EXPECT_EQ(cell(category_detail_rows(ScoreCategory::website_speed, s), "PageSpeed performance score"),
              "49 / 100 | v-bad");
    psi.performance_score.reset();
    s.website_speed.measurement = SpeedMeasurement{psi};
    EXPECT_EQ(cell(category_detail_rows(ScoreCategory::website_speed, s), "PageSpeed performance score"),
              "(none)");
}

TEST(AuditTables, ContentSeo) {
    ReportSections s;
    auto& c = s.content_seo;
    auto rows = [&] { return category_detail_rows(ScoreCategory::content_seo, s); };
    // The quoted text is cut to 120 characters, but the count in brackets gives the full length.
    // At 161 the row warns, and at 160 it has no class.
    c.meta_description = std::string(161, 'm');
    c.h1_count = 2;
    // The image flag is still unset, so the combined row stays "Unknown" even though the title is
    // known to be missing. With both known, one false gives "No", and "Yes" needs both to be true.
    c.has_og_title = false;
    c.word_count = 299;
    EXPECT_EQ(cell(rows(), "Meta description"),
              "\xE2\x80\x9C" + std::string(120, 'm') + kEll + "\xE2\x80\x9D (161 chars) | v-warn");
    EXPECT_EQ(cell(rows(), "H1 heading"), "2 | ");
    EXPECT_EQ(cell(rows(), "Open Graph tags"), "Unknown | v-na");
    EXPECT_EQ(cell(rows(), "Word count"), "299 | v-bad");
    c.meta_description = std::string(160, 'm');
    // The heading text is added after the count once it is known; before that the count stands
    // alone.
    c.h1_text = "Plumbers";
    c.has_og_image = true;
    c.word_count = 300;
    EXPECT_EQ(cell(rows(), "Meta description"),
              "\xE2\x80\x9C" + std::string(120, 'm') + kEll + "\xE2\x80\x9D (160 chars) | ");
    EXPECT_EQ(cell(rows(), "H1 heading"), "2 \xE2\x80\x94 \xE2\x80\x9CPlumbers\xE2\x80\x9D | ");
    EXPECT_EQ(cell(rows(), "Open Graph tags"), "No | v-bad");
    EXPECT_EQ(cell(rows(), "Word count"), "300 | v-warn");
    c.meta_description = "";
    c.h1_count = 0;
    c.has_og_title = true;
    c.word_count = 600;
    EXPECT_EQ(cell(rows(), "Meta description"), "Missing | v-bad");
    EXPECT_EQ(cell(rows(), "H1 heading"), "None found | v-bad");
    EXPECT_EQ(cell(rows(), "Open Graph tags"), "Yes | v-ok");
    EXPECT_EQ(cell(rows(), "Word count"), "600 | v-ok");
    EXPECT_EQ(rows().front().label, "Page title");
    EXPECT_EQ(rows().size(), 9u);
}

TEST(AuditTables, FlagTablesAndRobots) {
    ReportSections s;
    // Each flag has three states: true gives "Yes", false gives "No" with v-bad, and unset gives
    // "Unknown" with v-na, so a check that did not run is not shown as a failure.
    s.conversion_tracking.has_click_to_call = true;
    s.conversion_tracking.has_pixel = false;
    EXPECT_EQ(category_detail_rows(ScoreCategory::conversion_tracking, s),
              (Rows{{"Tap-to-call link", "Yes", "v-ok"},
                    {"Analytics installed", "Unknown", "v-na"},
                    {"Ad / retargeting pixel", "No", "v-bad"},
                    {"Booking or contact path", "Unknown", "v-na"}}));
    s.trust_security.dmarc = true;
    const auto trust = category_detail_rows(ScoreCategory::trust_security, s);
    ASSERT_EQ(trust.size(), 4u);
    EXPECT_EQ(trust[3], (DetailRowView{"DMARC email record", "Yes", "v-ok"}));
    EXPECT_EQ(category_detail_rows(ScoreCategory::ai_readiness, s).size(), 3u);
    // Three rows exist without an address for robots.txt; setting it puts a plain row without a
    // class at the end.
    s.ai_readiness.robots_url = "https://example.com/robots.txt";
    EXPECT_EQ(category_detail_rows(ScoreCategory::ai_readiness, s).back(),
              (DetailRowView{"robots.txt", "https://example.com/robots.txt", ""}));
}

}  // namespace
}  // namespace korvessa::reports

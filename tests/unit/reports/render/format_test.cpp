#include "reports/render/format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "reports/render/format_fonts.hpp"
#include "unit/reports/text_helpers.hpp"

namespace korvessa::reports {
namespace {

using test_text::kEll;

TEST(ReportFormat, ReportDate) {
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-07T22:15:00Z", "7 Mar 2025"},
        {"2025-03-07T22:15:00-05:00", "7 Mar 2025"},
        {"2025-03-07T23:30:00-05:00", "7 Mar 2025"},  // the writer's date, not UTC's
        {"2025-03-08t01:30:00.123+09:00", "8 Mar 2025"},
        {"2025-03-08 01:30:00Z", "8 Mar 2025"},
        {"2025-12-01", "1 Dec 2025"},
        {"2025-02-30", "2025-02-30"},
        {"07/03/2025", "07/03/2025"},
        {"yesterday", "yesterday"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(format_report_date(in), want) << in;
}

TEST(ReportFormat, ImageDataUrlMediaType) {
    EXPECT_EQ(image_data_url(std::string("\xFF\xD8\xFF\xE0", 4)), "data:image/jpeg;base64,/9j/4A==");
    EXPECT_EQ(image_data_url("\x89PNG"), "data:image/png;base64,iVBORw==");
    EXPECT_EQ(image_data_url("RIFF....WEBP"), "data:image/png;base64,UklGRi4uLi5XRUJQ");
    EXPECT_EQ(image_data_url("GIF89a"), "data:image/png;base64,R0lGODlh");
    EXPECT_EQ(image_data_url(std::string("\xFF\xD8", 2)), "data:image/png;base64,/9g=");
    EXPECT_EQ(image_data_url(""), "data:image/png;base64,");
}

TEST(ReportFormat, Thousands) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {-1200, "-1,200"},
        {-999, "-999"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(format_thousands(n), want) << n;
}

TEST(ReportFormat, FixedDecimalsRoundExactValueTiesToEven) {
    EXPECT_EQ(fixed_decimals(0.5, 0), "0");
    EXPECT_EQ(fixed_decimals(2.5, 0), "2");
    EXPECT_EQ(fixed_decimals(3.44, 1), "3.4");
    EXPECT_EQ(fixed_decimals(0.05, 1), "0.1");  // 0.05 is stored a little above .05
    EXPECT_EQ(fixed_decimals(0.1, 3), "0.100");
    EXPECT_EQ(round_to_int64(2.5), 3);
    EXPECT_EQ(round_to_int64(-2.5), -3);
    EXPECT_EQ(round_to_int64(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST(ReportFormat, EllipsizeCountsCharacters) {
    const std::string a140(140, 'a');
    EXPECT_EQ(ellipsize_chars(a140, 140), a140);
    EXPECT_EQ(ellipsize_chars(a140 + "b", 140), a140 + kEll);
    EXPECT_EQ(ellipsize_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9" + kEll);
    EXPECT_EQ(ellipsize_chars("  keep  ", 10), "  keep  ");
}

TEST(ReportFormat, TruncateAtWordAndFirstSentence) {
    struct Case {
        const char* input;
        std::size_t limit;
        std::string want;
    };
    const Case words[] = {
        {"Fix the opening hours today", 15, "Fix the" + kEll},
        {"Fix the opening hours today", 16, "Fix the opening" + kEll},
        {"Unbreakablewordhere", 5, "Unbre" + kEll},
        {"Short text", 40, "Short text"},
        {"  padded words  ", 12, "padded words"},
        {"a  b  cdefgh", 5, "a  b" + kEll},
    };
    for (const auto& c : words)
        EXPECT_EQ(truncate_at_word(c.input, c.limit), c.want) << c.input << " " << c.limit;

    const std::pair<const char*, std::string> sentences[] = {
        {"Add hours. Then reply to reviews.", "Add hours."},
        {"Call J. Smith today. Then wait.", "Call J. Smith today."},
        {"Speed is 3.5 s on phones", "Speed is 3.5 s on phones"},
        {"Wow! amazing results", "Wow! amazing results"},
        {"Is it open? Yes.", "Is it open?"},
        {"Use e.g. schema.  Next", "Use e.g. schema."},
        {"  Ends here.  ", "Ends here."},
        {". Next", "."},
        {"Straße zu. Übermorgen mehr", "Straße zu."},
        {"", ""},
    };
    for (const auto& [in, want] : sentences) EXPECT_EQ(first_sentence(in), want) << in;
    EXPECT_EQ(first_sentence(std::string(150, 'x')), std::string(140, 'x') + kEll);
}

Finding finding(std::string id, CheckStatus status, std::string recommendation) {
    Finding f = new_finding(check_row(id), status, "", recommendation);
    return f;
}

TEST(ReportFormat, FirstFixPitchLeadsWithTheFirstFault) {
    EXPECT_FALSE(first_fix_pitch({}).has_value());
    const auto unclaimed =
        first_fix_pitch({finding("gbp_unclaimed", CheckStatus::fail, "Claim it. Then verify."),
                         finding("speed_lcp", CheckStatus::fail, "Compress images.")});
    ASSERT_TRUE(unclaimed);
    EXPECT_EQ(unclaimed->title, "Your Google listing has no owner. It is unclaimed.");
    EXPECT_EQ(unclaimed->detail, "Claim it.");
    // A check that passed names no fault, so it never leads.
    const auto passed =
        first_fix_pitch({finding("trust_no_spf", CheckStatus::pass, "Add an SPF record"),
                         finding("trust_no_dmarc", CheckStatus::partial, "Add a DMARC record")});
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->title, "Your domain has no DMARC email record.");
    EXPECT_FALSE(first_fix_pitch({finding("trust_no_spf", CheckStatus::pass, "x"),
                                  finding("gbp_no_hours", CheckStatus::not_assessed, "x")}));
}

// Sections that fail or warn on every one of the checks.
ReportSections failing_sections() {
    ReportSections s;
    auto& m = s.map_visibility;
    m.total_points = 49;
    m.found_points = 32;
    m.top3_count = 2;
    m.top3_pct = 2 * 100.0 / 49;
    m.avg_rank = 14.1;
    m.best_rank = 1;
    m.worst_rank = 20;
    CompetitorRow rival;
    rival.name = "Rival";
    rival.rating = 4.8;
    rival.review_count = 1312;
    m.competitor_table = {rival};
    auto& g = s.google_profile;
    g.claimed = false;
    g.categories = std::vector<std::string>{"Plumber"};
    g.hours = std::vector<HoursEntry>{};
    g.description = "";
    g.rating = 3.9;
    g.review_count = 12;
    g.review_sample = {{"Ann", 5.0, "Good", false}};
    g.phone = "";
    SpeedMeasurement::Local local;
    local.lcp_ms = 5200;
    local.cls = 0.31;
    local.ttfb_ms = 950;
    local.transfer_bytes = 5'200'000;
    s.website_speed.measurement = SpeedMeasurement{local};
    auto& c = s.content_seo;
    c.h1_count = 0;
    c.meta_description = std::string(170, 'x');
    c.has_localbusiness_schema = c.has_canonical = c.has_og_title = c.has_og_image = false;
    c.viewport_ok = c.nap_consistent = false;
    c.word_count = 1250 / 5;
    s.conversion_tracking = {false, false, false, false, std::nullopt, "", ""};
    s.trust_security = {false, false, false, false, std::nullopt, "", ""};
    s.ai_readiness = {false, false, false, std::nullopt, "", ""};
    return s;
}

// Every check of the table, as its own rule grades the sections above: the
// title names the fault it found, with the figures it measured.
TEST(ReportFormat, FaultTitleOfEveryCheck) {
    const std::pair<std::string_view, std::string_view> titles[] = {
        {"map_top3_share", "You are in the top three at only 2 of 49 spots."},
        {"map_avg_rank", "Your listing ranks #14.1 on average where it shows up."},
        {"map_found_rate", "Your listing shows up at only 32 of 49 spots."},
        {"gbp_unclaimed", "Your Google listing has no owner. It is unclaimed."},
        {"gbp_single_category", "Your Google listing shows only one category."},
        {"gbp_no_hours", "Your Google listing has no hours."},
        {"gbp_no_description", "Your Google listing has no description."},
        {"gbp_rating_below_competitors", "Your rating of 3.9 trails your competitors' average of 4.8."},
        {"gbp_low_review_count", "You have 12 reviews to the top competitor's 1,312."},
        {"gbp_no_recent_owner_replies", "Your reviews get no replies."},
        {"gbp_missing_phone", "Your Google listing has no phone number."},
        {"speed_lcp", "Your website is slow to show anything on a phone."},
        {"speed_cls", "Your page jumps around while it loads."},
        {"speed_ttfb", "Your website's server takes 950 ms to answer."},
        {"speed_page_weight", "Your page is a 5.2 MB download."},
        {"seo_missing_h1", "Your website has no main heading on the page."},
        {"seo_no_localbusiness_schema", "Your website does not tell Google what you do or where."},
        {"seo_no_canonical", "Your page does not tell search engines which address is its main one."},
        {"seo_meta_description_missing_or_long",
         "Your page's description for search results is too long, at 170 characters."},
        {"seo_missing_og", "Your page has no preview for social media and chat apps."},
        {"seo_viewport_zoom_blocked", "Your website does not let phone visitors zoom in."},
        {"seo_nap_inconsistent", "Your website's name, address or phone does not match your Google listing."},
        {"seo_thin_content", "Your page has only 250 words of text."},
        {"conv_no_click_to_call", "Your phone number cannot be tapped to call."},
        {"conv_no_analytics", "Your website has no analytics, so you cannot see where visitors come from."},
        {"conv_no_pixel", "Your website has no ad or retargeting pixel."},
        {"conv_no_contact_path", "Your website has no clear way to book or get in touch."},
        {"trust_no_https", "Your website does not load over HTTPS."},
        {"trust_no_www_redirect", "The www address of your website does not lead to the main one."},
        {"trust_no_spf", "Your domain has no SPF email record."},
        {"trust_no_dmarc", "Your domain has no DMARC email record."},
        {"ai_robots_blocks_crawlers", "Your robots.txt blocks AI assistants from reading your site."},
        {"ai_no_structured_data", "Your website has no structured data for AI assistants to read."},
        {"ai_no_llms_txt", "Your website has no llms.txt for AI assistants."},
    };
    const auto findings = collect_findings(failing_sections());
    ASSERT_EQ(findings.size(), std::size(titles));
    for (const Finding& f : findings) {
        SCOPED_TRACE(f.id + ": " + f.evidence);
        ASSERT_NE(f.status, CheckStatus::pass);
        ASSERT_NE(f.status, CheckStatus::not_assessed);
        const auto row = std::find_if(std::begin(titles), std::end(titles),
                                      [&](const auto& t) { return t.first == f.id; });
        ASSERT_NE(row, std::end(titles));
        EXPECT_EQ(fault_title(f), std::string(row->second));
        // The same check passing, or not measured, has no fault to name.
        for (const auto status : {CheckStatus::pass, CheckStatus::not_assessed}) {
            Finding other = f;
            other.status = status;
            EXPECT_FALSE(fault_title(other));
        }
    }
    // The other outcomes of checks that can fail more than one way.
    auto s = failing_sections();
    s.google_profile.categories = std::vector<std::string>{};
    s.content_seo.meta_description = "";
    s.content_seo.word_count = 450;
    s.map_visibility.top3_count = 0;
    s.map_visibility.top3_pct = 0;
    for (const Finding& f : collect_findings(s)) {
        if (f.id == "gbp_single_category")
            EXPECT_EQ(fault_title(f), "Your Google listing shows no category.");
        if (f.id == "seo_meta_description_missing_or_long")
            EXPECT_EQ(fault_title(f), "Your page has no description for search results.");
        if (f.id == "seo_thin_content") EXPECT_EQ(fault_title(f), "Your page has only 450 words of text.");
        if (f.id == "map_top3_share")
            EXPECT_EQ(fault_title(f), "You are not in the top three anywhere in town.");
    }
}

// The detail under the first fix ends where a sentence or a clause ends.
TEST(ReportFormat, FirstFixDetailReadsWhole) {
    const std::pair<std::string, std::string> cases[] = {
        // The most common first fix: its first sentence is 172 characters long.
        {"Add your service city and exact categories to your Google Business Profile, keep posting weekly "
         "updates, and ask happy customers for reviews to reach the top 3 in more map searches.",
         "Add your service city and exact categories to your Google Business Profile, keep posting weekly "
         "updates."},
        {"Short advice. More after it.", "Short advice."},
        // A comma inside a figure is no clause break.
        {"Publish 1,250 words: " + std::string(150, 'x') + " and more.", "Publish 1,250 words."},
        // No clause break at all: the last whole word, marked as cut.
        {std::string("Word ") + std::string(140, 'y') + " tail.", "Word" + std::string(kEll)},
    };
    for (const auto& [recommendation, detail] : cases) {
        const auto pitch = first_fix_pitch({finding("gbp_no_hours", CheckStatus::fail, recommendation)});
        ASSERT_TRUE(pitch);
        EXPECT_EQ(pitch->detail, detail);
    }
}

TEST(ReportFormat, AiFixPlanItemsKeepEveryItem) {
    ReportExtras extras;
    EXPECT_TRUE(ai_fix_plan_items(extras).empty());
    extras.ai = AiOverrides{};
    EXPECT_TRUE(ai_fix_plan_items(extras).empty());
    extras.ai->fix_plan = std::vector<FixItem>{{" gap ", "\tfix\n", "effect"}, {"  ", "", " "}};
    const auto items = ai_fix_plan_items(extras);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (FixPlanItemView{"gap", "fix", "effect", 1}));
    EXPECT_EQ(items[1], (FixPlanItemView{"", "", "", 2}));
}

TEST(ReportFormat, OverflowingSheets) {
    EXPECT_EQ(overflowing_sheets({{1, 1100, 1050, 0, 0}, {2, 1052, 1050, 0, 0}, {3, 1053, 1050, 0, 0}}, 2),
              (std::vector<SheetOverflow>{{1, 48}, {3, 1}}));
    const auto max = std::numeric_limits<std::uint32_t>::max();
    EXPECT_TRUE(overflowing_sheets({{1, max, max - 1, 0, 0}}, 2).empty());
}

TEST(ReportFormat, FontFacesEmbedOneFaceAWeight) {
    const std::string& css = report_font_faces();
    EXPECT_EQ(&css, &report_font_faces());
    for (const auto& font : report_fonts()) {
        ASSERT_GE(font.woff2.size(), 4u) << font.family;
        EXPECT_EQ(font.woff2.substr(0, 4), "wOF2") << font.family;
    }
    std::string order;
    for (auto at = css.find("font-family: "); at != std::string::npos; at = css.find("font-family: ", at + 1))
        order += css.substr(at + 13, css.find("; font-display", at) - at - 13) + "\n";
    EXPECT_EQ(order,
              "Inter; font-style: normal; font-weight: 400\n"
              "Inter; font-style: normal; font-weight: 600\n"
              "Inter; font-style: normal; font-weight: 700\n"
              "Plus Jakarta Sans; font-style: normal; font-weight: 700\n"
              "Plus Jakarta Sans; font-style: normal; font-weight: 800\n"
              "Outfit; font-style: normal; font-weight: 600\n");
    EXPECT_TRUE(css.starts_with("@font-face { font-family: Inter; font-style: normal; font-weight: 400; "
                                "font-display: swap; src: url(data:font/woff2;base64,d09GMg"));
    EXPECT_NE(css.find(") format(woff2); }\n  @font-face { font-family: Inter;"), std::string::npos);
    EXPECT_TRUE(css.ends_with(") format(woff2); }"));
}

}  // namespace
}  // namespace korvessa::reports

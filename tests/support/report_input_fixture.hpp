/*
 * Builds one fixed report input and, from it, a view ready to render. The input's sections are
 * filled first, then scored and searched for findings, so score and findings follow from the data
 * instead of being typed in. The agent-written copy, money, market and contact values come last,
 * and only on request. The view is built from that same input, after which its pictures are
 * swapped for generated SVGs and its theme is set.
 */
#pragma once
// A collected report as the render input sees it: a 39-point scan in which
// the business is found at 20 points, a ten-row competitor table, a full
// Google profile and website audit, grid images and screenshots of real
// proportions. With copy, every agent-written field is at its limit and the
// money, market and contact blocks are filled; without, only the collected
// data is there (an unfilled report).
#include <optional>
#include <string>
#include <vector>

#include "reports/render/render_input.hpp"
#include "reports/render/view_model.hpp"
#include "reports/score/scoring.hpp"
#include "support/report_view_fixture.hpp"
#include "util/base64.hpp"

namespace korvessa::testing {

// An SVG of the given size and fill as a data URL: an image with the
// proportions of a real capture, cheap to embed.
inline std::string sized_svg_data_url(int width, int height, const std::string& fill) {
    // The size goes in twice, as width and height and as the viewBox, so the drawing keeps the
    // picture's proportions. For 1200 by 900 the circle sits at 600,450 with a radius near 212,
    // because a percentage radius counts against sqrt((w*w + h*h) / 2). The fill is pasted in
    // unescaped, so it must be valid inside an attribute.
    const std::string w = std::to_string(width), h = std::to_string(height);
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                            "\" viewBox=\"0 0 " + w + " " + h +
                            "\"><rect width=\"100%\" height=\"100%\" fill=\"" + fill +
                            "\"/><circle cx=\"50%\" cy=\"50%\" r=\"20%\" fill=\"#F87171\"/></svg>";
    // Base64 keeps the markup's quotes, angle brackets and # out of the URL, where a bare # would
    // start a fragment.
    return "data:image/svg+xml;base64," + util::encode_base64(svg);
}

inline reports::ReportRenderInput scanned_report_input(bool with_copy) {
    using namespace reports;
    ReportRenderInput in;
    in.business_name = "Harbor Street Coffee";
    in.project_name = "Harbor Street Coffee";
    in.project_business_name = "Harbor Street Coffee";
    in.keyword = "coffee shop";
    in.report_date = "2025-09-17T10:00:00Z";
    in.grid_spacing_meters = 800;
    in.locality = "Portland";
    // A reference, as for the other sections below: values written to a copy would not reach the
    // returned input.
    auto& m = in.sections.map_visibility;
    m.grid_size = 7;
    m.grid_shape = models::GridShape::square;
    m.total_points = 39;
    m.found_points = 20;
    m.top3_count = 7;
    // About 17.95; 100.0 forces a floating-point division, where integers would give 17.
    m.top3_pct = 7 * 100.0 / 39;
    m.avg_rank = 4.2;
    m.best_rank = 1;
    m.worst_rank = 14;
    m.grid_asset = "grid.png";
    m.collected_at = "2025-09-17T10:00:00Z";
    m.source = "grid scan for 'coffee shop'";
    const char* rivals[] = {"Stumptown Roasters Downtown",
                            "Cafe Lumen",
                            "Harbor Bean Co.",
                            "Morning Ritual Espresso",
                            "Northside Coffee House",
                            "The Daily Grind",
                            "Pearl District Cafe",
                            "Bridgetown Brew Bar",
                            "Rosebud Coffee",
                            "Willamette Coffee Works"};
    // Rows fall steadily from 4.9, 3120 and 35 in the last column to 4.0, 510 and 8 at i = 9. The
    // cast is to an unsigned type, so 35 - i * 3 must not go below zero, which holds up to i = 11.
    for (int i = 0; i < 10; ++i)
        m.competitor_table.push_back({std::nullopt, rivals[i], 4.9 - i * 0.1, 3120 - i * 290, "Coffee shop",
                                      100.0 - i * 7, 1.3 + i * 0.8, static_cast<std::uint32_t>(35 - i * 3)});
    auto& g = in.sections.google_profile;
    g.claimed = true;
    g.rating = 4.6;
    g.review_count = 1284;
    g.categories = std::vector<std::string>{"Coffee shop", "Cafe", "Breakfast restaurant"};
    g.primary_category = "Coffee shop";
    g.phone = "+1 503-555-0142";
    g.address = "12 Harbor Street, Portland, OR 97209";
    g.website_url = "https://harborstreetcoffee.example/";
    g.hours = std::vector<HoursEntry>{{"Monday", "6 AM-6 PM"}, {"Tuesday", "6 AM-6 PM"}};
    g.description = "Small-batch espresso by the river.";
    // % binds before the minus, so the ratings run 5, 4, 5, 4, 5, and the closing flag is true for
    // the first, third and fifth review.
    for (int i = 0; i < 5; ++i)
        g.review_sample.push_back(
            {"Reviewer " + std::to_string(i + 1), 5.0 - i % 2, copy_of_length(180), i % 2 == 0});
    g.collected_at = m.collected_at;
    g.source = std::string(kSourceScanAndPanel);
    auto& speed = in.sections.website_speed;
    speed.measurement = SpeedMeasurement{SpeedMeasurement::Local{4100.0, 0.21, 950.0, 3'400'000, 96}};
    speed.desktop_screenshot = "screenshot-desktop.jpg";
    speed.mobile_screenshot = "screenshot-mobile.jpg";
    speed.website_url = g.website_url;
    speed.collected_at = m.collected_at;
    speed.source = std::string(kSourceSpeedBrowser);
    auto& seo = in.sections.content_seo;
    seo.title = "Harbor Street Coffee";
    seo.meta_description = "";
    seo.h1_count = 0;
    seo.has_localbusiness_schema = false;
    seo.has_canonical = true;
    seo.has_og_title = false;
    seo.has_og_image = false;
    seo.viewport_ok = true;
    seo.nap_consistent = false;
    seo.word_count = 1460;
    seo.website_url = g.website_url;
    seo.collected_at = m.collected_at;
    seo.source = "fetched";
    // This and the next two sections are filled by position: swapping two bool fields in a struct
    // would still compile but change what the fixture says.
    in.sections.conversion_tracking = {false, false, false, true, g.website_url, m.collected_at, "fetched"};
    in.sections.trust_security = {true, false, true, false, g.website_url, m.collected_at, "fetched"};
    in.sections.ai_readiness = {true,           false,
                                false,          std::string("https://harborstreetcoffee.example/robots.txt"),
                                m.collected_at, "fetched"};
    // Both calls read the sections, so they must come after the last section is filled.
    in.score = score_report(in.sections);
    in.findings = collect_findings(in.sections);
    // front() needs a non-empty table; the loop above has pushed ten rows.
    in.top_competitor_name = m.competitor_table.front().name;
    if (!with_copy) return in;

    AiOverrides ai;
    ai.headline = copy_of_length(90);
    // 130 + 1 for the line break + 129 = 260 characters.
    ai.summary = copy_of_length(130) + "\n" + copy_of_length(129);
    ai.highlights = std::vector<std::string>(4, copy_of_length(90));
    // 500 + 500 + 598 plus two line breaks makes 1600 characters in three paragraphs.
    ai.design_critique = copy_of_length(500) + "\n" + copy_of_length(500) + "\n" + copy_of_length(598);
    ai.fix_plan =
        std::vector<FixItem>(5, FixItem{copy_of_length(140), copy_of_length(220), copy_of_length(220)});
    ai.close_pitch = ClosePitch{copy_of_length(90), std::vector<std::string>(3, copy_of_length(110))};
    in.extras.ai = ai;
    in.extras.money = MoneyInputs{18.5, 40};
    in.extras.market =
        MarketData{"coffee shop", 12100, "DataForSEO, Portland", "2025-09-17T10:05:00Z", std::nullopt};
    in.contact_name = "Brightline Local Marketing Agency";
    in.contact_phone = "+1 503-555-0199";
    in.contact_url = "https://brightline-local.example/harbor-street-coffee";
    return in;
}

// The view of that input with images of real proportions in place of the
// stored bytes (which rendering would only encode).
inline reports::ReportView scanned_report_view(bool with_copy, bool light) {
    auto view = reports::build_report_view(scanned_report_input(with_copy));
    const auto grid = sized_svg_data_url(1200, 900, "#3B4252");
    view.your_grid_data_url = grid;
    view.has_your_grid = true;
    view.leader_grid_data_url = sized_svg_data_url(1200, 900, "#434C5E");
    view.has_leader_grid = true;
    // Matched by id, so the order of the categories does not matter and one that matches neither
    // id keeps what the build gave it. Each picture is set together with its flag.
    for (auto& c : view.categories) {
        if (c.id == "map-visibility") {
            c.grid_data_url = grid;
            c.show_grid = true;
        }
        if (c.id == "website-speed") {
            c.desktop_shot = sized_svg_data_url(1366, 768, "#D8DEE9");
            c.mobile_shot = sized_svg_data_url(390, 844, "#D8DEE9");
            c.has_desktop_shot = c.has_mobile_shot = true;
        }
    }
    view.theme = light ? "light" : "dark";
    return view;
}

}  // namespace korvessa::testing

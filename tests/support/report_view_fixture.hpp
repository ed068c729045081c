#pragma once
// A filled report view for template and print tests: every block present, a
// business name and keyword that need escaping, and small PNG images.
#include <string>

#include "reports/view_model.hpp"

namespace korvessa::testing {

// A 1x1 PNG as a data URL (enough for layout and decoding).
inline const std::string kTinyPngDataUrl =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

inline reports::CategoryView fixture_category(std::string id, std::string label, bool assessed) {
    reports::CategoryView c;
    c.id = std::move(id);
    c.label = std::move(label);
    c.assessed = assessed;
    c.score = assessed ? 62 : 0;
    c.score_text = assessed ? "62" : "";
    c.color = "var(--medium)";
    c.weight_pct = 20;
    return c;
}

inline reports::ReportView fixture_report_view() {
    reports::ReportView v;
    v.business_name = "Smith & Sons <Plumbing>";
    v.kicker_detail = "Downtown office";
    v.keyword = "plumber's near me";
    v.scan_date = "7 Mar 2025";
    v.footer_note = "Methodology note.";
    v.ai_label = "Written for this report";
    v.headline_lead = "You show up in ";
    v.headline_emphasis = "4 of 49";
    v.headline_emphasis_color = "var(--critical)";
    v.headline_tail = " map searches.";
    v.lede = "Most nearby searchers never see you.";
    v.verdict_lead = "Verdict:";
    v.verdict_text = "fixable in a month.";
    v.has_top_competitor = true;
    v.top_competitor = "Rapid Rooter";
    v.is_scored = true;
    v.overall_score = 58;
    v.overall_color = "var(--medium)";
    v.score_meaning = "Room to grow.";
    auto map = fixture_category("map-visibility", "Map Visibility", true);
    map.show_grid = true;
    map.grid_data_url = kTinyPngDataUrl;
    map.findings.push_back({.title = "Few top-3 spots",
                            .evidence = "4 of 49 points",
                            .fix = "Add photos",
                            .chip_class = "st-fail",
                            .chip_text = "Fail",
                            .severity_class = "sev-high",
                            .severity_label = std::string("High"),
                            .has_evidence = true,
                            .has_fix = true});
    map.competitor_rows.push_back({"Rapid Rooter", "4.8", "312", "90%", "31", "2.1"});
    auto speed = fixture_category("website-speed", "Website Speed", false);
    speed.detail_rows.push_back({"Largest paint", "2.4 s", "v-warn"});
    v.categories = {map, speed};
    v.has_your_grid = true;
    v.your_grid_data_url = kTinyPngDataUrl;
    v.your_grid_caption = "found at 4 of 49 points";
    v.has_leader_grid = true;
    v.leader_name = "Rapid Rooter";
    v.leader_grid_data_url = kTinyPngDataUrl;
    v.leader_grid_caption = "found at 44 of 49 points";
    v.map_howto = "Each square is one search point.";
    v.has_head_to_head = true;
    v.head_to_head.push_back({"Reviews", "12", "312", "num-col you lose", "num-col them win"});
    v.fix_cards_heading = "The fixes, in order";
    v.fix_cards.push_back({1, "Claim your profile", "Owners who claim rank higher.", "More calls", "sev-high",
                           std::string("High")});
    v.derived_fix_cards_heading = "The fixes, in order";
    v.derived_fix_cards = v.fix_cards;
    v.has_first_fix = true;
    v.first_fix_title = "Claim your profile";
    v.first_fix_detail = "It takes a day.";
    v.has_derived_first_fix = true;
    v.derived_first_fix_title = v.first_fix_title;
    v.derived_first_fix_detail = v.first_fix_detail;
    v.cta_text = "Let us fix it.";
    v.sheet_fine_print = "One automated scan.";
    v.has_contact = v.has_contact_name = v.has_contact_phone = v.has_contact_url = true;
    v.contact_name = "Ann Seller";
    v.contact_phone = "555-0100";
    v.contact_url = "https://example.test/book";
    reports::CloseView close;
    close.intro = "A follow-up call covers the details.";
    close.follow_up_steps = {{"01", "Review the map"}, {"02", "Agree the fixes"}};
    close.qr_data_url = kTinyPngDataUrl;
    v.close = close;
    return v;
}

}  // namespace korvessa::testing

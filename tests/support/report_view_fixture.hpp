/*
 * Fills report views by hand, without collecting or scoring anything. The base view sets short
 * values for its blocks; the longest-copy view starts from it and overwrites the fields whose
 * length strains the layout, so a change to the base also shows in the long one. Filler text comes
 * from a generator that cuts a repeated sentence to an exact length. Several fields are derived
 * from others when they are assigned, such as the URL parts and the quote, so the order of
 * assignments matters and a later change to the source does not carry over.
 */
#pragma once
// A filled report view for template and print tests: every block present, a
// business name and keyword that need escaping, and small PNG images.
#include <cstdint>
#include <string>

#include "reports/render/format.hpp"
#include "reports/render/view_model.hpp"

namespace korvessa::testing {

// A 1x1 PNG as a data URL (enough for layout and decoding).
inline const std::string kTinyPngDataUrl =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// An unassessed category gets score 0 and an empty score text, while its colour and weight stay
// the same as for an assessed one, so only the assessed flag and the score fields tell the two
// apart.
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

// The name carries &, < and > and the keyword an apostrophe, so a template that skips escaping
// shows up as broken markup. The flags are set by hand next to the values they announce; a new
// block needs both.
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
    // The unassessed case, which still carries a detail row: a category can have details without a
    // score.
    auto speed = fixture_category("website-speed", "Website Speed", false);
    speed.detail_rows.push_back({"Largest paint", "2.4 s", "v-warn"});
    // Copies both categories, so anything added to map or speed after this line would not reach
    // the view.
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
    v.head_to_head_caption = "You vs the current leader";
    v.no_first_fix_text = "Nothing needs urgent attention in this scan.";
    v.no_first_fix_label = "What needs fixing";
    v.fix_offer_line = "Want this fixed?";
    v.no_fix_cards_text = "Nothing needs urgent attention: no checks failed in this scan.";
    v.head_to_head.push_back({"Reviews", "12", "312", "num-col you lose", "num-col them win"});
    v.fix_cards_heading = "The fixes, in order";
    v.fix_cards.push_back({1, "Claim your profile", "Owners who claim rank higher.", "More calls", "sev-high",
                           std::string("High")});
    v.derived_fix_cards_heading = "The fixes, in order";
    // Copied once the card is in the list; earlier, the derived list would be empty. It is a
    // separate list from here on.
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
    // Computed from the URL as it stands now. Whoever changes contact_url must compute the parts
    // again, as the longest-copy view does.
    v.contact_url_parts = reports::url_break_parts(v.contact_url);
    reports::CloseView close;
    close.intro = "A follow-up call covers the details.";
    close.follow_up_steps = {{"01", "Review the map"}, {"02", "Agree the fixes"}};
    close.qr_data_url = kTinyPngDataUrl;
    v.close = close;
    return v;
}

// Plain English of exactly `n` characters (words and spaces, a full stop at
// the end): copy as long as a limit allows.
inline std::string copy_of_length(std::size_t n) {
    // One round is 185 characters, all of them ASCII, so bytes and characters agree and a cut
    // cannot split a letter. The closing space keeps words apart where two rounds meet.
    static const std::string words =
        "Searchers near Market Street find three rival clinics before yours, and most of the calls from "
        "the north side go to them; your listing misses hours, photos, replies and a booking link. ";
    std::string out;
    while (out.size() < n) out += words;
    // The loop overshoots by whole rounds and this cuts back: for n = 220 it stops at 370, then
    // 220 remain. The cut may fall inside a word. The steps below replace characters and add none,
    // so the length stays n; n must be at least 2 for the index n - 2.
    out.resize(n);
    // Avoids a space before the full stop. At n = 220 the text ends in "find t": the space becomes
    // s and the t becomes the stop, giving "finds." At n = 90 it ends in "calls " and only the
    // last space is replaced.
    if (out[n - 2] == ' ') out[n - 2] = 's';
    out.back() = '.';
    return out;
}

// A leave-behind at the longest copy the tools accept: every agent-written
// copy field at its character limit (headline 90, summary 260 in two
// paragraphs, four highlights of 90, three fix cards of 140 / 220 / 220, the
// close pitch of 90 and 3 x 110, the first fix and its effect of 220 each), long
// but ordinary contact lines, a long business and leader name with Latin
// Extended letters, all four head-to-head rows, the longest fixed texts, and
// the embedded fonts.
inline reports::ReportView longest_copy_report_view() {
    // Fields not overwritten below keep the base values, among them the pictures, the categories
    // and the derived first fix and fix cards, which stay short.
    reports::ReportView v = fixture_report_view();
    v.font_faces_css = reports::report_font_faces();  // real fonts: the layout is the point
    v.business_name = "Łódź Północ Family Dental & Orthodontics, Şişli Kőbánya Čapek";
    v.scan_date = "17 Sep 2025";
    v.ai_headline = copy_of_length(90);
    // Two paragraphs of 130 and 129 leave one character of the 260 for the break between them.
    v.ai_lede = {copy_of_length(130), copy_of_length(129)};
    v.ai_highlights = {copy_of_length(90), copy_of_length(90), copy_of_length(90), copy_of_length(90)};
    v.score_meaning =
        "You scored 58 out of 100 on the 6 of 7 areas we could measure. The rest were not reviewed in this "
        "scan, so this is a partial picture, and the gaps below are where the calls are going.";
    v.leader_name = "Smile Studio Dental Care & Implant Centre of Greater Wrocław";
    // Built from leader_name, so the long name must already be set.
    v.competitor_quote = "In the spots we checked, " + v.leader_name +
                         " shows up in 100% of them, with 4.9 stars from 12345 reviews.";
    v.competitor_quote_name = v.leader_name;
    v.has_competitor_quote = true;
    // Replaces the base view's single row. The rating row has neither lose nor win in its classes,
    // since "n/a" against 4.9 gives no comparison.
    v.head_to_head = {{"Where you show up", "#12.5", "#1.2", "num-col you lose", "num-col them win"},
                      {"How often you're in the top 3", "0%", "100%", "num-col you lose", "num-col them win"},
                      {"Your rating", "n/a", "4.9", "num-col you", "num-col them"},
                      {"Your reviews", "12", "12345", "num-col you lose", "num-col them win"}};
    v.first_fix_title = copy_of_length(220);  // the first fix and its effect print whole
    v.first_fix_detail = copy_of_length(220);
    v.cta_text = "Want a walkthrough of the numbers on this page? Get in touch.";
    v.contact_name = "Aleksandra Wiśniewska-Kowalczyk, Practice Manager";
    v.contact_phone = "+48 22 555 01 99";
    v.contact_url = "https://www.lodz-polnoc-dental.example/book-a-visit?src=review";
    v.contact_url_parts = reports::url_break_parts(v.contact_url);
    v.fix_cards_heading = "What we would fix first";
    // Without this the base view's card would stay in front and the sheet would show four cards,
    // two of them numbered 1.
    v.fix_cards.clear();
    for (std::uint32_t n = 1; n <= 3; ++n)
        v.fix_cards.push_back(
            {n, copy_of_length(140), copy_of_length(220), copy_of_length(220), "", std::nullopt});
    v.sheet_fine_print =
        "Checked 17 Sep 2025. 81 searches across a size-9 hexagon grid. Rankings move day to day; this is "
        "a snapshot.";
    v.keyword = "emergency dentist open now";
    // Quotes the name and keyword, so both are replaced before this line. The arrow relies on the
    // base view having set close.
    v.close->intro = "This review is a snapshot of how " + v.business_name +
                     " shows up when people nearby search for \"" + v.keyword +
                     "\" on Google Maps, and how its Google profile and website back that up.";
    reports::ClosePitchView pitch;
    pitch.cta = copy_of_length(90);
    pitch.pitch_steps = {{"01", copy_of_length(110)}, {"02", copy_of_length(110)}, {"03", copy_of_length(110)}};
    v.close->pitch = pitch;
    v.map_howto = "Each dot is a spot about a mile apart where we searched emergency dentist open now on "
                  "Google Maps; the number is your place in the list from there.";
    return v;
}

}  // namespace korvessa::testing

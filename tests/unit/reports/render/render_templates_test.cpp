// The two report templates filled from a view: escaping, the fixed texts and
// which blocks show when.
#include <gtest/gtest.h>

#include <string>

#include "reports/render/format_fonts.hpp"
#include "reports/render/render.hpp"
#include "reports/render/render_escape.hpp"
#include "reports/render/view_model.hpp"
#include "reports/score/scoring.hpp"
#include "support/report_view_fixture.hpp"

namespace korvessa::reports {
namespace {

using korvessa::testing::fixture_report_view;

// Uses EXPECT rather than ASSERT, because an ASSERT needs a function that returns void. On a
// failed render the empty string stands in for the document, so the caller goes on without reading
// an empty result, and the failure is already recorded here.
std::string render(const ReportView& v, RenderMode mode) {
    auto html = render_view_html(v, mode);
    EXPECT_TRUE(html.has_value());
    return html ? *html : std::string();
}

// Counts matches that do not overlap, since each search starts behind the previous match. The
// needle must not be empty: the start would then never move and the loop would not end.
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
    return n;
}

bool has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

TEST(RenderEscape, FiveCharactersBecomeDecimalReferences) {
    // The ampersand must be handled in the same pass as the other four, or first. Replaced later,
    // it would also hit the references just written and turn &#60; into &#38;#60;. The é shows
    // that characters outside the five go through untouched, with their UTF-8 bytes intact.
    EXPECT_EQ(html_escaped("a&b<c>d\"e'f é"), "a&#38;b&#60;c&#62;d&#34;e&#39;f é");
    EXPECT_EQ(html_escaped(""), "");
}

TEST(FullTemplate, EscapesEveryValueAndKeepsFixedText) {
    const auto html = render(fixture_report_view(), RenderMode::full);
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test:
    // 0 on a match, npos otherwise. It also fixes the leading CRLF before the doctype.
    EXPECT_EQ(
        html.rfind("\r\n<!DOCTYPE html>\r\n<html lang=\"en\" data-theme=\"dark\" class=\"doc-full\">", 0),
        0u);
    // Two kinds of reference meet here. &mdash; belongs to the template and must stay as it is,
    // while the ampersand of the business name comes from the view and becomes &#38;. Escaping the
    // finished page instead of the single values would break the first kind.
    EXPECT_TRUE(has(html, "<title>Local Search Report &mdash; Smith &#38; Sons &#60;Plumbing&#62;</title>"));
    EXPECT_TRUE(has(html,
                    "<p class=\"story-kicker\">Smith &#38; Sons &#60;Plumbing&#62; &middot; Downtown office "
                    "&middot; Keyword: plumber&#39;s near me</p>"));
    EXPECT_TRUE(has(html, "alt=\"Your grid heatmap for plumber&#39;s near me\""));
    // Looks for the raw name in the whole document, so one place that prints the value unescaped
    // is enough to fail, even one that no other line here names.
    EXPECT_FALSE(has(html, "Smith & Sons"));
    // A line feed without its carriage return would raise the first count but not the second.
    EXPECT_EQ(count(html, "\n"), count(html, "\r\n"));  // CRLF only
}

TEST(FullTemplate, HeadlineLedeAndScore) {
    auto v = fixture_report_view();
    auto html = render(v, RenderMode::full);
    EXPECT_TRUE(has(html,
                    "<h1 class=\"story-h1\">You show up in <span class=\"em\" style=\"color: "
                    "var(--critical);\">4 of 49</span> map searches.</h1>"));
    // The headline checked above is the one printed without an AI headline, so the label that
    // marks AI text must be absent. The search includes the class attribute, so a style rule for
    // the same class does not count as a match.
    EXPECT_FALSE(has(html, "class=\"story-label\""));
    EXPECT_TRUE(has(html, "<div class=\"ring ring-md\" style=\"--p: 58; --ring-c: var(--medium);\">"));
    EXPECT_TRUE(has(html, "<span class=\"ring-den\">/ 100</span>"));

    v.ai_headline = "Your map is thin";
    // Unscored swaps the ring and its number for a chip. The coverage note and the sentence on
    // what the score means are still printed, as the checks at the end of this test show.
    v.is_scored = false;
    v.coverage_note = "3 of 7 categories measured";
    html = render(v, RenderMode::full);
    const auto label = html.find("<p class=\"story-label\">Written for this report</p>");
    ASSERT_NE(label, std::string::npos);
    // The heading must really be there: a failed find gives npos, the largest value, which is not
    // below the label's position.
    EXPECT_LT(html.find("<h1 class=\"story-h1\">Your map is thin</h1>"), label);
    EXPECT_LT(label, html.find("<p class=\"story-lede\">Most nearby searchers never see you.</p>"));
    EXPECT_TRUE(has(html, "<span class=\"chip st-na\">Not scored yet</span>"));
    EXPECT_FALSE(has(html, "class=\"ring-num\""));
    EXPECT_TRUE(has(html, "<p class=\"coverage-note\">3 of 7 categories measured</p>"));
    EXPECT_TRUE(has(html, "<p class=\"story-score-meaning\">Room to grow.</p>"));
}

TEST(FullTemplate, CategoriesAndOptionalSections) {
    auto v = fixture_report_view();
    v.design_critique = std::vector<std::string>{"Too many fonts."};
    auto html = render(v, RenderMode::full);
    // The unassessed category: empty track and chip in its bar and its head.
    EXPECT_TRUE(has(html, "<span class=\"track\"><span class=\"fill fill-na\"></span></span>"));
    // The closing quote and tag are part of the needle, so only the chip itself counts: one in the
    // category's bar, one in its head.
    EXPECT_EQ(count(html, "<span class=\"chip st-na\">Not assessed</span>"), 2u);
    EXPECT_EQ(count(html, "<ul class=\"findings\">"), 2u);
    // The critique follows the website-speed block, once.
    EXPECT_EQ(count(html, "id=\"design-critique\""), 1u);
    EXPECT_LT(html.find("id=\"category-website-speed\""), html.find("id=\"design-critique\""));
    EXPECT_TRUE(has(html, "<div class=\"duo\" id=\"you-vs-leader\">"));
    EXPECT_TRUE(has(html, "<th scope=\"col\">Grid presence</th>"));
    EXPECT_TRUE(has(html, "<td class=\"v-warn\">2.4 s</td>"));
    EXPECT_TRUE(has(html, "alt=\"QR code linking to https://example.test/book\""));
    EXPECT_FALSE(has(html, "id=\"fix-plan\""));
    EXPECT_FALSE(has(html, "id=\"search-demand\""));
    EXPECT_FALSE(has(html, "id=\"money\""));
    EXPECT_FALSE(has(html, "Recent reviews"));

    // The critique is still set in the view here. It disappears because it hangs on the
    // website-speed block, which the fixture keeps as the last category; reordering the fixture's
    // categories would make this line remove another block.
    v.categories.pop_back();  // no website-speed block: no critique at all
    v.close.reset();
    html = render(v, RenderMode::full);
    // Searches for the bare word, unlike the id searched above, so no link, class or style rule
    // may mention the critique either.
    EXPECT_FALSE(has(html, "design-critique"));
    EXPECT_FALSE(has(html, "QR code"));
    EXPECT_TRUE(has(html, "<div class=\"ftr-contact\">"));  // the footer keeps the contact column
}

TEST(FullTemplate, ThemeChangesOnlyTheAttribute) {
    auto v = fixture_report_view();
    const auto dark = render(v, RenderMode::full);
    v.theme = "light";
    auto light = render(v, RenderMode::full);
    const auto at = light.find("data-theme=\"light\"");
    ASSERT_NE(at, std::string::npos);
    // 18 is the length of data-theme="light": 11 characters up to and including the equals sign
    // and 7 for the quoted word. Only this first occurrence is put back to dark, so any other
    // place that depends on the theme makes the comparison below fail.
    light.replace(at, 18, "data-theme=\"dark\"");
    EXPECT_EQ(light, dark);
}

// The kicker names the business once; a URL is printed in unbreakable pieces
// with a break opportunity only between them, in both documents.
TEST(FullTemplate, KickerOnceAndUrlsBreakOnlyBetweenPieces) {
    auto v = fixture_report_view();
    // With no detail the kicker has to go straight from the name to the keyword, with one
    // separator and no empty piece between two.
    v.kicker_detail.clear();
    v.contact_url = "https://brightline-local.example/a-b";
    // The pieces are a field of their own beside the URL. A test that changes the URL of a
    // finished view must set them again, or the link would point to the new address and show the
    // old one.
    v.contact_url_parts = url_break_parts(v.contact_url);
    // The href holds the URL whole and only the visible text is cut. Each piece is followed by a
    // wbr, the last one too, so a break is also possible between the link and what comes after it.
    const std::string link =
        "<a class=\"url\" href=\"https://brightline-local.example/a-b\"><span "
        "class=\"url-part\">https://</span><wbr>"
        "<span class=\"url-part\">brightline-local.example/</span><wbr>"
        "<span class=\"url-part\">a-b</span><wbr></a>";
    const auto full = render(v, RenderMode::full);
    EXPECT_TRUE(
        has(full, "<p class=\"story-kicker\">Smith &#38; Sons &#60;Plumbing&#62; &middot; Keyword: "));
    EXPECT_EQ(count(full, link), 2u);                                 // closing section and footer
    EXPECT_EQ(count(render(v, RenderMode::leave_behind), link), 3u);  // sheets 1, 3 and 4
}

TEST(LeaveBehindTemplate, SheetsMarkersAndLastSheet) {
    auto v = fixture_report_view();
    // Sheet 2 gets the marker; 9 names no sheet and must be ignored without adding a sheet or an
    // error.
    v.compact_sheets = {2, 9};
    auto html = render(v, RenderMode::leave_behind);
    EXPECT_EQ(html.rfind("\r\n<!DOCTYPE html>\r\n<html lang=\"en\" data-theme=\"dark\">", 0), 0u);
    // Counted by marker and by class, so a sheet that carries one without the other shows up.
    EXPECT_EQ(count(html, "data-sheet=\""), 4u);
    EXPECT_EQ(count(html, "class=\"sheet\""), 4u);
    EXPECT_TRUE(has(html, "<div class=\"sheet\" data-sheet=\"2\" data-compact>"));
    EXPECT_TRUE(has(html, "<div class=\"sheet\" data-sheet=\"3\">"));
    EXPECT_TRUE(has(html, "<div class=\"sheet\" data-sheet=\"4\" data-last>"));
    EXPECT_EQ(count(html, "data-compact>"), 1u);
    EXPECT_TRUE(has(html, "<title>Local Search Review: Smith &#38; Sons &#60;Plumbing&#62;</title>"));

    // Without the closing section sheet 4 goes and sheet 3 becomes the last. It is also the
    // compact one now, which fixes the order of the two markers when both apply.
    v.close.reset();
    v.compact_sheets = {3};
    html = render(v, RenderMode::leave_behind);
    EXPECT_EQ(count(html, "data-sheet=\""), 3u);
    EXPECT_TRUE(has(html, "<div class=\"sheet\" data-sheet=\"3\" data-compact data-last>"));
}

TEST(LeaveBehindTemplate, NeutralBoxesAndContactLine) {
    auto v = fixture_report_view();
    v.has_your_grid = false;
    v.has_head_to_head = false;
    // The cards and the first fix are separate parts of the view, so both are switched off to
    // reach both neutral texts: the one in place of the list and the one in the pull-out line.
    v.fix_cards.clear();
    v.has_first_fix = false;
    // Only the phone is left of the contact. Its separator stays in front of it even with the name
    // and the URL gone.
    v.has_contact_name = v.has_contact_url = false;
    v.map_missing_note = "The map image could not be included.";
    const auto html = render(v, RenderMode::leave_behind);
    EXPECT_TRUE(has(html, "<div class=\"lb-neutral\">The map image could not be included.</div>"));
    EXPECT_FALSE(has(html, "class=\"lb-map-card\""));
    EXPECT_TRUE(has(html, "No competitor showed up often enough in this scan to compare against."));
    EXPECT_TRUE(has(html, "Nothing needs urgent attention: no checks failed in this scan."));
    EXPECT_TRUE(has(html, "<p class=\"pull-fix\">Nothing needs urgent attention in this scan.</p>"));
    EXPECT_TRUE(has(html, "<p class=\"lb-cta-contact\"> &middot; <span class=\"phone\">555-0100</span>"));
}

// Without a map image sheet 2 says nothing of dots and carries the comparison
// with the leader, the fixes and the foot, and there is no sheet 3 (the two
// would each be half empty) unless the fixes are too long to share it;
// with one, the comparison opens sheet 3. Sheet numbers stay, so the closing
// sheet is 4 either way.
TEST(LeaveBehindTemplate, SheetTwoWithoutMapTakesTheComparisonAndTheFixes) {
    auto v = fixture_report_view();
    // Cuts out one sheet, from its marker up to the next marker or the end of the document. The
    // second search starts at from + 1 so that it does not find the same marker again. An absent
    // sheet gives an empty string, in which nothing is ever found, so the checks that something is
    // not on a sheet are backed by a count of the sheets.
    const auto sheet = [](const std::string& html, int n) {
        const auto from = html.find("data-sheet=\"" + std::to_string(n) + "\"");
        if (from == std::string::npos) return std::string();
        const auto to = html.find("data-sheet=\"", from + 1);
        return html.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    auto html = render(v, RenderMode::leave_behind);
    EXPECT_EQ(count(html, "data-sheet=\""), 4u);
    EXPECT_TRUE(has(sheet(html, 2), "<p class=\"lb-howto\">Each square is one search point.</p>"));
    EXPECT_FALSE(has(sheet(html, 2), "You vs the current leader"));
    EXPECT_FALSE(has(sheet(html, 2), "Claim your profile"));
    EXPECT_TRUE(has(sheet(html, 3), "<h2 class=\"lb-h2\">Who you're competing against</h2>"));
    EXPECT_TRUE(has(sheet(html, 3), "Claim your profile"));

    v.has_your_grid = false;
    v.map_missing_note = "The map image could not be included.";
    html = render(v, RenderMode::leave_behind);
    EXPECT_EQ(count(html, "data-sheet=\""), 3u);
    EXPECT_EQ(sheet(html, 3), "");
    EXPECT_TRUE(has(html, "<div class=\"sheet\" data-sheet=\"4\" data-last>"));
    EXPECT_FALSE(has(html, "class=\"lb-howto\""));
    EXPECT_FALSE(has(html, "Each square"));
    // The needle spans the end of the note and the next heading, which proves that the comparison
    // follows the note directly, with only a CRLF between them.
    EXPECT_TRUE(has(sheet(html, 2),
                    "The map image could not be included.</div>\r\n<h2 class=\"lb-h2\">Who you're competing "
                    "against</h2>"));
    EXPECT_TRUE(has(sheet(html, 2), "You vs the current leader"));
    EXPECT_TRUE(has(sheet(html, 2), "Claim your profile"));
    EXPECT_TRUE(has(sheet(html, 2), "<p class=\"lb-foot-line\">"));
    // The comparison moved to sheet 2; a copy left elsewhere would make this two.
    EXPECT_EQ(count(html, "class=\"lb-h2h\""), 1u);

    // Fixes too long to share the sheet move with the foot to a sheet 3 of
    // their own.
    const auto short_cards = v.fix_cards;
    // Brings the list to exactly three cards, filling up with copies of the first, so that the
    // text length below depends only on the bodies and not on how many cards the fixture has.
    v.fix_cards.resize(3, v.fix_cards.front());
    // Three bodies of 200 characters, 600 in all, still share sheet 2, which leaves sheets 1, 2
    // and 4. At 400 each, 1200 in all, the fixes move out and sheet 3 returns. The limit lies
    // somewhere between, so a small change to it need not show here.
    for (auto& card : v.fix_cards) card.body = std::string(200, 'x');
    EXPECT_EQ(count(render(v, RenderMode::leave_behind), "data-sheet=\""), 3u);
    for (auto& card : v.fix_cards) card.body = std::string(400, 'x');
    html = render(v, RenderMode::leave_behind);
    EXPECT_EQ(count(html, "data-sheet=\""), 4u);
    EXPECT_TRUE(has(sheet(html, 2), "You vs the current leader"));
    EXPECT_FALSE(has(sheet(html, 2), "Claim your profile"));
    EXPECT_TRUE(has(sheet(html, 3), "Claim your profile"));
    // Only the fixes move. The comparison stays on sheet 2 and its heading is not repeated above
    // them.
    EXPECT_FALSE(has(sheet(html, 3), "Who you're competing against"));

    // Without a closing sheet, sheet 2 is the last, or sheet 3 when split.
    v.close.reset();
    html = render(v, RenderMode::leave_behind);
    EXPECT_EQ(count(html, " data-last>"), 1u);
    EXPECT_TRUE(has(html, "<div class=\"sheet\" data-sheet=\"3\" data-last>"));
    // Back to the short cards: the fixes fit on sheet 2 again, and with no closing sheet either,
    // only sheets 1 and 2 remain.
    v.fix_cards = short_cards;
    html = render(v, RenderMode::leave_behind);
    EXPECT_EQ(count(html, "data-sheet=\""), 2u);
    EXPECT_TRUE(has(html, "<div class=\"sheet\" data-sheet=\"2\" data-last>"));
}

// A phone number is one unbreakable piece wherever a contact line prints it.
TEST(BothTemplates, PhoneNumbersAreKeptWhole) {
    auto v = fixture_report_view();
    // Spaces, hyphens and an extension are the places where a line could break. The number must
    // come out as one span, not cut into pieces as a URL is.
    v.contact_phone = "+1 503-555-0199 ext. 1234";
    const std::string phone = "<span class=\"phone\">+1 503-555-0199 ext. 1234</span>";
    EXPECT_EQ(count(render(v, RenderMode::full), phone), 2u);          // closing section and footer
    EXPECT_EQ(count(render(v, RenderMode::leave_behind), phone), 3u);  // sheets 1, 3 and 4
}

// The footer closes the full report's sheet from inside it, after its last block.
TEST(FullTemplate, FooterEndsTheSheet) {
    const auto html = render(fixture_report_view(), RenderMode::full);
    const auto footer = html.find("<footer class=\"ftr\">");
    ASSERT_NE(footer, std::string::npos);
    EXPECT_LT(html.find("id=\"learn-more\""), footer);
    EXPECT_LT(footer, html.find("</main>"));
    // The exact run of closing tags shows that the footer is the last thing inside main and that
    // nothing follows main in the body.
    EXPECT_TRUE(has(html, "</footer>\r\n</main>\r\n</body>"));
}

TEST(LeaveBehindTemplate, AiLabelFollowsTheLastAiElement) {
    auto v = fixture_report_view();
    v.ai_headline = "Your map is thin";
    v.ai_highlights = {"Only 4 of 49 points"};
    auto html = render(v, RenderMode::leave_behind);
    const auto headline = html.find("<h1 class=\"lb-headline\">Your map is thin</h1>");
    const auto lede = html.find("<p class=\"lb-lede\">Most nearby searchers never see you.</p>");
    const auto list = html.find("<ul class=\"lb-highlights\">");
    const auto label = html.find("<p class=\"lb-ai-label\">");
    // With the label known to exist, the chain of comparisons below proves the other three as
    // well: a missing one would be npos and could not lie before the next.
    ASSERT_NE(label, std::string::npos);
    EXPECT_LT(headline, lede);
    EXPECT_LT(lede, list);
    EXPECT_LT(list, label);
    EXPECT_EQ(count(html, "lb-ai-label\">"), 1u);

    v.ai_highlights.clear();  // nothing else AI-written: the label sits under the headline
    html = render(v, RenderMode::leave_behind);
    EXPECT_LT(html.find("lb-ai-label\">"), html.find("<p class=\"lb-lede\">"));
}

TEST(LeaveBehindTemplate, PitchReplacesFollowUpSteps) {
    auto v = fixture_report_view();
    // The pitch is set inside the closing section, so the fixture must have one. Its call to
    // action becomes the heading, and its steps replace the follow-up steps instead of joining
    // them.
    v.close->pitch = ClosePitchView{"Book a call", {{"01", "Call us"}}};
    const auto html = render(v, RenderMode::leave_behind);
    EXPECT_TRUE(has(html, "<h2 class=\"lb-h2 lb-close-cta\">Book a call</h2>"));
    EXPECT_TRUE(has(html, "How we would get started"));
    EXPECT_FALSE(has(html, "What a follow-up covers"));
    EXPECT_FALSE(has(html, "Review the map"));
}

TEST(RenderOptions, OmitListAndTheme) {
    auto v = fixture_report_view();
    // Sets AI texts in all three places that omitting the fix plan must undo: the plan, the cards
    // and the title of the first fix.
    v.fix_plan = {{"Gap", "Fix", "Effect", 1}};
    v.fix_cards = {{1, "AI card", "", "", "", std::nullopt}};
    v.first_fix_title = "AI first fix";
    v.market = MarketView{"plumber", "DataForSEO", "7 Mar 2025", std::string("1,200"), std::nullopt};
    ReportRenderOptions options;
    // An unknown name and a repeated one are ignored; they neither fail nor disturb the names
    // around them.
    options.omit = {"fix_plan", "close", "bogus", "fix_plan"};
    options.theme = true;
    apply_render_options(v, options);
    EXPECT_EQ(v.theme, "light");
    EXPECT_TRUE(v.fix_plan.empty());
    // Omitting the plan does not leave the cards empty. They fall back to those derived from the
    // findings, which the view carries along for this purpose, and so does the title below.
    EXPECT_EQ(v.fix_cards, v.derived_fix_cards);
    EXPECT_EQ(v.first_fix_title, "Claim your profile");
    EXPECT_FALSE(v.close.has_value());
    // The market was not named in the list, so it must survive and still be printed.
    EXPECT_TRUE(v.market.has_value());
    const auto html = render(v, RenderMode::full);
    EXPECT_FALSE(has(html, "What we would fix first"));
    EXPECT_TRUE(has(html, "<p class=\"market-num\">1,200 searches a month</p>"));
}

TEST(RenderReportHtml, BothTemplatesInBothThemesFromAStoredReport) {
    ReportRenderInput input;
    input.business_name = "Smith & Sons <Plumbing>";
    input.keyword = "plumber";
    input.report_date = "2025-03-07T10:00:00+00:00";
    // The score is part of the input, so it has to be computed from the sections before rendering.
    // The sections are left at their defaults here, which runs both templates on a report with
    // nothing measured.
    input.score = score_report(input.sections);
    for (auto mode : {RenderMode::full, RenderMode::leave_behind}) {
        for (bool light : {false, true}) {
            ReportRenderOptions options;
            options.mode = mode;
            options.theme = light;
            auto html = render_report_html(input, options);
            // Stops at the first failed render, because the lines below dereference the result.
            ASSERT_TRUE(html) << html.error().display();
            EXPECT_EQ(html->rfind("\r\n<!DOCTYPE html>\r\n", 0), 0u);
            EXPECT_TRUE(has(*html, light ? "data-theme=\"light\"" : "data-theme=\"dark\""));
            EXPECT_TRUE(has(*html, "Smith &#38; Sons &#60;Plumbing&#62;"));
            EXPECT_FALSE(has(*html, "Smith & Sons"));
            EXPECT_EQ(count(*html, "@font-face"), kReportFontFaces);  // the fonts travel inside the file
            // No map image and no contact: the front sheet and the one sheet of map and fixes.
            EXPECT_EQ(count(*html, "data-sheet=\""), mode == RenderMode::leave_behind ? 2u : 0u);
            EXPECT_TRUE(has(*html, "</html>"));
        }
    }
}

// A business first everywhere with nothing failed or warned: neither
// document promises a fix; one failed check brings every offer back.
TEST(RenderReportHtml, NothingToFixPromisesNoFix) {
    ReportRenderInput input;
    input.business_name = "Ace";
    input.keyword = "plumber";
    input.report_date = "2025-03-07T10:00:00+00:00";
    // A contact opens the closing section, so the promises are looked for there too.
    input.contact_name = "Dana";
    auto& m = input.sections.map_visibility;
    // Nine points, each at rank 1. The totals, the share and the average are stored beside the
    // ranks, so they are set by hand and must agree with them: 9 of 9 found, 9 in the top three,
    // 100 percent, average 1.
    m.point_ranks.assign(9, 1);
    m.total_points = m.found_points = m.top3_count = 9;
    m.top3_pct = 100;
    m.avg_rank = 1;
    // Works on the input by reference and collects findings and score anew on each call, so a
    // change to the sections made between two calls reaches both documents.
    const auto render_both = [&] {
        input.findings = collect_findings(input.sections);
        input.score = score_report(input.sections);
        std::string both;
        for (auto mode : {RenderMode::leave_behind, RenderMode::full}) {
            ReportRenderOptions options;
            options.mode = mode;
            auto html = render_report_html(input, options);
            EXPECT_TRUE(html);
            if (html) both += *html;
        }
        return both;
    };
    const std::string promises[] = {"The first thing we would fix", "Want this fixed?",
                                    "starting with the first fix in this review"};
    auto html = render_both();
    // The two documents are joined in one string, so absence here means that neither makes the
    // promise. Presence in the second round means that at least one does.
    for (const auto& p : promises) EXPECT_FALSE(has(html, p)) << p;
    EXPECT_TRUE(has(html, "Nothing needs urgent attention in this scan."));
    input.sections.google_profile.claimed = false;
    html = render_both();
    for (const auto& p : promises) EXPECT_TRUE(has(html, p)) << p;
}

}  // namespace
}  // namespace korvessa::reports

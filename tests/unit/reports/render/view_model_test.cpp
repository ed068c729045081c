/*
 * Checks how a report's input is turned into the view that the templates print: which texts,
 * flags, images and optional sections come out of which data. Most tests take the full input from
 * the fixture, change one part and build the view again; each build starts from the input alone,
 * so nothing carries over from an earlier view. Score and findings are stored in the input beside
 * the sections, so a test that changes a section and wants its findings to follow must collect
 * them again before building.
 */
#include "reports/render/view_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reports/render/check_phrases.hpp"
#include "reports/render/render.hpp"
#include "unit/reports/section_fixtures.hpp"
#include "util/base64.hpp"

namespace korvessa::reports {
namespace {

// A collected report with agent data and AI copy.
ReportRenderInput fixture() {
    ReportRenderInput in;
    in.business_name = "Ace Plumbing";
    in.project_name = "Ace (Springfield)";
    in.project_business_name = "Ace Plumbing";
    in.keyword = "plumber";
    in.report_date = "2024-05-01T12:00:00+00:00";
    // The score, the findings and the competitor name below are all read from these sections, so
    // the parse has to come first. value() throws if the document does not parse, which fails the
    // test that asked for the fixture.
    in.sections = parse_report_sections(testing::full_document()).value();
    in.score = score_report(in.sections);
    in.findings = collect_findings(in.sections);
    in.top_competitor_name = in.sections.map_visibility.competitor_table.front().name;
    // Only the opening bytes of a PNG, and of a JPEG below: enough to choose the media type of the
    // data URL and short enough to check the base64 by eye. The explicit length makes the string
    // independent of any zero byte.
    in.grid_image = std::string("\x89PNG", 4);
    in.competitor_grid_image = std::string("\xFF\xD8\xFF", 3);
    in.desktop_screenshot = std::string("\xFF\xD8\xFF\x01", 4);
    AiOverrides ai;
    ai.headline = "Ace is hard to find";
    // Five items, more than the three cards a document shows, and a first fix of two sentences, to
    // show that the title is not cut at the first full stop.
    ai.fix_plan = std::vector<FixItem>{{"g1", "f1. More.", "e1"},
                                       {"g2", "f2", "e2"},
                                       {"g3", "f3", "e3"},
                                       {"g4", "f4", "e4"},
                                       {"g5", "f5", "e5"}};
    // The blank line separates two paragraphs, which the view turns into two entries.
    ai.design_critique = "Crowded header.\n\nTiny buttons.";
    // Padding and blank steps are there on purpose: the text must be trimmed, the blanks dropped
    // and the remaining steps numbered without gaps.
    ai.close_pitch = ClosePitch{" Book a call ", {"  ", "Review", "", "Fix"}};
    in.extras.ai = ai;
    return in;
}

TEST(ReportView, HeaderImagesAndFixedTexts) {
    const auto v = build_report_view(fixture());
    EXPECT_EQ(v.theme, "dark");
    EXPECT_EQ(v.font_faces_css, report_font_faces());
    EXPECT_EQ(v.business_name, "Ace Plumbing");
    EXPECT_EQ(v.kicker_detail, "Ace (Springfield)");
    EXPECT_EQ(v.keyword, "plumber");
    EXPECT_EQ(v.scan_date, "1 May 2024");
    // The quotes are still plain here. Escaping is left to the templates; done in the view as
    // well, it would show up twice in the document.
    EXPECT_EQ(v.top_competitor, "Rival \"Pipes\"");
    EXPECT_TRUE(v.has_top_competitor);
    // Compares only the first 70 characters, so the rest of the note can change without touching
    // this test.
    EXPECT_EQ(v.footer_note.substr(0, 70),
              "Methodology: the overall score is a weighted average of the seven cate");
    EXPECT_EQ(v.ai_label, "Written for this report");
    EXPECT_TRUE(v.compact_sheets.empty());
    // The four bytes 89 50 4E 47 give iVBORw== in base64, and the PNG signature gives the media
    // type. The leader's three bytes FF D8 FF give /9j/ and are taken for a JPEG.
    EXPECT_EQ(v.your_grid_data_url, "data:image/png;base64,iVBORw==");
    EXPECT_TRUE(v.has_your_grid);
    EXPECT_EQ(v.leader_grid_data_url, "data:image/jpeg;base64,/9j/");
    ASSERT_EQ(v.categories.size(), 7u);
    // The first category shows the same grid picture as the front of the report, not a second
    // image.
    EXPECT_EQ(v.categories[0].grid_data_url, v.your_grid_data_url);
    EXPECT_TRUE(v.categories[2].has_desktop_shot);
    // The fixture holds a desktop screenshot only, so the two flags must be set apart from each
    // other.
    EXPECT_FALSE(v.categories[2].has_mobile_shot);
    // Story texts come through.
    EXPECT_EQ(v.ai_headline, "Ace is hard to find");
    EXPECT_EQ(v.headline_emphasis, "only 4 of 40 spots");  // in the top three at 4 points
    EXPECT_EQ(v.leader_name, "Rival \"Pipes\"");
}

TEST(ReportView, AiFixPlanAndDerivedFixCards) {
    auto in = fixture();
    const auto v = build_report_view(in);
    // The plan keeps all five items while the cards stop at the first three.
    ASSERT_EQ(v.fix_plan.size(), 5u);
    EXPECT_EQ(v.fix_cards_heading, "What we would fix first");
    ASSERT_EQ(v.fix_cards.size(), 3u);
    // An AI card has no severity: its class is empty and its label is absent, whereas the derived
    // cards below carry both.
    EXPECT_EQ(v.fix_cards[2], (FixCardView{3, "g3", "f3", "e3", "", std::nullopt}));
    EXPECT_EQ(v.first_fix_title, "f1. More.");  // printed whole

    // Derived cards: failed findings with a recommendation, most severe first, then by id.
    const auto failed = sorted_failed_findings(in.findings);
    ASSERT_FALSE(failed.empty());
    for (std::size_t i = 1; i < failed.size(); ++i) {
        // A lower severity value means more severe. Comparing ids strictly also rules out the same
        // finding twice in the list.
        EXPECT_TRUE(failed[i - 1].severity < failed[i].severity ||
                    (failed[i - 1].severity == failed[i].severity && failed[i - 1].id < failed[i].id));
    }
    // Asserted, since the loop below uses the same index for the cards and for the failed
    // findings.
    ASSERT_EQ(v.derived_fix_cards.size(), std::min<std::size_t>(3, failed.size()));
    EXPECT_EQ(v.derived_fix_cards_heading, "The fixes, in order");
    for (std::size_t i = 0; i < v.derived_fix_cards.size(); ++i) {
        // Headed by the fault the check's inputs show, never by the check's (passing) label.
        const auto phrase = check_phrase(failed[i], in.sections);
        ASSERT_TRUE(phrase) << failed[i].id;
        // The fault becomes the title, the recommended action the body, and the third text stays
        // empty because a derived card promises no effect. Numbers start at 1, the index at 0.
        EXPECT_EQ(v.derived_fix_cards[i],
                  (FixCardView{static_cast<std::uint32_t>(i + 1), phrase->fault, check_action(failed[i]), "",
                               std::string(severity_class(failed[i].severity)),
                               std::string(severity_label(failed[i].severity))}));
        EXPECT_NE(v.derived_fix_cards[i].title, failed[i].label);
    }
    EXPECT_TRUE(v.has_derived_first_fix);
    EXPECT_EQ(v.derived_first_fix_title, first_fix_pitch(failed, in.sections)->title);

    // Without AI copy and without findings there is nothing to build cards from. The lists are
    // empty and the heading itself carries the message.
    in.extras.ai.reset();
    in.findings.clear();
    const auto none = build_report_view(in);
    EXPECT_TRUE(none.fix_plan.empty());
    EXPECT_TRUE(none.fix_cards.empty());
    EXPECT_EQ(none.fix_cards_heading, "Nothing needs urgent attention");
    EXPECT_FALSE(none.has_derived_first_fix);
    EXPECT_FALSE(none.has_first_fix);
    EXPECT_FALSE(none.design_critique);

    // Nothing failed, but checks warned: the warnings are the fixes.
    Finding warned =
        new_finding(check_row("map_avg_rank"), CheckStatus::partial, "", "Climb the list. Soon.");
    // The more severe check is put second on purpose, so the order of the cards can only come from
    // sorting.
    in.findings = {warned, new_finding(check_row("speed_lcp"), CheckStatus::partial, "", "Load faster.")};
    // Card titles are worded from the measured values, not from the finding, so the sections must
    // hold values that fit the two warnings. The 3000 ms set below are printed as 3.0 seconds.
    in.sections.map_visibility.avg_rank = 7.0;
    SpeedMeasurement::Local local;
    local.lcp_ms = 3000;
    in.sections.website_speed.measurement = SpeedMeasurement{local};
    const auto warnings = build_report_view(in);
    ASSERT_EQ(warnings.fix_cards.size(), 2u);
    EXPECT_EQ(warnings.fix_cards_heading, "The fixes, in order");
    // The more severe first.
    EXPECT_EQ(warnings.fix_cards[0].title, "Your page takes 3.0 seconds to show its main content.");
    EXPECT_TRUE(warnings.has_first_fix);
    EXPECT_EQ(warnings.first_fix_detail, "Load faster.");
}

TEST(ReportView, CoverageNote) {
    struct Case {
        std::uint32_t assessed;
        std::optional<std::string> note;
        bool scored, partial;
        const char* color;
    };
    // One case each for nothing measured, part measured and everything measured. The word partial
    // is used only for the middle one, and full coverage has no note at all.
    const Case cases[] = {
        {0, "0 of 7 areas measured", false, false, "var(--low)"},
        {5, "Partial review: 5 of 7 areas measured", true, true, "var(--accent)"},
        {7, std::nullopt, true, false, "var(--accent)"},
    };
    for (const auto& c : cases) {
        auto in = fixture();
        // Overwrites the computed score so that all cases share the overall value 65. The colour
        // then differs only through coverage: 65 gives the accent colour when scored, and the low
        // colour when nothing was assessed.
        in.score.overall = 65;
        in.score.assessed_categories = c.assessed;
        in.score.total_categories = 7;
        const auto v = build_report_view(in);
        EXPECT_EQ(v.coverage_note, c.note) << c.assessed;
        EXPECT_EQ(v.is_scored, c.scored) << c.assessed;
        EXPECT_EQ(v.is_partial, c.partial) << c.assessed;
        EXPECT_EQ(v.overall_color, c.color) << c.assessed;
        // The number stays in the view even when the report counts as unscored; the flag decides
        // whether it is shown.
        EXPECT_EQ(v.overall_score, 65u);
    }
}

TEST(ReportView, ContactCloseAndQrCode) {
    auto in = fixture();
    auto v = build_report_view(in);
    EXPECT_FALSE(v.has_contact);
    EXPECT_FALSE(v.close);  // a close pitch alone opens no closing section

    in.contact_name = "  Dana  ";
    // A scheme other than http or https: the address is kept as text but does not count as a
    // usable link, so there is no QR code. The closing section still opens because of the name.
    in.contact_url = "ftp://example.com";
    v = build_report_view(in);
    EXPECT_EQ(v.contact_name, "Dana");
    EXPECT_TRUE(v.has_contact_name);
    EXPECT_EQ(v.contact_url, "ftp://example.com");
    EXPECT_FALSE(v.has_contact_url);
    ASSERT_TRUE(v.close);
    EXPECT_FALSE(v.close->qr_data_url);
    EXPECT_EQ(
        v.close->intro,
        "This review is a snapshot of how Ace Plumbing shows up when people nearby search for \"plumber\" on "
        "Google Maps, and how its Google profile and website back that up.");
    ASSERT_EQ(v.close->follow_up_steps.size(), 3u);
    EXPECT_EQ(v.close->follow_up_steps[2],
              (StepView{"03", "A fresh scan after the changes, so you can watch the rankings move."}));
    ASSERT_TRUE(v.close->pitch);
    EXPECT_EQ(v.close->pitch->cta, "Book a call");
    // Of the four steps in the fixture two are blank. They are dropped before numbering, so Review
    // is 01 and Fix is 02, not 02 and 04.
    EXPECT_EQ(v.close->pitch->pitch_steps, (std::vector<StepView>{{"01", "Review"}, {"02", "Fix"}}));

    // An empty name counts as no name.
    in.contact_name = "";
    in.contact_url = " HTTPS://Example.com/book ";
    v = build_report_view(in);
    EXPECT_FALSE(v.has_contact_name);
    EXPECT_FALSE(v.has_contact_url);  // the leading space hides the scheme
    // The scheme is matched regardless of case, and a trailing space does no harm. With 24
    // characters before that space the address is too long for a version 1 symbol at level M,
    // which takes 14 bytes, and fits version 2, which takes 26; the size checked below rests on
    // this.
    in.contact_url = "HTTPS://Example.com/book ";
    v = build_report_view(in);
    EXPECT_TRUE(v.has_contact_url);
    ASSERT_TRUE(v.close && v.close->qr_data_url);
    const std::string prefix = "data:image/svg+xml;base64,";
    ASSERT_TRUE(v.close->qr_data_url->starts_with(prefix));
    // Strict decoding followed by value() throws on malformed base64, so this line also tests the
    // encoding. The prefix is cut off first, as it is not part of the encoded data.
    const auto svg = util::decode_base64_strict(v.close->qr_data_url->substr(prefix.size())).value();
    EXPECT_NE(svg.find("fill=\"#FFFFFF\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#0B0E14\""), std::string::npos);
    // Version 2 at level M (25 modules) + quiet zone 8: 33 per side, module 8 px -> 264 px.
    EXPECT_NE(svg.find("width=\"264\""), std::string::npos) << svg.substr(0, 200);

    // A call to action with nothing but blank steps makes no pitch. The URL set above still keeps
    // the closing section open, so it can be read here.
    in.extras.ai->close_pitch = ClosePitch{"Call", {" ", ""}};
    EXPECT_FALSE(build_report_view(in).close->pitch);
    in.contact_url.reset();
    in.contact_name.reset();
    // A phone counts as soon as it is set, even when empty, unlike the name above. Alone it is
    // enough for the view to have a contact.
    in.contact_phone = "";
    v = build_report_view(in);
    EXPECT_TRUE(v.has_contact_phone);
    EXPECT_TRUE(v.has_contact);
}

// The kicker names the project (the agency's client) only in a document about
// the project's own business; a prospect from the client's scan reads the
// scan's area. A name is never said twice.
TEST(ReportView, KickerNamesTheProjectOnlyForItsOwnBusiness) {
    // One row holds the names to be compared, the kind of report, the two candidates for the
    // kicker (project and locality) and the kicker expected from them.
    struct Case {
        const char* business;
        const char* project_business;
        models::ReportKind kind;
        const char* project;
        std::optional<std::string> locality;
        const char* kicker;
    };
    using models::ReportKind;
    // For its own business the kicker is the project name, or nothing if that is empty or repeats
    // the business; it never falls back to the locality. For any other prospect it is the trimmed
    // locality, or nothing if that is missing or repeats the business. Names are compared without
    // regard to case, outer spaces and character references, so " ace plumbing " matches "Ace
    // Plumbing". Two names made of punctuation alone do not match each other.
    const Case cases[] = {
        {"Ace Plumbing", " ace plumbing ", ReportKind::prospect, "Ace (Springfield)", " Springfield",
         "Ace (Springfield)"},
        {"Ace Plumbing", "Ace Plumbing", ReportKind::prospect, " ace plumbing ", " Springfield", ""},
        {"Ace Plumbing", "Ace Plumbing", ReportKind::prospect, "", " Springfield", ""},
        // A prospect pulled from the client's scan.
        {"Riverside Urgent Care", "Alder Street MRI", ReportKind::prospect, "Alder Street MRI", " Riverside",
         "Riverside"},
        {"Riverside Urgent Care", "Alder Street MRI", ReportKind::prospect, "Alder Street MRI", std::nullopt,
         ""},
        {"Riverside Urgent Care", "", ReportKind::prospect, "Alder Street MRI", "Riverside", "Riverside"},
        {"Riverside", "Alder Street MRI", ReportKind::prospect, "Alder Street MRI", "riverside ", ""},
        // Typed with a character reference, or in another case: still its own business.
        {"Birch & Bloom Cafe", "Birch &amp; Bloom Cafe", ReportKind::prospect, "Birch & Bloom (Downtown)",
         "Downtown", "Birch & Bloom (Downtown)"},
        {"Café Éclair", "CAFÉ ÉCLAIR", ReportKind::prospect, "Éclair project", "Downtown", "Éclair project"},
        // A project business name with nothing to compare is nobody's.
        {"?", "\u00BF\u00A1", ReportKind::prospect, "Secret client", "Downtown", "Downtown"},
        // A client audit is about the project's business, whatever its listing is called.
        {"Alder St. MRI", "Alder Street MRI", ReportKind::client, "Alder Street MRI", "Riverside",
         "Alder Street MRI"},
    };
    for (const auto& c : cases) {
        auto in = fixture();
        in.business_name = c.business;
        in.project_business_name = c.project_business;
        in.kind = c.kind;
        in.project_name = c.project;
        in.locality = c.locality;
        const auto v = build_report_view(in);
        EXPECT_EQ(v.kicker_detail, c.kicker) << c.business << " / " << c.project_business;
        // For a prospect that is not the project's own business, the client's business name must
        // appear nowhere in the full report. Left out are rows with an empty name, which would be
        // found in any text, rows where both names are the same, and rows whose kicker is the
        // project name.
        if (c.kind == ReportKind::prospect && *c.project_business &&
            std::string(c.business) != c.project_business && std::string(c.kicker) != c.project)
            EXPECT_EQ(render_view_html(v, RenderMode::full)->find(c.project_business), std::string::npos)
                << c.business;
    }
}

// A rating reads the same in every place a document prints it, rounded as
// its reader rounds it: a half goes up on the decimal as written.
TEST(ReportView, RatingsPrintAlikeEverywhere) {
    auto in = fixture();
    // 4.25 is exact in binary, and common number formatting rounds such a tie to the even digit,
    // giving 4.2. The reader expects 4.3. The competitor's 3.85 lies just below the half in binary
    // and would become 3.8, so rounding has to work on the decimal as written.
    in.sections.google_profile.rating = 4.25;
    // The mean of 3.6 and 4.1 at two points, just under 3.85 in binary.
    in.sections.map_visibility.competitor_table.front().rating = (3.6 + 4.1) / 2;
    // The evidence texts quote the ratings and are written when findings are collected, so this
    // must follow the changes above; otherwise the last check would read the old numbers.
    in.findings = collect_findings(in.sections);
    const auto v = build_report_view(in);

    ASSERT_EQ(v.head_to_head.size(), 4u);
    EXPECT_EQ(v.head_to_head[2].label, "Your rating");
    EXPECT_EQ(v.head_to_head[2].you, "4.3");
    EXPECT_EQ(v.head_to_head[2].them, "3.9");
    EXPECT_NE(v.competitor_quote.find(", with 3.9 stars from 312 reviews."), std::string::npos)
        << v.competitor_quote;
    ASSERT_FALSE(v.categories[0].competitor_rows.empty());
    EXPECT_EQ(v.categories[0].competitor_rows[0].rating, "3.9");
    const auto& profile = v.categories[1];
    // Found by its label, so that rows can be added or moved without breaking the test.
    const auto rating_row = std::find_if(profile.detail_rows.begin(), profile.detail_rows.end(),
                                         [](const DetailRowView& r) { return r.label == "Rating"; });
    ASSERT_NE(rating_row, profile.detail_rows.end());
    EXPECT_EQ(rating_row->value, "4.3");
    EXPECT_TRUE(std::any_of(profile.findings.begin(), profile.findings.end(), [](const FindingView& f) {
        return f.evidence == "Rating 4.3 vs competitor average 3.9.";
    }));
}

TEST(ReportView, UrlPieces) {
    // A piece ends after each slash, the scheme with its two slashes is one piece, and a query
    // with its fragment stays together. An address without a slash, such as a phone link, is not
    // cut. A piece over 40 characters is split there: 45 letters give 40 and 5, so even a long
    // path can wrap. Joined again, the pieces give the URL unchanged.
    const std::pair<std::string, std::vector<std::string>> urls[] = {
        {"https://brightline-local.example/free-map-review",
         {"https://", "brightline-local.example/", "free-map-review"}},
        {"https://brightline-local.example/harbor-street/?a=1&b=2.5#top",
         {"https://", "brightline-local.example/", "harbor-street/", "?a=1&b=2.5#top"}},
        {"tel:+15035550199", {"tel:+15035550199"}},
        {"https://x.example/" + std::string(45, 'a'),
         {"https://", "x.example/", std::string(40, 'a'), "aaaaa"}},
    };
    for (const auto& [url, parts] : urls) EXPECT_EQ(url_break_parts(url), parts) << url;
}

TEST(ReportView, QrCodeRefusesWhatItCannotEncode) {
    EXPECT_FALSE(qr_svg_data_url(""));
    EXPECT_FALSE(qr_svg_data_url(std::string(3000, 'a')));  // beyond the largest level-M symbol
    // The octal escape takes three digits, so the text is six characters, a zero byte and the
    // digit 2: eight bytes in all. The length must be given, or the string would end at the zero
    // byte. Such a byte is data like any other and no reason to refuse.
    EXPECT_TRUE(qr_svg_data_url(std::string("tel:+1\0002", 8)));
}

TEST(ReportView, MoneyAndMarket) {
    auto in = fixture();
    // The annual cost is value times customers lost a month times twelve: 150 x 2.5 x 12 = 4,500.
    in.extras.money = MoneyInputs{150, 2.5};
    auto v = build_report_view(in);
    ASSERT_TRUE(v.money);
    EXPECT_EQ(v.money->customer_value, "$150");
    EXPECT_EQ(v.money->customers_lost, "2.5");
    EXPECT_EQ(v.money->annual_cost, "$4,500");
    EXPECT_EQ(v.money->money_note,
              "Illustrative estimate from the figures entered for this report, not measured data.");
    // The cost comes from the value as entered, not as printed: 1234.5 x 3 x 12 = 44,442, while
    // the rounded 1,235 would give 44,460. A whole number of customers is printed without
    // decimals.
    in.extras.money = MoneyInputs{1234.5, 3};
    v = build_report_view(in);
    EXPECT_EQ(v.money->customer_value, "$1,235");
    EXPECT_EQ(v.money->customers_lost, "3");
    EXPECT_EQ(v.money->annual_cost, "$44,442");
    // Zero, negative, missing, overflowing and not-a-number input each drop the whole section
    // instead of printing a senseless amount. In the fourth pair both figures are finite and only
    // their product overflows to infinity.
    for (const auto& bad : {MoneyInputs{150, 0}, MoneyInputs{-1, 2}, MoneyInputs{std::nullopt, 2},
                            MoneyInputs{1e300, 1e300}, MoneyInputs{NAN, 1}}) {
        in.extras.money = bad;
        EXPECT_FALSE(build_report_view(in).money);
    }
    EXPECT_FALSE(v.market);
    in.extras.market = MarketData{"plumber", 12345, "DataForSEO", "2024-05-01T00:00:00Z", std::nullopt};
    v = build_report_view(in);
    ASSERT_TRUE(v.market);
    EXPECT_EQ(v.market->monthly_searches, "12,345");
    EXPECT_EQ(v.market->source, "DataForSEO");
    // A failed lookup keeps the market section: the number is absent and the error text is passed
    // on.
    in.extras.market = MarketData{"plumber", std::nullopt, "DataForSEO", "t", "DataForSEO error 1: x"};
    v = build_report_view(in);
    EXPECT_FALSE(v.market->monthly_searches);
    EXPECT_EQ(v.market->error, "DataForSEO error 1: x");
}

TEST(ReportView, LogoDesignCritiqueAndCompactSheets) {
    auto in = fixture();
    // The start of the text alone decides: a bare data: counts as a logo, while a web address does
    // not, so a logo is either carried inside the document or left out.
    in.logo_data_url = "data:";
    auto v = build_report_view(in);
    EXPECT_TRUE(v.has_logo);
    EXPECT_EQ(v.logo_data_url, "data:");
    in.logo_data_url = "https://example.com/logo.png";
    EXPECT_FALSE(build_report_view(in).has_logo);
    EXPECT_EQ(v.design_critique, (std::vector<std::string>{"Crowded header.", "Tiny buttons."}));
    // Building leaves this list empty; it is filled on the finished view afterwards.
    v.compact_sheets = {2};
    EXPECT_TRUE(v.is_compact_sheet(2));
    EXPECT_FALSE(v.is_compact_sheet(9));
}

TEST(ReportView, EmptyInputNeverFails) {
    // All seven categories appear even when nothing was measured, so code that picks one by index
    // still finds it.
    const auto v = build_report_view(ReportRenderInput{});
    EXPECT_EQ(v.categories.size(), 7u);
    EXPECT_FALSE(v.has_your_grid);
    EXPECT_FALSE(v.has_leader_grid);
    EXPECT_FALSE(v.close);
    EXPECT_FALSE(v.money);
    EXPECT_FALSE(v.market);
    // The note depends on fewer areas being assessed than there are. With a total of zero that is
    // not so, and no note appears, unlike with 0 of 7.
    EXPECT_FALSE(v.coverage_note);  // 0 of 0
    EXPECT_EQ(v.overall_color, "var(--low)");
}

}  // namespace
}  // namespace korvessa::reports

/*
 * Checks how build_category_cards joins report sections, scores, findings and image URLs into
 * seven cards, and how parse_status_code reads a status from a blocker's detail text. Cards come
 * back in the order of ScoreCategory, so tests pick them by number, with 5 for trust and security.
 * The score decides whether a card is assessed, and a card that is not assessed shows neither
 * findings nor detail rows. The blocker note is worked out separately from recorded blockers and
 * hand-supplied material, so an assessed card can carry one as well.
 */
#include "reports/render/category_cards.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvessa::reports {
namespace {

using St = CheckStatus;
using Sev = CheckSeverity;

// The label is built from the id, so an expected title shows which finding it came from. Evidence
// and recommendation are filled by default, and a test has to pass an empty text to get a finding
// without them.
Finding finding(std::string id, ScoreCategory category, St status, Sev severity,
                std::string evidence = "seen", std::string recommendation = "do it") {
    Finding f;
    f.id = id;
    f.label = "label " + id;
    f.category = category;
    f.status = status;
    f.severity = severity;
    f.evidence = std::move(evidence);
    f.recommendation = std::move(recommendation);
    return f;
}

// The position in the list becomes the category through the cast, so the values must follow the
// order of the enum. An empty optional means not assessed, and the list may be shorter than seven.
ReportScore score_of(std::vector<std::optional<std::uint32_t>> scores) {
    ReportScore s;
    for (std::size_t i = 0; i < scores.size(); ++i)
        s.categories.push_back({static_cast<ScoreCategory>(i), scores[i], 0, 0});
    return s;
}

// Pairs of scores on both sides of each colour change: 80 and 79, 60 and 59, 40 and 39. Tests that
// do not care about scores use it so that every card is assessed.
const ReportScore kAllAssessed = score_of({100, 80, 79, 60, 59, 40, 39});

TEST(CategoryCards, FixedFactsScoresAndColours) {
    const auto cards = build_category_cards({}, score_of({120, 80, 79, 60, 59, 40, 39}), {}, {});
    ASSERT_EQ(cards.size(), 7u);
    const char* ids[] = {"map-visibility",      "google-profile", "website-speed", "content-seo",
                         "conversion-tracking", "trust-security", "ai-readiness"};
    // Colours change at 80, 60 and 40, with the boundary value itself in the better band: 60 still
    // gets the accent colour and 59 the medium one.
    const char* colors[] = {"var(--good)",   "var(--good)",   "var(--accent)",  "var(--accent)",
                            "var(--medium)", "var(--medium)", "var(--critical)"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(cards[i].id, ids[i]);
        EXPECT_EQ(cards[i].color, colors[i]) << i;
        EXPECT_TRUE(cards[i].assessed);
    }
    EXPECT_EQ(cards[0].label, "Map Visibility");
    EXPECT_EQ(cards[0].weight_pct, 25u);
    EXPECT_EQ(cards[3].label, "Content & SEO");
    EXPECT_EQ(cards[6].weight_pct, 10u);
    // The numeric score is capped at 100, while score_text keeps the 120 it was given.
    EXPECT_EQ(cards[0].score, 100u);
    EXPECT_EQ(cards[0].score_text, "120");
}

TEST(CategoryCards, FindingRowsOrderAndNote) {
    const auto cat = ScoreCategory::trust_security;
    // Given out of order on purpose; the letters a to d mark the expected places. Status ranks
    // before severity, so a low failure comes ahead of a high partial, and among failures the
    // critical one leads. Findings not assessed leave the list and are counted in the note, and
    // x_other belongs to a different card.
    const std::vector<Finding> findings = {
        finding("d_pass", cat, St::pass, Sev::medium, "", "ignored"),
        finding("e_na", cat, St::not_assessed, Sev::critical),
        finding("b_fail_low", cat, St::fail, Sev::low, ""),
        finding("c_partial", cat, St::partial, Sev::high),
        finding("f_na", cat, St::not_assessed, Sev::low),
        finding("a_fail_crit", cat, St::fail, Sev::critical),
        finding("x_other", ScoreCategory::ai_readiness, St::fail, Sev::critical),
    };
    const auto cards = build_category_cards({}, kAllAssessed, findings, {});
    const auto& card = cards[5];
    ASSERT_EQ(card.findings.size(), 4u);
    EXPECT_EQ(card.findings[0].title, "label a_fail_crit");
    EXPECT_EQ(card.findings[1].title, "label b_fail_low");
    EXPECT_EQ(card.findings[2].title, "label c_partial");
    EXPECT_EQ(card.findings[3].title, "label d_pass");
    EXPECT_EQ(card.findings[0], (FindingView{"label a_fail_crit", "seen", "do it", "st-fail", "Fail",
                                             "sev-critical", "Critical", true, true}));
    EXPECT_FALSE(card.findings[1].has_evidence);
    EXPECT_EQ(card.findings[2].chip_class, "st-warn");
    EXPECT_EQ(card.findings[2].chip_text, "Warning");
    EXPECT_EQ(card.findings[3].chip_text, "Pass");
    EXPECT_EQ(card.findings[3].severity_class, "sev-medium");
    // A passed check has nothing to repair, so the severity label and the fix are left out even
    // though a recommendation was given. The severity class is still set.
    EXPECT_FALSE(card.findings[3].severity_label);
    EXPECT_FALSE(card.findings[3].has_fix);
    EXPECT_EQ(card.note, "2 more checks were not reviewed in this scan.");
    // This card has a failed finding but none left unassessed, so there is nothing to count.
    EXPECT_EQ(cards[6].note, "");

    // A single unassessed check changes both the noun and the verb of the note.
    const auto one =
        build_category_cards({}, kAllAssessed, {finding("n", cat, St::not_assessed, Sev::low)}, {});
    EXPECT_EQ(one[5].note, "1 more check was not reviewed in this scan.");
}

TEST(CategoryCards, NotAssessedCategory) {
    ReportSections s;
    s.trust_security.https = true;
    const auto cat = ScoreCategory::trust_security;
    // A copy, because the shared scores are const and other tests need all seven present.
    auto score = kAllAssessed;
    score.categories[5].score.reset();
    // The passed finding and the HTTPS flag would both appear on an assessed card. Here they are
    // dropped, and the unassessed finding is not counted in the note either, since the blocker
    // note speaks for the whole area.
    const auto cards = build_category_cards(
        s, score, {finding("a", cat, St::pass, Sev::low), finding("b", cat, St::not_assessed, Sev::low)}, {});
    const auto& card = cards[5];
    EXPECT_FALSE(card.assessed);
    EXPECT_EQ(card.score, 0u);
    EXPECT_EQ(card.score_text, "");
    EXPECT_EQ(card.color, "var(--low)");
    EXPECT_TRUE(card.findings.empty());
    EXPECT_TRUE(card.detail_rows.empty());
    EXPECT_EQ(card.note, "");
    EXPECT_EQ(
        card.blocker_note,
        "Not reviewed in this scan. This area is left out of the score rather than marked as a problem.");
    // Assessed: "v-na" rows dropped, the others in order.
    const auto assessed = build_category_cards(s, kAllAssessed, {}, {});
    // Trust and security has four rows, but just one flag is set. The other three would read
    // "Unknown" and are left out of the card.
    ASSERT_EQ(assessed[5].detail_rows.size(), 1u);
    EXPECT_EQ(assessed[5].detail_rows[0].label, "Loads over HTTPS");
    EXPECT_EQ(assessed[5].blocker_note, "");
}

TEST(CategoryCards, ShortScoreListShowsMissingCategoriesAsNotAssessed) {
    // Two scores cover the first two categories. The other five still get cards, marked as not
    // assessed, and so does the first category when the score list is empty.
    const auto cards = build_category_cards({}, score_of({50, 60}), {}, {});
    ASSERT_EQ(cards.size(), 7u);
    EXPECT_TRUE(cards[1].assessed);
    EXPECT_FALSE(cards[2].assessed);
    EXPECT_FALSE(build_category_cards({}, ReportScore{}, {}, {})[0].assessed);
}

TEST(CategoryCards, BlockerNotes) {
    struct Case {
        const char* name;
        ScoreCategory category;
        // A null reason means that no blocker is recorded for the category.
        const char* reason;
        const char* detail;
        // Adds an entry for hand-supplied material, which takes precedence over the wording for
        // the blocker.
        bool agent;
        const char* want;
    };
    const std::string not_reviewed = "Not reviewed in this scan: ";
    const std::string tail = ". This area is left out of the score rather than marked as a problem.";
    // For HTTP reasons the wording depends on the status in the detail text. 503 is reported as a
    // site error with its number, 429 counts as the site blocking the check, and a detail with no
    // readable number falls back to the blocked wording. With hand-supplied material, 403 mentions
    // the block, but 500 gets the general sentence.
    const Case cases[] = {
        {"speed timeout via plain HTTP", ScoreCategory::website_speed, "timeout",
         "fell back to plain HTTP check", false,
         "Partly reviewed: the website did not finish loading in time, so these speed figures come from a "
         "basic "
         "server check and there are no screenshots."},
        {"content 503", ScoreCategory::content_seo, "http_status", "got status 503", false,
         "Not reviewed in this scan: the site returned an error (status 503). This area is left out of the "
         "score "
         "rather than marked as a problem."},
        {"content 429", ScoreCategory::content_seo, "http_status", "status 429", false,
         "Not reviewed in this scan: the website blocked our automated check. This area is left out of the "
         "score "
         "rather than marked as a problem."},
        {"content no code", ScoreCategory::content_seo, "http_error", "status unknown", false,
         "Not reviewed in this scan: the website blocked our automated check. This area is left out of the "
         "score "
         "rather than marked as a problem."},
        {"bot wall", ScoreCategory::trust_security, "bot_wall", "", false,
         "Not reviewed in this scan: the website blocked our automated check. This area is left out of the "
         "score "
         "rather than marked as a problem."},
        {"other reason", ScoreCategory::ai_readiness, "collection_failed", "", false,
         "Not reviewed in this scan: the automated check could not run. This area is left out of the score "
         "rather "
         "than marked as a problem."},
        {"grid capture failed", ScoreCategory::map_visibility, "grid_capture_failed", "", false,
         "The map image could not be generated for this report; the ranking figures below come straight from "
         "the "
         "scan."},
        {"agent beats grid blocker", ScoreCategory::map_visibility, "grid_capture_failed", "", true,
         "The image for this area was supplied manually for this report rather than captured by the "
         "automated scan."},
        {"agent after bot wall", ScoreCategory::google_profile, "bot_wall", "", true,
         "The website blocked our automated check, so this area was reviewed by hand for this report."},
        {"agent after 403", ScoreCategory::content_seo, "http_status", "status 403", true,
         "The website blocked our automated check, so this area was reviewed by hand for this report."},
        {"agent after 500", ScoreCategory::content_seo, "http_status", "status 500", true,
         "Parts of this area were reviewed by hand for this report rather than by the automated scan."},
        {"agent without blocker", ScoreCategory::trust_security, nullptr, "", true,
         "Parts of this area were reviewed by hand for this report rather than by the automated scan."},
    };
    for (const auto& c : cases) {
        ReportSections s;
        // The same index finds the category's key and, further down, its card, so kCategoryInfo
        // and the cards must share one order.
        const auto i = static_cast<std::size_t>(c.category);
        const std::string key(kCategoryInfo[i].key);
        // A decoy whose key merely begins with a real category's key. It must not affect the
        // website speed card, so keys have to match in full.
        s.blockers.push_back({"website_speed_other", "timeout", "", std::nullopt, std::nullopt});
        if (c.reason) s.blockers.push_back({key, c.reason, c.detail, std::nullopt, std::nullopt});
        if (c.reason)
            s.blockers.push_back({key, "timeout", "", std::nullopt, std::nullopt});  // only the first counts
        if (c.agent) s.agent_supplied.push_back({key, {"x"}, "by hand", "t"});
        // The scores are complete, so these notes appear on assessed cards too.
        EXPECT_EQ(build_category_cards(s, kAllAssessed, {}, {})[i].blocker_note, c.want) << c.name;
    }
}

TEST(CategoryCards, ParseStatusCode) {
    // The number has to follow the word "status", with any run of spaces between, so "HTTP 500"
    // gives nothing. Reading stops at the first non-digit, which turns "12x" into 12. 65535 is the
    // largest value 16 bits can hold, and 70000 is refused instead of wrapping round.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"status 503", 503},        {"got status   404 Not Found", 404}, {"status abc", std::nullopt},
        {"HTTP 500", std::nullopt}, {"status 70000", std::nullopt},      {"status 65535", 65535},
        {"status 12x", 12},
    };
    for (const auto& [detail, want] : cases) EXPECT_EQ(parse_status_code(detail), want) << detail;
}

TEST(CategoryCards, CategoryMaterial) {
    ReportSections s;
    // Supplies the second number in "30 of 49", as a competitor row holds just its own count.
    s.map_visibility.total_points = 49;
    CompetitorRow full;
    full.name = "Rival";
    // Shown with one decimal, so 4.75 becomes "4.8". Below, 91.6 becomes "92%" and the rank 2.25
    // becomes "#2.2".
    full.rating = 4.75;
    full.review_count = 1234;
    full.presence_pct = 91.6;
    full.top3_count = 30;
    full.avg_rank = 2.25;
    // Has nothing but a name. Rating, review count, top 3 count and average rank show a dash,
    // while the presence share shows "0%".
    CompetitorRow bare;
    bare.name = "Bare";
    s.map_visibility.competitor_table = {full, bare};
    // Exactly 200 characters pass uncut. The second review has 201, so its last letter is replaced
    // by an ellipsis.
    const std::string review200(200, 'r');
    s.google_profile.review_sample = {{"Ann", 4.0, review200, true},
                                      {"Bo", std::nullopt, review200 + "s", false}};
    const auto cards = build_category_cards(s, kAllAssessed, {}, {"data:grid", "data:desk", ""});

    EXPECT_TRUE(cards[0].show_grid);
    EXPECT_EQ(cards[0].grid_data_url, "data:grid");
    ASSERT_EQ(cards[0].competitor_rows.size(), 2u);
    EXPECT_EQ(cards[0].competitor_rows[0],
              (CompetitorRowView{"Rival", "4.8", "1,234", "92%", "30 of 49", "#2.2"}));
    const std::string dash = "\xE2\x80\x94";
    EXPECT_EQ(cards[0].competitor_rows[1], (CompetitorRowView{"Bare", dash, dash, "0%", dash, dash}));

    ASSERT_EQ(cards[1].reviews.size(), 2u);
    EXPECT_EQ(cards[1].reviews[0], (ReviewView{"Ann", "4.0 \xE2\x98\x85", review200, true}));
    // A review without a rating keeps it unset, unlike the competitor table, which prints a dash.
    EXPECT_EQ(cards[1].reviews[1], (ReviewView{"Bo", std::nullopt, review200 + "\xE2\x80\xA6", false}));

    EXPECT_TRUE(cards[2].has_desktop_shot);
    EXPECT_EQ(cards[2].desktop_shot, "data:desk");
    EXPECT_FALSE(cards[2].has_mobile_shot);
    // Material stays on its own card.
    EXPECT_FALSE(cards[1].show_grid);
    // The competitor table stays on the map card, so the profile card next to it must have no rows
    // even though the section data is shared.
    EXPECT_TRUE(cards[1].competitor_rows.empty());
    EXPECT_FALSE(cards[0].has_desktop_shot);
    EXPECT_TRUE(cards[2].reviews.empty());
}

}  // namespace
}  // namespace korvessa::reports

/*
 * Checks the customer-facing English of a report: a ReportRenderInput goes into build_report_prose
 * together with a list of fixes, and the returned strings, flags and CSS class names are compared
 * word for word or by a telling part. Map data comes in two grades. grid_input sets only totals
 * and shares, while set_ranks and rival_of derive their figures from the rank at every point,
 * which is what wording about splits and about who leads rests on. The tests share no state, but
 * inside a test one input is often changed step by step, so its statements depend on their order.
 * Findings gathered with collect_findings must be collected after the sections are final, because
 * the prose draws on both.
 */
#include "reports/render/prose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "map_shapes.hpp"

namespace korvessa::reports {
namespace {

using testing::ranks_of;
using testing::set_ranks;

// A finding of a website area, assessed or not.
Finding website_finding(CheckStatus status) {
    // Only the status varies between callers. The category is what places the finding in a website
    // area, and the status decides whether the prose may speak of the website: with not_assessed
    // it stays silent, with pass or fail it may mention it.
    Finding f;
    f.id = "seo_missing_h1";
    f.category = ScoreCategory::content_seo;
    f.status = status;
    return f;
}

// The website was assessed unless a case says otherwise.
ReportRenderInput grid_input(std::uint32_t total, double top3_pct) {
    ReportRenderInput in;
    in.keyword = "emergency plumber";
    in.report_date = "2025-03-07T22:15:00Z";
    auto& m = in.sections.map_visibility;
    m.total_points = total;
    // A percentage from 0 to 100, not a fraction. It is kept exactly as passed, so it can differ a
    // little from the rounded count below.
    m.top3_pct = top3_pct;
    // Rounded to a whole number of points: 10 percent of 49 is 4.9 and becomes 5, 20 percent of 50
    // is 10, and a total of 0 gives 0. No rank per point is set here, so a test that needs splits
    // or a point-by-point comparison has to call set_ranks afterwards.
    m.top3_count = static_cast<std::uint32_t>(std::lround(top3_pct * total / 100));
    m.found_points = total;  // found at every point unless a case says otherwise
    in.findings = {website_finding(CheckStatus::fail)};
    return in;
}

TEST(ReportProse, NothingMeasured) {
    ReportRenderInput in = grid_input(0, 0);
    // The one figure known on either side. It shows that a rating still appears without a map, and
    // that a row with a single known side keeps its plain classes, with no win or lose added.
    in.sections.google_profile.rating = 4.5;
    in.findings = {website_finding(CheckStatus::pass)};
    const auto p = build_report_prose(in, {});
    EXPECT_EQ(p.headline_lead, "We looked at your Google presence and your website ");
    EXPECT_EQ(p.headline_emphasis, "the way a customer would");
    EXPECT_EQ(p.headline_tail, ".");
    EXPECT_EQ(p.headline_emphasis_color, "#FBBF24");
    EXPECT_EQ(p.lede,
              "We checked your Google presence and your website, the way a customer searching from their "
              "phone would. "
              "Here is what we found, and what we would do about it.");
    EXPECT_EQ(p.verdict_lead, "Here is the picture.");
    EXPECT_EQ(p.verdict_text,
              "Not enough map data was collected in this scan to measure where you show up. The things below "
              "are the "
              "levers, and they are all fixable.");
    EXPECT_EQ(p.your_grid_caption, "not measured in this scan");
    EXPECT_EQ(p.map_howto, "");
    // The input time is 22:15 UTC on 7 March. A shift of an hour and three quarters or more ahead
    // of UTC would already print the 8th, so this also pins that the date is taken as written.
    EXPECT_EQ(p.sheet_fine_print, "Checked 7 Mar 2025. Rankings move day to day; this is a snapshot.");
    EXPECT_EQ(p.score_meaning, "");
    EXPECT_FALSE(p.has_competitor_quote);
    EXPECT_FALSE(p.has_head_to_head);
    EXPECT_FALSE(p.has_first_fix);
    EXPECT_EQ(p.cta_text, "The full report has every category, every check, and the complete fix list.");
    // ASSERT rather than EXPECT, because the loop below indexes four rows and would read past the
    // end of a shorter vector.
    ASSERT_EQ(p.head_to_head.size(), 4u);
    const HeadToHeadRow want[] = {
        {"Where you show up", "n/a", "n/a", "num-col you", "num-col them"},
        {"How often you're in the top 3", "n/a", "n/a", "num-col you", "num-col them"},
        {"Your rating", "4.5", "n/a", "num-col you", "num-col them"},
        {"Your reviews", "n/a", "n/a", "num-col you", "num-col them"},
    };
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p.head_to_head[i], want[i]) << i;
}

// The shares sit close to the points where the wording and colour change. 16 of 49 is 32.7 percent
// and red, 17 of 49 is 34.7 percent and amber, and 33 of 49 is 67.3 percent and green, the
// smallest count on this grid above two thirds. The share alone does not settle the sentence: the
// two cases with 17 top-three points have the same colour but different words, because in one of
// them the business is first wherever it is found.
TEST(ReportProse, HeadlineBands) {
    struct Case {
        // Inside korvessa::reports the name testing finds korvessa::reports::testing, the helpers
        // of map_shapes.hpp, before the global namespace of GoogleTest. Something from GoogleTest
        // itself would have to be written as ::testing.
        testing::Ranks ranks;
        const char* lead;
        const char* emphasis;
        const char* tail;
        const char* color;
    };
    const Case cases[] = {
        {ranks_of({{49, 5}}), "People looking for a plumber in Springfield see ", "at least three names",
         " before yours.", "#F87171"},
        // In the top three somewhere: never "three names before yours".
        {ranks_of({{16, 2}, {33, 5}}),
         "People looking for a plumber in Springfield see you in the top three at ", "only 16 of 49 spots",
         ".", "#F87171"},
        {ranks_of({{17, 2}, {32, 6}}), "People looking for a plumber in Springfield usually see you, ",
         "after a few others", ".", "#FBBF24"},
        // First wherever found, found at a third: no "after a few others".
        {ranks_of({{17, 1}, {32, std::nullopt}}),
         "People looking for a plumber in Springfield see you in the top three at ", "17 of 49 spots", ".",
         "#FBBF24"},
        {ranks_of({{33, 3}, {16, 9}}),
         "When people search for \"emergency plumber\" in Springfield, your name is ", "one of the first",
         " they see.", "#00D67E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::describe(c.ranks));
        auto in = grid_input(49, 0);
        // Runs after grid_input because it replaces the counts set there, including a found_points
        // equal to the total, which would be wrong for the case with absent points.
        set_ranks(in.sections.map_visibility, c.ranks);
        // The padding around the place and the category has to be trimmed, and the category
        // lowered to "plumber", before they go into the sentence. Otherwise doubled spaces or a
        // stray capital would show.
        in.locality = " Springfield ";
        in.sections.google_profile.primary_category = " Plumber ";
        const auto p = build_report_prose(in, {});
        EXPECT_EQ(p.headline_lead, c.lead);
        EXPECT_EQ(p.headline_emphasis, c.emphasis);
        EXPECT_EQ(p.headline_tail, c.tail);
        EXPECT_EQ(p.headline_emphasis_color, c.color);
    }
    // A blank place and a blank category drop out.
    auto in = grid_input(49, 10);
    in.locality = "   ";
    in.sections.google_profile.primary_category = " ";
    EXPECT_EQ(build_report_prose(in, {}).headline_lead,
              "People looking for a business see you in the top three at ");
    in.findings = {website_finding(CheckStatus::fail)};
    EXPECT_EQ(build_report_prose(in, {}).lede,
              "We checked 49 spots, the way a customer searching from their phone would, and we looked at "
              "your website "
              "the same way. Here is what we found, and what we would do about it.");
}

TEST(ReportProse, DistancePhrases) {
    // The pairs 1408/1409 and 2414/2415 straddle rounding points, with a mile at 1609.344 metres.
    // 1408 m is 0.8749 miles and 1409 m is 0.8755, either side of 0.875, halfway between three
    // quarters and one. 2414 m is just under 1.5 miles and 2415 m just over, so the second becomes
    // "2 miles". Below a mile the phrase goes by quarters: 1000 m is 0.62 miles, nearer to a half
    // than to three quarters.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {500, "a quarter mile"}, {1000, "a half mile"}, {1408, "a three-quarter mile"},
        {1409, "a mile"},        {2414, "a mile"},      {2415, "2 miles"},
        {5000, "3 miles"},
    };
    for (const auto& [metres, phrase] : cases) {
        auto in = grid_input(49, 10);
        in.grid_spacing_meters = metres;
        in.locality = "Springfield";
        const auto p = build_report_prose(in, {});
        EXPECT_EQ(p.lede,
                  "We checked 49 spots around Springfield, each about " + std::string(phrase) +
                      " apart, the way a customer searching from their phone would, and we looked at your "
                      "website the same way. Here is what we found, and what we would do about it.")
            << *metres;
        EXPECT_EQ(p.map_howto,
                  "Each dot is a spot about " + std::string(phrase) +
                      " apart where we searched \"emergency plumber\" on Google Maps; the number is your "
                      "place in the list from there.")
            << *metres;
    }
    // A spacing that is zero, negative, NaN or absent drops the distance phrase and keeps the rest
    // of the sentence. NaN needs its own case since it compares false with every number, so a
    // check such as "not above zero" written as <= 0 would let it through.
    for (const std::optional<double> none : {std::optional<double>(0), std::optional<double>(-5),
                                             std::optional<double>(NAN), std::optional<double>()}) {
        auto in = grid_input(49, 10);
        in.grid_spacing_meters = none;
        EXPECT_EQ(
            build_report_prose(in, {}).map_howto,
            "Each dot is a spot where we searched \"emergency plumber\" on Google Maps; the number is your "
            "place in "
            "the list from there.");
    }
}

// The band sentence follows the checks: a serious failure is named, never called small.
TEST(ReportProse, ScoreMeaning) {
    struct Case {
        std::uint32_t overall;
        // Applied on top of a baseline in which the three inputs it can touch already pass, so a
        // case fails only what its function changes.
        std::function<void(ReportSections&)> fault;  // none: every check passes
        const char* judgement;
    };
    // Each lambda breaks one or two inputs that the baseline in the loop sets to passing values.
    // An input added here needs a passing baseline there too, or the cases without that fault
    // would start from an unset value.
    const auto no_https = [](ReportSections& s) { s.trust_security.https = false; };
    const auto few_words = [](ReportSections& s) { s.content_seo.word_count = 120; };
    const auto unclaimed_no_https = [](ReportSections& s) {
        s.trust_security.https = false;
        s.google_profile.claimed = false;
    };
    // Scores are paired around 90, 70 and 40, the lowest score of each band. The same missing
    // HTTPS is named at 70 and at 92 but gives way to the general sentence at 69, so naming the
    // gap belongs to the upper bands. With few words, 90 and 89 differ only by the band. With
    // nothing failed, 89 takes the wording of the top band, while 40 keeps the harsher sentence of
    // its own band.
    const Case cases[] = {
        {90, nullptr, "It is in good shape. What is left is small."},
        {90, few_words, "It is in good shape. What is left is small."},  // medium severity only
        {89, few_words, "The foundations are strong, with a few clear gaps holding it back."},
        {89, nullptr, "It is in good shape. What is left is small."},  // no check failed or warned
        {92, no_https, "The most serious gap: your website does not load over HTTPS."},
        {70, no_https, "The most serious gap: your website does not load over HTTPS."},
        {95, unclaimed_no_https, "The most serious gap: your Google listing has no owner. It is unclaimed."},
        {69, no_https, "It works, but it is quietly losing you customers."},
        {40, nullptr, "It works, but it is quietly losing you customers."},
        {39, no_https, "It is working against you, and that costs you calls."},
    };
    for (const Case& c : cases) {
        auto in = grid_input(0, 0);
        // The order is baseline, then fault, then collect_findings. Setting the baseline after the
        // fault would undo it, and collecting earlier would give findings that disagree with the
        // sections.
        in.sections.trust_security.https = true;
        in.sections.google_profile.claimed = true;
        in.sections.content_seo.word_count = 900;
        if (c.fault) c.fault(in.sections);
        in.findings = collect_findings(in.sections);
        // The two sevens are the assessed and the total number of areas. Equal numbers give the
        // plain "across your Google presence and website" wording; 5 and 7, as after the loop,
        // switch to the partial-picture sentence instead.
        in.score = {c.overall, {}, 7, 7, 2};
        std::vector<Finding> fixes;
        for (const Finding& f : in.findings)
            if (f.status == CheckStatus::fail || f.status == CheckStatus::partial) fixes.push_back(f);
        // Ascending severity puts the gap to be named at the front, and the stable sort keeps
        // findings of equal severity in the order collect_findings gave them. In the case with two
        // faults this order is what lets the unclaimed listing be named rather than HTTPS.
        std::stable_sort(fixes.begin(), fixes.end(),
                         [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
        EXPECT_EQ(build_report_prose(in, fixes).score_meaning,
                  "You scored " + std::to_string(c.overall) +
                      " out of 100 across your Google presence and website. " + c.judgement)
            << c.overall;
    }
    auto in = grid_input(0, 0);
    // With only 5 of 7 areas assessed the text gives no judgement on the whole business. It says
    // how much was measured and calls the result partial.
    in.score = {55, {}, 5, 7, 2};
    EXPECT_EQ(build_report_prose(in, {}).score_meaning,
              "You scored 55 out of 100 on the 5 of 7 areas we could measure. The rest were not reviewed in "
              "this scan, "
              "so this is a partial picture, and the gaps below are what is left to fix.");
}

TEST(ReportProse, VerdictAndYourGridCaption) {
    struct Case {
        testing::Ranks ranks;
        const char* lead;
        // Compared as a prefix, since the verdict goes on with advice after it. The caption and
        // the lead are compared whole.
        const char* text;  // the verdict's first sentence
        const char* caption;
    };
    // The cases go from one clear rank to ever more mixed grids. 26 of 39 points at 20th is enough
    // for "in most spots", although the average over all 39 is about 13.7. Where no rank
    // dominates, points are grouped: 3 in the top three, 3 from 5th to 9th and 3 absent add up to
    // the 9 of the grid. The two "4th to 12th" cases have the same text but another lead: moving
    // the middle three points from 6th to 9th takes the found average from 22/3, about 7.3, to
    // 25/3, about 8.3.
    const Case cases[] = {
        {ranks_of({{30, 2}, {20, 5}}), "You're visible.", "You come up in the top three in most places.",
         "in the top three from 30 of 50 spots"},
        {ranks_of({{39, 1}}), "You're visible.", "You come up first at every spot we checked.",
         "1st at every spot"},
        // A split reads as a split, never as an average no spot shows.
        {ranks_of({{10, 2}, {10, 6}}), "You're visible in places.",
         "You come up 2nd at 10 spots and 6th at the other 10.", "in the top three from 10 of 20 spots"},
        {ranks_of({{1, 2}, {19, 6}}), "Just outside the top three.", "You come up 6th in most spots.",
         "6th in most spots"},
        {ranks_of({{13, 1}, {26, 20}}), "You're visible in places.", "You come up 20th in most spots.",
         "20th in most spots"},
        {ranks_of({{10, 8}, {30, std::nullopt}}), "There is ground to make up.",
         "You come up 8th or not at all in most spots.", "8th at 10 spots and not at all at the other 30"},
        {ranks_of({{2, 1}, {1, 2}, {2, 5}, {1, 9}, {3, std::nullopt}}), "You're visible in places.",
         "You come up in the top three at 3 spots, 5th to 9th at 3 and not at all at the other 3.",
         "in the top three from 3 of 9 spots"},
        {ranks_of({{3, 4}, {3, 6}, {3, 12}, {1, std::nullopt}}), "Just outside the top three.",
         "You come up 4th to 12th at 9 spots and not at all at the other 1.",
         "4th to 12th at 9 spots and not at all at the other 1"},
        {ranks_of({{3, 4}, {3, 9}, {3, 12}, {1, std::nullopt}}), "There is ground to make up.",
         "You come up 4th to 12th at 9 spots and not at all at the other 1.",
         "4th to 12th at 9 spots and not at all at the other 1"},
        {ranks_of({{3, 2}, {3, 9}, {1, std::nullopt}}), "You're visible in places.",
         "You come up 2nd at 3 spots, 9th at 3 and not at all at the other 1.",
         "2nd at 3 spots, 9th at 3 and not at all at the other 1"},
        {ranks_of({{50, std::nullopt}}), "Here is the picture.",
         "You did not come up in the spots we checked", "not found in any spot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::describe(c.ranks));
        auto in = grid_input(0, 0);
        set_ranks(in.sections.map_visibility, c.ranks);
        const auto p = build_report_prose(in, {});
        EXPECT_EQ(p.verdict_lead, c.lead);
        // substr from position 0 cannot throw, and a verdict shorter than the expected text simply
        // compares unequal. The whole verdict is printed on failure so the rest of the sentence
        // can be seen.
        EXPECT_EQ(p.verdict_text.substr(0, std::string_view(c.text).size()), c.text) << p.verdict_text;
        EXPECT_EQ(p.your_grid_caption, c.caption);
    }
    // Without the rank at every point only the average over found points is known.
    auto in = grid_input(50, 0);
    // avg_rank and worst_rank are set by hand because grid_input leaves them out. The checks below
    // reuse this same input, and each group changes only some figures, so moving one group changes
    // what the next one sees.
    in.sections.map_visibility.avg_rank = 5;
    in.sections.map_visibility.worst_rank = 7;
    EXPECT_EQ(
        build_report_prose(in, {}).verdict_text,
        "You come up 5th on average at all 50 spots. Google shows three names at the top of the map, and "
        "those "
        "are the ones people call. Moving into the top three is the whole job, and the things below are what "
        "move you.");
    in.sections.map_visibility.worst_rank = 12;
    // 30 found of 50 leaves 20 missing, and both the verdict and the caption must give that
    // difference. An average quoted alone would read as if it held for the whole grid.
    in.sections.map_visibility.found_points = 30;
    EXPECT_EQ(
        build_report_prose(in, {}).verdict_text,
        "You come up 5th on average at the 30 of 50 spots where you show up, and not at all at the other "
        "20. The good news: the things below are the levers, and they are all fixable.");
    EXPECT_EQ(build_report_prose(in, {}).your_grid_caption,
              "5th on average at 30 of 50 spots, missing from the other 20");
    // Nothing found means there is no average, so avg_rank is cleared together with the count.
    // This matches what set_ranks leaves behind for a grid of absent points.
    in.sections.map_visibility.avg_rank.reset();
    in.sections.map_visibility.found_points = 0;
    EXPECT_EQ(
        build_report_prose(in, {}).verdict_text,
        "You did not come up in the spots we checked, so there is no average position to report. The things "
        "below are the levers, and they are all fixable.");
}

// The numbers 11, 12, 13 and 111 take "th" despite ending in 1, 2 or 3, while 21, 22 and 101 go by
// their last digit. Fractions are rounded first, with a half going up, so 2.5 is 3rd. 0.2 would
// round to 0, which is no place in a list, and is held at 1st.
TEST(ReportProse, Ordinals) {
    const std::pair<double, const char*> cases[] = {
        {1, "1st"},   {2, "2nd"},   {3, "3rd"},     {4, "4th"},     {11, "11th"}, {12, "12th"}, {13, "13th"},
        {21, "21st"}, {22, "22nd"}, {101, "101st"}, {111, "111th"}, {0.2, "1st"}, {2.5, "3rd"}};
    for (const auto& [r, want] : cases) EXPECT_EQ(rank_ordinal(r), want) << r;
}

TEST(ReportProse, LeadingCompetitorAndHeadToHead) {
    auto in = grid_input(50, 20);
    in.sections.map_visibility.avg_rank = 2.0;
    in.sections.google_profile.rating = 4.2;
    in.sections.google_profile.review_count = 132;
    CompetitorRow rival;
    rival.name = "Rival";
    // The half shows how the share is printed: 92.5 becomes "92%" in both the quote and the
    // caption, not 93.
    rival.presence_pct = 92.5;
    rival.rating = 4.8;
    rival.review_count = 312;
    rival.avg_rank = 3.0;
    // 30 of 50 points gives the rival 60 percent, against the 10 of 50, or 20 percent, of the
    // business. No competitor_point_ranks are set, so the larger share alone does not earn the
    // rival a win in that row.
    rival.top3_count = 30;
    in.sections.map_visibility.competitor_table = {rival};
    auto p = build_report_prose(in, {});
    EXPECT_EQ(p.competitor_quote,
              "In the spots we checked, Rival shows up in 92% of them, with 4.8 stars from 312 reviews.");
    EXPECT_EQ(p.competitor_quote_name, "Rival");
    EXPECT_EQ(p.leader_name, "Rival");
    EXPECT_EQ(p.leader_grid_caption, "in the top three from 30 of 50 spots");
    EXPECT_TRUE(p.has_competitor_quote);
    EXPECT_TRUE(p.has_head_to_head);
    // For ranks the smaller number is the better one, so 2.0 wins over 3.0, while in the rating
    // and review rows the larger number wins.
    EXPECT_EQ(p.head_to_head[0],
              (HeadToHeadRow{"Where you show up", "#2.0", "#3.0", "num-col you win", "num-col them lose"}));
    // Counts only: who leads point by point is unknown, so the rival is not shown ahead.
    EXPECT_EQ(p.head_to_head[1],
              (HeadToHeadRow{"How often you're in the top 3", "20%", "60%", "num-col you", "num-col them"}));
    EXPECT_EQ(p.head_to_head[2],
              (HeadToHeadRow{"Your rating", "4.2", "4.8", "num-col you lose", "num-col them win"}));
    EXPECT_EQ(p.head_to_head[3],
              (HeadToHeadRow{"Your reviews", "132", "312", "num-col you lose", "num-col them win"}));

    // Without these three figures the texts fall back by parts: the quote ends after the presence
    // share, the caption uses that share in place of a top-three count, and a row with one side
    // missing names no winner.
    rival.review_count.reset();
    rival.top3_count.reset();
    rival.rating.reset();
    // The table holds its own copy of the row, so the resets above reach the input only through
    // this new assignment.
    in.sections.map_visibility.competitor_table = {rival};
    p = build_report_prose(in, {});
    EXPECT_EQ(p.competitor_quote, "In the spots we checked, Rival shows up in 92% of them.");
    EXPECT_EQ(p.leader_grid_caption, "listed in 92% of spots");
    EXPECT_EQ(p.head_to_head[2], (HeadToHeadRow{"Your rating", "4.2", "n/a", "num-col you", "num-col them"}));
    EXPECT_EQ(p.head_to_head[1].them, "n/a");

    // No grid points: no leading competitor even with a table.
    auto empty = grid_input(0, 0);
    empty.sections.map_visibility.competitor_table = {rival};
    EXPECT_FALSE(build_report_prose(empty, {}).has_competitor_quote);
}

TEST(ReportProse, CompareHeadToHeadTiesOnEqualText) {
    // Prints one decimal from tenths. 3.44 becomes 34.4 tenths, rounds to 34 and is written as 3
    // and 4, giving "#3.4"; 3.41 is 34.1 tenths and gives the same text. The tie below follows
    // from this: two values that a reader sees as equal must not show a winner, although the
    // numbers differ.
    const NumberFormatter rank = [](double v) {
        return "#" + std::to_string(std::lround(v * 10) / 10) + "." +
               std::to_string(std::lround(v * 10) % 10);
    };
    const auto tie = compare_head_to_head("Where you show up", 3.44, 3.41, true, rank, "n/a");
    EXPECT_EQ(tie.you, "#3.4");
    EXPECT_EQ(tie.you_class, "num-col you tie");
    EXPECT_EQ(tie.them_class, "num-col them tie");
    // NaN counts as no figure, so the class stays plain, with neither a win, a loss nor a tie.
    const auto nan = compare_head_to_head("x", NAN, 1.0, false, rank, "n/a");
    EXPECT_EQ(nan.you_class, "num-col you");
}

TEST(ReportProse, FinePrintAndCallToAction) {
    auto in = grid_input(49, 10);
    in.sections.map_visibility.grid_size = 7;
    // An absent shape reads as a square grid, with the size given on both sides; the two named
    // shapes give the size once.
    const std::pair<std::optional<models::GridShape>, const char*> shapes[] = {
        {models::GridShape::hexagon, "a size-7 hexagon grid"},
        {models::GridShape::circle, "a size-7 circular grid"},
        {std::nullopt, "a 7 \xC3\x97 7 grid"},
    };
    for (const auto& [shape, text] : shapes) {
        in.sections.map_visibility.grid_shape = shape;
        EXPECT_EQ(build_report_prose(in, {}).sheet_fine_print,
                  "Checked 7 Mar 2025. 49 searches across " + std::string(text) +
                      ". Rankings move day to day; this is a snapshot.");
    }
    // grid_shape is still absent here, left so by the last round of the loop. A size of 0 cannot
    // be printed as sides, so the text falls back to the number of points.
    in.sections.map_visibility.grid_size = 0;
    EXPECT_EQ(build_report_prose(in, {}).sheet_fine_print,
              "Checked 7 Mar 2025. 49 searches across a 49-point grid. Rankings move day to day; this is a "
              "snapshot.");
    // A name made only of blanks counts as none. A real name changes the text to an offer of a
    // walkthrough but does not itself appear in it.
    in.contact_name = "  ";
    EXPECT_EQ(build_report_prose(in, {}).cta_text,
              "The full report has every category, every check, and the complete fix list.");
    in.contact_name = "Dana";
    EXPECT_EQ(build_report_prose(in, {}).cta_text,
              "Want a walkthrough of the numbers on this page? Get in touch.");
}

TEST(ReportProse, AgentCopyAndFirstFix) {
    auto in = grid_input(49, 10);
    Finding failed;
    failed.id = "gbp_no_hours";
    failed.status = CheckStatus::fail;
    failed.label = "No hours";
    failed.recommendation = "Add your hours. It helps.";
    // An empty list is not the same as an absent one: it says the hours were looked at and none
    // were there. The title below is worded from this section, not from the label of the finding.
    in.sections.google_profile.hours = std::vector<HoursEntry>{};
    auto p = build_report_prose(in, {failed});
    EXPECT_FALSE(p.ai_headline);
    EXPECT_TRUE(p.ai_lede.empty());
    EXPECT_EQ(p.first_fix_title, "Your Google listing has no hours.");
    // Only the first sentence of a recommendation from a check is used, so "It helps." is left
    // off. Copy from a fix plan is treated differently further down and keeps its sentences.
    EXPECT_EQ(p.first_fix_detail, "Add your hours.");
    EXPECT_TRUE(p.has_first_fix);

    in.extras.ai = AiOverrides{};
    // A reference into the optional, so it can be taken only after the assignment above. Later
    // edits through it change the input directly; assigning std::nullopt to extras.ai would leave
    // it dangling.
    auto& ai = *in.extras.ai;
    ai.headline = "   ";
    ai.summary = "First line.\n\n   Second line.  \n";
    ai.highlights = std::vector<std::string>{" one ", "  ", "two"};
    // The second item has a usable fix, yet it is not promoted. Only the first item is considered,
    // and as its fix is empty the title falls back to the failed finding passed in.
    ai.fix_plan = std::vector<FixItem>{{"gap", "", "effect"}, {"gap2", "Later fix.", "later"}};
    p = build_report_prose(in, {failed});
    EXPECT_FALSE(p.ai_headline);
    EXPECT_EQ(p.ai_lede, (std::vector<std::string>{"First line.", "Second line."}));
    EXPECT_EQ(p.ai_highlights, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(p.first_fix_title, "Your Google listing has no hours.");  // first plan fix is empty

    // Blanks are looked at only to decide whether a headline exists. This one has words, so it
    // comes through with its outer spaces kept, unlike summary lines and highlights, which are
    // trimmed.
    ai.headline = "  Words here  ";
    ai.summary = "\n  \n ";
    ai.fix_plan = std::vector<FixItem>{
        {"gap", "Publish your opening hours on the listing this week. Then keep them current.",
         "Customers who search at night see you are open and call instead of going to the next name on the "
         "list every "
         "night."}};
    // No fixes are passed, so the title, the detail and has_first_fix can come only from the plan.
    p = build_report_prose(in, {});
    EXPECT_EQ(p.ai_headline, "  Words here  ");
    EXPECT_TRUE(p.ai_lede.empty());
    // Printed whole, however many sentences, up to the writing limit...
    EXPECT_EQ(p.first_fix_title,
              "Publish your opening hours on the listing this week. Then keep them current.");
    EXPECT_EQ(p.first_fix_detail,
              "Customers who search at night see you are open and call instead of going to the next name on "
              "the list every night.");
    EXPECT_TRUE(p.has_first_fix);
    // ...which only copy stored under an older, longer limit passes.
    const std::string longest(kFixTextMaxChars, 'x');
    // Tests both sides of the limit. The title has exactly kFixTextMaxChars characters and stays
    // whole. The detail is five characters over and is cut back to the limit, with the mark added
    // after it, so a cut text ends up longer than the limit by that mark.
    ai.fix_plan = std::vector<FixItem>{{"gap", longest, longest + " more"}};
    p = build_report_prose(in, {});
    EXPECT_EQ(p.first_fix_title, longest);
    EXPECT_EQ(p.first_fix_detail, longest + "\xE2\x80\xA6");
}

TEST(ReportProse, SplitParagraphs) {
    // A missing text and one made only of white space give no value at all instead of an empty
    // list, so callers can test the optional itself. In the last case the carriage return is
    // trimmed along with the spaces and the empty line makes no paragraph.
    EXPECT_FALSE(split_paragraphs(std::nullopt));
    EXPECT_FALSE(split_paragraphs(std::string("\n \n\t")));
    EXPECT_EQ(split_paragraphs(std::string(" a \r\n\n b\n")), (std::vector<std::string>{"a", "b"}));
}

// Scans of different shapes, each rendered to its story: every sentence must
// agree with the figures it sits beside. Generic rules over every case, then
// the case's own wording.
TEST(ReportProse, EverySentenceAgreesWithTheFigures) {
    // Stands for three states of the findings: assessed gives a failed website finding, refused a
    // website finding marked not_assessed, and none leaves the list empty. The last two must read
    // alike, with no mention of the website.
    enum class Site { assessed, refused, none };
    struct Case {
        const char* name;
        std::uint32_t total, found, top3;
        std::optional<double> rank;
        Site site;
        const char* verdict;  // a part the verdict must hold
        const char* caption;
    };
    // These cases carry totals and an average but no rank per point, so the wording has to work
    // from averages. "You come up" with an average must then say over which points: 20 of 39 found
    // is followed by the other 19, and 12 of 39 by the other 27.
    const Case cases[] = {
        {"found everywhere outside the top 3", 39, 39, 0, 7.0, Site::assessed,
         "You come up 7th on average at all 39 spots.", "7th on average at all 39 spots"},
        {"found at most points, absent at 19", 39, 20, 7, 4.2, Site::refused,
         "You come up 4th on average at the 20 of 39 spots where you show up, and not at all at the other "
         "19.",
         "in the top three from 7 of 39 spots"},
        {"found at exactly half", 40, 20, 0, 5.0, Site::none,
         "You come up 5th on average at the 20 of 40 spots where you show up",
         "5th on average at 20 of 40 spots, missing from the other 20"},
        {"found at three quarters", 40, 30, 2, 5.0, Site::none,
         "You come up 5th on average at the 30 of 40 spots where you show up",
         "in the top three from 2 of 40 spots"},
        {"top three where found, absent at most", 39, 12, 10, 1.8, Site::assessed,
         "You come up 2nd on average at the 12 of 39 spots where you show up, and not at all at the other "
         "27.",
         "in the top three from 10 of 39 spots"},
        {"top three nearly everywhere", 39, 39, 30, 1.4, Site::assessed,
         "You come up in the top three in most places.", "in the top three from 30 of 39 spots"},
        {"found nowhere", 39, 0, 0, std::nullopt, Site::refused,
         "You did not come up in the spots we checked", "not found in any spot"},
        {"no grid at all", 0, 0, 0, std::nullopt, Site::none, "Not enough map data",
         "not measured in this scan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard avoids dividing by zero for the case without a grid. The counts are then set
        // again below, since grid_input assumes every point is found and rounds its own top-three
        // count.
        ReportRenderInput in = grid_input(c.total, c.total ? c.top3 * 100.0 / c.total : 0);
        auto& m = in.sections.map_visibility;
        m.found_points = c.found;
        m.top3_count = c.top3;
        m.avg_rank = c.rank;
        in.sections.google_profile.primary_category = "Coffee shop";
        in.findings.clear();
        if (c.site != Site::none)
            in.findings = {
                website_finding(c.site == Site::assessed ? CheckStatus::fail : CheckStatus::not_assessed)};
        const auto p = build_report_prose(in, {});
        // The headline is joined first because a phrase may sit in any of its three parts, and the
        // rules below ask about the sentence as a reader sees it.
        const std::string headline = p.headline_lead + p.headline_emphasis + p.headline_tail;
        const auto has = [](const std::string& text, std::string_view part) {
            return text.find(part) != std::string::npos;
        };

        // An equality of two conditions, so it works both ways: "never yours" must appear when
        // points were checked and none was found, and must not appear for an empty grid, where
        // nothing is known.
        EXPECT_EQ(has(headline, "never yours"), c.total > 0 && c.found == 0) << headline;
        EXPECT_FALSE(has(headline, "Coffee shop")) << headline;
        if (has(headline, "looking for")) EXPECT_TRUE(has(headline, "looking for a coffee shop")) << headline;
        // The website may be named only if it was assessed. Either the lede or the headline may do
        // so, so both are searched before comparing.
        const bool site_said = has(p.lede, "website") || has(headline, "website");
        EXPECT_EQ(site_said, c.site == Site::assessed) << p.lede << " / " << headline;
        // "in most spots" after an ordinal (an average over found points) only
        // when found at three quarters of them or more.
        for (const std::string* text : {&p.verdict_text, &p.your_grid_caption})
            if (has(*text, "th in most spots") || has(*text, "st in most spots") ||
                has(*text, "nd in most spots") || has(*text, "rd in most spots"))
                EXPECT_GE(c.found * 4, c.total * 3) << *text;
        // Multiplying instead of dividing keeps this exact in whole numbers. "Most" means strictly
        // more than half: 30 top-three points of 39 pass as 60 against 39, while exactly half
        // would fail.
        if (has(p.verdict_text, "top three in most places")) EXPECT_GT(c.top3 * 2, c.total) << p.verdict_text;
        EXPECT_EQ(has(p.map_missing_note, "not assessed"), c.total == 0) << p.map_missing_note;
        if (c.total > 0)
            EXPECT_TRUE(has(p.map_missing_note, "all " + std::to_string(c.total) + " spots"))
                << p.map_missing_note;

        EXPECT_TRUE(has(p.verdict_text, c.verdict)) << p.verdict_text;
        EXPECT_TRUE(has(p.your_grid_caption, c.caption)) << p.your_grid_caption;
    }
}

TEST(ReportProse, CategoryWordsInsideASentence) {
    // The article follows the sound, not the letter: "a university" but "an HVAC contractor".
    // Capitals survive in acronyms and proper names and are lowered in ordinary words, so neither
    // lowering the whole category nor keeping it as given would satisfy the list.
    const std::pair<const char*, const char*> cases[] = {
        {"Coffee shop", "People looking for a coffee shop see "},
        {"Auto repair shop", "People looking for an auto repair shop see "},
        {"University", "People looking for a university see "},
        {"Italian restaurant", "People looking for an Italian restaurant see "},
        {"Toyota dealer", "People looking for a Toyota dealer see "},
        {"BBQ restaurant", "People looking for a BBQ restaurant see "},
        {"HVAC contractor", "People looking for an HVAC contractor see "},
        {"cafe", "People looking for a cafe see "},
    };
    for (const auto& [category, lead] : cases) {
        auto in = grid_input(49, 0);
        in.sections.google_profile.primary_category = category;
        EXPECT_EQ(build_report_prose(in, {}).headline_lead, lead) << category;
    }
}

TEST(ReportProse, CountsCarryThousandsSeparators) {
    // 1,200 points bring the search count in the fine print above a thousand as well, so the
    // separator is checked in the quote, in the table and in the fine print.
    auto in = grid_input(1200, 20);
    in.sections.map_visibility.avg_rank = 2.0;
    in.sections.google_profile.review_count = 1284;
    CompetitorRow rival;
    rival.name = "Rival";
    rival.presence_pct = 90;
    rival.rating = 4.8;
    rival.review_count = 12345;
    in.sections.map_visibility.competitor_table = {rival};
    const auto p = build_report_prose(in, {});
    EXPECT_EQ(p.competitor_quote,
              "In the spots we checked, Rival shows up in 90% of them, with 4.8 stars from 12,345 reviews.");
    EXPECT_EQ(p.head_to_head[3].you, "1,284");
    EXPECT_EQ(p.head_to_head[3].them, "12,345");
    EXPECT_NE(p.sheet_fine_print.find("1,200 searches"), std::string::npos) << p.sheet_fine_print;
}

}  // namespace
}  // namespace korvessa::reports

namespace korvessa::reports {
namespace {

// Takes the finding from the row of its check, looked up by id, where website_finding fills in the
// fields by hand. The id must therefore name a check that exists.
Finding check(std::string_view id, CheckStatus status) {
    return new_finding(check_row(id), status, "", "Add it. Then check again.");
}

// Titles, headings and the closing say only what the checks and the map show.
TEST(ReportProse, CheckDrivenTextsClaimOnlyWhatTheChecksShow) {
    auto in = grid_input(0, 0);
    set_ranks(in.sections.map_visibility, ranks_of({{1, 2}, {19, 6}}));
    // Each title is read from its check's own inputs.
    const auto title_of = [&](const std::function<void(ReportSections&)>& change) {
        // Works on copies so that one title's change does not carry over to the next. The input
        // itself is captured by reference, which is why a set_ranks on it between two calls does
        // take effect in the later one.
        auto sections = in.sections;
        change(sections);
        auto copy = in;
        copy.sections = sections;
        // Collected from the changed sections, so the findings and the data from which the title
        // is worded tell the same story.
        copy.findings = collect_findings(sections);
        // Only failures are passed as fixes here; a warning cannot supply the title. Sorting by
        // severity then puts the finding that does at the front.
        std::vector<Finding> fixes;
        for (const Finding& f : copy.findings)
            if (f.status == CheckStatus::fail) fixes.push_back(f);
        std::stable_sort(fixes.begin(), fixes.end(),
                         [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
        return build_report_prose(copy, fixes).first_fix_title;
    };
    set_ranks(in.sections.map_visibility, ranks_of({{20, 1}}));  // the map passes
    EXPECT_EQ(title_of([](ReportSections& s) {
                  s.google_profile.claimed = false;
                  // Seven entries count as hours being present even with nothing filled in. With a
                  // description given as well, the missing owner is the only fault left for the
                  // title.
                  s.google_profile.hours = std::vector<HoursEntry>(7);
                  s.google_profile.description = "Pipes";
              }),
              "Your Google listing has no owner. It is unclaimed.");
    EXPECT_EQ(title_of([](ReportSections& s) {
                  s.google_profile.claimed = false;
                  s.google_profile.hours = std::vector<HoursEntry>{};
                  // A blank description counts as missing. Three faults of the listing then share
                  // one title, and "It is unclaimed." stays at the end as its own sentence.
                  s.google_profile.description = " ";
              }),
              "Your Google listing has no owner, no description, no hours. It is unclaimed.");
    EXPECT_EQ(title_of([](ReportSections& s) { s.content_seo.h1_count = 0; }),
              "Your website has no main heading on the page.");
    EXPECT_EQ(title_of([](ReportSections& s) { s.content_seo.has_localbusiness_schema = false; }),
              "Your website does not tell Google what you do or where.");
    set_ranks(in.sections.map_visibility, ranks_of({{1, 2}, {19, 6}}));
    EXPECT_EQ(title_of([](ReportSections&) {}), "You are in the top three at only 1 of 20 spots.");
    // With 6th place at all 20 points there is no top-three spot to count, so the title changes
    // from "only 1 of 20" to a plain denial.
    set_ranks(in.sections.map_visibility, ranks_of({{20, 6}}));
    EXPECT_EQ(title_of([](ReportSections&) {}), "You are not in the top three anywhere in town.");

    // Only warnings: something still needs attention.
    in.findings = {check("map_top3_share", CheckStatus::partial),
                   check("map_avg_rank", CheckStatus::partial)};
    // The warnings are in the findings but no fixes are passed, so no first fix exists. The
    // replacement text must still point to open checks rather than say that nothing is urgent.
    auto p = build_report_prose(in, {});
    EXPECT_EQ(p.no_first_fix_text, "The checks that need work are listed in the full report.");
    EXPECT_EQ(p.no_fix_cards_text, "The checks that need work are listed in the full report.");
    in.findings = {check("map_top3_share", CheckStatus::pass)};
    p = build_report_prose(in, {});
    EXPECT_EQ(p.no_first_fix_text, "Nothing needs urgent attention in this scan.");
    EXPECT_EQ(p.no_fix_cards_text, "Nothing needs urgent attention: no checks failed in this scan.");

    // The closing names the areas that were assessed.
    in.business_name = "Ace";
    in.keyword = "plumber";
    const std::string intro =
        "This review is a snapshot of how Ace shows up when people nearby search for "
        "\"plumber\" on Google Maps";
    // A pass counts as assessed just as a failure does, so the closing names both areas. When one
    // drops out below, the verb changes too, from "back" to "backs".
    in.findings = {check("gbp_unclaimed", CheckStatus::pass), website_finding(CheckStatus::fail)};
    EXPECT_EQ(build_report_prose(in, {}).close_intro,
              intro + ", and how its Google profile and website back that up.");
    in.findings = {check("gbp_unclaimed", CheckStatus::pass), website_finding(CheckStatus::not_assessed)};
    EXPECT_EQ(build_report_prose(in, {}).close_intro, intro + ", and how its Google profile backs that up.");
    in.findings = {};
    EXPECT_EQ(build_report_prose(in, {}).close_intro, intro + ".");
}

TEST(ReportProse, LeaderHeadingScoreLineAndRankRowFollowTheMap) {
    auto in = grid_input(0, 0);
    // Cleared first, then filled by field name, so only the overall score and the two area counts
    // are set.
    in.score = {};
    in.score.overall = 96;
    in.score.assessed_categories = 5;
    in.score.total_categories = 7;
    CompetitorRow rival;
    rival.name = "Rival";
    rival.presence_pct = 100;
    rival.avg_rank = 2.0;
    rival.top3_count = 30;
    // First everywhere: the rival is no leader, and the gaps are not where calls go.
    set_ranks(in.sections.map_visibility, ranks_of({{39, 1}}));
    in.sections.map_visibility.competitor_table = {rival};
    auto p = build_report_prose(in, {});
    EXPECT_EQ(p.head_to_head_caption, "You vs your top competitor");
    EXPECT_EQ(
        p.score_meaning,
        "You scored 96 out of 100 on the 5 of 7 areas we could measure. The rest were not reviewed in this "
        "scan, so this is a partial picture, and the gaps below are what is left to fix.");
    EXPECT_EQ(p.head_to_head[0].you_class, "num-col you win");
    // Without findings there are no gaps to point to, so the sentence has to end at "partial
    // picture".
    in.findings = {};
    EXPECT_TRUE(build_report_prose(in, {}).score_meaning.ends_with("so this is a partial picture."));

    // Found at one spot only, first there: a better average is no win over a rival found everywhere.
    set_ranks(in.sections.map_visibility, ranks_of({{1, 1}, {38, std::nullopt}}));
    // Parentheses are needed: Ranks(39, 2) is 39 points at 2nd place, while braces would make a
    // list of two points, 39 and 2. The rival is then ahead at the 38 points where the business is
    // absent and behind at one, which makes it the leader.
    in.sections.map_visibility.competitor_point_ranks = testing::Ranks(39, 2);
    p = build_report_prose(in, {});
    EXPECT_EQ(p.head_to_head_caption, "You vs the current leader");
    EXPECT_EQ(p.head_to_head[0],
              (HeadToHeadRow{"Where you show up", "#1.0", "#2.0", "num-col you", "num-col them"}));
    EXPECT_EQ(p.headline_emphasis, "only 1 of 39 spots");
}

// The rival's caption takes the business's rules: first place at most spots
// before a top-three count, a split where there is one.
TEST(ReportProse, BothGridCaptionsSayTheStrongestTrueStatement) {
    struct Case {
        testing::Ranks you, rival;
        const char* yours;
        const char* theirs;
    };
    // In the first case the business is 1st at 12 of 64 points, too few to say so, while all 64
    // are in the top three; the rival is 1st at 52 of them. In the second the rival is 1st at 8 of
    // 25, less than half, so its caption shows the split with the 17 missing points. The last case
    // pins the singular "spot".
    const Case cases[] = {
        {ranks_of({{12, 1}, {52, 2}}), ranks_of({{12, 2}, {52, 1}}), "in the top three from 64 of 64 spots",
         "1st at 52 of 64 spots"},
        {ranks_of({{25, 4}}), ranks_of({{8, 1}, {17, std::nullopt}}), "4th in most spots",
         "1st at 8 spots and not at all at the other 17"},
        {ranks_of({{1, 2}}), ranks_of({{1, 1}}), "in the top three from 1 of 1 spot", "1st at every spot"},
    };
    for (const Case& c : cases) {
        auto in = grid_input(0, 0);
        set_ranks(in.sections.map_visibility, c.you);
        // The row and the ranks are both built from c.rival. Taking them from different lists
        // would let the table and the point-by-point comparison contradict each other.
        in.sections.map_visibility.competitor_table = {testing::rival_of(c.rival)};
        in.sections.map_visibility.competitor_point_ranks = c.rival;
        const auto p = build_report_prose(in, {});
        EXPECT_EQ(p.your_grid_caption, c.yours);
        EXPECT_EQ(p.leader_grid_caption, c.theirs);
    }
}

// "The current leader" only over a rival that outranks the business at more
// points than the business outranks it; a point where one is absent counts
// for the other.
TEST(ReportProse, LeaderIsDecidedPointByPoint) {
    struct Case {
        const char* what;
        testing::Ranks you;
        testing::Ranks rival;
        bool leads;
    };
    // The rival is 2nd at the 80 points the business holds first, and 1st at the one it misses.
    testing::Ranks first_80 = ranks_of({{80, 1}, {1, std::nullopt}});
    testing::Ranks second_80 = ranks_of({{80, 2}, {1, 1}});
    // Ranks are paired by position, so the order of the groups matters. In the second case the
    // business leads at 7 points by 1 to 2, at 4 where the rival is absent out of those held 4th,
    // and at the last 6, which makes 17; the rival leads only at 3. In the third the rival leads
    // 15 to 5. The last is 5 against 5, and an even count is not enough to be called leader.
    const Case cases[] = {
        {"1st at 80 of 81 against 81 top-three points", first_80, second_80, false},
        // More top-three points (10 to 7), but absent at half the grid and below the business at 17 of 20.
        {"absent at half with more top-three points", ranks_of({{7, 1}, {7, 4}, {6, 9}}),
         ranks_of({{7, 2}, {3, 3}, {4, std::nullopt}, {6, std::nullopt}}), false},
        {"a rival that truly leads", ranks_of({{20, 4}}), ranks_of({{15, 1}, {5, std::nullopt}}), true},
        {"as many points each way", ranks_of({{5, 1}, {5, 4}}), ranks_of({{5, 2}, {5, 3}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = grid_input(0, 0);
        set_ranks(in.sections.map_visibility, c.you);
        in.sections.map_visibility.competitor_table = {testing::rival_of(c.rival)};
        in.sections.map_visibility.competitor_point_ranks = c.rival;
        const auto p = build_report_prose(in, {});
        EXPECT_EQ(p.head_to_head_caption,
                  c.leads ? "You vs the current leader" : "You vs your top competitor");
        // The rival's map figures are never shown winning unless it leads.
        for (std::size_t row = 0; row < 2; ++row)
            if (!c.leads)
                EXPECT_FALSE(p.head_to_head[row].them_class.ends_with(" win")) << p.head_to_head[row].label;
        // 15 of 20 top-three points against none. Now that the point count backs it, the larger
        // share is allowed to win.
        if (c.leads) EXPECT_EQ(p.head_to_head[1].them_class, "num-col them win");
        // Without the rival's ranks (an older report) nothing says who leads.
        in.sections.map_visibility.competitor_point_ranks.reset();
        EXPECT_EQ(build_report_prose(in, {}).head_to_head_caption, "You vs your top competitor");
    }
}

// "A few others" means two names or more above the business at most of the
// points where it shows; one name reads as one.
TEST(ReportProse, HeadlineCountsTheNamesAbove) {
    // With r - 1 names above a point at rank r, the first case has one name above at 11 of 20
    // points. In the second, 8 points at 3rd and 4 at 5th make 12 of 20 with two or more. In the
    // third only the 6 points at 5th have several names above, which is not most, so the headline
    // falls back to the count of top-three spots.
    const std::pair<testing::Ranks, std::string> cases[] = {
        {ranks_of({{11, 2}, {9, std::nullopt}}), "one name comes up before yours"},
        {ranks_of({{8, 3}, {4, 5}, {8, std::nullopt}}), "after a few others"},
        // First wherever it shows: no names before it at all.
        {ranks_of({{7, 1}, {6, 5}, {7, std::nullopt}}), "7 of 20 spots"},
        {ranks_of({{12, 1}, {8, std::nullopt}}), "12 of 20 spots"},
    };
    for (const auto& [ranks, emphasis] : cases) {
        SCOPED_TRACE(testing::describe(ranks));
        auto in = grid_input(0, 0);
        set_ranks(in.sections.map_visibility, ranks);
        const auto p = build_report_prose(in, {});
        EXPECT_EQ(p.headline_emphasis, emphasis);
        if (emphasis.starts_with("one name"))
            EXPECT_EQ(p.headline_lead + p.headline_emphasis + p.headline_tail,
                      "When people look for a business, one name comes up before yours at most spots.");
    }
}

// First place at most points is said before any top-three count, and the
// score line speaks of calls going elsewhere only where rivals are above the
// business at a fifth of the grid or more.
TEST(ReportProse, CaptionAndScoreLinePickTheStrongestTrueStatement) {
    auto in = grid_input(0, 0);
    in.score = {98, {}, 5, 7, 2};
    set_ranks(in.sections.map_visibility, ranks_of({{80, 1}, {1, std::nullopt}}));
    auto p = build_report_prose(in, {});
    EXPECT_EQ(p.your_grid_caption, "1st at 80 of 81 spots");
    EXPECT_TRUE(p.verdict_text.starts_with("You come up first at 80 of 81 spots.")) << p.verdict_text;
    EXPECT_TRUE(p.score_meaning.ends_with("and the gaps below are what is left to fix.")) << p.score_meaning;
    set_ranks(in.sections.map_visibility, ranks_of({{7, 1}}));
    EXPECT_EQ(build_report_prose(in, {}).your_grid_caption, "1st at every spot");

    // An absent point counts as one where rivals are above. In the second case 2 points at 2nd
    // place and 1 absent make 3 of 20, or 15 percent, below the fifth that 4 of 20 reaches
    // exactly.
    const std::pair<testing::Ranks, bool> shares[] = {
        {ranks_of({{16, 1}, {4, 2}}), true},                      // outranked at exactly a fifth
        {ranks_of({{17, 1}, {2, 2}, {1, std::nullopt}}), false},  // at 3 of 20
        {ranks_of({{20, 5}}), true},
    };
    for (const auto& [ranks, calls] : shares) {
        SCOPED_TRACE(testing::describe(ranks));
        set_ranks(in.sections.map_visibility, ranks);
        EXPECT_EQ(build_report_prose(in, {}).score_meaning.ends_with("where the calls are going."), calls);
    }
}

// With nothing failed or warned, no sentence offers a fix.
TEST(ReportProse, NothingToFixOffersNoFix) {
    auto in = grid_input(0, 0);
    set_ranks(in.sections.map_visibility, ranks_of({{9, 1}}));
    in.findings = {check("map_top3_share", CheckStatus::pass), website_finding(CheckStatus::pass)};
    auto p = build_report_prose(in, {});
    EXPECT_EQ(p.no_first_fix_label, "What needs fixing");
    EXPECT_EQ(p.fix_offer_line, "Questions about these numbers?");
    EXPECT_EQ(p.follow_up_plan_step, "A short plan for what to watch between scans.");
    // A warning is enough to bring the fix wording back, the same as a failure. No fixes are
    // passed in either round, so these lines follow the findings and not the list of fixes.
    for (const auto kind : {CheckStatus::fail, CheckStatus::partial}) {
        in.findings = {check("map_top3_share", CheckStatus::pass), website_finding(kind)};
        p = build_report_prose(in, {});
        EXPECT_EQ(p.no_first_fix_label, "The first thing we would fix");
        EXPECT_EQ(p.fix_offer_line, "Want this fixed?");
        EXPECT_EQ(p.follow_up_plan_step,
                  "A short plan for the gaps that matter most, starting with the first fix in this review.");
    }
}

}  // namespace
}  // namespace korvessa::reports

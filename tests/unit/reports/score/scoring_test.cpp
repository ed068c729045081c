/*
 * Pins down how report sections become findings and how findings become scores. A test fills a few
 * fields of otherwise empty sections, runs the checks of one category or of all, and compares
 * status, evidence and recommendation; the arithmetic tests pass the same sections to
 * score_report. Most threshold tests are tables of cases fed through run_cases. Category scores
 * are picked by position, 0 for map visibility up to 6 for AI readiness, so these tests depend on
 * that order.
 */
#include "reports/score/scoring.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "unit/reports/section_fixtures.hpp"
#include "unit/reports/text_helpers.hpp"

namespace korvessa::reports {
namespace {

using St = CheckStatus;

// Turns a status into words so that a failed comparison prints "partial" and not a bare enum
// value. The question mark is reached only by a value outside the four cases.
const char* status_name(St s) {
    switch (s) {
        case St::pass:
            return "pass";
        case St::fail:
            return "fail";
        case St::partial:
            return "partial";
        case St::not_assessed:
            return "not assessed";
    }
    return "?";
}

// P pass, F fail, ~ partial, - not assessed.
char status_code(St s) {
    switch (s) {
        case St::pass:
            return 'P';
        case St::fail:
            return 'F';
        case St::partial:
            return '~';
        case St::not_assessed:
            return '-';
    }
    return '?';
}

// Parses the document anew on each call, so a test may change its copy freely. A document that no
// longer parses makes value() fail here, before any check runs.
ReportSections full_fixture() { return parse_report_sections(testing::full_document()).value(); }

Finding find(const std::vector<Finding>& findings, const std::string& id) {
    for (const auto& f : findings)
        if (f.id == id) return f;
    // Throwing ends the test with the id in the message. A default finding returned here could
    // pass for a real result.
    throw std::runtime_error("no finding " + id);
}

// The table row tells which category the id belongs to, so only that category's checks are
// evaluated. An id missing from the table already fails in check_row.
Finding finding_of(const ReportSections& s, const std::string& id) {
    return find(evaluate_checks(s, check_row(id).category), id);
}

using test_text::repeat;

// Best and worst rank are left unset, which is why evidence built from this section reads "best
// n/a, worst n/a" unless a test fills them in.
MapVisibilitySection map_section(std::uint32_t found, std::uint32_t total, double top3_pct,
                                 std::optional<double> avg_rank) {
    MapVisibilitySection m;
    m.found_points = found;
    m.total_points = total;
    m.top3_pct = top3_pct;
    // The cast drops the fraction: 40% of 49 points is 19.6 and becomes 19. The percentage itself
    // is stored as given, so the thresholds are tested on the exact figure.
    m.top3_count = static_cast<std::uint32_t>(top3_pct * total / 100.0);
    m.avg_rank = avg_rank;
    return m;
}

// One case: a change to empty sections, the check it concerns, the status,
// and the evidence when the case names one.
struct CheckCase {
    std::string name;
    std::function<void(ReportSections&)> setup;
    std::string id;
    St status;
    // Left out when only the status matters, as in most cases that sit right at a threshold.
    std::optional<std::string> evidence = std::nullopt;
};

void run_cases(const std::vector<CheckCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty sections, so a field set by one case cannot decide the next
        // one.
        ReportSections s;
        c.setup(s);
        const auto f = finding_of(s, c.id);
        // Both sides are turned into text; the cast to std::string makes this a comparison of
        // contents and not of two pointers.
        EXPECT_EQ(status_name(f.status), std::string(status_name(c.status)));
        if (c.evidence) {
            EXPECT_EQ(f.evidence, *c.evidence);
        }
        // Holds for every check, so it is tested on each unassessed case without the case having
        // to say so: no evidence, and the fixed words as the recommendation.
        if (f.status == St::not_assessed) {
            EXPECT_EQ(f.evidence, "");
            EXPECT_EQ(f.recommendation, "Not assessed");
        }
    }
}

// ---------------------------------------------------------------- check table

TEST(CheckTable, CategoryWeightsAndCountsMatchTheRules) {
    std::uint32_t weights[7] = {};
    std::uint32_t counts[7] = {};
    for (const auto& row : kCheckTable) {
        // The category's numeric value is the array index, so the values must stay within 0 to 6.
        // An eighth category would need larger arrays here and longer lists below.
        weights[static_cast<int>(row.category)] += row.weight;
        ++counts[static_cast<int>(row.category)];
    }
    // Outside map visibility, which has its own formula, the sum of a category's weights is the
    // most it can lose. A Google profile that fails everything loses 41 and scores 59, and AI
    // readiness cannot fall below 95.
    EXPECT_EQ(std::vector<std::uint32_t>(weights, weights + 7),
              (std::vector<std::uint32_t>{28, 41, 23, 32, 18, 18, 5}));
    EXPECT_EQ(std::vector<std::uint32_t>(counts, counts + 7),
              (std::vector<std::uint32_t>{3, 8, 4, 8, 4, 4, 3}));
}

TEST(CheckTable, FindingsFollowTheTableRowByRow) {
    const auto all = collect_findings(full_fixture());
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(all.size(), kCheckTable.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, kCheckTable[i].id);
        EXPECT_EQ(all[i].label, kCheckTable[i].label);
        EXPECT_EQ(all[i].category, kCheckTable[i].category);
        EXPECT_EQ(all[i].severity, kCheckTable[i].severity);
    }
}

TEST(CheckTable, UnknownIdIsAProgrammingError) {
    // Written out with try and catch because the message is compared too, not just the type of the
    // exception. FAIL() leaves the test when nothing is thrown.
    try {
        flag_finding("no_such_check", true, "p", "f", "r");
        FAIL() << "expected a logic_error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "unknown check id: no_such_check");
    }
}

TEST(NewFinding, CutsTextsInCharactersNotBytes) {
    const auto& row = check_row("seo_missing_h1");
    // Both texts are one character over their limits, 400 for evidence and 600 for the
    // recommendation, so exactly one character must go from each.
    auto f = new_finding(row, St::fail, repeat("a", 401), repeat("b", 601));
    EXPECT_EQ(f.evidence, repeat("a", 400));
    EXPECT_EQ(f.recommendation, repeat("b", 600));

    // 400 two-byte characters are 800 bytes and stay whole.
    f = new_finding(row, St::fail, repeat("é", 400), "");
    EXPECT_EQ(f.evidence, repeat("é", 400));
    // 401 of these letters take 802 bytes and are cut to 400 letters in 800 bytes. A limit counted
    // in bytes would have left only 200 of them.
    f = new_finding(row, St::fail, repeat("é", 401), "");
    EXPECT_EQ(f.evidence, repeat("é", 400));
}

TEST(FlagFinding, YesPassesWithoutRecommendationNoFailsWithItAbsentIsNotAssessed) {
    // The three calls differ only in the optional flag. They show that the caller may always pass
    // all three texts, and that the flag alone picks which of them reach the finding.
    auto f = flag_finding("trust_no_https", true, "P.", "F.", "R.");
    EXPECT_EQ(f.status, St::pass);
    EXPECT_EQ(f.evidence, "P.");
    EXPECT_EQ(f.recommendation, "");
    f = flag_finding("trust_no_https", false, "P.", "F.", "R.");
    EXPECT_EQ(f.status, St::fail);
    EXPECT_EQ(f.evidence, "F.");
    EXPECT_EQ(f.recommendation, "R.");
    f = flag_finding("trust_no_https", std::nullopt, "P.", "F.", "R.");
    EXPECT_EQ(f.status, St::not_assessed);
    EXPECT_EQ(f.evidence, "");
    EXPECT_EQ(f.recommendation, "Not assessed");
    // Label and severity come from the table row, so they are filled in even for a finding that
    // was not assessed.
    EXPECT_EQ(f.label, "Site loads over HTTPS");
    EXPECT_EQ(f.severity, CheckSeverity::critical);
}

// ---------------------------------------------------------------- map visibility

TEST(MapChecks, Thresholds) {
    auto map = [](std::uint32_t found, std::uint32_t total, double top3, std::optional<double> avg) {
        // Captures by value because run_cases calls the setup later, when the parameters of the
        // outer lambda are gone.
        return [=](ReportSections& s) { s.map_visibility = map_section(found, total, top3, avg); };
    };
    // Limits belong to the better side. The top 3 share is partial from 10 and passes from 33, the
    // average rank passes up to 5.0 and is partial up to 10.0, and coverage is partial from 60%
    // (30 of 50) and passes from 85% (17 of 20). 41 of 49 is 83.7%, shown as 84% but still
    // partial. With a total of zero points there is nothing to divide by, so all three checks are
    // unassessed, even though 5 points are given as found.
    run_cases({
        {"top3 9.9 fails", map(40, 100, 9.9, 3), "map_top3_share", St::fail},
        {"top3 10 partial", map(40, 100, 10, 3), "map_top3_share", St::partial},
        {"top3 32.99 partial", map(40, 100, 32.99, 3), "map_top3_share", St::partial},
        {"top3 33 passes", map(40, 100, 33, 3), "map_top3_share", St::pass},
        {"avg 5.0 passes", map(40, 100, 33, 5.0), "map_avg_rank", St::pass},
        {"avg 5.01 partial", map(40, 100, 33, 5.01), "map_avg_rank", St::partial},
        {"avg 10.0 partial", map(40, 100, 33, 10.0), "map_avg_rank", St::partial},
        {"avg 10.01 fails", map(40, 100, 33, 10.01), "map_avg_rank", St::fail},
        {"never found: no avg rank", map(0, 49, 0, std::nullopt), "map_avg_rank", St::not_assessed},
        {"never found: top3 fails", map(0, 49, 0, std::nullopt), "map_top3_share", St::fail},
        {"never found: coverage fails", map(0, 49, 0, std::nullopt), "map_found_rate", St::fail},
        {"59 of 100 fails", map(59, 100, 0, 3), "map_found_rate", St::fail},
        {"30 of 50 partial", map(30, 50, 0, 3), "map_found_rate", St::partial},
        {"41 of 49 partial", map(41, 49, 0, 3), "map_found_rate", St::partial,
         "Found in 41 of 49 grid points (84%)."},
        {"17 of 20 passes", map(17, 20, 0, 3), "map_found_rate", St::pass},
        // Counts of one agree with their noun.
        {"one point: coverage", map(1, 1, 100, 3), "map_found_rate", St::pass,
         "Found in 1 of 1 grid point (100%)."},
        {"one point: average", map(1, 1, 100, 3), "map_avg_rank", St::pass,
         "Average rank 3.0 across 1 point where found (best n/a, worst n/a)."},
        {"counts grouped", map(1100, 1225, 0, 3), "map_found_rate", St::pass,
         "Found in 1,100 of 1,225 grid points (90%)."},
        {"no points: top3", map(5, 0, 50, 2), "map_top3_share", St::not_assessed},
        {"no points: avg", map(5, 0, 50, 2), "map_avg_rank", St::not_assessed},
        {"no points: coverage", map(5, 0, 50, 2), "map_found_rate", St::not_assessed},
    });
}

TEST(MapChecks, EvidenceAndRecommendationsEvenWhenPassing) {
    ReportSections s;
    s.map_visibility = map_section(49, 49, 100, 1.0);
    s.map_visibility.top3_count = 49;
    // Only the best rank is set, to show that each of the two ranks falls back to "n/a" on its
    // own.
    s.map_visibility.best_rank = 1;
    const auto f = evaluate_checks(s, ScoreCategory::map_visibility);
    EXPECT_EQ(f[0].status, St::pass);
    EXPECT_EQ(f[0].evidence, "Top 3 in 100% of 49 grid points (49 of 49).");
    EXPECT_EQ(
        f[0].recommendation,
        "Add your service city and exact categories to your Google Business Profile, keep posting weekly "
        "updates, and ask happy customers for reviews to reach the top 3 in more map searches.");
    EXPECT_EQ(f[1].evidence, "Average rank 1.0 across 49 points where found (best 1, worst n/a).");
    // Map checks keep their advice when they pass, unlike the profile checks further down, which
    // give it only on failure.
    EXPECT_FALSE(f[1].recommendation.empty());
    EXPECT_EQ(f[2].evidence, "Found in 49 of 49 grid points (100%).");
    EXPECT_FALSE(f[2].recommendation.empty());
}

// Map visibility is not scored by subtracting weights. The expected numbers fit 0.65 × top 3 share
// + 0.20 × found share + 0.15 × (100 − 12 × (average rank − 1)), with the bracket never below 0
// and taken as 50 when there is no average. For 40%, 30 of 49 and 4.2 that is 26 + 12.24 + 9.24,
// about 47.48. The bracket reaches 0 at rank 9 1/3, so rank 10 must also give just the 20 points
// for coverage.
TEST(MapScore, DirectFormula) {
    struct Case {
        const char* name;
        MapVisibilitySection map;
        std::uint32_t score;
    } cases[] = {
        {"never found: 7.5 rounds up", map_section(0, 49, 0, std::nullopt), 8},
        {"40% top3, 30 of 49, avg 4.2 (47.48)", map_section(30, 49, 40, 4.2), 47},
        {"every point first", map_section(49, 49, 100, 1.0), 100},
        {"avg 10 gives no negative rank term", map_section(10, 10, 0, 10.0), 20},
        {"avg 9 1/3: rank term 0", map_section(10, 10, 0, 9.0 + 1.0 / 3.0), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportSections s;
        s.map_visibility = c.map;
        EXPECT_EQ(score_report(s).categories[0].score, c.score);
    }
}

// ---------------------------------------------------------------- Google profile

TEST(ProfileChecks, Rules) {
    // Takes a change to the profile alone and wraps it as a change to the whole sections, the form
    // run_cases expects. The inner function is copied because it runs after this call has
    // returned.
    auto profile = [](std::function<void(GoogleProfileSection&)> f) {
        return [f](ReportSections& s) { f(s.google_profile); };
    };
    // Competitor rows belong to the map section although two profile checks read them, so these
    // cases have to fill both sections.
    auto with_competitors = [](std::vector<CompetitorRow> rows,
                               std::function<void(GoogleProfileSection&)> f) {
        return [rows, f](ReportSections& s) {
            s.map_visibility.competitor_table = rows;
            f(s.google_profile);
        };
    };
    auto rated = [](std::optional<double> r) {
        CompetitorRow c;
        c.name = "x";
        c.rating = r;
        return c;
    };
    // A row without a count is different from a count of zero: when the leader has none, there is
    // nothing to compare with.
    auto reviewed = [](std::optional<std::int64_t> n) {
        CompetitorRow c;
        c.name = "x";
        c.review_count = n;
        return c;
    };
    // The unrated row is left out of the average: (4.4 + 4.6) / 2 is 4.5. Counted as zero it would
    // pull the average down to 3.0, and the 4.1 case would pass.
    const std::vector<CompetitorRow> ratings = {rated(4.4), rated(std::nullopt), rated(4.6)};
    // A rating may trail the average by 0.3 (4.2 against 4.5) but not by 0.4. The review threshold
    // is a quarter of the leader's count, at least 10: 25 for 100, 11 for 44, and 10 for 30, where
    // a quarter would be 7.5. The leader is the first row, so a first row without a count leaves
    // the check unassessed even if the second has one. White space decides only whether a text is
    // blank; it still counts in the description's length and is printed with the phone number.
    run_cases({
        {"claimed absent", profile([](auto&) {}), "gbp_unclaimed", St::not_assessed},
        {"claimed", profile([](auto& g) { g.claimed = true; }), "gbp_unclaimed", St::pass,
         "Profile is claimed and verified."},
        {"unclaimed", profile([](auto& g) { g.claimed = false; }), "gbp_unclaimed", St::fail,
         "Profile is not claimed."},
        {"no categories field", profile([](auto&) {}), "gbp_single_category", St::not_assessed},
        {"empty category list", profile([](auto& g) { g.categories = std::vector<std::string>{}; }),
         "gbp_single_category", St::fail, "No categories listed."},
        {"one category", profile([](auto& g) { g.categories = std::vector<std::string>{"Plumber"}; }),
         "gbp_single_category", St::fail, "Only 1 category listed."},
        {"two categories", profile([](auto& g) {
             // Two is the smallest number that passes; the names of the categories play no part.
             g.categories = std::vector<std::string>{"a", "b"};
         }),
         "gbp_single_category", St::pass, "2 categories listed."},
        {"hours absent", profile([](auto&) {}), "gbp_no_hours", St::not_assessed},
        {"no hours", profile([](auto& g) { g.hours = std::vector<HoursEntry>{}; }), "gbp_no_hours", St::fail,
         "No opening hours are set."},
        {"one day", profile([](auto& g) {
             // A single entry is enough to pass, and the evidence then says "day" in the singular.
             g.hours = std::vector<HoursEntry>{{"Mon", "9-5"}};
         }),
         "gbp_no_hours", St::pass, "Opening hours set for 1 day."},
        {"description of spaces", profile([](auto& g) { g.description = "   "; }), "gbp_no_description",
         St::fail, "Profile has no description."},
        {"description of 7 letters", profile([](auto& g) { g.description = "Plumber"; }),
         "gbp_no_description", St::pass, "Description present (7 chars)."},
        {"description counted in characters", profile([](auto& g) { g.description = " Zoë "; }),
         "gbp_no_description", St::pass, "Description present (5 chars)."},
        {"rating 4.2 vs 4.5 passes", with_competitors(ratings, [](auto& g) { g.rating = 4.2; }),
         "gbp_rating_below_competitors", St::pass, "Rating 4.2 vs competitor average 4.5."},
        {"rating 4.1 vs 4.5 fails", with_competitors(ratings, [](auto& g) { g.rating = 4.1; }),
         "gbp_rating_below_competitors", St::fail},
        {"no competitor ratings", with_competitors({rated(std::nullopt)}, [](auto& g) { g.rating = 4.1; }),
         "gbp_rating_below_competitors", St::not_assessed},
        {"no own rating", with_competitors(ratings, [](auto&) {}), "gbp_rating_below_competitors",
         St::not_assessed},
        {"no competitors", profile([](auto& g) { g.rating = 4.0; }), "gbp_rating_below_competitors",
         St::not_assessed},
        {"24 vs leader 100 fails", with_competitors({reviewed(100)}, [](auto& g) { g.review_count = 24; }),
         "gbp_low_review_count", St::fail, "24 reviews vs top competitor's 100."},
        {"1 vs leader 1312", with_competitors({reviewed(1312)}, [](auto& g) { g.review_count = 1; }),
         "gbp_low_review_count", St::fail, "1 review vs top competitor's 1,312."},
        {"25 vs leader 100 passes", with_competitors({reviewed(100)}, [](auto& g) { g.review_count = 25; }),
         "gbp_low_review_count", St::pass},
        {"leader 30: threshold 10, 9 fails",
         with_competitors({reviewed(30)}, [](auto& g) { g.review_count = 9; }), "gbp_low_review_count",
         St::fail},
        {"leader 30: threshold 10, 10 passes",
         with_competitors({reviewed(30)}, [](auto& g) { g.review_count = 10; }), "gbp_low_review_count",
         St::pass},
        {"leader 44: threshold 11, 10 fails",
         with_competitors({reviewed(44)}, [](auto& g) { g.review_count = 10; }), "gbp_low_review_count",
         St::fail},
        {"leader 44: threshold 11, 11 passes",
         with_competitors({reviewed(44)}, [](auto& g) { g.review_count = 11; }), "gbp_low_review_count",
         St::pass},
        {"leader without a count",
         with_competitors({reviewed(std::nullopt), reviewed(50)}, [](auto& g) { g.review_count = 1; }),
         "gbp_low_review_count", St::not_assessed},
        {"no own count", with_competitors({reviewed(50)}, [](auto&) {}), "gbp_low_review_count",
         St::not_assessed},
        {"no review sample", profile([](auto&) {}), "gbp_no_recent_owner_replies", St::not_assessed},
        {"five reviews without reply", profile([](auto& g) {
             g.review_sample.assign(5, ReviewSampleItem{"r", 5.0, "t", false});
         }),
         "gbp_no_recent_owner_replies", St::fail, "0 of 5 sampled reviews have an owner reply."},
        {"one reply", profile([](auto& g) {
             g.review_sample.assign(3, ReviewSampleItem{"r", 5.0, "t", false});
             // One reply in the sample is enough to pass, and the verb follows that one: "1 of 3
             // sampled reviews has".
             g.review_sample[1].owner_replied = true;
         }),
         "gbp_no_recent_owner_replies", St::pass, "1 of 3 sampled reviews has an owner reply."},
        {"one review without reply", profile([](auto& g) {
             // Here the noun follows the size of the sample, which is one, so it reads "sampled
             // review".
             g.review_sample.assign(1, ReviewSampleItem{"r", 5.0, "t", false});
         }),
         "gbp_no_recent_owner_replies", St::fail, "0 of 1 sampled review has an owner reply."},
        {"phone absent", profile([](auto&) {}), "gbp_missing_phone", St::not_assessed},
        {"blank phone", profile([](auto& g) { g.phone = " \t"; }), "gbp_missing_phone", St::fail,
         "No phone number listed."},
        {"phone as stored", profile([](auto& g) { g.phone = " (555) 010-0100"; }), "gbp_missing_phone",
         St::pass, "Phone listed:  (555) 010-0100."},
    });
}

TEST(ProfileChecks, RecommendationsOnlyOnFailure) {
    ReportSections s;
    // One failing and one passing field in the same sections, so both outcomes are seen side by
    // side.
    s.google_profile.claimed = false;
    s.google_profile.phone = "555";
    auto f = finding_of(s, "gbp_unclaimed");
    EXPECT_EQ(
        f.recommendation,
        "Claim and verify your Google Business Profile at business.google.com so you control your hours, "
        "photos, and reviews.");
    EXPECT_EQ(finding_of(s, "gbp_missing_phone").recommendation, "");
}

// ---------------------------------------------------------------- website speed

TEST(SpeedChecks, Thresholds) {
    // Builds a measurement made in the browser. An empty argument leaves that figure out, so each
    // case can test one figure while the others stay unassessed.
    auto local = [](std::optional<double> lcp, std::optional<double> cls, std::optional<double> ttfb,
                    std::optional<std::uint64_t> bytes, std::string source = "measured") {
        return [=](ReportSections& s) {
            s.website_speed.measurement =
                SpeedMeasurement{SpeedMeasurement::Local{lcp, cls, ttfb, bytes, 12}};
            s.website_speed.source = source;
        };
    };
    // This source changes wording, not limits: the response time is said to be "across all
    // redirect hops", and the size is that of the "HTML document" and not of the page.
    const std::string fallback(kSourceSpeedHttpFallback);
    auto psi = [](ReportSections& s) {
        // The other kind of measurement has no page weight, so that check stays unassessed while
        // the three timing and layout checks are judged as usual.
        s.website_speed.measurement = SpeedMeasurement{SpeedMeasurement::Psi{1000, 0.01, 100, 90, true}};
    };
    // A value equal to a limit falls on the better side: 2500 and 4000 ms for LCP, 0.1 and 0.25
    // for CLS, 400 and 800 ms for the response, 2,000,000 and 4,000,000 bytes for weight. Status
    // is decided before rounding, so 2500.5 is partial although it prints as 2500 ms. A megabyte
    // is 1,000,000 bytes here: 2,345,678 shows as 2.3 MB, and 4,000,001 fails while showing 4.0
    // MB.
    run_cases({
        {"no measurement", [](ReportSections&) {}, "speed_lcp", St::not_assessed},
        {"lcp 2500 passes", local(2500, {}, {}, {}), "speed_lcp", St::pass, "LCP 2500 ms."},
        {"lcp 2500.5 partial", local(2500.5, {}, {}, {}), "speed_lcp", St::partial, "LCP 2500 ms."},
        {"lcp 4000 partial", local(4000, {}, {}, {}), "speed_lcp", St::partial},
        {"lcp 4000.1 fails", local(4000.1, {}, {}, {}), "speed_lcp", St::fail},
        {"lcp absent", local({}, 0.1, {}, {}), "speed_lcp", St::not_assessed},
        {"cls 0.1 passes", local({}, 0.1, {}, {}), "speed_cls", St::pass, "CLS 0.100."},
        {"cls 0.1001 partial", local({}, 0.1001, {}, {}), "speed_cls", St::partial},
        {"cls 0.25 partial", local({}, 0.25, {}, {}), "speed_cls", St::partial, "CLS 0.250."},
        {"cls 0.2501 fails", local({}, 0.2501, {}, {}), "speed_cls", St::fail},
        {"ttfb 400 passes", local({}, {}, 400, {}), "speed_ttfb", St::pass, "Server response 400 ms."},
        {"ttfb 400.4 partial", local({}, {}, 400.4, {}), "speed_ttfb", St::partial},
        {"ttfb 800 partial", local({}, {}, 800, {}), "speed_ttfb", St::partial},
        {"ttfb 801 fails, HTTP level", local({}, {}, 801, {}, fallback), "speed_ttfb", St::fail,
         "Server response 801 ms across all redirect hops."},
        {"2,000,000 bytes pass", local({}, {}, {}, 2'000'000), "speed_page_weight", St::pass,
         "Page transfers 2.0 MB."},
        {"2,000,001 bytes partial", local({}, {}, {}, 2'000'001), "speed_page_weight", St::partial},
        {"2,345,678 bytes shown 2.3", local({}, {}, {}, 2'345'678), "speed_page_weight", St::partial,
         "Page transfers 2.3 MB."},
        {"4,000,000 bytes partial", local({}, {}, {}, 4'000'000), "speed_page_weight", St::partial},
        {"4,000,001 bytes fail, HTTP level", local({}, {}, {}, 4'000'001, fallback), "speed_page_weight",
         St::fail, "HTML document is 4.0 MB."},
        {"psi: lcp assessed", psi, "speed_lcp", St::pass},
        {"psi: cls assessed", psi, "speed_cls", St::pass},
        {"psi: ttfb assessed", psi, "speed_ttfb", St::pass},
        {"psi: no page weight", psi, "speed_page_weight", St::not_assessed},
    });
}

TEST(SpeedChecks, RecommendationIsAlwaysAttached) {
    ReportSections s;
    // All four figures are far below their limits, so a recommendation found below cannot stem
    // from a partial or failed check.
    s.website_speed.measurement = SpeedMeasurement{SpeedMeasurement::Local{100, 0.0, 50, 1000, 1}};
    for (const auto& f : evaluate_checks(s, ScoreCategory::website_speed)) {
        EXPECT_EQ(f.status, St::pass) << f.id;
        EXPECT_FALSE(f.recommendation.empty()) << f.id;
    }
    EXPECT_EQ(score_report(s).categories[2].score, 100u);
}

// ---------------------------------------------------------------- website checks

TEST(WebsiteChecks, ContentRules) {
    auto seo = [](std::function<void(ContentSeoSection&)> f) {
        return [f](ReportSections& s) { f(s.content_seo); };
    };
    // 160 characters in 320 bytes: a length counted in bytes would be over the limit of 160 and
    // turn the pass into a partial.
    const std::string accented160 = repeat("é", 160);
    // An absent field means unknown, while 0 or an empty text is a finding and fails. A meta
    // description passes from 1 to 160 characters and is partial beyond that; one made only of
    // white space, a no-break space included, fails but still reports its 3 characters. For the
    // two Open Graph flags a single no is enough to fail, but a pass needs two yeses, so one yes
    // with the other unknown stays unassessed. Words are partial from 300 and pass from 600.
    run_cases({
        {"h1 absent", seo([](auto&) {}), "seo_missing_h1", St::not_assessed},
        {"h1 0 fails", seo([](auto& c) { c.h1_count = 0u; }), "seo_missing_h1", St::fail,
         "No H1 heading found."},
        {"h1 3 passes", seo([](auto& c) { c.h1_count = 3u; }), "seo_missing_h1", St::pass,
         "3 H1 headings found."},
        {"h1 1 passes", seo([](auto& c) { c.h1_count = 1u; }), "seo_missing_h1", St::pass,
         "1 H1 heading found."},
        {"meta absent", seo([](auto&) {}), "seo_meta_description_missing_or_long", St::not_assessed},
        {"meta of 10 passes", seo([](auto& c) { c.meta_description = repeat("a", 10); }),
         "seo_meta_description_missing_or_long", St::pass, "Meta description is 10 chars."},
        {"meta of 160 passes", seo([](auto& c) { c.meta_description = repeat("a", 160); }),
         "seo_meta_description_missing_or_long", St::pass},
        {"meta of 161 partial", seo([](auto& c) { c.meta_description = repeat("a", 161); }),
         "seo_meta_description_missing_or_long", St::partial, "Meta description is 161 chars."},
        {"meta of white space fails", seo([](auto& c) { c.meta_description = " \u00a0 "; }),
         "seo_meta_description_missing_or_long", St::fail, "Meta description is 3 chars."},
        {"meta empty fails", seo([](auto& c) { c.meta_description = ""; }),
         "seo_meta_description_missing_or_long", St::fail, "Meta description is 0 chars."},
        {"meta of 160 accented passes", seo([accented160](auto& c) { c.meta_description = accented160; }),
         "seo_meta_description_missing_or_long", St::pass, "Meta description is 160 chars."},
        {"og title yes, image absent", seo([](auto& c) { c.has_og_title = true; }), "seo_missing_og",
         St::not_assessed},
        {"og title no, image absent", seo([](auto& c) { c.has_og_title = false; }), "seo_missing_og",
         St::fail, "Open Graph tags are missing."},
        {"og title absent, image no", seo([](auto& c) { c.has_og_image = false; }), "seo_missing_og",
         St::fail},
        {"og both absent", seo([](auto&) {}), "seo_missing_og", St::not_assessed},
        {"og both yes", seo([](auto& c) { c.has_og_title = c.has_og_image = true; }), "seo_missing_og",
         St::pass, "Open Graph title and image present."},
        {"299 words fail", seo([](auto& c) { c.word_count = 299u; }), "seo_thin_content", St::fail,
         "Page has 299 words of text."},
        {"1 word fails", seo([](auto& c) { c.word_count = 1u; }), "seo_thin_content", St::fail,
         "Page has 1 word of text."},
        {"300 words partial", seo([](auto& c) { c.word_count = 300u; }), "seo_thin_content", St::partial},
        {"599 words partial", seo([](auto& c) { c.word_count = 599u; }), "seo_thin_content", St::partial},
        {"600 words pass", seo([](auto& c) { c.word_count = 600u; }), "seo_thin_content", St::pass},
        // Counts read as the audit table beside them does ("Word count 1,234").
        {"1234 words grouped", seo([](auto& c) { c.word_count = 1234u; }), "seo_thin_content", St::pass,
         "Page has 1,234 words of text."},
        {"meta of 1200 grouped", seo([](auto& c) { c.meta_description = repeat("a", 1200); }),
         "seo_meta_description_missing_or_long", St::partial, "Meta description is 1,200 chars."},
        {"viewport blocked", seo([](auto& c) { c.viewport_ok = false; }), "seo_viewport_zoom_blocked",
         St::fail, "Viewport tag is missing or blocks zoom."},
        {"nap consistent", seo([](auto& c) { c.nap_consistent = true; }), "seo_nap_inconsistent", St::pass,
         "Name, address and phone are consistent."},
    });
}

TEST(WebsiteChecks, RecommendationsFollowStatus) {
    ReportSections s;
    // 450 lies between 300 and 600, so this is the partial case: it gets advice just as a failure
    // does.
    s.content_seo.word_count = 450u;
    s.content_seo.meta_description = "short";
    s.content_seo.has_canonical = false;
    s.content_seo.h1_count = 1u;
    EXPECT_EQ(
        finding_of(s, "seo_thin_content").recommendation,
        "Expand the page text past 600 words with your services, the areas you serve, FAQs, and answers to "
        "the questions customers actually ask.");
    EXPECT_EQ(finding_of(s, "seo_meta_description_missing_or_long").recommendation, "");
    EXPECT_EQ(finding_of(s, "seo_no_canonical").recommendation,
              "Add a canonical link tag so search engines index one clean version of this page instead of "
              "duplicates.");
    EXPECT_EQ(finding_of(s, "seo_missing_h1").recommendation, "");
}

// Each yes/no check reads its own field: only that finding leaves "not
// assessed", with the pass text for yes and the fail text for no.
TEST(WebsiteChecks, YesNoChecksReadTheirOwnField) {
    struct Case {
        const char* id;
        // Returns a reference to the field itself, so the loop can write to a flag in any section
        // without knowing which one.
        std::function<std::optional<bool>&(ReportSections&)> field;
        const char* pass;
        const char* fail;
    };
    // The Open Graph check has no row here because it reads two flags, which does not fit a table
    // of one field per check.
    const std::vector<Case> cases = {
        {"seo_no_localbusiness_schema",
         [](ReportSections& s) -> auto& { return s.content_seo.has_localbusiness_schema; },
         "LocalBusiness structured data present.", "No LocalBusiness structured data found."},
        {"seo_no_canonical", [](ReportSections& s) -> auto& { return s.content_seo.has_canonical; },
         "Canonical URL is set.", "No canonical URL is set."},
        {"seo_viewport_zoom_blocked", [](ReportSections& s) -> auto& { return s.content_seo.viewport_ok; },
         "Viewport allows mobile zoom.", "Viewport tag is missing or blocks zoom."},
        {"seo_nap_inconsistent", [](ReportSections& s) -> auto& { return s.content_seo.nap_consistent; },
         "Name, address and phone are consistent.", "Name, address or phone is inconsistent with the profile."},
        {"conv_no_click_to_call",
         [](ReportSections& s) -> auto& { return s.conversion_tracking.has_click_to_call; },
         "Tap to call link present.", "No tap to call link found."},
        {"conv_no_analytics", [](ReportSections& s) -> auto& { return s.conversion_tracking.has_analytics; },
         "Analytics is installed.", "No analytics tool detected."},
        {"conv_no_pixel", [](ReportSections& s) -> auto& { return s.conversion_tracking.has_pixel; },
         "Ad or retargeting pixel is installed.", "No ad or retargeting pixel detected."},
        {"conv_no_contact_path",
         [](ReportSections& s) -> auto& { return s.conversion_tracking.has_booking_or_contact; },
         "Booking or contact path present.", "No booking or contact path found."},
        {"trust_no_https", [](ReportSections& s) -> auto& { return s.trust_security.https; },
         "Site loads over HTTPS.", "Site does not load over HTTPS."},
        {"trust_no_www_redirect", [](ReportSections& s) -> auto& { return s.trust_security.www_redirects; },
         "www redirects to the main domain.", "www does not redirect to the main domain."},
        {"trust_no_spf", [](ReportSections& s) -> auto& { return s.trust_security.spf; },
         "SPF record is published.", "No SPF record found."},
        {"trust_no_dmarc", [](ReportSections& s) -> auto& { return s.trust_security.dmarc; },
         "DMARC record is published.", "No DMARC record found."},
        {"ai_robots_blocks_crawlers",
         [](ReportSections& s) -> auto& { return s.ai_readiness.ai_crawlers_allowed; },
         "AI crawlers are allowed by robots.txt.", "robots.txt blocks common AI crawlers."},
        {"ai_no_structured_data", [](ReportSections& s) -> auto& { return s.ai_readiness.structured_data; },
         "Structured data is present.", "No structured data found."},
        {"ai_no_llms_txt", [](ReportSections& s) -> auto& { return s.ai_readiness.llms_txt; },
         "llms.txt is published.", "No llms.txt file found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        for (const bool flag : {true, false}) {
            // Starts empty for each flag value, so exactly one field is known when the findings
            // are collected.
            ReportSections s;
            c.field(s) = flag;
            for (const auto& f : collect_findings(s)) {
                // All other checks must stay unassessed. A check wired to the wrong field would
                // show up here, for example one that read the structured data flag of AI readiness
                // in place of the LocalBusiness flag.
                if (f.id != c.id) {
                    EXPECT_EQ(f.status, St::not_assessed) << f.id;
                    continue;
                }
                EXPECT_EQ(f.status, flag ? St::pass : St::fail);
                EXPECT_EQ(f.evidence, flag ? c.pass : c.fail);
                // A yes must leave the recommendation empty and a no must fill it, so the flag
                // itself is the expected value.
                EXPECT_EQ(f.recommendation.empty(), flag);
            }
        }
    }
}

TEST(WebsiteChecks, NotAuditedSiteGives19NotAssessedFindingsAndNoScores) {
    const auto all = collect_findings(ReportSections{});
    int website_unassessed = 0;
    for (const auto& f : all) {
        // Categories from index 3 on are the audited website ones: 8 + 4 + 4 + 3 checks make the
        // 19 below. Website speed, at index 2, is left out of this count.
        if (static_cast<int>(f.category) >= 3) {
            EXPECT_EQ(f.status, St::not_assessed) << f.id;
            ++website_unassessed;
        }
    }
    EXPECT_EQ(website_unassessed, 19);
}

// ---------------------------------------------------------------- arithmetic

TEST(ScoreArithmetic, EmptySectionsScoreNothing) {
    // With nothing assessed the overall score is 0 while each category score is null, and
    // total_checks still counts the whole table. The text is compared as a whole, so a change in
    // key order or in the score version fails here too.
    EXPECT_EQ(models::serialize_report_score(score_report(ReportSections{})),
              R"({"overall":0,"categories":[)"
              R"({"category":"mapVisibility","score":null,"assessed_checks":0,"total_checks":3},)"
              R"({"category":"googleProfile","score":null,"assessed_checks":0,"total_checks":8},)"
              R"({"category":"websiteSpeed","score":null,"assessed_checks":0,"total_checks":4},)"
              R"({"category":"contentSeo","score":null,"assessed_checks":0,"total_checks":8},)"
              R"({"category":"conversionTracking","score":null,"assessed_checks":0,"total_checks":4},)"
              R"({"category":"trustSecurity","score":null,"assessed_checks":0,"total_checks":4},)"
              R"({"category":"aiReadiness","score":null,"assessed_checks":0,"total_checks":3}],)"
              R"("assessed_categories":0,"total_categories":7,"score_version":2})");
}

TEST(ScoreArithmetic, PartialsCostHalfTheirWeightRoundedDown) {
    ReportSections s;
    s.website_speed.measurement =
        SpeedMeasurement{SpeedMeasurement::Local{100, 0.2, 50, 100, 1}};  // cls (5) partial
    // Half of 5 is 2.5 and rounds down to 2, so 98 remains.
    EXPECT_EQ(score_report(s).categories[2].score, 98u);
    // Half of 3 rounds down to 1, which leaves 99; the canonical link set next passes and costs
    // nothing. The speed figures stay in the same sections but do not touch this category.
    s.content_seo.meta_description = repeat("a", 200);  // weight 3, partial
    s.content_seo.has_canonical = true;
    EXPECT_EQ(score_report(s).categories[3].score, 99u);
    // Replaces the whole measurement, so the earlier CLS partial is gone and only the response
    // time costs a point.
    s.website_speed.measurement =
        SpeedMeasurement{SpeedMeasurement::Local{100, 0.0, 500, 100, 1}};  // ttfb (3)
    EXPECT_EQ(score_report(s).categories[2].score, 99u);
    s.ai_readiness.llms_txt = false;  // a failure of weight 1 costs the whole point
    EXPECT_EQ(score_report(s).categories[6].score, 99u);
}

TEST(ScoreArithmetic, PartialsInOneCategoryAddUp) {
    ReportSections s;
    // lcp (10) partial costs 5, ttfb (3) partial costs 1.
    s.website_speed.measurement = SpeedMeasurement{SpeedMeasurement::Local{3000, 0.0, 500, 100, 1}};
    // 3000 ms is between 2500 and 4000 and 500 ms between 400 and 800, so both are partial: 100 −
    // 5 − 1.
    EXPECT_EQ(score_report(s).categories[2].score, 94u);
}

TEST(ScoreArithmetic, OneFailedHttpsCheckCostsEight) {
    ReportSections s;
    s.trust_security.https = false;
    // The other three checks of the category are set to yes, so all four are assessed and HTTPS is
    // the only loss.
    s.trust_security.www_redirects = s.trust_security.spf = s.trust_security.dmarc = true;
    const auto score = score_report(s);
    EXPECT_EQ(score.categories[5].score, 92u);
    EXPECT_EQ(score.categories[5].assessed_checks, 4u);
    // With one assessed category its weight cancels out, so the overall score equals that
    // category's score. The six empty categories do not drag it down.
    EXPECT_EQ(score.overall, 92u);
    EXPECT_EQ(score.assessed_categories, 1u);
}

// Puts every profile field in its failing state. The rating and review count can only fail against
// a competitor, so the caller must also fill the competitor table; without it those two stay
// unassessed and the loss is less than 41.
void fail_whole_profile(GoogleProfileSection& g) {
    g.claimed = false;
    g.categories = std::vector<std::string>{};
    g.hours = std::vector<HoursEntry>{};
    g.description = "";
    g.rating = 1.0;
    // With the leader's 400 reviews used below, the threshold is 100, so 0 fails clearly.
    g.review_count = 0;
    g.review_sample = {ReviewSampleItem{"r", 1.0, "t", false}};
    g.phone = "";
}

// Shows that categories do not count equally: the plain mean of 82, 59 and 100 is 80.3 and would
// round to 80. A ratio of 5 : 3 : 2 gives (410 + 177 + 200) / 10, the 78.7 noted at the end.
TEST(ScoreArithmetic, OverallIsTheWeightedMeanOfAssessedCategories) {
    ReportSections s;
    // 65% of 80 is 52, full coverage adds 20, and rank 3.6 adds 15% of 68.8, which is 10.32. The
    // sum of 82.32 rounds to 82.
    s.map_visibility = map_section(50, 50, 80, 3.6);  // 52 + 20 + 10.32
    CompetitorRow leader;
    leader.name = "Leader";
    leader.rating = 4.9;
    leader.review_count = 400;
    s.map_visibility.competitor_table = {leader};
    fail_whole_profile(s.google_profile);  // loses all 41
    // Only two of the four conversion checks are known. The unknown ones cost nothing, so the
    // category still reaches 100 with assessed_checks at 2.
    s.conversion_tracking.has_click_to_call = true;
    s.conversion_tracking.has_analytics = true;
    const auto score = score_report(s);
    EXPECT_EQ(score.categories[0].score, 82u);
    EXPECT_EQ(score.categories[1].score, 59u);
    EXPECT_EQ(score.categories[4].score, 100u);
    EXPECT_EQ(score.categories[4].assessed_checks, 2u);
    EXPECT_EQ(score.overall, 79u);  // 78.7
    EXPECT_EQ(score.assessed_categories, 3u);
}

// Two scores of 76 and 81 average to exactly 78.5, which needs both categories to weigh the same.
// Rounding halves to the even number would give 78, so the 79 shows that they go up.
TEST(ScoreArithmetic, MeanOfExactlyHalfRoundsUp) {
    ReportSections s;
    // Google profile 76: unclaimed (10), no replies (6), no phone (6), blank description (2).
    s.google_profile.claimed = false;
    // No competitor table is set, so rating and review count stay unassessed and the loss is the
    // sum of the four named weights: 10 + 6 + 6 + 2 = 24.
    s.google_profile.review_sample = {ReviewSampleItem{"r", 1.0, "t", false}};
    s.google_profile.phone = "";
    s.google_profile.description = " ";
    // Content 81: no H1 (6), no LocalBusiness (5), NAP inconsistent (6), no canonical (2).
    s.content_seo.h1_count = 0u;
    s.content_seo.has_localbusiness_schema = false;
    s.content_seo.nap_consistent = false;
    s.content_seo.has_canonical = false;
    // The content losses come to 6 + 5 + 6 + 2 = 19, hence the 81 below.
    const auto score = score_report(s);
    EXPECT_EQ(score.categories[1].score, 76u);
    EXPECT_EQ(score.categories[3].score, 81u);
    EXPECT_EQ(score.overall, 79u);  // exactly 78.5
}

TEST(ScoreArithmetic, WholeReportFromTheStoredFixture) {
    const auto sections = full_fixture();
    // AI readiness has no assessed check, so its score is null and it is left out of the overall
    // mean; the other six make up assessed_categories.
    EXPECT_EQ(models::serialize_report_score(score_report(sections)),
              R"({"overall":69,"categories":[)"
              R"({"category":"mapVisibility","score":12,"assessed_checks":3,"total_checks":3},)"
              R"({"category":"googleProfile","score":80,"assessed_checks":7,"total_checks":8},)"
              R"({"category":"websiteSpeed","score":100,"assessed_checks":3,"total_checks":4},)"
              R"({"category":"contentSeo","score":88,"assessed_checks":6,"total_checks":8},)"
              R"({"category":"conversionTracking","score":96,"assessed_checks":2,"total_checks":4},)"
              R"({"category":"trustSecurity","score":96,"assessed_checks":2,"total_checks":4},)"
              R"({"category":"aiReadiness","score":null,"assessed_checks":0,"total_checks":3}],)"
              R"("assessed_categories":6,"total_categories":7,"score_version":2})");

    // The findings behind it, in order, with their statuses.
    std::string statuses;
    for (const auto& f : collect_findings(sections)) statuses += status_code(f.status);
    // The pieces join into one string, one row per category in table order. The marks other than
    // "-" in each row match assessed_checks above: 3, 7, 3, 6, 2, 2 and 0. A changed score can
    // thus be traced to the check that moved.
    EXPECT_EQ(statuses,
              "~~F"
              "PFP-PFFF"
              "PPP-"
              "PFPF-P-F"
              "PF--"
              "P-F-"
              "---");
}

TEST(ScoreArithmetic, StoredScoreWithoutCategoryScoreReadsAsNotAssessed) {
    // The category has no "score" key at all, as opposed to a null. Reading must accept that and
    // leave the optional empty, not reject the stored text or fill in 0.
    auto read = models::parse_report_score(
        R"({"overall":50,"categories":[{"category":"mapVisibility","assessed_checks":0,"total_checks":3}],)"
        R"("assessed_categories":0,"total_categories":7,"score_version":2})");
    // Stops here with the parser's own message if reading failed, since the next line dereferences
    // the result.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->categories.at(0).score);
}

}  // namespace
}  // namespace korvessa::reports

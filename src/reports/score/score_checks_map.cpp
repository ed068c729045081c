// Rules of the map visibility, Google profile and website speed checks.
#include <algorithm>
#include <cstdio>

#include "reports/score/rating.hpp"
#include "reports/score/score_checks.hpp"
#include "util/text.hpp"

namespace korvessa::reports::checks {

namespace {

using St = CheckStatus;

// Low values are bad: below `fail_below` fails, below `partial_below` is partial.
St at_least(double v, double fail_below, double partial_below) {
    // Both bounds are exclusive. With 10 and 33, a value of 9.9 fails, 10 is partial and 33
    // passes.
    if (v < fail_below) return St::fail;
    if (v < partial_below) return St::partial;
    return St::pass;
}

// High values are bad: above `fail_above` fails, above `partial_above` is partial.
St at_most(double v, double partial_above, double fail_above) {
    // The mirror of at_least, with the partial bound given first. With 5 and 10, a value of 5
    // passes, 10 is partial and 10.1 fails.
    if (v > fail_above) return St::fail;
    if (v > partial_above) return St::partial;
    return St::pass;
}

std::string rank_or_na(const std::optional<std::int32_t>& rank) {
    return rank ? std::to_string(*rank) : std::string("n/a");
}

// Advice for the map checks, one text per check. The views point at string literals, which live as
// long as the program.
constexpr std::string_view kRecTop3 =
    "Add your service city and exact categories to your Google Business Profile, keep posting weekly "
    "updates, and "
    "ask happy customers for reviews to reach the top 3 in more map searches.";
constexpr std::string_view kRecAvgRank =
    "Strengthen your Google Business Profile and add locally focused landing pages so your listing climbs "
    "higher "
    "across the whole grid.";
constexpr std::string_view kRecFoundRate =
    "Your business is missing from many nearby map searches. Check that your Google Business Profile address "
    "and "
    "service areas match your real location, and add local landing pages to widen coverage.";

// Advice for the Google profile checks. The rating, review and reply texts are handed over only on
// a fail.
constexpr std::string_view kRecClaim =
    "Claim and verify your Google Business Profile at business.google.com so you control your hours, photos, "
    "and "
    "reviews.";
constexpr std::string_view kRecCategories =
    "Add secondary categories to your Google Business Profile so you appear in more related service "
    "searches.";
constexpr std::string_view kRecHours =
    "Add your opening hours in your Google Business Profile so customers know when to call.";
constexpr std::string_view kRecDescription =
    "Write a business description in your Google Business Profile that names your services, service area, "
    "and what "
    "makes you different.";
constexpr std::string_view kRecRating =
    "Your rating trails nearby competitors. Reply to every review, resolve complaints quickly, and ask "
    "satisfied "
    "customers to leave a Google review.";
constexpr std::string_view kRecReviews =
    "You have far fewer reviews than the leading competitors. Set up a simple review request you send after "
    "every "
    "completed job to grow your count steadily.";
constexpr std::string_view kRecReplies =
    "Reply to your recent Google reviews, both positive and negative, to show customers you are active and "
    "responsive.";
constexpr std::string_view kRecPhone =
    "Add a phone number to your Google Business Profile so customers can call you directly from search.";

// Advice for the speed checks, handed over whatever the status turns out to be.
constexpr std::string_view kRecLcp =
    "Speed up your largest visible content: compress and correctly size your hero image, preload it, and "
    "trim "
    "render blocking scripts to load the page faster.";
constexpr std::string_view kRecCls =
    "Reserve space for images, ads, and embedded content so the page stops jumping around while it loads.";
constexpr std::string_view kRecTtfb =
    "Add caching for returning visitors and use a CDN so your server answers the first request faster.";
constexpr std::string_view kRecWeight =
    "Shrink the page: convert images to WebP, lazy load anything below the fold, and remove unused scripts "
    "to cut "
    "total download size.";

const CheckDefinition& row(std::string_view id) { return check_row(id); }

// The finding for a check whose input is missing, so that absent data is reported as not assessed
// and not as a failure.
Finding unassessed(std::string_view id) { return not_assessed_finding(row(id)); }

}  // namespace

// The callers here ask for at most 3 decimals, so even the largest double, with 309 digits before
// the point, fits the buffer. A formatting error gives an empty string.
std::string fixed(double v, int decimals) {
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::vector<Finding> map_visibility(const MapVisibilitySection& m) {
    // Returns the same three checks in the same order as the normal path, and keeps the division
    // for the found rate away from a zero total.
    if (m.total_points == 0)
        return {unassessed("map_top3_share"), unassessed("map_avg_rank"), unassessed("map_found_rate")};
    const std::string total = util::group_thousands(m.total_points);
    const std::string grid_points = util::count_noun(m.total_points, "grid point", "grid points");
    std::vector<Finding> out;

    // The status is decided on the unrounded share while the text shows whole percents, so 32.6
    // reads as 33% and is still partial.
    out.push_back(new_finding(row("map_top3_share"), at_least(m.top3_pct, 10, 33),
                              "Top 3 in " + fixed(m.top3_pct, 0) + "% of " + grid_points + " (" +
                                  util::group_thousands(m.top3_count) + " of " + total + ").",
                              kRecTop3));

    // The average covers found points only, so a business found nowhere may have none; the check
    // is then not assessed, and the found rate below reports the absence.
    if (m.avg_rank) {
        out.push_back(new_finding(row("map_avg_rank"), at_most(*m.avg_rank, 5, 10),
                                  "Average rank " + fixed(*m.avg_rank, 1) + " across " +
                                      util::count_noun(m.found_points, "point", "points") +
                                      " where found (best " + rank_or_na(m.best_rank) + ", worst " +
                                      rank_or_na(m.worst_rank) + ").",
                                  kRecAvgRank));
    } else {
        out.push_back(unassessed("map_avg_rank"));
    }

    // Of 60 points, 54 found is 90% and passes, 45 is 75% and partial, and 30 is 50% and fails.
    const double found_pct = static_cast<double>(m.found_points) / m.total_points * 100.0;
    out.push_back(new_finding(row("map_found_rate"), at_least(found_pct, 60, 85),
                              "Found in " + util::group_thousands(m.found_points) + " of " + grid_points +
                                  " (" + fixed(found_pct, 0) + "%).",
                              kRecFoundRate));
    return out;
}

// Adds one finding per check in a fixed order, whatever data is present. An unset field means not
// assessed, while a field that is set but empty or blank fails. The map section is needed for two
// checks only, rating and review count, which compare the profile with the competitor table.
std::vector<Finding> google_profile(const GoogleProfileSection& g, const MapVisibilitySection& map) {
    std::vector<Finding> out;

    out.push_back(flag_finding("gbp_unclaimed", g.claimed, "Profile is claimed and verified.",
                               "Profile is not claimed.", kRecClaim));

    // An unset list means the categories are unknown; a known but empty list fails just as a
    // single category does, with its own wording.
    if (!g.categories) {
        out.push_back(unassessed("gbp_single_category"));
    } else if (const auto n = g.categories->size(); n >= 2) {
        out.push_back(
            new_finding(row("gbp_single_category"), St::pass, std::to_string(n) + " categories listed.", ""));
    } else {
        out.push_back(new_finding(row("gbp_single_category"), St::fail,
                                  n == 1 ? "Only 1 category listed." : "No categories listed.",
                                  kRecCategories));
    }

    // The number of entries in the hours is reported as the number of days.
    if (!g.hours) {
        out.push_back(unassessed("gbp_no_hours"));
    } else if (!g.hours->empty()) {
        out.push_back(
            new_finding(row("gbp_no_hours"), St::pass,
                        "Opening hours set for " +
                            util::count_noun(static_cast<std::int64_t>(g.hours->size()), "day", "days") + ".",
                        ""));
    } else {
        out.push_back(new_finding(row("gbp_no_hours"), St::fail, "No opening hours are set.", kRecHours));
    }

    if (!g.description) {
        out.push_back(unassessed("gbp_no_description"));
    } else if (!util::is_blank_unicode(*g.description)) {
        // Length is counted in code points and not in bytes, so an accented letter stored as one
        // code point counts once although UTF-8 needs two bytes for it.
        out.push_back(new_finding(
            row("gbp_no_description"), St::pass,
            "Description present (" +
                util::count_noun(static_cast<std::int64_t>(util::count_code_points(*g.description)), "char",
                                 "chars") +
                ").",
            ""));
    } else {
        out.push_back(
            new_finding(row("gbp_no_description"), St::fail, "Profile has no description.", kRecDescription));
    }

    // Rivals without a rating are left out of both the sum and the count, so they do not pull the
    // average down.
    double rating_sum = 0;
    std::size_t rated = 0;
    for (const auto& c : map.competitor_table) {
        if (c.rating) {
            rating_sum += *c.rating;
            ++rated;
        }
    }
    // The test for no rated rivals also guards the division below.
    if (rated == 0 || !g.rating) {
        out.push_back(unassessed("gbp_rating_below_competitors"));
    } else {
        const double average = rating_sum / static_cast<double>(rated);
        // The profile may trail the average by up to 0.3 before it fails. Unrounded values are
        // compared: 4.24 against 4.549 fails because the limit is 4.249, although the text shows
        // 4.2 and 4.5.
        const bool below = *g.rating < average + -0.3;
        out.push_back(new_finding(
            row("gbp_rating_below_competitors"), below ? St::fail : St::pass,
            "Rating " + rating_text(*g.rating) + " vs competitor average " + rating_text(average) + ".",
            below ? kRecRating : std::string_view()));
    }

    // The leader is the first row of the table. The section builder puts the rival strongest by
    // map rank there, which need not be the one with the most reviews.
    const auto* leader = map.competitor_table.empty() ? nullptr : &map.competitor_table.front();
    if (!leader || !leader->review_count || !g.review_count) {
        out.push_back(unassessed("gbp_low_review_count"));
    } else {
        // A quarter of the leader's count, fraction dropped, but never below 10.
        const std::int64_t threshold = std::max<std::int64_t>(10, *leader->review_count / 4);
        // A leader with 130 reviews gives a threshold of 32, so 31 fails and 32 passes. A leader
        // with 20 would give 5, which is raised to 10.
        const bool low = *g.review_count < threshold;
        out.push_back(new_finding(row("gbp_low_review_count"), low ? St::fail : St::pass,
                                  util::count_noun(*g.review_count, "review", "reviews") +
                                      " vs top competitor's " + util::group_thousands(*leader->review_count) +
                                      ".",
                                  low ? kRecReviews : std::string_view()));
    }

    // With no sampled reviews nothing can be said about replies, so this is not treated as zero
    // replies.
    if (g.review_sample.empty()) {
        out.push_back(unassessed("gbp_no_recent_owner_replies"));
    } else {
        std::size_t replied = 0;
        for (const auto& r : g.review_sample) replied += r.owner_replied ? 1 : 0;
        const auto sampled = static_cast<std::int64_t>(g.review_sample.size());
        // "1 of 5 sampled reviews has", "2 of 5 ... have", "0 of 1 sampled review has".
        const bool one = replied == 1 || sampled == 1;
        // A single owner reply in the sample is enough to pass.
        out.push_back(new_finding(row("gbp_no_recent_owner_replies"), replied > 0 ? St::pass : St::fail,
                                  util::group_thousands(static_cast<std::int64_t>(replied)) + " of " +
                                      util::count_noun(sampled, "sampled review", "sampled reviews") +
                                      (one ? " has" : " have") + " an owner reply.",
                                  replied > 0 ? std::string_view() : kRecReplies));
    }

    // The same three-way split as for the description: unset is not assessed, blank fails, and
    // anything else passes and is quoted in the text.
    if (!g.phone) {
        out.push_back(unassessed("gbp_missing_phone"));
    } else if (!util::is_blank_unicode(*g.phone)) {
        out.push_back(new_finding(row("gbp_missing_phone"), St::pass, "Phone listed: " + *g.phone + ".", ""));
    } else {
        out.push_back(new_finding(row("gbp_missing_phone"), St::fail, "No phone number listed.", kRecPhone));
    }
    return out;
}

// Copies the figures of either kind of measurement into the same optionals, so that one set of
// rules serves both. Without a measurement all four stay unset and every check comes out as not
// assessed.
std::vector<Finding> website_speed(const WebsiteSpeedSection& w) {
    std::optional<double> lcp, cls, ttfb;
    std::optional<std::uint64_t> bytes;
    if (w.measurement) {
        if (const auto* local = std::get_if<SpeedMeasurement::Local>(&w.measurement->value)) {
            lcp = local->lcp_ms;
            cls = local->cls;
            ttfb = local->ttfb_ms;
            bytes = local->transfer_bytes;
        } else {
            // The variant is taken to hold Psi whenever it is not Local; std::get throws for
            // anything else, so a new alternative needs its own branch. No byte count is read
            // here, which leaves page weight not assessed for this kind.
            const auto& psi = std::get<SpeedMeasurement::Psi>(w.measurement->value);
            lcp = psi.lcp_ms;
            cls = psi.cls;
            ttfb = psi.ttfb_ms;
        }
    }
    // The plain HTTP fallback measures the document and its redirects only.
    const bool http_level = w.source == kSourceSpeedHttpFallback;
    // The source changes only the wording of the server response and page weight findings; the
    // limits are the same for every source.
    std::vector<Finding> out;

    // Limits are in milliseconds and inclusive on the better side: 2500 passes, 4000 is partial
    // and 4001 fails.
    out.push_back(lcp ? new_finding(row("speed_lcp"), at_most(*lcp, 2500, 4000),
                                    "LCP " + fixed(*lcp, 0) + " ms.", kRecLcp)
                      : unassessed("speed_lcp"));
    // Three decimals are shown because the limits lie close together: 0.104 is already partial,
    // and one decimal would print it as 0.1, the value that still passes.
    out.push_back(
        cls ? new_finding(row("speed_cls"), at_most(*cls, 0.1, 0.25), "CLS " + fixed(*cls, 3) + ".", kRecCls)
            : unassessed("speed_cls"));
    out.push_back(ttfb ? new_finding(row("speed_ttfb"), at_most(*ttfb, 400, 800),
                                     "Server response " + fixed(*ttfb, 0) +
                                         (http_level ? " ms across all redirect hops." : " ms."),
                                     kRecTtfb)
                       : unassessed("speed_ttfb"));
    // Megabytes here are millions of bytes. The status uses the exact byte count, so 2,000,000
    // passes and 2,000,001 is partial, though both print as 2.0 MB.
    if (bytes) {
        const std::string mb = fixed(static_cast<double>(*bytes) / 1'000'000.0, 1);
        const St status = *bytes > 4'000'000 ? St::fail : *bytes > 2'000'000 ? St::partial : St::pass;
        out.push_back(new_finding(
            row("speed_page_weight"), status,
            http_level ? "HTML document is " + mb + " MB." : "Page transfers " + mb + " MB.", kRecWeight));
    } else {
        out.push_back(unassessed("speed_page_weight"));
    }
    return out;
}

}  // namespace korvessa::reports::checks

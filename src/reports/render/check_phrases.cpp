/*
 * Words the fault behind a failed or partial check as one plain sentence built from the report's
 * own figures. check_phrase finds the check's row in kRows by finding id, lets the row pick a form
 * and a sentence, and returns them under a kind made of prefix, id and form. check_phrase_holds
 * takes such a kind later and tests it against the sections through the separate kClaims table.
 * The tables are linked only by these strings, so a new or renamed form has to be entered in both.
 * check_action uses the same rows to shorten a recommendation that would repeat the fault.
 */
#include "reports/render/check_phrases.hpp"

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "reports/render/format.hpp"
#include "reports/score/rating.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

// Named, not anonymous: the layer builds as one unit, and these names are common.
namespace phrase_table {

// One chosen wording. A non-empty form becomes the suffix of the phrase's kind and must have a
// matching key in kClaims.
struct Said {
    std::string_view form;  // empty for a check with one way to say it
    std::string fault;
};

using Phrase = std::optional<Said>;

std::string count(std::int64_t n, std::string_view one, std::string_view many) {
    return util::count_noun(n, one, many);
}

// True only for a known false. A flag with no value was not determined, and the rows built on this
// then stay silent instead of reporting a fault.
bool is_false(const std::optional<bool>& flag) { return flag.has_value() && !*flag; }

// True for text that is present but empty or only white space. Absent text is unknown, not blank,
// so it is no fault.
bool blank(const std::optional<std::string>& text) { return text && util::is_blank_unicode(*text); }

// The speed figures in one shape, whichever kind of measurement they come from. Each may be absent
// on its own.
struct Speed {
    std::optional<double> lcp, cls, ttfb;
    std::optional<std::uint64_t> bytes;
    bool http_level = false;
};

Speed speed_of(const WebsiteSpeedSection& w) {
    Speed s;
    // Set before the early return, so it reflects the source even when there is no measurement.
    s.http_level = w.source == kSourceSpeedHttpFallback;
    if (!w.measurement) return s;
    if (const auto* local = std::get_if<SpeedMeasurement::Local>(&w.measurement->value)) {
        s.lcp = local->lcp_ms;
        s.cls = local->cls;
        s.ttfb = local->ttfb_ms;
        s.bytes = local->transfer_bytes;
    } else {
        // Anything that is not Local has to be Psi here, since std::get throws on another
        // alternative. This branch fills in no byte count, so the page weight row has nothing to
        // say for it.
        const auto& psi = std::get<SpeedMeasurement::Psi>(w.measurement->value);
        s.lcp = psi.lcp_ms;
        s.cls = psi.cls;
        s.ttfb = psi.ttfb_ms;
    }
    return s;
}

// A figure over a check's limit, to `decimals` places; one that prints at the
// limit ("400 ms" for 400.4) reads as just over it, so the passing figure is
// never named as the fault.
std::string over_limit(double value, int decimals, double limit) {
    // The printed text is read back and compared, because the reader sees the rounded figure. 2.52
    // against 2.5 prints as "2.5" and becomes "just over 2.5", while 2.6 stays "2.6". Callers must
    // already have checked that the raw value is over the limit.
    std::string text = fixed_decimals(value, decimals);
    if (std::strtod(text.c_str(), nullptr) > limit) return text;
    return "just over " + text;
}

// Plain mean over the competitors that have a rating: 4.0, 4.8 and one unrated give 4.4. Counting
// the unrated one as zero would drag the average down. With none rated there is no average, which
// also avoids dividing by zero.
std::optional<double> competitor_average_rating(const MapVisibilitySection& m) {
    double sum = 0;
    std::size_t rated = 0;
    for (const auto& c : m.competitor_table)
        if (c.rating) {
            sum += *c.rating;
            ++rated;
        }
    if (rated == 0) return std::nullopt;
    return sum / static_cast<double>(rated);
}

std::optional<std::int64_t> leader_reviews(const MapVisibilitySection& m) {
    // front() on an empty vector is undefined, so this check has to come first.
    if (m.competitor_table.empty()) return std::nullopt;
    // The first row is taken as the top competitor, so the result depends on the order of the
    // table. Its count may itself be absent.
    return m.competitor_table.front().review_count;
}

// Both counts are capped at the number of points, so a sentence cannot claim more spots than the
// grid has: 60 of 49 is read as 49.
std::uint32_t top3_of(const MapVisibilitySection& m) { return std::min(m.top3_count, m.total_points); }
std::uint32_t found_of(const MapVisibilitySection& m) { return std::min(m.found_points, m.total_points); }

using SayFn = Phrase (*)(const ReportSections&);

// One check: the finding id it answers to and the function that words it. The lambdas in kRows
// capture nothing, which is what lets them convert to plain function pointers in a constexpr
// table.
struct Row {
    std::string_view id;
    SayFn say;
    // The recommendation opens with a sentence that only restates the fault.
    bool action_restates_fault = false;
};

// Gives the sentence when fault is true and nothing otherwise. For checks with a single wording:
// the empty form leaves the kind as the bare id.
Phrase unless(bool fault, std::string fault_text) {
    if (!fault) return std::nullopt;
    return Said{"", std::move(fault_text)};
}

// Each row reads the inputs of its own check; the forms are chosen from the
// figures, so a count under a floor reads as a count and a comparison only
// where the numbers compare that way.
constexpr Row kRows[] = {
    {"map_top3_share",
     [](const ReportSections& s) -> Phrase {
         const auto& m = s.map_visibility;
         // With no grid points there is nothing to report; without this test, zero of zero would
         // read as "nowhere".
         if (m.total_points == 0) return std::nullopt;
         const std::uint32_t top3 = top3_of(m);
         if (top3 == 0) return Said{"nowhere", "You are not in the top three anywhere in town."};
         // Silent from half the points upwards. Of 49 points, 24 gives 48 and is worded as "only",
         // while 25 gives 50 and says nothing. The 64-bit product keeps a large count from
         // wrapping.
         if (std::uint64_t{top3} * 2 >= m.total_points) return std::nullopt;
         return Said{"only", "You are in the top three at only " + util::group_thousands(top3) + " of " +
                                 count(m.total_points, "spot", "spots") + "."};
     }},
    {"map_avg_rank",
     [](const ReportSections& s) -> Phrase {
         const auto& m = s.map_visibility;
         // There is no threshold on the rank: whether it is poor was settled by the finding's
         // status. An average is meaningless if the listing was found nowhere, so that case is
         // left to map_found_rate.
         if (!m.avg_rank || found_of(m) == 0) return std::nullopt;
         return Said{
             "", "Your listing ranks #" + fixed_decimals(*m.avg_rank, 1) + " on average where it shows up."};
     }},
    {"map_found_rate",
     [](const ReportSections& s) -> Phrase {
         const auto& m = s.map_visibility;
         if (m.total_points == 0) return std::nullopt;
         const std::uint32_t found = found_of(m);
         if (found == 0) return Said{"none", "Your listing does not show up in any of our searches."};
         // Found at every point is no fault, so "only" needs at least one miss.
         if (found >= m.total_points) return std::nullopt;
         return Said{"only", "Your listing shows up at only " + util::group_thousands(found) + " of " +
                                 count(m.total_points, "spot", "spots") + "."};
     },
     true},
    {"gbp_unclaimed",
     [](const ReportSections& s) -> Phrase {
         const auto& g = s.google_profile;
         // Missing details alone do not trigger this row; they are added only to a listing known
         // to be unclaimed.
         if (!is_false(g.claimed)) return std::nullopt;
         const bool no_description = blank(g.description);
         // A list that is present but empty means no hours are shown. An absent list means unknown
         // and is not mentioned.
         const bool no_hours = g.hours && g.hours->empty();
         // The sentence grows by the gaps found. With a blank description and known hours it reads
         // "Your Google listing has no owner, no description. It is unclaimed."
         std::string fault = "Your Google listing has no owner";
         if (no_description) fault += ", no description";
         if (no_hours) fault += ", no hours";
         fault += ". It is unclaimed.";
         // The form has to name exactly the gaps added to the sentence above, because each form
         // has its own claim that tests for just those gaps.
         const std::string_view form = no_description && no_hours ? "no_description_hours"
                                       : no_description           ? "no_description"
                                       : no_hours                 ? "no_hours"
                                                                  : "alone";
         return Said{form, std::move(fault)};
     }},
    {"gbp_single_category",
     [](const ReportSections& s) -> Phrase {
         const auto& c = s.google_profile.categories;
         // Two or more categories are fine, and an absent list is unknown. That leaves none and
         // one, which need different sentences.
         if (!c || c->size() > 1) return std::nullopt;
         if (c->empty()) return Said{"none", "Your Google listing shows no category."};
         return Said{"one", "Your Google listing shows only one category."};
     }},
    {"gbp_no_hours",
     [](const ReportSections& s) -> Phrase {
         const auto& h = s.google_profile.hours;
         return unless(h && h->empty(), "Your Google listing has no hours.");
     }},
    {"gbp_no_description",
     [](const ReportSections& s) -> Phrase {
         return unless(blank(s.google_profile.description), "Your Google listing has no description.");
     }},
    {"gbp_rating_below_competitors",
     [](const ReportSections& s) -> Phrase {
         const auto& rating = s.google_profile.rating;
         const auto average = competitor_average_rating(s.map_visibility);
         // A tenth apart at least, so the two figures still read in that order
         // once each is shown to one decimal.
         if (!rating || !average || !(*rating + 0.1 < *average)) return std::nullopt;
         // A rating of 4.3 against an average of 4.5 is worded; 4.45 against 4.5 is less than a
         // tenth apart and is not.
         return Said{"", "Your rating of " + rating_text(*rating) + " trails your competitors' average of " +
                             rating_text(*average) + "."};
     },
     true},
    {"gbp_low_review_count",
     [](const ReportSections& s) -> Phrase {
         const auto& yours = s.google_profile.review_count;
         const auto theirs = leader_reviews(s.map_visibility);
         // A negative count cannot be a real number of reviews, so nothing is said about it.
         if (!yours || *yours < 0) return std::nullopt;
         // The order of the tests picks the wording. 0 is "none" whatever the leader has; 5
         // against 120 is "fewer"; 5 against 3, or with no leader count, is "only"; 40 against 12
         // says nothing.
         if (*yours == 0) return Said{"none", "Your listing has no reviews yet."};
         if (theirs && *yours < *theirs)
             return Said{"fewer", "You have " + count(*yours, "review", "reviews") +
                                      " to the top competitor's " + util::group_thousands(*theirs) + "."};
         // The floor applies only when the comparison gave no sentence.
         if (*yours < 10)
             return Said{"only", "Your listing has only " + count(*yours, "review", "reviews") + "."};
         return std::nullopt;
     },
     true},
    {"gbp_no_recent_owner_replies",
     [](const ReportSections& s) -> Phrase {
         const auto& sample = s.google_profile.review_sample;
         if (sample.empty()) return std::nullopt;
         // A single reply anywhere in the sample is enough to say nothing.
         for (const auto& r : sample)
             if (r.owner_replied) return std::nullopt;
         // "None of your 1 latest reviews" would read wrong, so a sample of one has its own form.
         if (sample.size() == 1) return Said{"one", "Your latest review has no reply from you."};
         return Said{"none", "None of your " +
                                 util::group_thousands(static_cast<std::int64_t>(sample.size())) +
                                 " latest reviews has a reply from you."};
     }},
    {"gbp_missing_phone",
     [](const ReportSections& s) -> Phrase {
         return unless(blank(s.google_profile.phone), "Your Google listing has no phone number.");
     }},
    {"speed_lcp",
     [](const ReportSections& s) -> Phrase {
         const auto lcp = speed_of(s.website_speed).lcp;
         // Written as a negated "greater than" so that a NaN also ends here. Exactly 2500 ms
         // passes.
         if (!lcp || !(*lcp > 2500)) return std::nullopt;
         // Value and limit are both converted to seconds, to match the unit in the sentence: 3240
         // ms reads "3.2 seconds".
         return Said{"", "Your page takes " + over_limit(*lcp / 1000.0, 1, 2.5) +
                             " seconds to show its main content."};
     }},
    {"speed_cls",
     [](const ReportSections& s) -> Phrase {
         const auto cls = speed_of(s.website_speed).cls;
         // The layout shift score has no everyday unit, so the sentence describes the effect and
         // leaves the number out.
         return unless(cls && *cls > 0.1, "Your page jumps around while it loads.");
     }},
    {"speed_ttfb",
     [](const ReportSections& s) -> Phrase {
         const Speed speed = speed_of(s.website_speed);
         if (!speed.ttfb || !(*speed.ttfb > 400)) return std::nullopt;
         const std::string ms = over_limit(*speed.ttfb, 0, 400);
         // With the HTTP fallback source the sentence says that redirects are counted in the time,
         // so the delay is not put down to the server alone.
         if (speed.http_level)
             return Said{"redirects", "Your website takes " + ms + " ms to answer, counting its redirects."};
         return Said{"server", "Your website's server takes " + ms + " ms to answer."};
     }},
    {"speed_page_weight",
     [](const ReportSections& s) -> Phrase {
         const Speed speed = speed_of(s.website_speed);
         if (!speed.bytes || *speed.bytes <= 2'000'000) return std::nullopt;
         // Decimal megabytes, in line with the limit of 2,000,000 bytes: 2,040,000 bytes prints as
         // 2.0 and so reads "just over 2.0 MB".
         const std::string mb = over_limit(static_cast<double>(*speed.bytes) / 1'000'000.0, 1, 2.0);
         // At HTTP level the figure is worded as the HTML alone; calling it the weight of the page
         // would claim too much.
         if (speed.http_level) return Said{"html", "The HTML of your page alone is " + mb + " MB."};
         // No article before the figure: "a 8.3 MB" would read wrong.
         return Said{"page", "Your page weighs " + mb + " MB."};
     }},
    {"seo_missing_h1",
     [](const ReportSections& s) -> Phrase {
         const auto& h1 = s.content_seo.h1_count;
         // Only a known count of zero is a fault. The optional is tested first, as dereferencing
         // an empty one is undefined.
         return unless(h1 && *h1 == 0, "Your website has no main heading on the page.");
     }},
    {"seo_no_localbusiness_schema",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.content_seo.has_localbusiness_schema),
                       "Your website does not tell Google what you do or where.");
     }},
    {"seo_no_canonical",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.content_seo.has_canonical),
                       "Your page does not tell search engines which address is its main one.");
     }},
    {"seo_meta_description_missing_or_long",
     [](const ReportSections& s) -> Phrase {
         const auto& meta = s.content_seo.meta_description;
         // An absent value means the description was not determined. A page known to lack one must
         // arrive as blank text to be called missing.
         if (!meta) return std::nullopt;
         if (util::is_blank_unicode(*meta))
             return Said{"missing", "Your page has no description for search results."};
         // Counts code points, not bytes, so an accented letter counts once and the figure is
         // close to what a reader would count. 160 passes; 161 is "long".
         const auto n = static_cast<std::int64_t>(util::count_code_points(*meta));
         if (n <= 160) return std::nullopt;
         return Said{"long", "Your page's description for search results is too long, at " +
                                 count(n, "character", "characters") + "."};
     }},
    {"seo_missing_og",
     [](const ReportSections& s) -> Phrase {
         const bool title = is_false(s.content_seo.has_og_title);
         const bool image = is_false(s.content_seo.has_og_image);
         // Has to come before the single cases, or a page lacking both would be told only about
         // the title.
         if (title && image)
             return Said{"both",
                         "Your page has no title or image for previews in social media and chat apps."};
         if (title)
             return Said{"title", "Your page has no title for previews in social media and chat apps."};
         if (image)
             return Said{"image", "Your page has no image for previews in social media and chat apps."};
         // Reached when neither flag is known to be false, which includes flags with no value.
         return std::nullopt;
     }},
    {"seo_viewport_zoom_blocked",
     [](const ReportSections& s) -> Phrase {
         // A single flag stands for both causes, so the sentence names them as alternatives and
         // does not pick one.
         return unless(is_false(s.content_seo.viewport_ok),
                       "Your page's viewport tag is missing or stops phone visitors from zooming in.");
     }},
    {"seo_nap_inconsistent",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.content_seo.nap_consistent),
                       "Your website's name, address or phone does not match your Google listing.");
     }},
    {"seo_thin_content",
     [](const ReportSections& s) -> Phrase {
         const auto& words = s.content_seo.word_count;
         // 600 words or more say nothing. Below that, zero gets its own sentence, since "only 0
         // words" would read oddly.
         if (!words || *words >= 600) return std::nullopt;
         if (*words == 0) return Said{"none", "Your page has no text to read."};
         return Said{"only", "Your page has only " + count(*words, "word", "words") + " of text."};
     }},
    {"conv_no_click_to_call",
     [](const ReportSections& s) -> Phrase {
         // Said of the site, not of a phone number: the listing may have none.
         return unless(is_false(s.conversion_tracking.has_click_to_call),
                       "Visitors cannot tap to call you from your website.");
     }},
    {"conv_no_analytics",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.conversion_tracking.has_analytics),
                       "Your website has no analytics, so you cannot see where visitors come from.");
     }},
    {"conv_no_pixel",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.conversion_tracking.has_pixel),
                       "Your website has no ad or retargeting pixel.");
     }},
    {"conv_no_contact_path",
     [](const ReportSections& s) -> Phrase {
         // What the check looks for; a tap to call link may still be there.
         return unless(is_false(s.conversion_tracking.has_booking_or_contact),
                       "Your website has no contact form or booking link.");
     }},
    {"trust_no_https",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.trust_security.https), "Your website does not load over HTTPS.");
     }},
    {"trust_no_www_redirect",
     [](const ReportSections& s) -> Phrase {
         // A flag with no value says nothing here, so an address that was not checked is not
         // reported as broken.
         return unless(is_false(s.trust_security.www_redirects),
                       "The www address of your website does not lead to the main one.");
     }},
    {"trust_no_spf",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.trust_security.spf), "Your domain has no SPF email record.");
     }},
    {"trust_no_dmarc",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.trust_security.dmarc), "Your domain has no DMARC email record.");
     }},
    {"ai_robots_blocks_crawlers",
     [](const ReportSections& s) -> Phrase {
         // The flag states what is allowed, so the fault is its false value.
         return unless(is_false(s.ai_readiness.ai_crawlers_allowed),
                       "Your robots.txt blocks AI assistants from reading your site.");
     }},
    {"ai_no_structured_data",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.ai_readiness.structured_data),
                       "Your website has no structured data for AI assistants to read.");
     }},
    {"ai_no_llms_txt",
     [](const ReportSections& s) -> Phrase {
         return unless(is_false(s.ai_readiness.llms_txt), "Your website has no llms.txt for AI assistants.");
     }},
};

// Exact match on the id. A null result is an ordinary outcome: check_phrase then gives no phrase
// and check_action returns the recommendation unchanged. The pointer refers to a static table and
// stays valid.
const Row* row_of(std::string_view id) {
    for (const Row& row : kRows)
        if (row.id == id) return &row;
    return nullptr;
}

using Claim = bool (*)(const ReportSections&);

// What each phrase states, over the inputs it names; kept apart from the
// choice above so a test of one is not a copy of the other.
constexpr std::pair<std::string_view, Claim> kClaims[] = {
    {"map_top3_share.nowhere",
     [](const ReportSections& s) {
         // A key is the row's id, followed by a dot and the form if there is one. The map claims
         // test the raw counts, without the capping done by top3_of and found_of.
         return s.map_visibility.total_points > 0 && s.map_visibility.top3_count == 0;
     }},
    {"map_top3_share.only",
     [](const ReportSections& s) {
         const auto& m = s.map_visibility;
         // No separate test for an empty grid is needed: with zero points the product cannot be
         // smaller than the total.
         return m.top3_count > 0 && std::uint64_t{m.top3_count} * 2 < m.total_points;
     }},
    {"map_avg_rank",
     [](const ReportSections& s) {
         const auto& m = s.map_visibility;
         // Tests only what the sentence states, a known average and at least one place where the
         // listing was found.
         return m.found_points > 0 && m.avg_rank.has_value();
     }},
    {"map_found_rate.none",
     [](const ReportSections& s) {
         return s.map_visibility.total_points > 0 && s.map_visibility.found_points == 0;
     }},
    {"map_found_rate.only",
     [](const ReportSections& s) {
         const auto& m = s.map_visibility;
         // The second comparison also rules out an empty grid, as nothing is below zero points.
         return m.found_points > 0 && m.found_points < m.total_points;
     }},
    {"gbp_unclaimed.alone",
     [](const ReportSections& s) {
         const auto& g = s.google_profile;
         // Comparing an optional with false is true only for a known false, the same rule as
         // is_false. An unknown description or unknown hours count as no gap, as they do when the
         // sentence is built. At most one of the four unclaimed claims can hold at a time.
         return g.claimed == false && !blank(g.description) && !(g.hours && g.hours->empty());
     }},
    {"gbp_unclaimed.no_description",
     [](const ReportSections& s) {
         const auto& g = s.google_profile;
         return g.claimed == false && blank(g.description) && !(g.hours && g.hours->empty());
     }},
    {"gbp_unclaimed.no_hours",
     [](const ReportSections& s) {
         const auto& g = s.google_profile;
         // The hours must be known and empty, while the description may be either filled in or
         // unknown.
         return g.claimed == false && !blank(g.description) && g.hours && g.hours->empty();
     }},
    {"gbp_unclaimed.no_description_hours",
     [](const ReportSections& s) {
         const auto& g = s.google_profile;
         return g.claimed == false && blank(g.description) && g.hours && g.hours->empty();
     }},
    {"gbp_single_category.none",
     [](const ReportSections& s) {
         return s.google_profile.categories && s.google_profile.categories->empty();
     }},
    {"gbp_single_category.one",
     [](const ReportSections& s) {
         // Exactly one, since an empty list belongs to the "none" claim.
         return s.google_profile.categories && s.google_profile.categories->size() == 1;
     }},
    {"gbp_no_hours",
     [](const ReportSections& s) { return s.google_profile.hours && s.google_profile.hours->empty(); }},
    {"gbp_no_description", [](const ReportSections& s) { return blank(s.google_profile.description); }},
    {"gbp_rating_below_competitors",
     [](const ReportSections& s) {
         const auto a = competitor_average_rating(s.map_visibility);
         // All three conditions matter: without both figures there is nothing to compare, and
         // dereferencing an empty optional is undefined.
         return s.google_profile.rating && a && *a - *s.google_profile.rating > 0.1;
     }},
    {"gbp_low_review_count.none", [](const ReportSections& s) { return s.google_profile.review_count == 0; }},
    {"gbp_low_review_count.fewer",
     [](const ReportSections& s) {
         const auto theirs = leader_reviews(s.map_visibility);
         // Also true for zero reviews against a leader with some, although the row then prefers
         // "none". A claim asks whether its sentence is true, not whether its form would be
         // chosen.
         return s.google_profile.review_count && theirs && *s.google_profile.review_count < *theirs;
     }},
    {"gbp_low_review_count.only",
     [](const ReportSections& s) {
         const auto& n = s.google_profile.review_count;
         // The leader is left out on purpose of the test: 5 reviews satisfy this even when the row
         // would choose "fewer".
         return n && *n > 0 && *n < 10;
     }},
    {"gbp_no_recent_owner_replies.one",
     [](const ReportSections& s) {
         const auto& r = s.google_profile.review_sample;
         // The size is tested first, so r[0] exists when it is read.
         return r.size() == 1 && !r[0].owner_replied;
     }},
    {"gbp_no_recent_owner_replies.none",
     [](const ReportSections& s) {
         const auto& r = s.google_profile.review_sample;
         // The size test is needed because none_of is true for an empty range, and one review
         // belongs to the other form.
         return r.size() > 1 &&
                std::none_of(r.begin(), r.end(), [](const ReviewSampleItem& i) { return i.owner_replied; });
     }},
    {"gbp_missing_phone", [](const ReportSections& s) { return blank(s.google_profile.phone); }},
    {"speed_lcp",
     [](const ReportSections& s) {
         const auto v = speed_of(s.website_speed).lcp;
         // In milliseconds, as stored; only the sentence converts to seconds.
         return v && *v > 2500;
     }},
    {"speed_cls",
     [](const ReportSections& s) {
         const auto v = speed_of(s.website_speed).cls;
         return v && *v > 0.1;
     }},
    {"speed_ttfb.server",
     [](const ReportSections& s) {
         const auto v = speed_of(s.website_speed);
         // This claim and the next differ only in http_level, so for a slow answer exactly one of
         // them holds. A kind saved under one source stops holding if the sections come from the
         // other.
         return v.ttfb && *v.ttfb > 400 && !v.http_level;
     }},
    {"speed_ttfb.redirects",
     [](const ReportSections& s) {
         const auto v = speed_of(s.website_speed);
         return v.ttfb && *v.ttfb > 400 && v.http_level;
     }},
    {"speed_page_weight.page",
     [](const ReportSections& s) {
         const auto v = speed_of(s.website_speed);
         return v.bytes && *v.bytes > 2'000'000 && !v.http_level;
     }},
    {"speed_page_weight.html",
     [](const ReportSections& s) {
         const auto v = speed_of(s.website_speed);
         // As with the answer time, the source decides between the two weight sentences; the byte
         // limit is the same for both.
         return v.bytes && *v.bytes > 2'000'000 && v.http_level;
     }},
    {"seo_missing_h1", [](const ReportSections& s) { return s.content_seo.h1_count == 0u; }},
    {"seo_no_localbusiness_schema",
     [](const ReportSections& s) { return s.content_seo.has_localbusiness_schema == false; }},
    {"seo_no_canonical", [](const ReportSections& s) { return s.content_seo.has_canonical == false; }},
    {"seo_meta_description_missing_or_long.missing",
     [](const ReportSections& s) { return blank(s.content_seo.meta_description); }},
    {"seo_meta_description_missing_or_long.long",
     [](const ReportSections& s) {
         const auto& m = s.content_seo.meta_description;
         // The same bound as in the row: 160 code points is still acceptable.
         return m && util::count_code_points(*m) > 160;
     }},
    {"seo_missing_og.both",
     [](const ReportSections& s) {
         // The title and image claims below each look at their own flag only, so when both are
         // false all three hold, while the row picks "both".
         return s.content_seo.has_og_title == false && s.content_seo.has_og_image == false;
     }},
    {"seo_missing_og.title", [](const ReportSections& s) { return s.content_seo.has_og_title == false; }},
    {"seo_missing_og.image", [](const ReportSections& s) { return s.content_seo.has_og_image == false; }},
    {"seo_viewport_zoom_blocked", [](const ReportSections& s) { return s.content_seo.viewport_ok == false; }},
    {"seo_nap_inconsistent", [](const ReportSections& s) { return s.content_seo.nap_consistent == false; }},
    {"seo_thin_content.none", [](const ReportSections& s) { return s.content_seo.word_count == 0u; }},
    {"seo_thin_content.only",
     [](const ReportSections& s) {
         const auto& n = s.content_seo.word_count;
         // Zero is excluded here because it has its own claim above.
         return n && *n > 0 && *n < 600;
     }},
    {"conv_no_click_to_call",
     [](const ReportSections& s) { return s.conversion_tracking.has_click_to_call == false; }},
    {"conv_no_analytics",
     [](const ReportSections& s) { return s.conversion_tracking.has_analytics == false; }},
    {"conv_no_pixel", [](const ReportSections& s) { return s.conversion_tracking.has_pixel == false; }},
    {"conv_no_contact_path",
     [](const ReportSections& s) { return s.conversion_tracking.has_booking_or_contact == false; }},
    {"trust_no_https", [](const ReportSections& s) { return s.trust_security.https == false; }},
    {"trust_no_www_redirect",
     [](const ReportSections& s) { return s.trust_security.www_redirects == false; }},
    {"trust_no_spf", [](const ReportSections& s) { return s.trust_security.spf == false; }},
    {"trust_no_dmarc", [](const ReportSections& s) { return s.trust_security.dmarc == false; }},
    {"ai_robots_blocks_crawlers",
     [](const ReportSections& s) { return s.ai_readiness.ai_crawlers_allowed == false; }},
    {"ai_no_structured_data",
     [](const ReportSections& s) { return s.ai_readiness.structured_data == false; }},
    {"ai_no_llms_txt", [](const ReportSections& s) { return s.ai_readiness.llms_txt == false; }},
};

}  // namespace phrase_table

std::optional<CheckPhrase> check_phrase(const Finding& finding, const ReportSections& sections) {
    // Only a failed or partial check has a fault to word.
    if (finding.status != CheckStatus::fail && finding.status != CheckStatus::partial) return std::nullopt;
    const phrase_table::Row* row = phrase_table::row_of(finding.id);
    if (!row) return std::nullopt;
    auto said = row->say(sections);
    // The row can stay silent even for a failed check, when the figures in the sections do not
    // support a sentence. Callers must expect no phrase.
    if (!said) return std::nullopt;
    // The part after the prefix must equal a key in kClaims for check_phrase_holds to find it, for
    // example "gbp_low_review_count.only", or the bare "map_avg_rank" where the form is empty.
    std::string kind = std::string(kCheckPhraseKind) + finding.id;
    if (!said->form.empty()) kind += "." + std::string(said->form);
    return CheckPhrase{std::move(kind), std::move(said->fault)};
}

// Returns the recommendation, less its first sentence for rows marked action_restates_fault. If
// first_sentence yields "Few people find you." from "Few people find you. Add photos.", the result
// is "Add photos."
std::string check_action(const Finding& finding) {
    const phrase_table::Row* row = phrase_table::row_of(finding.id);
    if (!row || !row->action_restates_fault) return finding.recommendation;
    const std::string opening = first_sentence(finding.recommendation);
    const std::string_view text = finding.recommendation;
    // The cut is made by length, so it is right only if the opening is an exact prefix of the
    // text; otherwise it would land mid-sentence. An opening as long as the whole text is kept
    // too, since cutting it would leave no advice at all.
    if (opening.empty() || !text.starts_with(opening) || opening.size() == text.size())
        return finding.recommendation;
    return util::trim_unicode(text.substr(opening.size()));
}

// Tells whether a phrase's sentence is true of the given sections, judging by the kind alone and
// not by the finding's status.
bool check_phrase_holds(std::string_view kind, const ReportSections& sections) {
    if (!kind.starts_with(kCheckPhraseKind)) return false;
    kind.remove_prefix(kCheckPhraseKind.size());
    // Keys are compared whole, so an id that has forms does not match without one:
    // "map_top3_share" by itself finds no claim.
    for (const auto& [k, claim] : phrase_table::kClaims)
        if (k == kind) return claim(sections);
    // An unknown kind counts as not holding.
    return false;
}

}  // namespace korvessa::reports

/*
 * Turns the report sections into findings and then into scores. evaluate_checks sends a category
 * to its rule function, which looks up rows in the constant check table and builds findings
 * through the helpers here. score_report rates each category from those findings, except that map
 * visibility is rated from its raw measurements, and then averages the categories by weight.
 * Unmeasured data drops out of the average instead of counting as zero. No state is kept between
 * calls, so collect_findings and score_report each evaluate the rules afresh.
 */
#include "reports/score/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "reports/score/score_checks.hpp"
#include "util/text.hpp"

namespace korvessa::reports {

namespace {

using C = ScoreCategory;
using S = CheckSeverity;

// Indexed by the numeric value of ScoreCategory, so the order here must follow the enumerators.
// The weights add up to 100, but score_report divides by the sum of the assessed ones only.
constexpr std::uint32_t kCategoryWeights[kCategoryCount] = {25, 15, 15, 15, 10, 10, 10};
constexpr std::size_t kEvidenceMax = 400;
constexpr std::size_t kRecommendationMax = 600;

// Map visibility: weighted top-3 share, coverage and average rank.
std::uint32_t map_score(const MapVisibilitySection& m) {
    // The three terms can give 65, 20 and 15 points. With 40 percent in the top 3, 30 of 50 points
    // found and an average rank of 3, they are 26, 12 and 11.4; the sum of 49.4 rounds to 49.
    const double top3_term = 0.65 * m.top3_pct;
    // A scan without points would divide by zero, so it earns nothing here. The cast comes before
    // the division because whole-number division would turn 30 of 50 into 0.
    const double found_term =
        m.total_points == 0 ? 0.0 : 0.2 * (static_cast<double>(m.found_points) / m.total_points * 100.0);
    // Rank 1 earns the full 15 points and each further rank takes 12 percent of them: rank 5 gives
    // 0.15 * 52 = 7.8. From about rank 9.3 the inner bound holds the term at 0. Without an average
    // rank the term is 7.5, half of its maximum.
    const double rank_term =
        m.avg_rank ? 0.15 * std::min(100.0, std::max(0.0, 100.0 - 12.0 * (*m.avg_rank - 1.0))) : 7.5;
    const double score = std::floor(top3_term + found_term + rank_term + 0.5);
    // The terms cannot pass 100 for a consistent section; the bound keeps the cast defined.
    return score <= 0 ? 0u : static_cast<std::uint32_t>(std::min(score, 100.0));
}

// 100 minus the weights of failed checks and half (rounded down) of partial ones.
std::uint32_t weighted_score(const std::vector<Finding>& findings) {
    std::uint32_t lost = 0;
    for (const auto& f : findings) {
        const auto weight = check_row(f.id).weight;
        if (f.status == CheckStatus::fail) lost += weight;
        // Whole-number division rounds the half down, so a partial check of weight 5 costs 2
        // points. Passed and unassessed checks cost nothing.
        if (f.status == CheckStatus::partial) lost += weight / 2u;
    }
    // The difference is unsigned, so losing more than 100 points would wrap to a huge score
    // without this bound.
    return lost >= 100 ? 0u : 100u - lost;
}

bool assessed(const Finding& f) { return f.status != CheckStatus::not_assessed; }

}  // namespace

// Weights are points off a category's 100 and need not add up to 100 within it. map_score does not
// read the weights of the map rows, so changing those leaves the map score as it is. Ids must stay
// unique, because check_row returns the first match.
const std::array<CheckDefinition, 34> kCheckTable = {{
    {"map_top3_share", "Top 3 map presence", 12, C::map_visibility, S::high},
    {"map_avg_rank", "Average map rank", 6, C::map_visibility, S::medium},
    {"map_found_rate", "Grid coverage", 10, C::map_visibility, S::high},
    {"gbp_unclaimed", "Google Business Profile is claimed", 10, C::google_profile, S::critical},
    {"gbp_single_category", "Profile lists multiple categories", 4, C::google_profile, S::medium},
    {"gbp_no_hours", "Opening hours are set", 4, C::google_profile, S::medium},
    {"gbp_no_description", "Profile has a description", 2, C::google_profile, S::low},
    {"gbp_rating_below_competitors", "Rating keeps up with competitors", 5, C::google_profile, S::medium},
    {"gbp_low_review_count", "Review count is competitive", 4, C::google_profile, S::medium},
    {"gbp_no_recent_owner_replies", "Recent reviews get owner replies", 6, C::google_profile, S::high},
    {"gbp_missing_phone", "Phone number is listed", 6, C::google_profile, S::high},
    {"speed_lcp", "Largest Contentful Paint", 10, C::website_speed, S::high},
    {"speed_cls", "Cumulative Layout Shift", 5, C::website_speed, S::medium},
    {"speed_ttfb", "Server response time", 3, C::website_speed, S::low},
    {"speed_page_weight", "Page weight", 5, C::website_speed, S::medium},
    {"seo_missing_h1", "Page has an H1 heading", 6, C::content_seo, S::high},
    {"seo_no_localbusiness_schema", "LocalBusiness structured data", 5, C::content_seo, S::medium},
    {"seo_no_canonical", "Canonical URL is set", 2, C::content_seo, S::low},
    {"seo_meta_description_missing_or_long", "Meta description length", 3, C::content_seo, S::low},
    {"seo_missing_og", "Open Graph tags for social sharing", 2, C::content_seo, S::low},
    {"seo_viewport_zoom_blocked", "Viewport allows zoom on mobile", 4, C::content_seo, S::medium},
    {"seo_nap_inconsistent", "Name, address and phone are consistent", 6, C::content_seo, S::high},
    {"seo_thin_content", "Page text content depth", 4, C::content_seo, S::medium},
    {"conv_no_click_to_call", "Tap to call on mobile", 6, C::conversion_tracking, S::high},
    {"conv_no_analytics", "Analytics is installed", 4, C::conversion_tracking, S::medium},
    {"conv_no_pixel", "Ad or retargeting pixel", 2, C::conversion_tracking, S::low},
    {"conv_no_contact_path", "Booking or contact path", 6, C::conversion_tracking, S::high},
    {"trust_no_https", "Site loads over HTTPS", 8, C::trust_security, S::critical},
    {"trust_no_www_redirect", "www redirects to the main domain", 2, C::trust_security, S::low},
    {"trust_no_spf", "SPF email record", 4, C::trust_security, S::medium},
    {"trust_no_dmarc", "DMARC email record", 4, C::trust_security, S::medium},
    {"ai_robots_blocks_crawlers", "AI crawlers are allowed", 2, C::ai_readiness, S::low},
    {"ai_no_structured_data", "Machine readable structured data", 2, C::ai_readiness, S::low},
    {"ai_no_llms_txt", "llms.txt for AI assistants", 1, C::ai_readiness, S::low},
}};

// The value is used directly as an array index, so the category must be one of the seven
// enumerators.
std::uint32_t category_weight(ScoreCategory category) {
    return kCategoryWeights[static_cast<std::size_t>(category)];
}

Finding new_finding(const CheckDefinition& row, CheckStatus status, std::string_view evidence,
                    std::string_view recommendation) {
    Finding f;
    // The finding owns copies of all its texts, so the views passed in need to live only for the
    // duration of the call.
    f.id = std::string(row.id);
    f.label = std::string(row.label);
    f.category = row.category;
    f.severity = row.severity;
    f.status = status;
    f.evidence = util::truncate_code_points(evidence, kEvidenceMax);
    f.recommendation = util::truncate_code_points(recommendation, kRecommendationMax);
    return f;
}

Finding not_assessed_finding(const CheckDefinition& row) {
    return new_finding(row, CheckStatus::not_assessed, "", kNotAssessedRecommendation);
}

const CheckDefinition& check_row(std::string_view id) {
    for (const auto& row : kCheckTable)
        if (row.id == id) return row;
    throw std::logic_error("unknown check id: " + std::string(id));
}

Finding flag_finding(std::string_view id, std::optional<bool> flag, std::string_view pass_text,
                     std::string_view fail_text, std::string_view recommendation) {
    // The row is looked up before the flag is tested, so a mistyped id throws even when the flag
    // was not measured.
    const auto& row = check_row(id);
    if (!flag) return not_assessed_finding(row);
    if (*flag) return new_finding(row, CheckStatus::pass, pass_text, "");
    return new_finding(row, CheckStatus::fail, fail_text, recommendation);
}

std::vector<Finding> evaluate_checks(const ReportSections& s, ScoreCategory category) {
    // Leaving out a default case lets compilers that check switches report a new category that has
    // no branch. The empty list at the end is reached only by a value that matches no enumerator.
    switch (category) {
        case C::map_visibility:
            return checks::map_visibility(s.map_visibility);
        case C::google_profile:
            // This is the one category that is handed two sections, so its findings may change
            // when the map data changes.
            return checks::google_profile(s.google_profile, s.map_visibility);
        case C::website_speed:
            return checks::website_speed(s.website_speed);
        case C::content_seo:
            return checks::content_seo(s.content_seo);
        case C::conversion_tracking:
            return checks::conversion_tracking(s.conversion_tracking);
        case C::trust_security:
            return checks::trust_security(s.trust_security);
        case C::ai_readiness:
            return checks::ai_readiness(s.ai_readiness);
    }
    return {};
}

std::vector<Finding> collect_findings(const ReportSections& sections) {
    std::vector<Finding> all;
    all.reserve(kCheckTable.size());
    // Walking the categories by number gives table order, because the table groups its rows by
    // category in that same sequence.
    for (std::size_t c = 0; c < kCategoryCount; ++c) {
        auto findings = evaluate_checks(sections, static_cast<ScoreCategory>(c));
        all.insert(all.end(), std::make_move_iterator(findings.begin()),
                   std::make_move_iterator(findings.end()));
    }
    return all;
}

// Example: if only map visibility with 80 and the Google profile with 60 are assessed, the sum is
// 80 * 25 + 60 * 15 = 2900. Divided by the weight of 40 that is 72.5, which rounds up to 73.
ReportScore score_report(const ReportSections& sections) {
    ReportScore out;
    double sum = 0;
    std::uint32_t total_weight = 0;
    for (std::size_t c = 0; c < kCategoryCount; ++c) {
        const auto category = static_cast<ScoreCategory>(c);
        const auto findings = evaluate_checks(sections, category);
        CategoryScore cs;
        cs.category = category;
        cs.total_checks = static_cast<std::uint32_t>(findings.size());
        cs.assessed_checks =
            static_cast<std::uint32_t>(std::count_if(findings.begin(), findings.end(), assessed));
        // One assessed check is enough for the category to count with its full weight. Without
        // any, the score stays empty and the weight is left out, yet the entry is still added
        // below, so the result lists all seven categories.
        if (cs.assessed_checks > 0) {
            cs.score =
                category == C::map_visibility ? map_score(sections.map_visibility) : weighted_score(findings);
            // The sum uses the category score already rounded to a whole number, so the overall
            // score can be recomputed from the stored category scores.
            sum += static_cast<double>(*cs.score) * category_weight(category);
            total_weight += category_weight(category);
            ++out.assessed_categories;
        }
        out.categories.push_back(cs);
    }
    // With nothing assessed this avoids a division by zero and gives 0; assessed_categories tells
    // that case from a real score of 0.
    out.overall = total_weight > 0 ? static_cast<std::uint32_t>(std::floor(sum / total_weight + 0.5)) : 0u;
    out.total_categories = static_cast<std::uint32_t>(kCategoryCount);
    out.score_version = kScoreVersion;
    return out;
}

}  // namespace korvessa::reports

/*
 * Holds the fixed table of the seven score categories, beside functions that return the same
 * constant result whatever they are given.
 */
#include "reports/category_cards.hpp"

namespace korvessa::reports {

// Each row carries the same key twice, with underscores and with dashes, so a renamed category
// needs both changed. The numbers add up to 100 (25, three times 15, three times 10); changing one
// means adjusting another to keep that sum.
const std::array<CategoryInfo, 7> kCategoryInfo = {{
    {ScoreCategory::map_visibility, "map_visibility", "map-visibility", "Map Visibility", 25},
    {ScoreCategory::google_profile, "google_profile", "google-profile", "Google Profile", 15},
    {ScoreCategory::website_speed, "website_speed", "website-speed", "Website Speed", 15},
    {ScoreCategory::content_seo, "content_seo", "content-seo", "Content & SEO", 15},
    {ScoreCategory::conversion_tracking, "conversion_tracking", "conversion-tracking", "Conversion & Tracking", 10},
    {ScoreCategory::trust_security, "trust_security", "trust-security", "Trust & Security", 10},
    {ScoreCategory::ai_readiness, "ai_readiness", "ai-readiness", "AI Readiness", 10},
}};

std::string_view score_color(std::optional<std::uint32_t>) { return "var(--low)"; }
std::string_view severity_class(CheckSeverity) { return {}; }
std::string_view severity_label(CheckSeverity) { return {}; }
std::optional<std::uint16_t> parse_status_code(std::string_view) { return std::nullopt; }

std::vector<CategoryView> build_category_cards(const ReportSections&, const ReportScore&, const std::vector<Finding>&,
                                               const CardImages&) {
    return {};
}

}  // namespace korvessa::reports

#pragma once
// A report's score: one overall figure and one entry per score category.
// Stored as compact JSON text in `reports.score_json`; shown to agents as a
// value tree (members in ascending key order).
#include "json/codec.hpp"
#include "util/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::models {

// The seven areas a report is scored on. Their JSON texts are camelCase,
// unlike the snake_case section keys of the same areas.
enum class ScoreCategory {
    map_visibility,
    google_profile,
    website_speed,
    content_seo,
    conversion_tracking,
    trust_security,
    ai_readiness
};

struct CategoryScore {
    ScoreCategory category = ScoreCategory::map_visibility;
    std::optional<std::uint32_t> score;  // absent when none of its checks could be assessed
    std::uint32_t assessed_checks = 0;
    std::uint32_t total_checks = 0;
    friend bool operator==(const CategoryScore&, const CategoryScore&) = default;
};

struct ReportScore {
    std::uint32_t overall = 0;
    std::vector<CategoryScore> categories;
    std::uint32_t assessed_categories = 0;
    std::uint32_t total_categories = 0;
    std::uint32_t score_version = 0;
    friend bool operator==(const ReportScore&, const ReportScore&) = default;
};

// The stored text: compact, declaration order, "score":null for an unscored category.
std::string serialize_report_score(const ReportScore& score);
// Reads a stored score text strictly; errors end with " at line {} column {}".
Result<ReportScore> parse_report_score(std::string_view text);

// Value forms (object members in ascending key order).
json::Value report_score_to_value(const ReportScore& score);
json::Value score_category_to_value(ScoreCategory category);

}  // namespace korvessa::models

namespace korvessa::json {
using namespace std::string_view_literals;
template <>
struct EnumInfo<models::ScoreCategory> {
    static constexpr std::string_view name = "ScoreCategory";
    static constexpr std::array texts = {"mapVisibility"sv,      "googleProfile"sv, "websiteSpeed"sv, "contentSeo"sv,
                                         "conversionTracking"sv, "trustSecurity"sv, "aiReadiness"sv};
};
template <>
struct RecordInfo<models::CategoryScore> {
    using T = models::CategoryScore;
    static constexpr std::string_view name = "CategoryScore";
    static constexpr auto fields =
        std::make_tuple(field("category", &T::category), field("score", &T::score),
                        field("assessed_checks", &T::assessed_checks), field("total_checks", &T::total_checks));
};
template <>
struct RecordInfo<models::ReportScore> {
    using T = models::ReportScore;
    static constexpr std::string_view name = "ReportScore";
    static constexpr auto fields = std::make_tuple(
        field("overall", &T::overall), field("categories", &T::categories),
        field("assessed_categories", &T::assessed_categories), field("total_categories", &T::total_categories),
        field("score_version", &T::score_version));
};
}  // namespace korvessa::json

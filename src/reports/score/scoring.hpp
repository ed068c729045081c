#pragma once
// reports/score: scores, findings and rankings from the sections and the scan; over reports/audit only.
// Report scoring: 34 weighted checks over the seven report sections give one
// finding each and a score per category plus an overall score.
//
// An absent section field means "not measured": its checks are not assessed,
// and a category without an assessed check has no score and no weight in the
// overall score. Findings are never stored; every reader recomputes them from
// the stored sections. Everything here is pure and thread-safe.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/report_score.hpp"
#include "reports/audit/sections.hpp"

namespace korvessa::reports {

using models::CategoryScore;
using models::ReportScore;
using models::ScoreCategory;

// The version of these rules, stored with every score.
inline constexpr std::uint32_t kScoreVersion = 2;
inline constexpr std::size_t kCategoryCount = 7;

enum class CheckSeverity { critical, high, medium, low };
// Pass, fail and partial count as assessed.
enum class CheckStatus { pass, fail, partial, not_assessed };

struct CheckDefinition {
    std::string_view id;
    std::string_view label;
    std::uint8_t weight;  // points a failure costs its category
    ScoreCategory category;
    CheckSeverity severity;
};

// The 34 checks, by category and within a category in evaluation order.
extern const std::array<CheckDefinition, 34> kCheckTable;

// A category's share of the overall score.
std::uint32_t category_weight(ScoreCategory category);

inline constexpr std::string_view kNotAssessedRecommendation = "Not assessed";

struct Finding {
    std::string id;
    std::string label;
    ScoreCategory category = ScoreCategory::map_visibility;
    CheckSeverity severity = CheckSeverity::low;
    CheckStatus status = CheckStatus::not_assessed;
    std::string evidence;        // at most 400 characters
    std::string recommendation;  // at most 600 characters; empty when the rule gives none
    friend bool operator==(const Finding&, const Finding&) = default;
};

// The row's identity with the texts cut to 400 and 600 characters (not bytes).
Finding new_finding(const CheckDefinition& row, CheckStatus status, std::string_view evidence,
                    std::string_view recommendation);
// Empty evidence, recommendation "Not assessed".
Finding not_assessed_finding(const CheckDefinition& row);
// The row of a check id. Throws std::logic_error "unknown check id: {}" for
// an id outside the table (a programming error).
const CheckDefinition& check_row(std::string_view id);
// A yes/no check: true passes (no recommendation), false fails with the
// recommendation, absent is not assessed.
Finding flag_finding(std::string_view id, std::optional<bool> flag, std::string_view pass_text,
                     std::string_view fail_text, std::string_view recommendation);

// One finding per check of the category, in table order.
std::vector<Finding> evaluate_checks(const ReportSections& sections, ScoreCategory category);
// All 34 findings, following the check table row by row.
std::vector<Finding> collect_findings(const ReportSections& sections);
// Category scores, overall score and score_version 2; store it with
// models::serialize_report_score.
ReportScore score_report(const ReportSections& sections);

}  // namespace korvessa::reports

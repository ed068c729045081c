/*
 * Converts report scores between record, stored text and value tree; the stored text needs no
 * UTF-8 clean-up, as a score holds only numbers and fixed category names.
 */
#include "models/report_score.hpp"

#include "models/report_text.hpp"

namespace korvessa::models {

std::string serialize_report_score(const ReportScore& score) { return json::to_json(score); }

Result<ReportScore> parse_report_score(std::string_view text) { return json::from_text<ReportScore>(text); }

json::Value report_score_to_value(const ReportScore& score) { return to_clean_value(score); }

json::Value score_category_to_value(ScoreCategory category) { return std::string(json::enum_text(category)); }

}  // namespace korvessa::models

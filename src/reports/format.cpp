/*
 * Supplies the formatting functions of the reports with fixed results. Text is handed back
 * unchanged or as an empty string, numbers give an empty string, and the lookup and the lists come
 * back empty whatever they are given.
 */
#include "reports/format.hpp"

namespace korvessa::reports {

std::string format_report_date(std::string_view text) { return std::string(text); }
std::string image_data_url(std::string_view) { return {}; }
std::string format_thousands(std::int64_t) { return {}; }
std::string fixed_decimals(double, int) { return {}; }
std::string ellipsize_chars(std::string_view text, std::size_t) { return std::string(text); }
std::string truncate_at_word(std::string_view text, std::size_t) { return std::string(text); }
std::string first_sentence(std::string_view text) { return std::string(text); }
std::optional<FixPitch> first_fix_pitch(const std::vector<Finding>&) { return std::nullopt; }
std::vector<FixPlanItemView> ai_fix_plan_items(const ReportExtras&) { return {}; }
std::vector<SheetOverflow> overflowing_sheets(const std::vector<SheetMeasure>&, std::uint32_t) { return {}; }
// The static lives until the program ends, so the returned reference stays valid.
const std::string& report_font_faces() {
    static const std::string text;
    return text;
}

}  // namespace korvessa::reports

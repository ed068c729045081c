/*
 * Gives no detail rows for any score category and appends none to a given list.
 */
#include "reports/audit_tables.hpp"

namespace korvessa::reports {

std::vector<DetailRowView> category_detail_rows(ScoreCategory, const ReportSections&) { return {}; }

void text_detail_row(std::vector<DetailRowView>&, std::string_view, const std::optional<std::string>&) {}

}  // namespace korvessa::reports

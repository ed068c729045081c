#pragma once
// The "what we measured" table of each report category: labels, value texts
// and the value class that colours them. Pure; never fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/audit/sections.hpp"
#include "reports/score/scoring.hpp"

namespace korvessa::reports {

// `value_class`: "v-ok", "v-bad", "v-warn", "v-na", or empty for a neutral value.
struct DetailRowView {
    std::string label;
    std::string value;
    std::string value_class;
    friend bool operator==(const DetailRowView&, const DetailRowView&) = default;
};

// Every row of the category's table, "v-na" rows included, in display order.
std::vector<DetailRowView> category_detail_rows(ScoreCategory category, const ReportSections& sections);
// Appends one row for an optional text: the text (cut at 160 characters),
// "Not set" when blank, "Unknown" when absent.
void text_detail_row(std::vector<DetailRowView>& rows, std::string_view label,
                     const std::optional<std::string>& text);

}  // namespace korvessa::reports

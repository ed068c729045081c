/*
 * Gives empty results whatever the input: default prose, no paragraphs, an empty ordinal, and a
 * comparison row in which only the label is filled in.
 */
#include "reports/prose.hpp"

namespace korvessa::reports {

ReportProse build_report_prose(const ReportRenderInput&, const std::vector<Finding>&) { return {}; }

HeadToHeadRow compare_head_to_head(std::string_view label, std::optional<double>, std::optional<double>, bool,
                                   const NumberFormatter&, std::string_view) {
    HeadToHeadRow row;
    row.label = std::string(label);
    return row;
}

std::optional<std::vector<std::string>> split_paragraphs(const std::optional<std::string>&) { return std::nullopt; }

std::string rank_ordinal(double) { return {}; }

}  // namespace korvessa::reports

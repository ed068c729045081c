/*
 * Fills a report view with the business name from the render input and the fixed footer note and
 * AI label, and tells whether a sheet number is in the view's list of compact sheets.
 */
#include "reports/view_model.hpp"

#include <algorithm>

namespace korvessa::reports {

bool ReportView::is_compact_sheet(std::uint8_t n) const {
    return std::find(compact_sheets.begin(), compact_sheets.end(), n) != compact_sheets.end();
}

ReportView build_report_view(const ReportRenderInput& input) {
    ReportView view;
    view.business_name = input.business_name;
    view.footer_note = std::string(kFooterNote);
    view.ai_label = std::string(kAiLabel);
    return view;
}

std::vector<Finding> sorted_failed_findings(const std::vector<Finding>&) { return {}; }

std::optional<std::string> qr_svg_data_url(std::string_view) { return std::nullopt; }

}  // namespace korvessa::reports

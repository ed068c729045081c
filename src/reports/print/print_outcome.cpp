/*
 * Converts export formats to and from their lower-case names; parsing folds no case and trims
 * nothing, so "PDF" gives none.
 */
#include "reports/print/print_outcome.hpp"

namespace korvessa::reports {

std::optional<ExportFormat> parse_export_format(std::string_view text) {
    if (text == "html") return ExportFormat::html;
    if (text == "pdf") return ExportFormat::pdf;
    return std::nullopt;
}

std::string_view export_format_text(ExportFormat format) {
    return format == ExportFormat::html ? "html" : "pdf";
}

}  // namespace korvessa::reports

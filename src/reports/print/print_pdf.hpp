#pragma once
// reports/print: rendered HTML in the print browser (page, measure, PDF, pass, gate); top of reports/.
// Printing a rendered report to PDF in the print browser: the leave-behind is
// measured (and compacted) first and refused when a sheet still clips its
// contact block; the document is loaded offline, printed with
// Page.printToPDF, written to the destination and its pages counted.
//
// Blocking (the DevTools client blocks): run on a blocking worker.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "reports/print/print_measure.hpp"
#include "reports/print/print_outcome.hpp"
#include "reports/print/print_page.hpp"
#include "util/error.hpp"
#include "util/export_paths.hpp"

namespace korvessa::reports {

// Positions of "/Type /Page" not followed by an ASCII letter or digit.
std::uint64_t count_pdf_pages(std::string_view pdf);

struct PdfPrintJob {
    bool leave_behind = false;
    std::string html;
    util::CheckedPath destination;
};

// `rerender` is used only by the leave-behind measurement. The destination
// is written only while `gate` is open: a step past its time limit leaves it
// untouched ("report export timed out; no PDF was written").
Result<ExportOutcome> print_report_pdf(PrintBrowser& browser, const std::filesystem::path& folder,
                                       PdfPrintJob job, const CompactRenderer& rerender,
                                       PrintGate& gate = PrintGate::never_closed());

Result<ExportOutcome> print_report_pdf(PrintBrowser& browser, const std::filesystem::path& folder,
                                       bool leave_behind, const ReportRenderInput& input,
                                       const ReportRenderOptions& options, std::string html,
                                       const util::CheckedPath& destination);

}  // namespace korvessa::reports

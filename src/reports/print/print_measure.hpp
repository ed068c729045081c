#pragma once
// Leave-behind sheet measurement: the rendered sheets are laid out for print
// in the print browser, each sheet's content is measured against its box,
// sheets that run too long are re-rendered compact and measured once more,
// and what still does not fit comes back as warnings for the agent.
//
// Blocking (the DevTools client blocks): run on a blocking worker.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/print/print_outcome.hpp"
#include "reports/print/print_page.hpp"
#include "reports/render/format.hpp"
#include "reports/render/render.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

struct MeasuredSheets {
    std::string html;
    std::vector<SheetWarning> warnings;
    std::vector<std::uint8_t> compacted;
};

inline constexpr std::uint32_t kVerticalTolerancePx = 2;
inline constexpr std::uint32_t kHorizontalTolerancePx = 8;

// The script's reply value: an array of {"sheet", "scroll", "client", "sw",
// "cw"} with whole numbers in range. Error "sheet measures: unexpected shape".
RenderResult<std::vector<SheetMeasure>> parse_sheet_measures(const nlohmann::json& value);

// The number of `data-sheet="` markers must equal the measured sheets.
RenderResult<void> check_sheet_markers(std::string_view html, std::size_t measured);

// Sheets whose content runs more than `tolerance` past the box's right edge
// (the vertical twin is overflowing_sheets).
std::vector<SheetOverflow> right_edge_sheets(const std::vector<SheetMeasure>& measures,
                                             std::uint32_t tolerance);
// The overflowing sheet numbers, ascending, without repeats.
std::vector<std::uint8_t> compact_sheet_numbers(const std::vector<SheetMeasure>& measures,
                                                std::uint32_t tolerance);

// Vertical warnings (tolerance 2) first, then right-edge ones (tolerance 8, over_px 0).
std::vector<SheetWarning> sheet_warnings(const std::vector<SheetMeasure>& measures);

enum class RefusalForm { html, pdf };
// The text of a refused, clipped sheet; the pdf form notes an existing file.
std::string sheet_overflow_error(const SheetWarning& warning, const std::string& destination,
                                 RefusalForm form);

// The first warning of `warnings` at or over the clip threshold, if any.
const SheetWarning* first_clipping_warning(const std::vector<SheetWarning>& warnings);

// One measuring pass over `html`.
RenderResult<std::vector<SheetMeasure>> measure_sheet_html(PrintBrowser& browser,
                                                           const std::filesystem::path& folder,
                                                           std::string_view html,
                                                           PrintGate& gate = PrintGate::never_closed());

// Renders the report again with the given sheets compact.
using CompactRenderer = std::function<RenderResult<std::string>(const std::vector<std::uint8_t>& compact)>;

// Measure, re-render the long sheets compact and measure again (at most two
// passes). Errors: "report sheet measurement failed: {}", "report render failed: {}".
// Its temporary pages are written only while `gate` is open.
Result<MeasuredSheets> measure_report_sheets(PrintBrowser& browser, const std::filesystem::path& folder,
                                             std::string html, const CompactRenderer& rerender,
                                             PrintGate& gate = PrintGate::never_closed());

// The same with the report's input and options.
Result<MeasuredSheets> measure_report_sheets(PrintBrowser& browser, const std::filesystem::path& folder,
                                             std::string html, const ReportRenderInput& input,
                                             const ReportRenderOptions& options);

}  // namespace korvessa::reports

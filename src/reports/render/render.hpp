#pragma once
// reports/render: a stored report as HTML (view model, prose, templates, fonts); over agent and collect.
// Rendering a stored, complete report into one self-contained HTML document:
// the full report or the printable leave-behind sheets, dark or light. The
// one way the program makes report HTML; pure, callable from any thread.
#include <boost/system/result.hpp>
#include <string>
#include <variant>

#include "reports/render/render_input.hpp"

namespace korvessa::reports {

// The error of rendering, printing and measuring.
struct RenderError {
    enum class Kind { Io, Template, ChromePrint, ChromePrintParams };
    Kind kind = Kind::Template;
    std::string detail;  // the carried error's own display text

    // "report render io error: {}", "report template error: {}",
    // "report chrome print error: {}", "report chrome print params invalid: {}".
    [[nodiscard]] std::string display() const;
};

template <class T>
using RenderResult = boost::system::result<T, RenderError>;

[[noreturn]] void throw_exception_from_error(const RenderError& e, const boost::source_location&);

struct ReportView;

// Theme, compact sheets and the omit list applied to a built view.
void apply_render_options(ReportView& view, const ReportRenderOptions& options);

// Fills the template of `mode` from a finished view.
RenderResult<std::string> render_view_html(const ReportView& view, RenderMode mode);

// Builds the view, applies theme, compact sheets and omit list, and fills
// the template of the options' mode.
RenderResult<std::string> render_report_html(const ReportRenderInput& input,
                                             const ReportRenderOptions& options);

}  // namespace korvessa::reports

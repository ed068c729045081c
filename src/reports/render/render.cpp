/*
 * Turns a report input into finished HTML in three steps: a view is built, the options are written
 * into it, and the template of the chosen mode is filled from it. Options change the view and not
 * the templates, so they have to be applied between building and filling. A caller that keeps its
 * own view can run the last two steps itself. A failed fill comes back as an error value.
 */
#include "reports/render/render.hpp"

#include <algorithm>
#include <exception>

#include "report_templates.hpp"
#include "reports/render/view_model.hpp"

namespace korvessa::reports {
namespace {

// Exact, case-sensitive match; a name in the list that no caller asks about is ignored.
bool omitted(const ReportRenderOptions& options, std::string_view name) {
    return std::find(options.omit.begin(), options.omit.end(), name) != options.omit.end();
}

// Omission is one way: a later call with a shorter list does not bring a removed section back, so
// that takes a freshly built view.
void apply_omit_list(ReportView& view, const ReportRenderOptions& options) {
    if (omitted(options, kOmitDesignCritique)) view.design_critique.reset();
    if (omitted(options, kOmitFixPlan)) {
        // Both documents then show the data-derived fixes instead of the AI plan.
        view.fix_plan.clear();
        view.fix_cards = view.derived_fix_cards;
        view.fix_cards_heading = view.derived_fix_cards_heading;
        // Title, detail and flag are replaced together, so the flag keeps describing the texts
        // beside it. The derived values are copied, which leaves them in place if the options are
        // applied again.
        view.first_fix_title = view.derived_first_fix_title;
        view.first_fix_detail = view.derived_first_fix_detail;
        view.has_first_fix = view.has_derived_first_fix;
    }
    if (omitted(options, kOmitMarket)) view.market.reset();
    if (omitted(options, kOmitMoney)) view.money.reset();
    if (omitted(options, kOmitClose)) view.close.reset();
}

}  // namespace

std::string RenderError::display() const {
    switch (kind) {
        case Kind::Io:
            return "report render io error: " + detail;
        case Kind::Template:
            return "report template error: " + detail;
        case Kind::ChromePrint:
            return "report chrome print error: " + detail;
        case Kind::ChromePrintParams:
            return "report chrome print params invalid: " + detail;
    }
    return detail;
}

// Boost's result finds this function through the namespace of RenderError when value() is called
// on a failed result, so it has to stay in that namespace. The kind survives only as the prefix of
// the message.
void throw_exception_from_error(const RenderError& e, const boost::source_location&) {
    throw std::runtime_error(e.display());
}

void apply_render_options(ReportView& view, const ReportRenderOptions& options) {
    view.theme = options.theme ? "light" : "dark";
    view.compact_sheets = options.compact_sheets;
    apply_omit_list(view, options);
}

RenderResult<std::string> render_report_html(const ReportRenderInput& input,
                                             const ReportRenderOptions& options) {
    ReportView view = build_report_view(input);
    apply_render_options(view, options);
    return render_view_html(view, options.mode);
}

RenderResult<std::string> render_view_html(const ReportView& view, RenderMode mode) {
    std::string out;
    try {
        if (mode == RenderMode::leave_behind) {
            // Only a starting capacity; longer output still grows. The reservation sits inside the
            // try so that its own allocation failure is also returned as an error.
            out.reserve(34'804 + view.font_faces_css.size());
            templates::render_leave_behind(out, view);
        } else {
            out.reserve(21'299 + view.font_faces_css.size());
            templates::render_full(out, view);
        }
    } catch (const std::exception& e) {
        // The only way filling can fail is the output buffer itself.
        return RenderError{RenderError::Kind::Template, e.what()};
    }
    return out;
}

}  // namespace korvessa::reports

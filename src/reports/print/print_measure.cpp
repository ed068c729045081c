/*
 * Finds the sheets of a report whose content does not fit the printed page. measure_report_sheets
 * loads the HTML through measure_sheet_html, which runs a script in the print page and has its
 * JSON reply parsed and compared with the markers in the HTML. Sheets that are too long go to the
 * renderer as a list to be made compact, and the new HTML is measured again. The last measurement
 * becomes the warnings, from which first_clipping_warning picks one that sheet_overflow_error can
 * word as a refusal.
 */
#include "reports/print/print_measure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace korvessa::reports {
namespace {

// Waits for load, fonts and image decoding so the sizes are the printed ones.
constexpr std::string_view kMeasureScript = R"JS((async () => {
  if (document.readyState !== 'complete') {
    await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
  }
  await document.fonts.ready;
  await Promise.all(Array.from(document.images).map((img) => img.decode().catch(() => {})));
  return Array.from(document.querySelectorAll('.sheet')).map((el) => ({
    sheet: Number(el.getAttribute('data-sheet')),
    scroll: el.scrollHeight,
    client: el.clientHeight,
    sw: el.scrollWidth,
    cw: el.clientWidth,
  }));
})())JS";

RenderError params_error(std::string text) {
    return RenderError{RenderError::Kind::ChromePrintParams, std::move(text)};
}

// Reads obj[key] as a whole number from 0 to max. A missing key, a string, a fraction, or a number
// stored as a float such as 12.0 gives none rather than a rounded value.
std::optional<std::uint64_t> whole(const nlohmann::json& obj, const char* key, std::uint64_t max) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        return n <= max ? std::optional<std::uint64_t>(n) : std::nullopt;
    }
    // Integers stored as signed land here even when positive, as in JSON built from a C++ int: 5
    // is accepted, while -1 is refused before the cast could make it a huge number.
    const auto n = it->get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

std::optional<SheetMeasure> parse_sheet_measure(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    constexpr std::uint64_t u32 = std::numeric_limits<std::uint32_t>::max();
    // The limits match the field types of SheetMeasure, so the narrowing casts below lose nothing.
    // Sheet 256 is refused here instead of becoming sheet 0.
    auto sheet = whole(element, "sheet", 255);
    auto scroll = whole(element, "scroll", u32);
    auto client = whole(element, "client", u32);
    auto sw = whole(element, "sw", u32);
    auto cw = whole(element, "cw", u32);
    if (!sheet || !scroll || !client || !sw || !cw) return std::nullopt;
    return SheetMeasure{static_cast<std::uint8_t>(*sheet), static_cast<std::uint32_t>(*scroll),
                        static_cast<std::uint32_t>(*client), static_cast<std::uint32_t>(*sw),
                        static_cast<std::uint32_t>(*cw)};
}

}  // namespace

// One bad element fails the whole reply, so callers get either each sheet or an error. An empty
// array is accepted here; check_sheet_markers then refuses it if the HTML has markers.
RenderResult<std::vector<SheetMeasure>> parse_sheet_measures(const nlohmann::json& value) {
    if (!value.is_array()) return params_error("sheet measures: unexpected shape");
    std::vector<SheetMeasure> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto m = parse_sheet_measure(element);
        if (!m) return params_error("sheet measures: unexpected shape");
        out.push_back(*m);
    }
    return out;
}

// Compares a plain text count with the number of elements the script found. HTML with three
// markers and a reply of two sheets is an error. A .sheet element without the attribute is
// measured too, as sheet 0 because Number(null) is 0, but adds no marker.
RenderResult<void> check_sheet_markers(std::string_view html, std::size_t measured) {
    constexpr std::string_view marker = "data-sheet=\"";
    std::size_t count = 0;
    for (auto pos = html.find(marker); pos != std::string_view::npos;
         pos = html.find(marker, pos + marker.size()))
        ++count;
    if (count != measured)
        return params_error(fmt::format(
            "torn sheet measurement: the HTML has {} data-sheet marker(s) but the page reported {}", count,
            measured));
    return {};
}

// The excess is counted from the tolerated limit, not from the box: with cw 800 and tolerance 8
// the limit is 808, so sw 808 fits and sw 810 gives an excess of 2.
std::vector<SheetOverflow> right_edge_sheets(const std::vector<SheetMeasure>& measures,
                                             std::uint32_t tolerance) {
    std::vector<SheetOverflow> out;
    for (const auto& m : measures) {
        // The sum is made in 64 bits because a 32-bit one could wrap: cw 4294967295 plus 8 would
        // become 7 and flag a sheet that fits.
        const std::uint64_t limit = std::min<std::uint64_t>(static_cast<std::uint64_t>(m.cw) + tolerance,
                                                            std::numeric_limits<std::uint32_t>::max());
        if (m.sw > limit) out.push_back({m.sheet, static_cast<std::uint32_t>(m.sw - limit)});
    }
    return out;
}

// Only height matters here; a sheet that is merely too wide is not made compact.
std::vector<std::uint8_t> compact_sheet_numbers(const std::vector<SheetMeasure>& measures,
                                                std::uint32_t tolerance) {
    std::vector<std::uint8_t> out;
    for (const auto& o : overflowing_sheets(measures, tolerance)) out.push_back(o.sheet);
    // std::unique drops only adjacent repeats, so the sort must come first: 4, 2, 4 becomes 2, 4,
    // 4 and then 2, 4.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A sheet that is both too long and too wide gets two warnings, one from each loop.
std::vector<SheetWarning> sheet_warnings(const std::vector<SheetMeasure>& measures) {
    std::vector<SheetWarning> out;
    for (const auto& o : overflowing_sheets(measures, kVerticalTolerancePx))
        out.push_back({fmt::format("Sheet {} runs {}px past the page; shorten its text.", o.sheet, o.excess),
                       o.excess, o.sheet});
    // over_px stays 0 here, which keeps these warnings below kClipThresholdPx, so
    // first_clipping_warning passes over them.
    for (const auto& o : right_edge_sheets(measures, kHorizontalTolerancePx))
        out.push_back(
            {fmt::format("Sheet {} content runs past the right edge; shorten the longest word or link.",
                         o.sheet),
             0, o.sheet});
    return out;
}

// The html form says the file was written and the pdf form says it was not, so the caller must
// pick the form that matches what it did with destination.
std::string sheet_overflow_error(const SheetWarning& warning, const std::string& destination,
                                 RefusalForm form) {
    if (form == RefusalForm::html)
        return fmt::format(
            "Sheet {} runs {}px past the page, clipping the contact block at the bottom of the sheet. The "
            "HTML file was "
            "still written to {}, but treat it as a draft. Shorten that sheet's copy with report_set_section "
            "and "
            "render again.",
            warning.sheet, warning.over_px, destination);
    // symlink_status does not follow links, so a dangling link counts as an existing file. A
    // status that cannot be read is not reported as not_found either, hence the test of ec, which
    // leaves the note out.
    std::error_code ec;
    const bool exists =
        std::filesystem::symlink_status(destination, ec).type() != std::filesystem::file_type::not_found &&
        !ec;
    return fmt::format(
        "Sheet {} runs {}px past the page, clipping the contact block at the bottom of the sheet, so no new "
        "PDF was "
        "written to {}.{} Shorten that sheet's copy with report_set_section and render again.",
        warning.sheet, warning.over_px, destination,
        exists ? " A file already exists there from an earlier export; it was left untouched." : "");
}

// Returns the first match in list order, not the largest: 48 is passed over, 49 is returned. The
// pointer refers into warnings and is valid only while that vector lives unchanged.
const SheetWarning* first_clipping_warning(const std::vector<SheetWarning>& warnings) {
    for (const auto& w : warnings)
        if (w.over_px >= kClipThresholdPx) return &w;
    return nullptr;
}

RenderResult<std::vector<SheetMeasure>> measure_sheet_html(PrintBrowser& browser,
                                                           const std::filesystem::path& folder,
                                                           std::string_view html, PrintGate& gate) {
    auto opened = open_print_page(browser, folder, html, gate);
    if (!opened) return opened.error();
    // The steps sit in a lambda so that their early error returns still reach close_print_page
    // below.
    auto measure = [&]() -> RenderResult<std::vector<SheetMeasure>> {
        // Must precede the script, as print styles can change the sizes it reads.
        auto media = opened->tab->send("Emulation.setEmulatedMedia", {{"media", "print"}});
        if (!media) return chrome_print_error(media.error());
        // The script yields a promise, so awaitPromise is needed to get its outcome, and
        // returnByValue to get the array itself instead of a handle to an object in the page.
        auto reply = opened->tab->send(
            "Runtime.evaluate",
            {{"expression", kMeasureScript}, {"awaitPromise", true}, {"returnByValue", true}});
        if (!reply) return chrome_print_error(reply.error());
        // A script that throws still produces a successful DevTools reply, so the exception has to
        // be looked for inside it.
        if (auto ex = reply->find("exceptionDetails"); ex != reply->end())
            return params_error("sheet measurement JS threw: " + ex->dump());
        // A named copy, because value points into it until the measures are parsed.
        const nlohmann::json result = reply->value("result", nlohmann::json::object());
        auto value = result.find("value");
        if (value == result.end()) {
            // dump() keeps the JSON quotes, so an undefined result reads type="undefined",
            // description=None.
            const auto type = result.contains("type") ? result["type"].dump() : "null";
            const auto description = result.contains("description")
                                         ? "Some(" + result["description"].dump() + ")"
                                         : std::string("None");
            return params_error(
                fmt::format("no by-value sheet measures (type={}, description={})", type, description));
        }
        auto measures = parse_sheet_measures(*value);
        if (!measures) return measures.error();
        if (auto marks = check_sheet_markers(html, measures->size()); !marks) return marks.error();
        return measures;
    };
    auto result = measure();
    close_print_page(*opened);
    return result;
}

Result<MeasuredSheets> measure_report_sheets(PrintBrowser& browser, const std::filesystem::path& folder,
                                             std::string html, const CompactRenderer& rerender,
                                             PrintGate& gate) {
    auto measurement_failed = [](const RenderError& e) {
        return make_error("report sheet measurement failed: " + e.display());
    };
    // The gate is handed to both passes, since each writes its own temporary page.
    auto first = measure_sheet_html(browser, folder, html, gate);
    if (!first) return measurement_failed(first.error());
    MeasuredSheets out;
    auto compact = compact_sheet_numbers(*first, kVerticalTolerancePx);
    // Nothing is too long, so the HTML is returned unchanged and compacted stays empty; right-edge
    // warnings are still possible.
    if (compact.empty()) {
        out.html = std::move(html);
        out.warnings = sheet_warnings(*first);
        return out;
    }
    auto again = rerender(compact);
    // A failed second render or measurement fails the whole call; there is no fallback to the
    // first HTML.
    if (!again) return make_error("report render failed: " + again.error().display());
    auto second = measure_sheet_html(browser, folder, *again, gate);
    if (!second) return measurement_failed(second.error());
    out.html = std::move(*again);
    // Warnings come from the second pass because they must describe the HTML being returned. A
    // sheet listed in compacted can therefore still have a warning.
    out.warnings = sheet_warnings(*second);
    out.compacted = std::move(compact);
    return out;
}

Result<MeasuredSheets> measure_report_sheets(PrintBrowser& browser, const std::filesystem::path& folder,
                                             std::string html, const ReportRenderInput& input,
                                             const ReportRenderOptions& options) {
    // Captures input and options by reference, which holds because the renderer is used only
    // during the call below. The compact list replaces any list already in the copied options.
    CompactRenderer rerender = [&](const std::vector<std::uint8_t>& compact) {
        ReportRenderOptions compacted = options;
        compacted.compact_sheets = compact;
        return render_report_html(input, compacted);
    };
    return measure_report_sheets(browser, folder, std::move(html), rerender);
}

}  // namespace korvessa::reports

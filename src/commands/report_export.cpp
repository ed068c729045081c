/*
 * Turns one finished report into an HTML or PDF file. export_report runs the stages in order:
 * resolve the request into a record, format and destination, load the render input, render it in
 * memory, then write the HTML or hand it to the print browser. Database reads and HTML writes go
 * through the environment's blocking executor. A leave-behind HTML export first has its sheets
 * measured in the browser and falls back to the unmeasured document if that pass fails; a PDF
 * export has no fallback.
 */
#include "commands/report_export.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "db/reports.hpp"
#include "db/settings.hpp"
#include "models/enums.hpp"
#include "platform/folders.hpp"
#include "reports/print/print_measure.hpp"
#include "reports/print/print_pdf.hpp"
#include "reports/render/render.hpp"
#include "util/export_names.hpp"
#include "util/export_paths.hpp"
#include "util/file_write.hpp"
#include "util/text.hpp"

namespace korvessa::commands {
namespace asio = boost::asio;
using reports::ExportFormat;
using reports::ExportOutcome;

namespace {

// The search resumes after the whole match, so matches never overlap: "aa" in "aaaa" counts 2. The
// needle must not be empty, since an empty one would match at the same position forever.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// R is deduced from the std::function type, which is why callers first name a std::function local;
// a bare lambda would not deduce.
template <class R>
asio::awaitable<R> blocking(const ReportExportEnv& env, std::function<R()> work) {
    return scanner::engine::on_blocking<R>(env.print.blocking, std::move(work));
}

// Owns what it needs: a step dropped at its time limit may still be running
// after the export has returned.
reports::CompactRenderer compact_renderer(std::shared_ptr<const reports::ReportRenderInput> input,
                                          reports::ReportRenderOptions options) {
    return
        [input = std::move(input), options = std::move(options)](const std::vector<std::uint8_t>& compact) {
            // A fresh copy for each call, so one call's sheet list replaces the original one and
            // never carries over into the next call.
            reports::ReportRenderOptions again = options;
            again.compact_sheets = compact;
            return reports::render_report_html(*input, again);
        };
}

}  // namespace

// The calendar keeps its default value; the folder and clock are looked up on each call, not
// captured when the environment is built.
ReportExportEnv default_report_export_env(asio::any_io_executor blocking) {
    ReportExportEnv env;
    env.print = reports::default_print_pass_services(std::move(blocking));
    env.downloads = [] { return platform::user_folders().downloads; };
    env.validate_path = [](std::string_view path, std::string_view extension) {
        return platform::validate_export_path(path, extension);
    };
    env.now = [] { return std::chrono::system_clock::now(); };
    return env;
}

Result<util::CheckedPath> default_report_export_path(std::string_view business_name, ExportFormat format,
                                                         const ReportExportEnv& env) {
    auto downloads = env.downloads ? env.downloads() : std::nullopt;
    // A missing lookup function, an unknown folder and a folder path that is not UTF-8 all end in
    // the same refusal, because the path goes on as text.
    if (!downloads || !util::is_valid_utf8(downloads->string()))
        return make_error("Could not determine the Downloads directory");
    std::string name = util::file_name_part(business_name);
    if (name.empty()) name = "report";
    // The limit covers the suffix too, but not the stamp and extension added later. A
    // 130-character name loses "-report" entirely; a 119-character one keeps only its "-", which
    // the trimming loop then removes so that the stamp does not follow a double hyphen.
    name = util::truncate_code_points(name + "-report", kReportNameMaxChars);
    while (!name.empty() && (name.back() == ' ' || name.back() == '-' || name.back() == '.')) name.pop_back();
    const auto stamp = util::format_local_time(env.now(), "%Y%m%d-%H%M%S", env.calendar);
    const auto ext = reports::export_format_text(format);
    const auto file = fmt::format("{}-{}.{}", name, stamp, ext);
    return env.validate_path((*downloads / file).string(), ext);
}

// The format is parsed first because it costs no query and later decides the extension that the
// destination is checked against.
Result<ExportTarget> resolve_export_target(db::Database& db, const ReportExportRequest& request,
                                           const ReportExportEnv& env) {
    const auto format = reports::parse_export_format(request.format);
    if (!format)
        return make_error(
            fmt::format("unknown export format '{}' (expected 'html' or 'pdf')", request.format));
    auto row = db::get_report(db, request.report_id);
    // Two levels: an error means the read failed, while an empty value means that no report has
    // this id.
    if (!row) return row.error();
    if (!*row) return make_error(fmt::format("Report {} not found", request.report_id));
    if ((*row)->status != models::ReportStatus::complete)
        return make_error(fmt::format(
            "report still collecting \u2014 wait for collection to finish before exporting (status: {})",
            json::enum_text((*row)->status)));
    // The record is moved out of the row here, so the row must not be read below this point.
    ExportTarget target{std::move(**row), *format, {}};
    // Only the presence of a path counts. A path that is refused fails the export and is not
    // replaced by the Downloads default.
    if (request.path) {
        auto checked = env.validate_path(*request.path, reports::export_format_text(*format));
        if (!checked) return checked.error();
        target.destination = std::move(*checked);
    } else {
        auto fallback = default_report_export_path(target.report.business_name, *format, env);
        if (!fallback) return fallback.error();
        target.destination = std::move(*fallback);
    }
    return target;
}

Result<ExportOutcome> write_report_html(const util::CheckedPath& destination, const std::string& html,
                                        std::vector<reports::SheetWarning> warnings,
                                        std::vector<std::uint8_t> compacted, bool count_sheets,
                                        bool overflow_checked) {
    // The write comes before the clipping check, so the refusal below can name a file that is
    // already on disk.
    if (auto written = util::write_file_replacing(destination.path(), html); !written)
        return make_error("failed to write report HTML: " + written.error().message);
    if (const auto* clip = reports::first_clipping_warning(warnings))
        return make_error(
            reports::sheet_overflow_error(*clip, destination.path().string(), reports::RefusalForm::html));
    ExportOutcome outcome;
    // The closing quote is part of the marker, so an element with a second class after "sheet" is
    // not counted. Without counting, pages keeps its default.
    if (count_sheets) outcome.pages = count_occurrences(html, "class=\"sheet\"");
    outcome.path = util::path_text(destination.path());
    outcome.format = ExportFormat::html;
    outcome.warnings = std::move(warnings);
    outcome.compacted = std::move(compacted);
    outcome.overflow_checked = overflow_checked;
    return outcome;
}

// Everything but the database is taken by value, so it lives in the coroutine frame across each
// suspension. The database is held by reference and must outlive the export.
asio::awaitable<Result<ExportOutcome>> export_report(db::Database& db, std::filesystem::path data_dir,
                                                     ReportExportRequest request, ReportExportEnv env) {
    // This and the later blocking steps capture frame locals by reference, which relies on each
    // one being awaited before the frame goes on or ends.
    std::function<Result<ExportTarget>()> resolve = [&db, &request, &env] {
        return resolve_export_target(db, request, env);
    };
    auto target = co_await blocking(env, std::move(resolve));
    if (!target) co_return target.error();
    std::function<Result<reports::ReportRenderInput>()> load = [&db, &data_dir, &target] {
        return reports::load_report_render_input(db, data_dir, target->report);
    };
    auto input = co_await blocking(env, std::move(load));
    if (!input) co_return input.error();
    const auto& options = request.options;
    const bool leave_behind = options.mode == reports::RenderMode::leave_behind;
    // Shared ownership lets the browser step's re-renderer keep the input after this coroutine has
    // ended.
    auto shared_input = std::make_shared<const reports::ReportRenderInput>(std::move(*input));
    // Rendered once for both formats. The result is checked inside each branch because the two
    // word the failure differently.
    auto html = reports::render_report_html(*shared_input, options);
    const auto destination = target->destination;

    if (target->format == ExportFormat::html) {
        if (!html) co_return make_error(html.error().display());
        // Other modes need no browser. Their outcome has no page count and reports
        // overflow_checked as true, so that flag alone does not show that sheets were measured.
        if (!leave_behind) {
            std::function<Result<ExportOutcome>()> write = [&] {
                return write_report_html(destination, *html, {}, {}, false, true);
            };
            co_return co_await blocking(env, std::move(write));
        }
        std::function<Result<models::AppSettings>()> settings = [&db] { return db::load_settings(db); };
        auto loaded = co_await blocking(env, std::move(settings));
        // A failed settings read is tolerated here and treated as no configured browser path,
        // since the measurement is optional for HTML.
        std::optional<std::string> chrome_path = loaded ? loaded->chrome_path : std::nullopt;
        // The step owns a copy of the document, not a reference, because it may outlast this frame
        // and because the fallback below still needs the original.
        std::function<Result<reports::MeasuredSheets>(reports::PrintBrowser&, const std::filesystem::path&,
                                                      reports::PrintGate&)>
            step = [document = *html, rerender = compact_renderer(shared_input, options)](
                       reports::PrintBrowser& browser, const std::filesystem::path& profile,
                       reports::PrintGate& gate) {
                return reports::measure_report_sheets(browser, profile, document, rerender, gate);
            };
        auto measured = co_await reports::run_print_browser_pass(env.print, chrome_path, std::move(step));
        std::function<Result<ExportOutcome>()> write;
        // Writes the HTML that the measurement returned, not the first render. The warnings go
        // along, so a sheet that still clips fails the export at this point.
        if (measured) {
            write = [&] {
                return write_report_html(destination, measured->html, measured->warnings, measured->compacted,
                                         true, true);
            };
        } else {
            std::fprintf(stderr, "[ReportExport] leave-behind overflow check degraded to unchecked: %s\n",
                         measured.error().message.c_str());
            // Without warnings there is no clip to refuse. The sheets are still counted, and
            // overflow_checked false tells the caller that nobody measured them.
            write = [&] { return write_report_html(destination, *html, {}, {}, true, false); };
        }
        co_return co_await blocking(env, std::move(write));
    }

    if (!html) co_return make_error("report render failed: " + html.error().display());
    std::function<Result<models::AppSettings>()> settings = [&db] { return db::load_settings(db); };
    auto loaded = co_await blocking(env, std::move(settings));
    // Unlike the HTML branch, an unreadable settings row ends the export here.
    if (!loaded) co_return make_error("database error loading settings: " + loaded.error().message);
    // The document can be moved this time, as no fallback uses it later. The destination and mode
    // are copied in for the same lifetime reason as in the measuring step.
    std::function<Result<ExportOutcome>(reports::PrintBrowser&, const std::filesystem::path&,
                                        reports::PrintGate&)>
        step = [document = std::move(*html), rerender = compact_renderer(shared_input, options), destination,
                leave_behind](reports::PrintBrowser& browser, const std::filesystem::path& profile,
                              reports::PrintGate& gate) {
            return reports::print_report_pdf(
                browser, profile, reports::PdfPrintJob{leave_behind, document, destination}, rerender, gate);
        };
    co_return co_await reports::run_print_browser_pass(env.print, loaded->chrome_path, std::move(step));
}

}  // namespace korvessa::commands

#pragma once
// Writing one complete prospect report to a file: a self-contained HTML
// document, or a PDF printed by the separate print browser. The one operation
// behind the report_render tool and any front-end command that exports a
// report. A leave-behind sheet that would still clip its contact block fails
// the call instead of giving a clipped document.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "models/report_record.hpp"
#include "reports/print/print_outcome.hpp"
#include "reports/print/print_pass.hpp"
#include "reports/render/render_input.hpp"
#include "util/error.hpp"
#include "util/export_paths.hpp"
#include "util/local_time.hpp"
#include "util/time.hpp"

namespace korvessa::commands {

inline constexpr std::size_t kReportNameMaxChars = 120;

// The outside world of an export; tests replace the folders and the clock.
struct ReportExportEnv {
    reports::PrintPassServices print;
    std::function<std::optional<std::filesystem::path>()> downloads;  // the user's Downloads folder
    // The export-path rule: the resolved destination or the refusal text.
    std::function<Result<util::CheckedPath>(std::string_view path, std::string_view extension)>
        validate_path;
    std::function<util::SysTime()> now;
    util::LocalCalendar calendar;
};

// The real folders, clock and print browser; blocking work on `blocking`.
ReportExportEnv default_report_export_env(boost::asio::any_io_executor blocking);

struct ReportExportRequest {
    std::string report_id;
    std::string format;               // "html" or "pdf", exactly
    std::optional<std::string> path;  // none: Downloads
    reports::ReportRenderOptions options;
};

// Errors are single English texts for the agent.
boost::asio::awaitable<Result<reports::ExportOutcome>> export_report(db::Database& db,
                                                                     std::filesystem::path data_dir,
                                                                     ReportExportRequest request,
                                                                     ReportExportEnv env);

struct ExportTarget {
    models::ReportRecord report;
    reports::ExportFormat format = reports::ExportFormat::html;
    util::CheckedPath destination;
};

// Format, report row, complete status, destination. Blocking (database).
Result<ExportTarget> resolve_export_target(db::Database& db, const ReportExportRequest& request,
                                           const ReportExportEnv& env);

// Downloads/"{name}-report-{%Y%m%d-%H%M%S}.{format}", checked by the export-path rule.
Result<util::CheckedPath> default_report_export_path(std::string_view business_name,
                                                         reports::ExportFormat format,
                                                         const ReportExportEnv& env);

// Writes the HTML, then refuses a clipping sheet (the file stays); `pages` is
// the number of `class="sheet"` markers when counted.
Result<reports::ExportOutcome> write_report_html(const util::CheckedPath& destination,
                                                 const std::string& html,
                                                 std::vector<reports::SheetWarning> warnings,
                                                 std::vector<std::uint8_t> compacted, bool count_sheets,
                                                 bool overflow_checked);

}  // namespace korvessa::commands

#pragma once
// export_scan_image: the front end renders a scan's heatmap off screen (the
// back end draws no maps); the tool asks for it with "report-asset-request",
// waits for resolve_report_asset and writes the PNG to a checked path.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp/tools/tool_handlers.hpp"
#include "reports/collect/collect.hpp"
#include "util/export_paths.hpp"
#include "util/time.hpp"

namespace korvessa::app {
struct AppState;
}

namespace korvessa::mcp {

// The payload of "report-asset-request": the same record report collection sends.
using reports::ReportAssetRequest;
using reports::report_asset_request_json;

// Emits the event to the front end's windows.
Result<void> emit_report_asset_request(app::AppState& state, const ReportAssetRequest& r);

// The seams of the export: how long to wait for the front end, where the
// user's folders are, and the clock of the default file name.
struct HeatmapExportOptions {
    std::chrono::steady_clock::duration answer_wait = std::chrono::seconds(60);
    std::function<util::ExportRoots()> export_roots;                  // default: the user's folders
    std::function<std::optional<std::filesystem::path>()> downloads;  // default: the user's Downloads
    const util::Clock* clock = nullptr;                               // default: the system clock
};

// Default file name: "{business}-{keyword}-{%Y%m%d-%H%M%S}.png", the stem at
// most 120 characters, trailing spaces, hyphens and full stops removed.
std::string default_heatmap_file_name(std::string_view business_name, std::string_view keyword,
                                      std::string_view local_time);

boost::asio::awaitable<ToolOutcome> export_scan_image(app::AppState& state, ExportScanImageParam p,
                                                      HeatmapExportOptions options);

// The tool's handler, with the real folders, clock and 60-second wait.
boost::asio::awaitable<ToolOutcome> run_export_scan_image(HandlerContext ctx, ExportScanImageParam p);

}  // namespace korvessa::mcp

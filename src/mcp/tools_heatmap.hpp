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

#include "mcp/tool_handlers.hpp"
#include "util/export_paths.hpp"
#include "util/time.hpp"

namespace korvessa::app {
struct AppState;
}

namespace korvessa::mcp {

// The payload of "report-asset-request"; report collection sends the same.
struct ReportAssetRequest {
    struct PointRank {
        std::uint32_t point_index = 0;
        std::int32_t rank = 0;
    };
    std::string request_id;
    std::optional<std::string> report_id;
    std::string scan_id;
    std::optional<std::string> place_id;
    std::vector<PointRank> point_ranks;
    std::optional<std::string> business_name;
    std::int32_t zoom_offset = 0;
};

// Compact JSON, fields in declaration order.
std::string report_asset_request_json(const ReportAssetRequest& r);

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

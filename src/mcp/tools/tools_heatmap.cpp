/*
 * Exports one scan's heatmap to a PNG by having the front end draw it. A call settles the zoom,
 * loads the scan and its project, optionally switches to another business from the scan's
 * leaderboard and fixes the output path, so those refusals come before any event goes out. It then
 * registers a new request id in the application's pending requests, emits an event carrying that
 * id and suspends until the reply arrives or the wait ends. Only then is the file written and the
 * answer built.
 */
#include "mcp/tools/tools_heatmap.hpp"

#include "app/app_state.hpp"
#include "app/pending_assets.hpp"
#include "commands/competitors.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "json/writer.hpp"
#include "platform/folders.hpp"
#include "scanner/parser/names.hpp"
#include "util/export_names.hpp"
#include "util/file_write.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

// Counts code points, not bytes, over business and keyword together; the time and the extension
// come on top.
constexpr std::size_t kStemMaxChars = 120;
constexpr std::string_view kBlankBasemapWarning =
    "The basemap did not render (map tiles are blank). Do not send this image; retry the export, and if it "
    "repeats "
    "check the app's network access.";

// A caller's output_path wins; the Downloads folder and the clock are consulted only without one.
// Both routes end in the same PNG path check, since the default name also holds text from outside.
Result<util::CheckedPath> target_path(const ExportScanImageParam& p, const models::Project& project,
                                          const models::Scan& scan, const std::string& business_name,
                                          const HeatmapExportOptions& o) {
    const util::ExportRoots roots = o.export_roots ? o.export_roots() : platform::export_roots();
    if (p.output_path) return util::validate_export_path(*p.output_path, "png", roots);
    (void)project;
    const auto downloads = o.downloads ? o.downloads() : platform::user_folders().downloads;
    if (!downloads) return Error("Could not determine the Downloads directory");
    const util::Clock& clock = o.clock ? *o.clock : util::SystemClock::instance();
    const std::string name = default_heatmap_file_name(business_name, scan.keyword,
                                                       util::format_local_time(clock.now(), "%Y%m%d-%H%M%S"));
    return util::validate_export_path(util::path_text(*downloads / name), "png", roots);
}

}  // namespace

// A missing event sink is an error, not a silent skip, so the export can drop its registered
// request at once instead of sitting out the wait.
Result<void> emit_report_asset_request(app::AppState& state, const ReportAssetRequest& r) {
    if (!state.events) return Error("no front end is attached");
    return state.events->emit_text(app::events::kReportAssetRequest, report_asset_request_json(r));
}

std::string default_heatmap_file_name(std::string_view business_name, std::string_view keyword,
                                      std::string_view local_time) {
    // A scanned name keeps the result page's references ("Tea &amp; Co");
    // the file is named as the reader reads it.
    std::string first = util::file_name_part(scanner::parser::decode_html_entities(business_name));
    // Both parts have a fallback, so when neither yields usable text the name is still
    // "heatmap-scan-" followed by the time.
    if (first.empty()) first = "heatmap";
    std::string second = util::file_name_part(keyword);
    if (second.empty()) second = "scan";
    std::string stem = first + "-" + second;
    // Cutting comes before the trailing trim because the cut itself can leave a space or hyphen at
    // the end. The time is appended afterwards and so is never shortened.
    if (util::count_code_points(stem) > kStemMaxChars) stem = util::truncate_code_points(stem, kStemMaxChars);
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '-' || stem.back() == '.')) stem.pop_back();
    return stem + "-" + std::string(local_time) + ".png";
}

// An unknown zoom or an unobserved place_id is a tool refusal that says what to use instead; the
// other failures, an unknown scan included, are internal errors. The state is held by reference
// across the wait and must outlive it.
asio::awaitable<ToolOutcome> export_scan_image(app::AppState& state, ExportScanImageParam p,
                                               HeatmapExportOptions options) {
    // 1. Framing.
    const std::string zoom = p.zoom ? util::trim_unicode(*p.zoom) : std::string();
    // A missing or blank zoom keeps 0, the same as "close"; "wide" gives -1.
    std::int32_t zoom_offset = 0;
    if (zoom == "wide")
        zoom_offset = -1;
    else if (!zoom.empty() && zoom != "close")
        co_return tool_refusal("Unknown zoom '" + zoom + "'. Valid: close, wide.");
    if (!state.db) co_return mcp_internal_error("the database is not open");
    db::Database& db = *state.db;

    // 2-3. Scan and project.
    auto scan = db::get_scan_row(db, p.scan_id);
    // The outer check catches a failed read, the inner one a read that found no row.
    if (!scan) co_return mcp_internal_error(scan.error().message);
    if (!*scan) co_return mcp_internal_error("Scan not found");
    auto project = db::get_project_row(db, (*scan)->project_id);
    if (!project) co_return mcp_internal_error(project.error().message);
    if (!*project) co_return mcp_internal_error("Project not found");

    // 4. Whose ranks are drawn.
    ReportAssetRequest request;
    request.scan_id = p.scan_id;
    request.zoom_offset = zoom_offset;
    // The project's own business is the default. It goes out with no place_id and no point_ranks;
    // both are filled only in the branch below.
    request.business_name = (*project)->business_name;
    const std::string place = p.place_id ? util::trim_unicode(*p.place_id) : std::string();
    if (!place.empty()) {
        auto points = db::list_scan_result_rows(db, p.scan_id);
        if (!points) co_return mcp_internal_error(points.error().message);
        const auto board =
            commands::scan_competitor_leaderboard(p.scan_id, *points, (*project)->business_name);
        const models::LeaderboardEntry* entry = nullptr;
        for (const auto& c : board.competitors)
            if (c.key == place) {
                entry = &c;
                break;
            }
        if (!entry)
            co_return tool_refusal("place_id '" + place +
                                   "' was not observed in this scan. Use get_scan_competitors for the scan's "
                                   "businesses (their key is the place_id).");
        request.place_id = place;
        // The new name also reaches target_path, so a default file is named after the chosen
        // business.
        request.business_name = entry->name;
        // Entries with a negative point index are left out: indexes -1, 0 and 4 send only 0 and 4.
        for (const auto& pr : entry->point_ranks)
            if (pr.point_index >= 0)
                request.point_ranks.push_back({pr.point_index, pr.rank});
    }

    // 5. Where the file goes; checked before anything reaches the front end.
    auto path = target_path(p, **project, **scan, *request.business_name, options);
    if (!path) co_return mcp_internal_error(path.error().message);

    // 6-9. Ask the front end and wait for its answer.
    request.request_id = util::new_uuid_v4();
    auto& pending = *state.pending_asset_requests;
    // Registered before the event is emitted, so that even an immediate reply finds its slot.
    auto slot = pending.register_request(request.request_id);
    if (!emit_report_asset_request(state, request)) {
        // With no event sent no reply can come, so the entry has to be removed here.
        pending.abandon(request.request_id);
        co_return mcp_internal_error("could not reach the app to render the heatmap — is Korvessa running?");
    }
    auto reply = co_await app::await_asset_reply(pending, request.request_id, slot, options.answer_wait);
    if (!reply)
        co_return mcp_internal_error(
            "image export timed out — is Korvessa running, and does the scan have results?");

    // 10. Write; an existing link is never followed.
    if (auto w = util::write_file_replacing(path->path(), reply->png); !w)
        co_return mcp_internal_error("failed to write the PNG: " + w.error().message);

    // 11. The answer.
    json::Value result{{"exported", true},
                       {"path", util::path_text(path->path())},
                       {"theme", reply->theme},
                       {"tiles", std::string(app::tile_status_text(reply->tiles))},
                       {"zoom", reply->zoom}};
    // Missing tiles always warn. Unknown tiles warn only if the reply named a theme or a zoom:
    // theme "dark" with an empty zoom warns, both empty does not. The file is already written, and
    // "exported" stays true either way.
    if (reply->tiles == app::TileStatus::missing ||
        (reply->tiles == app::TileStatus::unknown && (!reply->theme.empty() || !reply->zoom.empty())))
        result["warning"] = std::string(kBlankBasemapWarning);
    co_return json_tool_result(json::dump(result));
}

asio::awaitable<ToolOutcome> run_export_scan_image(HandlerContext ctx, ExportScanImageParam p) {
    co_return co_await export_scan_image(ctx.server->state(), std::move(p), HeatmapExportOptions{});
}

}  // namespace korvessa::mcp

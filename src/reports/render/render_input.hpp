#pragma once
// What rendering a report needs: the input (everything a report document
// shows, assembled from the stored report) and the options (how it is drawn).
// The input is owned by the export for its run and lent read-only to
// rendering, sheet measurement and printing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "models/report_record.hpp"
#include "reports/agent/extras.hpp"
#include "reports/audit/sections.hpp"
#include "reports/score/scoring.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

enum class RenderMode { full, leave_behind };

// Names accepted in `omit`.
inline constexpr std::string_view kOmitDesignCritique = "design_critique";
inline constexpr std::string_view kOmitFixPlan = "fix_plan";
inline constexpr std::string_view kOmitMarket = "market";
inline constexpr std::string_view kOmitMoney = "money";
inline constexpr std::string_view kOmitClose = "close";

struct ReportRenderOptions {
    std::vector<std::string> omit;
    std::vector<std::uint8_t> compact_sheets;  // leave-behind sheets drawn compact
    RenderMode mode = RenderMode::full;
    bool theme = false;  // light when set, dark otherwise
};

// Grid images wider than this are scaled down for export.
inline constexpr std::uint32_t kExportImageWidth = 1200;

struct ReportRenderInput {
    std::optional<double> grid_spacing_meters;
    std::string business_name;
    std::string project_name;           // empty when the project row is gone
    std::string project_business_name;  // the project's own business, as its user wrote it
    models::ReportKind kind = models::ReportKind::prospect;
    std::string keyword;  // empty when the scan row is gone
    std::string place_id;
    std::string report_date;  // RFC 3339
    std::optional<std::string> top_competitor_name;
    std::optional<std::string> locality;
    ReportSections sections;
    ReportExtras extras;
    ReportScore score;
    std::vector<Finding> findings;
    std::optional<std::string> logo_data_url;
    std::optional<std::string> contact_name;
    std::optional<std::string> contact_phone;
    std::optional<std::string> contact_url;
    // Image file bytes (PNG or JPEG).
    std::optional<std::string> grid_image;
    std::optional<std::string> competitor_grid_image;
    std::optional<std::string> desktop_screenshot;
    std::optional<std::string> mobile_screenshot;
};

// Assembles the input of one stored, complete report. Errors: "stored report
// sections are unreadable: {}", "stored report score is unreadable: {}", or
// the database's own text for settings and extras. A missing scan or project
// row, or an unreadable image, only leaves its fields empty.
// Blocking (database and files): run it on the blocking pool.
Result<ReportRenderInput> load_report_render_input(db::Database& db, const std::filesystem::path& data_dir,
                                                   const models::ReportRecord& report);

// The stored image, PNGs scaled down to the export width; absent on any failure.
std::optional<std::string> read_report_image_for_export(const std::filesystem::path& data_dir,
                                                        std::string_view report_id,
                                                        std::string_view file_name);

// The place part of a project address: the second comma-separated piece, or
// the only one, untrimmed; absent for a blank or missing address.
std::optional<std::string> locality_from_address(const std::optional<std::string>& address);

// The white-label logo when the mode is "custom" and the text is a
// "data:image/" URL of 11 to 1,398,165 bytes.
std::optional<std::string> report_logo(std::string_view map_logo_mode,
                                       const std::optional<std::string>& logo);

}  // namespace korvessa::reports

#pragma once
// Project commands: validation and keywords, create / update / delete, the
// summaries of the project list and the grid preview. The `*_inner`
// operations are shared with the MCP tools.
#include "app/dispatcher.hpp"
#include "db/dashboard.hpp"
#include "db/database.hpp"
#include "models/grid_point.hpp"
#include "models/project.hpp"
#include "models/schedule.hpp"
#include "util/time.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::scanner::engine {
class ScanEngine;
}

namespace korvessa::commands {

// Trims each keyword, drops blank ones and exact repeats; first-seen order.
std::vector<std::string> normalize_keywords(std::vector<std::string> keywords);

// Longest project or business name, in code points.
inline constexpr std::size_t kMaxProjectNameLength = 200;
// The most projects one get_projects_page answer holds.
inline constexpr std::int64_t kMaxProjectPage = 1000;

// The ordered checks (required names, name lengths, location, grid, keywords); the first failing one's text.
Result<void> validate_project(std::string_view name, std::string_view business_name, double latitude,
                              double longitude, std::int32_t grid_size, double grid_spacing_meters,
                              const std::vector<std::string>& keywords);

Result<models::Project> create_project_inner(models::CreateProjectInput input, db::Database& db,
                                             const util::Clock& clock = util::SystemClock::instance());

// `kind_given` false: the request carried no "kind" and the stored kind stays.
// An id that names no project is refused with "Project not found" and logs nothing.
Result<models::Project> update_project_inner(models::Project project, bool kind_given, db::Database& db,
                                             const util::Clock& clock = util::SystemClock::instance());

// Refused while a scan of the project is queued or running (the engine's
// lock is held only for that search) or a report is being collected, and
// for an id that names no project.
Result<void> delete_project_inner(db::Database& db, scanner::engine::ScanEngine& engine, std::string_view id,
                                  const std::filesystem::path& data_dir);

struct ProjectSummary {
    std::string project_id;
    std::optional<double> avg_rank;
    std::optional<double> avg_change;
    std::optional<std::string> last_scan_at;
    std::optional<std::string> next_run_at;
    friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

std::vector<ProjectSummary> compute_project_summaries(const std::vector<models::Project>& projects,
                                                      const std::vector<db::CompletedScanAverage>& averages,
                                                      const std::vector<models::Schedule>& schedules);
Result<std::vector<ProjectSummary>> project_summaries_task(db::Database& db);

// The grid a project with these values would scan; empty outside the bounds.
std::vector<models::GridPoint> preview_grid_points(double latitude, double longitude, std::int32_t grid_size,
                                                   double grid_spacing_meters, models::GridShape shape);

// Removes reports/<id> under the data folder; a missing folder is success.
Result<void> remove_report_assets(const std::filesystem::path& data_dir, std::string_view report_id);

// get_projects, get_project, create_project, update_project, delete_project,
// get_project_summaries, preview_grid.
Result<void> register_project_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands

namespace korvessa::json {
template <>
struct RecordInfo<commands::ProjectSummary> {
    using T = commands::ProjectSummary;
    static constexpr std::string_view name = "ProjectSummary";
    static constexpr auto fields =
        std::make_tuple(field("project_id", &T::project_id), field("avg_rank", &T::avg_rank),
                        field("avg_change", &T::avg_change), field("last_scan_at", &T::last_scan_at),
                        field("next_run_at", &T::next_run_at));
};
}  // namespace korvessa::json

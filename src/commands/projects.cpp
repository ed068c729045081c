/*
 * Creates, updates, deletes, lists and summarises projects, and previews their scan grid. Input
 * passes validate_project before a row is written, keywords are stored in normalized form, and
 * each successful change then leaves a line in the system log. Deleting goes from the scan check
 * through the database cascade to the report folders on disk. Summaries are worked out in memory
 * from three database lists, with run_blocking_task keeping those reads off the coroutine's own
 * thread.
 */
#include "commands/projects.hpp"

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "db/project_pages.hpp"
#include "db/projects.hpp"
#include "db/schedules.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/grid.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <unordered_map>

namespace korvessa::commands {

namespace asio = boost::asio;
using models::Project;

// Trims each keyword, drops the blank ones and keeps the first of equal ones in the order given.
// The comparison is exact, so {" pizza ", "", "pizza", "Pizza"} becomes {"pizza", "Pizza"}. The
// summaries later look up averages by this exact text.
std::vector<std::string> normalize_keywords(std::vector<std::string> keywords) {
    std::vector<std::string> out;
    out.reserve(keywords.size());
    for (auto& k : keywords) {
        auto trimmed = util::trim_unicode(k);
        if (trimmed.empty()) continue;
        bool seen = false;
        for (const auto& e : out)
            if (e == trimmed) {
                seen = true;
                break;
            }
        if (!seen) out.push_back(std::move(trimmed));
    }
    return out;
}

// The first rule broken decides the message. Keywords may come in raw or normalized: creation
// passes the cleaned list, an update the list as received.
Result<void> validate_project(std::string_view name, std::string_view business_name, double latitude,
                              double longitude, std::int32_t grid_size, double grid_spacing_meters,
                              const std::vector<std::string>& keywords) {
    if (util::is_blank_unicode(name) || util::is_blank_unicode(business_name))
        return Error("Project name and business name are required");
    // A name is shown whole on cards, headers and reports; an endless one is a paste gone wrong.
    if (util::count_code_points(name) > kMaxProjectNameLength)
        return Error("Project name can be at most 200 characters");
    if (util::count_code_points(business_name) > kMaxProjectNameLength)
        return Error("Business name can be at most 200 characters");
    // The finite test is needed because every comparison with NaN is false, so a NaN latitude
    // would pass the range test alone. Both limits, -90 and 90, are accepted.
    if (!std::isfinite(latitude) || std::fabs(latitude) > 90.0) return Error("Latitude must be between -90 and 90");
    if (!std::isfinite(longitude) || std::fabs(longitude) > 180.0)
        return Error("Longitude must be between -180 and 180");
    // Each zero is valid on its own, so 0 and 10 pass. Only the pair is refused, as a location
    // that was not filled in.
    if (latitude == 0.0 && longitude == 0.0)
        return Error("Set the business location: latitude and longitude are both 0");
    // preview_grid_points repeats these sizes and the spacing limit below; a change here has to be
    // made there too, or the preview and the stored project will disagree.
    if (grid_size != 3 && grid_size != 5 && grid_size != 7 && grid_size != 9)
        return Error("Grid size must be 3, 5, 7, or 9");
    if (!std::isfinite(grid_spacing_meters) || grid_spacing_meters <= 0.0 || grid_spacing_meters > 5000.0)
        return Error("Grid spacing must be between 0 and 5000 meters");
    // One keyword with visible text is enough, and blank entries beside it are no error because
    // normalize_keywords drops them.
    bool any = false;
    for (const auto& k : keywords)
        if (!util::is_blank_unicode(k)) {
            any = true;
            break;
        }
    if (!any) return Error("At least one keyword is required");
    return {};
}

namespace {

Result<void> validate(const Project& p) {
    return validate_project(p.name, p.business_name, p.latitude, p.longitude, p.grid_size, p.grid_spacing_meters,
                            p.keywords);
}

}  // namespace

Result<Project> create_project_inner(models::CreateProjectInput input, db::Database& db, const util::Clock& clock) {
    // Taken once so that created_at and updated_at of a new project are equal.
    const auto now = util::now_rfc3339(clock);
    std::optional<std::int32_t> default_grid_size;
    // A failed settings read does not stop the creation; it only leaves the default unset.
    if (auto s = db::load_settings(db)) default_grid_size = s->default_grid_size;

    Project p;
    p.id = util::new_uuid_v4();
    p.name = std::move(input.name);
    p.business_name = std::move(input.business_name);
    p.address = std::move(input.address);
    p.latitude = input.latitude;
    p.longitude = input.longitude;
    p.keywords = normalize_keywords(std::move(input.keywords));
    // The input wins, then the setting, then 7. With a setting of 9, an input of 5 gives 5 and no
    // input gives 9; with unreadable settings and no input it is 7.
    p.grid_size = input.grid_size.value_or(default_grid_size.value_or(7));
    p.grid_spacing_meters = input.grid_spacing_meters.value_or(1000.0);
    p.grid_shape = input.grid_shape.value_or(models::GridShape::square);
    p.kind = input.kind.value_or(models::ProjectKind::client);
    p.created_at = now;
    p.updated_at = now;

    // Runs after the defaults are filled in, so a grid size taken from the settings has to obey
    // the same rules as one the user sent.
    if (auto v = validate(p); !v) return v.error();
    if (auto r = db::insert_project(db, p); !r) return r.error();
    db::write_system_log(db, models::LogCategory::project, models::LogSeverity::info, "project_created",
                         "Project '" + p.name + "' created (" + p.business_name + ")", std::nullopt);
    return p;
}

Result<Project> update_project_inner(Project project, bool kind_given, db::Database& db, const util::Clock& clock) {
    if (auto v = validate(project); !v) return v.error();
    // An unknown id is refused before anything is written or logged.
    auto stored = db::get_project_row(db, project.id);
    if (!stored) return stored.error();
    if (!*stored) return Error("Project not found");
    // A decoded project has some kind even when the caller sent none. Without this line, leaving
    // the field out could silently change the stored kind.
    if (!kind_given) project.kind = (*stored)->kind;

    project.keywords = normalize_keywords(std::move(project.keywords));
    project.updated_at = util::now_rfc3339(clock);
    if (auto r = db::update_project_row(db, project); !r) return r.error();
    db::write_system_log(db, models::LogCategory::project, models::LogSeverity::info, "project_updated",
                         "Project '" + project.name + "' updated", std::nullopt);

    // The row is read again so that the caller gets what the database now holds, not the input. It
    // can be missing if the project was deleted in between.
    auto back = db::get_project_row(db, project.id);
    if (!back) return back.error();
    if (!*back) return Error("Project not found after update");
    return std::move(**back);
}

// The id becomes a folder name under "reports" and everything below it is removed, so it must be 1
// to 40 ASCII letters, digits or hyphens. An empty id would name the whole reports folder, and
// ".." the data directory itself.
Result<void> remove_report_assets(const std::filesystem::path& data_dir, std::string_view report_id) {
    bool ok = !report_id.empty() && report_id.size() <= 40;
    for (char c : report_id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
    if (!ok) return Error("invalid report id '" + std::string(report_id) + "'");
    std::error_code ec;
    // With the error_code overload a failure is reported instead of thrown. A folder that does not
    // exist is no error, so a report without assets passes.
    std::filesystem::remove_all(data_dir / "reports" / std::string(report_id), ec);
    if (ec) return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return {};
}

Result<void> delete_project_inner(db::Database& db, scanner::engine::ScanEngine& engine, std::string_view id,
                                  const std::filesystem::path& data_dir) {
    // The engine's lock is held only for the search: holding it across the
    // delete would stall the engine and still not stop a start_scan that
    // read the project earlier. Such a scan fails cleanly when it starts.
    if (engine.project_has_active_scan(id))
        return Error(
            "This project has a scan running or queued. Cancel the active scan(s) before deleting the project.");
    // Read before the cascade, because the log line at the end needs the name and the row is gone
    // by then. Only a successful read that finds nothing ends the call here.
    auto stored = db::get_project_row(db, id);
    if (stored && !*stored) return Error("Project not found");
    const std::string name = stored ? (*stored)->name : std::string(id);  // a failed read only costs the name
    auto reports = db::delete_project_cascade(db, id);
    if (!reports) return reports.error();
    for (const auto& report_id : *reports) {
        // The rows are already deleted, so a folder that cannot be removed is only logged and the
        // loop goes on. Returning an error would report a failed delete for a project that no
        // longer exists.
        if (auto r = remove_report_assets(data_dir, report_id); !r)
            spdlog::warn("[Project] Failed to remove report assets for {}: {}", report_id, r.error().message);
    }
    db::write_system_log(db, models::LogCategory::project, models::LogSeverity::info, "project_deleted",
                         "Project '" + name + "' deleted", std::nullopt);
    return {};
}

// Works on the lists alone, without the database, and gives one summary per project in the order
// of the projects. The averages must come newest first, since the first two entries of a keyword
// are taken as its latest and previous scan.
std::vector<ProjectSummary> compute_project_summaries(const std::vector<Project>& projects,
                                                      const std::vector<db::CompletedScanAverage>& averages,
                                                      const std::vector<models::Schedule>& schedules) {
    std::unordered_map<std::string, std::string> last_completion;
    // project id -> keyword -> averages, newest first
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<double>>> per_keyword;
    for (const auto& row : averages) {
        if (row.completed_at) {
            auto [it, inserted] = last_completion.try_emplace(row.project_id, *row.completed_at);
            // Keeps the largest completion time whatever the row order. The times are compared as
            // text, which matches time order only while they share one format and zone.
            if (!inserted && *row.completed_at > it->second) it->second = *row.completed_at;
        }
        // A scan without an average still counts for the last completion above, but is skipped for
        // ranks. The change is therefore taken between the two newest scans that have an average.
        if (row.avg_rank_all) per_keyword[row.project_id][row.keyword].push_back(*row.avg_rank_all);
    }

    std::vector<ProjectSummary> out;
    out.reserve(projects.size());
    for (const auto& p : projects) {
        ProjectSummary s;
        s.project_id = p.id;
        std::vector<double> latest, changes;
        if (auto pk = per_keyword.find(p.id); pk != per_keyword.end()) {
            // Goes by the project's present keywords, so averages of a keyword since removed or
            // reworded no longer count.
            for (const auto& k : p.keywords) {
                auto it = pk->second.find(k);
                if (it == pk->second.end() || it->second.empty()) continue;
                latest.push_back(it->second[0]);
                // Newest minus previous: 4.0 after 6.5 gives -2.5, so a negative change means the
                // rank number went down. A keyword with a single average adds to the rank but not
                // to the change.
                if (it->second.size() >= 2) changes.push_back(it->second[0] - it->second[1]);
            }
        }
        auto mean = [](const std::vector<double>& v) -> std::optional<double> {
            // No values give no mean, which keeps "not known" apart from 0 and avoids dividing by
            // zero.
            if (v.empty()) return std::nullopt;
            double sum = 0;
            for (double x : v) sum += x;
            return sum / static_cast<double>(v.size());
        };
        // With two keywords at 4 and 8 now, and only the first having an earlier value, 6, the
        // average rank is 6 and the average change is -2.
        s.avg_rank = mean(latest);
        s.avg_change = mean(changes);
        if (auto it = last_completion.find(p.id); it != last_completion.end()) s.last_scan_at = it->second;
        for (const auto& sch : schedules) {
            // Disabled schedules and those without a next run are passed over; of the rest, the
            // earliest run is kept.
            if (sch.project_id != p.id || !sch.enabled || !sch.next_run_at) continue;
            if (!s.next_run_at || *sch.next_run_at < *s.next_run_at) s.next_run_at = sch.next_run_at;
        }
        out.push_back(std::move(s));
    }
    return out;
}

Result<std::vector<ProjectSummary>> project_summaries_task(db::Database& db) {
    auto projects = db::list_project_rows(db);
    if (!projects) return projects.error();
    auto averages = db::list_completed_scan_averages(db);
    if (!averages) return averages.error();
    auto schedules = db::list_schedule_rows(db);
    if (!schedules) return schedules.error();
    return compute_project_summaries(*projects, *averages, *schedules);
}

// Bad input gives an empty list instead of an error. Unlike validate_project, it accepts latitude
// and longitude both 0.
std::vector<models::GridPoint> preview_grid_points(double latitude, double longitude, std::int32_t grid_size,
                                                   double spacing, models::GridShape shape) {
    if (grid_size != 3 && grid_size != 5 && grid_size != 7 && grid_size != 9) return {};
    // The range is tested positively and then negated, so NaN, which fails both comparisons, is
    // turned away as well.
    if (!(latitude >= -90.0 && latitude <= 90.0)) return {};
    if (!(spacing <= 5000.0)) return {};
    if (!(longitude >= -180.0 && longitude <= 180.0)) return {};
    // Catches zero and negative spacing, including negative infinity, which the upper limit above
    // lets through.
    if (!(spacing > 0.0) || !std::isfinite(spacing)) return {};
    return scanner::engine::generate_grid(latitude, longitude, grid_size, spacing, shape);
}

Result<void> register_project_commands(app::Dispatcher& dispatcher) {
    using app::AppState;
    using app::keys;
    app::CommandArea area("projects");

    area.async("get_projects", [](AppState& s) -> asio::awaitable<Result<std::vector<Project>>> {
        co_return db::list_project_rows(*s.db);
    });
    // The list of get_projects a page at a time: the first screen ("recent"),
    // then every project by id, so a long list arrives in small answers.
    area.async("get_projects_page", keys("order", "after", "limit"),
               [](AppState& s, std::string order, std::optional<std::string> after,
                  std::int64_t limit) -> asio::awaitable<Result<std::vector<Project>>> {
                   // Both ends are accepted. The limit is checked before the order, so a request
                   // wrong in both gets the message about the limit.
                   if (limit < 1 || limit > kMaxProjectPage)
                       co_return Error("limit must be between 1 and " + std::to_string(kMaxProjectPage));
                   if (order == "recent") {
                       // The recent order has no continuation; a cursor is refused rather than
                       // ignored, so the caller does not take the first page for the next one.
                       if (after) co_return Error("after is taken only with order \"id\"");
                       co_return db::list_project_page(*s.db, db::ProjectPageOrder::recent, std::nullopt,
                                                       limit);
                   }
                   if (order != "id") co_return Error("order must be \"recent\" or \"id\"");
                   co_return db::list_project_page(*s.db, db::ProjectPageOrder::id, after, limit);
               });
    area.async("get_project", keys("id"),
               [](AppState& s, std::string id) -> asio::awaitable<Result<std::optional<Project>>> {
                   co_return db::get_project_row(*s.db, id);
               });
    area.async("create_project", keys("input"),
               [](AppState& s, models::CreateProjectInput input) -> asio::awaitable<Result<Project>> {
                   co_return create_project_inner(std::move(input), *s.db);
               });
    // Decoded by hand to learn whether "kind" was sent at all.
    area.async("update_project", keys("project"),
               [](AppState& s, json::Value raw) -> asio::awaitable<Result<Project>> {
                   auto project = models::deserialize_project(raw);
                   if (!project)
                       co_return Error(app::invalid_args_text("project", "update_project", project.error().message));
                   // In an object the key itself tells, even if its value equals the default. An
                   // array is read by position, and the kind counts as sent when there is a
                   // twelfth element.
                   const bool kind_given = raw.is_object() ? raw.contains("kind")
                                           : raw.is_array() ? raw.size() > 11
                                                            : false;
                   co_return update_project_inner(std::move(*project), kind_given, *s.db);
               });
    area.async("delete_project", keys("id"), [](AppState& s, std::string id) -> asio::awaitable<Result<void>> {
        // Checked before anything is deleted: with an empty data folder, the report paths would be
        // relative to the working directory.
        if (s.data_dir.empty()) co_return Error("Failed to resolve app data directory: no data folder");
        co_return delete_project_inner(*s.db, *s.engine, id, s.data_dir);
    });
    area.async("get_project_summaries",
               [](AppState& s) -> asio::awaitable<Result<std::vector<ProjectSummary>>> {
                   auto db = s.db;
                   // The lambda holds its own copy of the database handle for the time the task
                   // runs.
                   auto read = [db] { return project_summaries_task(*db); };
                   co_return co_await app::run_blocking_task(s.blocking, read, "Summary task failed: ");
               });
    // Registered as a sync command, as it only computes from its arguments and uses no application
    // state.
    area.sync("preview_grid", keys("latitude", "longitude", "gridSize", "gridSpacingMeters", "gridShape"),
              [](AppState&, double lat, double lon, std::int32_t size, double spacing,
                 models::GridShape shape) -> Result<std::vector<models::GridPoint>> {
                  return preview_grid_points(lat, lon, size, spacing, shape);
              });
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands

#pragma once
// Project rows: one row of `projects` per tracked business location.
#include "db/database.hpp"
#include "models/project.hpp"
#include "util/time.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::json {
class Writer;
enum class Embedding;
}

namespace korvessa::db {

// The 14 project columns, in the order project_from_row reads them.
inline constexpr const char* kProjectColumns =
    "id, name, business_name, address, latitude, longitude, keywords, grid_size, grid_spacing_meters, "
    "grid_shape, last_scan_ranks, created_at, updated_at, kind";

// Reads a row of kProjectColumns (from column `first` on). Unreadable JSON in
// keywords gives no keywords, in last_scan_ranks no ranks; unknown shape and
// kind texts give square and client. A column of the wrong type is an error.
Result<models::Project> project_from_row(const Statement& row, int first = 0);
// Every row left in `st`, each read by project_from_row.
Result<std::vector<models::Project>> project_rows(Statement& st);

// Absent when no project has the id.
Result<std::optional<models::Project>> get_project_row(Database& db, std::string_view id);
// Every project, newest updated_at first.
Result<std::vector<models::Project>> list_project_rows(Database& db);
// The projects of list_project_rows (of one kind, when given) written as a
// JSON array of Project records, straight from the rows: the same text and
// errors. Keywords and ranks stored in the compact form that writing them
// gives are copied as they are, without a parse. The text last written of
// each kind and embedding is kept and written again until the next commit.
Result<void> write_project_rows(Database& db, std::optional<models::ProjectKind> kind, json::Writer& w);
Result<void> insert_project(Database& db, const models::Project& p);
// Writes every field but created_at and last_scan_ranks; updated_at as given.
Result<void> update_project_row(Database& db, const models::Project& p);
// Stores the ranks (NULL when absent) and stamps updated_at with now.
Result<void> set_project_last_scan_ranks(Database& db, std::string_view id,
                                         const std::optional<std::vector<std::optional<std::int32_t>>>& ranks,
                                         const util::Clock& clock = util::SystemClock::instance());
// The newest non-null completed_at of the project's scans, any status.
Result<std::optional<std::string>> get_last_completed_at(Database& db, std::string_view project_id);
// Every project of list_project_rows with what get_last_completed_at gives
// for it, in one statement (one commit): `last_read` is false where that
// would fail (a time stored as another type than text).
struct ProjectWithLastScan {
    models::Project project;
    std::optional<std::string> last_completed_at;
    bool last_read = true;
};
Result<std::vector<ProjectWithLastScan>> list_projects_with_last_scan(Database& db);
// The brief rows of the projects of list_projects_with_last_scan (of one
// kind, when given) written as a JSON array straight from the rows: id,
// names, keywords and their count, kind, last scan time, and the last scan's
// points, points found and average rank (not found counts as 20, one
// decimal). Kept like write_project_rows, unless a last scan time did not
// read.
Result<void> write_brief_project_rows(Database& db, std::optional<models::ProjectKind> kind, json::Writer& w);
// The list that write_project_rows (or, with `brief`, write_brief_project_rows)
// keeps for this kind and embedding since the last commit, if any: one buffer
// that any number of answers may send as it is.
std::shared_ptr<const std::string> kept_project_rows(Database& db, std::optional<models::ProjectKind> kind,
                                                     bool brief, json::Embedding embedding);
// Deletes the project with its scans, results, schedules and reports, in one
// transaction; refused while a report of it is queued or collecting. Returns
// the ids of the deleted reports (their image folders are the caller's).
Result<std::vector<std::string>> delete_project_cascade(Database& db, std::string_view id);

}  // namespace korvessa::db

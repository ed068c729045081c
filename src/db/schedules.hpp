#pragma once
// Rows of the `schedules` table. Validation and the next-run rules belong to
// the scheduler; these operations store what they are given. Each is one
// statement under one hold of the lock. Writes and deletes of an id that no
// row has succeed and change nothing.
//
// Stored forms: frequency as its text, booleans as 1/0, absent optionals as
// NULL, and selected_keywords as compact JSON text, an absent list being the
// text null (not SQL NULL). Run times (next_run_at, last_run_at) are UTC text
// "%Y-%m-%dT%H:%M:%SZ", so "due" is a plain text comparison.
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "models/schedule.hpp"

namespace korvessa::db {

// Newest created_at first.
Result<std::vector<models::Schedule>> list_schedule_rows(Database& db);
Result<std::vector<models::Schedule>> list_project_schedule_rows(Database& db, std::string_view project_id);

// Enabled schedules whose next run is set and not later than `now`, in no
// particular order. `now` must have the run-time form "%Y-%m-%dT%H:%M:%SZ";
// any other text is refused, since it would compare wrongly against the column.
Result<std::vector<models::Schedule>> list_due_schedules(Database& db, std::string_view now);

// A project id without a project fails on the foreign key (code 787).
Result<void> insert_schedule(Database& db, const models::Schedule& schedule);
// Replaces the settings and next run; project_id, last_run_at and created_at stay.
Result<void> update_schedule_row(Database& db, const models::Schedule& schedule);
Result<void> delete_schedule_row(Database& db, std::string_view schedule_id);
Result<void> set_schedule_next_run(Database& db, std::string_view schedule_id, std::string_view next_run);
Result<void> set_schedule_run_times(Database& db, std::string_view schedule_id, std::string_view last_run,
                                    std::string_view next_run);

// The stored text of a keyword choice: "null", "[]" or ["a","b"].
std::string selected_keywords_text(const std::optional<std::vector<std::string>>& keywords);

}  // namespace korvessa::db

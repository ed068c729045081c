#pragma once
// Schedule commands: list, create, update, delete and run-now, and the three
// answers to missed scheduled runs. The `*_impl`/`*_inner` operations are
// shared with the MCP tools. None of them queues a scan itself: the
// scheduler pass runs whatever is due.
#include "app/dispatcher.hpp"
#include "db/database.hpp"
#include "models/schedule.hpp"
#include "util/local_time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::platform {
class CredentialStore;
}

namespace korvessa::commands {

// The first rule a schedule breaks, in a fixed order (time of day, the day
// its frequency needs, keyword selection, scan type, API mode), as the text
// the user sees.
Result<void> validate_schedule(models::ScheduleFrequency frequency, std::optional<std::int32_t> day_of_week,
                               std::optional<std::int32_t> day_of_month, std::string_view time_of_day,
                               const std::optional<std::vector<std::string>>& selected_keywords,
                               const std::optional<std::string>& scan_type,
                               const std::optional<std::string>& api_mode);

// Stores a new schedule of an existing project with a fresh id, creation time
// and next run; the caller's id, created_at and next_run_at are replaced.
Result<models::Schedule> create_schedule_impl(db::Database& db, models::Schedule schedule,
                                              const util::LocalCalendar& cal = {});
// Replaces the nine settings of the schedule with that id and recomputes its
// next run; project, last run and creation time stay. "Schedule not found"
// for an id no schedule has; a different project id is refused.
Result<void> update_schedule_inner(db::Database& db, models::Schedule schedule, const util::LocalCalendar& cal = {});
// "Schedule not found" for an id no schedule has.
Result<void> delete_schedule_inner(db::Database& db, std::string_view schedule_id);
inline constexpr std::string_view kNoKeywordsToRunText =
    "This schedule has no keywords left to scan: edit it and choose from the project's keywords";

// Makes an enabled schedule due now; the next pass runs it. Refused, with
// what to do, when that pass could run nothing: no keyword of the schedule
// is still the project's (kNoKeywordsToRunText), or its scans could not run
// here (unrunnable_scan_reason).
Result<void> run_schedule_now_inner(db::Database& db, std::string_view schedule_id,
                                    platform::CredentialStore* credentials,
                                    const util::Clock& clock = util::SystemClock::instance());

// get_schedules, get_project_schedules, create_schedule, update_schedule,
// delete_schedule, run_schedule_now, get_missed_schedules,
// run_missed_schedules, dismiss_missed_schedules.
Result<void> register_schedule_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands

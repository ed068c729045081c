/*
 * Checks, stores and reschedules recurring scans for the command dispatcher. Create and update run
 * the field checks before any database access, then work out the next run from the calendar and
 * write the row. Run-now changes only the next run time, once keywords, settings and credentials
 * are known to leave something to run. Update, delete and run-now look the schedule up by id
 * first, so an unknown id is refused before anything is written. The handlers at the end take the
 * database and other services from the application state and pass them on.
 */
#include "commands/schedules.hpp"

#include "app/app_state.hpp"
#include "db/projects.hpp"
#include "db/schedules.hpp"
#include "db/settings.hpp"
#include "scanner/engine/failure_reasons.hpp"
#include "scheduler/missed_runs.hpp"
#include "scheduler/next_run.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>

namespace korvessa::commands {

namespace asio = boost::asio;

namespace {

// Reads the whole schedule list and searches it for the id, so the cost grows with the number of
// schedules. A database failure comes back as an error and an unknown id as an empty optional;
// callers must test for both before they dereference.
Result<std::optional<models::Schedule>> find_schedule(db::Database& db, std::string_view id) {
    auto all = db::list_schedule_rows(db);
    if (!all) return all.error();
    auto it = std::find_if(all->begin(), all->end(), [&](const models::Schedule& s) { return s.id == id; });
    if (it == all->end()) return std::optional<models::Schedule>{};
    return std::optional<models::Schedule>{std::move(*it)};
}

Result<void> validate(const models::Schedule& s) {
    return validate_schedule(s.frequency, s.day_of_week, s.day_of_month, s.time_of_day, s.selected_keywords,
                             s.scan_type, s.api_mode);
}

}  // namespace

Result<void> validate_schedule(models::ScheduleFrequency frequency, std::optional<std::int32_t> day_of_week,
                               std::optional<std::int32_t> day_of_month, std::string_view time_of_day,
                               const std::optional<std::vector<std::string>>& selected_keywords,
                               const std::optional<std::string>& scan_type,
                               const std::optional<std::string>& api_mode) {
    if (!scheduler::parse_time_of_day(time_of_day))
        return Error("time_of_day must be HH:MM (24-hour), got '" + std::string(time_of_day) + "'");
    // Only the day field the frequency uses is checked: a stray day_of_week on a monthly schedule,
    // or a stray day_of_month on a weekly or biweekly one, is not refused.
    if (frequency == models::ScheduleFrequency::monthly) {
        if (!day_of_month) return Error("monthly schedule requires day_of_month (1-31)");
        if (*day_of_month < 1 || *day_of_month > 31) return Error("day_of_month must be 1-31");
    } else {
        if (!day_of_week) return Error("weekly/biweekly schedule requires day_of_week (0-6, 0=Sunday)");
        if (*day_of_week < 0 || *day_of_week > 6) return Error("day_of_week must be 0-6 (0=Sunday)");
    }
    // A null selection skips this check, and an empty list passes it, since the loop has nothing
    // to look at. Entries are trimmed for the test only, so one made of blanks is refused while "
    // shoes " is accepted and kept as it came.
    if (selected_keywords) {
        for (const auto& k : *selected_keywords)
            if (util::trim_unicode(k).empty()) return Error("selected_keywords must not contain empty strings");
    }
    if (scan_type && *scan_type != "native" && *scan_type != "dataforseo")
        return Error(
            "scan_type must be \"native\" or \"dataforseo\" (or null to inherit global settings), got '" +
            *scan_type + "'");
    // The spelling of the mode is tested before its pairing with scan_type, so an unknown mode on
    // a native schedule is reported as an unknown mode.
    if (api_mode) {
        if (*api_mode != "live" && *api_mode != "priority" && *api_mode != "standard")
            return Error(
                "api_mode must be \"live\", \"priority\", or \"standard\" (or null to inherit the global mode), "
                "got '" +
                *api_mode + "'");
        // An empty optional compares unequal to the text, so a mode sent with a null scan_type is
        // refused as well. With api_mode "live", a scan_type of "dataforseo" passes, while
        // "native" and null both end here.
        if (scan_type != "dataforseo")
            return Error(
                "api_mode requires scan_type=\"dataforseo\" (api_mode is meaningless for native scans and cannot be "
                "set while inheriting)");
    }
    return {};
}

Result<models::Schedule> create_schedule_impl(db::Database& db, models::Schedule s, const util::LocalCalendar& cal) {
    if (auto v = validate(s); !v) return v.error();
    auto project = db::get_project_row(db, s.project_id);
    if (!project) return project.error();
    // The outer result holds a database failure, the inner optional a missing project; an id that
    // matches no project stops here, before the insert.
    if (!*project) return Error("Project not found");
    s.id = util::new_uuid_v4();
    s.created_at = util::now_rfc3339(cal.clock_or_default());
    s.next_run_at = scheduler::compute_next_run(s, cal);
    if (auto w = db::insert_schedule(db, s); !w) return w.error();
    // Returns the record with its new id, creation time and next run, so the caller need not read
    // it back.
    return s;
}

Result<void> update_schedule_inner(db::Database& db, models::Schedule s, const util::LocalCalendar& cal) {
    if (auto v = validate(s); !v) return v.error();
    auto existing = find_schedule(db, s.id);
    if (!existing) return existing.error();
    if (!*existing) return Error("Schedule not found");
    // Only the project's own schedules are edited through it; a schedule never changes project.
    if ((*existing)->project_id != s.project_id) return Error("A schedule cannot be moved to another project");
    // Overwrites whatever next_run_at the caller sent. It also replaces a time that
    // run_schedule_now_inner set earlier, so an edit made before the scheduler's pass can undo
    // that request.
    s.next_run_at = scheduler::compute_next_run(s, cal);
    return db::update_schedule_row(db, s);
}

Result<void> delete_schedule_inner(db::Database& db, std::string_view schedule_id) {
    auto existing = find_schedule(db, schedule_id);
    if (!existing) return existing.error();
    if (!*existing) return Error("Schedule not found");
    return db::delete_schedule_row(db, schedule_id);
}

Result<void> run_schedule_now_inner(db::Database& db, std::string_view schedule_id,
                                    platform::CredentialStore* credentials, const util::Clock& clock) {
    auto found = find_schedule(db, schedule_id);
    if (!found) return found.error();
    if (!*found) return Error("Schedule not found");
    const models::Schedule& s = **found;
    if (!s.enabled) return Error("This schedule is paused. Resume it to run it.");
    // The pass would run nothing: say so now rather than promise scans.
    auto project = db::get_project_row(db, s.project_id);
    if (!project) return project.error();
    // The project test comes first because the keyword check dereferences the row. The schedule's
    // choice is matched against the project's current keywords, and a missing project gets the
    // same refusal as an empty match.
    if (!*project || scheduler::keywords_for_run(s, (*project)->keywords).empty())
        return Error(kNoKeywordsToRunText);
    auto settings = db::load_settings(db);
    if (!settings) return settings.error();
    // Tests the options the scans would really use: the current global settings combined with this
    // schedule's own scan type and API mode.
    if (auto reason = scanner::engine::unrunnable_scan_reason(
            scheduler::schedule_scan_options(*settings, s.scan_type, s.api_mode), credentials))
        return Error(std::move(*reason));
    // Nothing starts here: the current UTC time becomes the next run, which makes the schedule
    // due.
    return db::set_schedule_next_run(db, schedule_id, util::now_utc_z(clock));
}

Result<void> register_schedule_commands(app::Dispatcher& dispatcher) {
    using app::AppState;
    using app::keys;
    app::CommandArea area("schedules");

    area.async("get_schedules", [](AppState& s) -> asio::awaitable<Result<std::vector<models::Schedule>>> {
        co_return db::list_schedule_rows(*s.db);
    });
    area.async("get_project_schedules", keys("projectId"),
               [](AppState& s, std::string project_id) -> asio::awaitable<Result<std::vector<models::Schedule>>> {
                   co_return db::list_project_schedule_rows(*s.db, project_id);
               });
    area.async("create_schedule", keys("schedule"),
               [](AppState& s, models::Schedule schedule) -> asio::awaitable<Result<models::Schedule>> {
                   co_return create_schedule_impl(*s.db, std::move(schedule));
               });
    area.async("update_schedule", keys("schedule"),
               [](AppState& s, models::Schedule schedule) -> asio::awaitable<Result<void>> {
                   co_return update_schedule_inner(*s.db, std::move(schedule));
               });
    area.async("delete_schedule", keys("scheduleId"),
               [](AppState& s, std::string schedule_id) -> asio::awaitable<Result<void>> {
                   co_return delete_schedule_inner(*s.db, schedule_id);
               });
    area.sync("run_schedule_now", keys("scheduleId"), [](AppState& s, std::string schedule_id) -> Result<void> {
        return run_schedule_now_inner(*s.db, schedule_id, s.credentials.get());
    });
    area.sync("get_missed_schedules", [](AppState& s) -> Result<std::vector<models::MissedSchedule>> {
        return s.missed_schedules->snapshot();
    });
    area.sync("run_missed_schedules", keys("scheduleIds"),
              [](AppState& s, std::vector<std::string> ids) -> Result<std::uint64_t> {
                  return scheduler::run_missed_schedules(*s.db, *s.missed_schedules, ids);
              });
    // Takes no ids, unlike run_missed_schedules: the dismissal covers the missed list as a whole.
    area.sync("dismiss_missed_schedules", [](AppState& s) -> Result<std::uint64_t> {
        return scheduler::dismiss_missed_schedules(*s.db, *s.missed_schedules);
    });
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands

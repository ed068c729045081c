#pragma once
// The scheduler's calendar rules and per-run choices: when a schedule is next
// due (worked out in local wall-clock time, stored as UTC "Z" text), which
// keywords one run scans, and the settings one run uses. No shared state:
// safe on any thread.
#include "models/schedule.hpp"
#include "models/settings.hpp"
#include "util/local_time.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::scheduler {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
};

// Reads "HH:MM" (24-hour; one or two digits each; nothing after the
// minutes). On failure, `reason` (when given) says why.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text, std::string* reason = nullptr);

// The next moment the schedule is due after `cal`'s now, in the form
// "%Y-%m-%dT%H:%M:%SZ". An unreadable time_of_day falls back to 09:00. A run
// time in the hour skipped by a spring-forward change moves one hour on; in
// the hour repeated by a fall-back change it is the first of the two
// instants, or the second when the first has already passed.
std::string compute_next_run(const models::Schedule& schedule, const util::LocalCalendar& cal = {});

// The project keywords one run scans, in order: all of them; else the
// selection entries the project still has (byte for byte, in selection
// order); else the project's first keyword. May be empty.
std::vector<std::string> keywords_for_run(const models::Schedule& schedule,
                                          const std::vector<std::string>& project_keywords);

// A copy of the settings with the schedule's provider choice applied.
models::AppSettings schedule_scan_options(const models::AppSettings& settings,
                                          const std::optional<std::string>& scan_type,
                                          const std::optional<std::string>& api_mode);

}  // namespace korvessa::scheduler

#pragma once
// The user's local calendar: today's date and the start of the local day.
// The zone is TZ when set (an IANA name, or ":name"), else the system zone.
#include "util/time.hpp"

#include <optional>
#include <string>

namespace date {
class time_zone;
}

namespace korvessa::util {

// Which clock and which zone "local" means. Both are seams for tests; the
// defaults are the wall clock and the user's zone.
struct LocalCalendar {
    const Clock* clock = nullptr;          // nullptr: SystemClock::instance()
    const date::time_zone* zone = nullptr;  // nullptr: local_zone()

    [[nodiscard]] const Clock& clock_or_default() const;
    [[nodiscard]] const date::time_zone& zone_or_default() const;
};

// The zone named by TZ (leading ':' ignored) when it is a known IANA name,
// else the system's zone, else UTC. Never fails.
const date::time_zone& local_zone();

// Looks up an IANA zone name ("Europe/Berlin"); nullptr when unknown.
const date::time_zone* find_zone(std::string_view name) noexcept;

// Today's local date "%Y-%m-%d".
std::string local_date_today(const LocalCalendar& cal = {});

// Local midnight of today as UTC RFC 3339 text without a fraction
// ("2024-03-10T05:00:00+00:00"); nothing when local midnight is not exactly
// one instant (a daylight-saving gap or overlap at midnight).
std::optional<std::string> local_day_start_utc(const LocalCalendar& cal = {});

}  // namespace korvessa::util

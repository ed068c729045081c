/*
 * Works out which calendar day it is for the user and the UTC instant at which that day began.
 * Both date functions go through local_today, which reads the clock and shifts it into the
 * calendar's zone, or into local_zone when none is set. local_zone tries TZ, then the system zone,
 * then UTC. find_zone turns the library's exception for an unknown name into a null pointer, which
 * lets that chain go on.
 */
#include "util/local_time.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace korvessa::util {

namespace {

// TZ may be ":Europe/Berlin", "Europe/Berlin" or a path into the zoneinfo tree.
std::string_view zone_name_from_tz(std::string_view tz) {
    if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
    constexpr std::string_view marker = "zoneinfo/";
    // The last marker counts: "/usr/share/zoneinfo/Europe/Berlin" becomes "Europe/Berlin", and
    // text without a marker stays whole.
    if (auto pos = tz.rfind(marker); pos != std::string_view::npos) tz.remove_prefix(pos + marker.size());
    return tz;
}

const date::time_zone& utc_zone() {
    static const date::time_zone* utc = find_zone("Etc/UTC") ? find_zone("Etc/UTC") : find_zone("UTC");
    if (utc) return *utc;
    std::fputs("[Startup] no time zone data found; install tzdata\n", stderr);
    std::abort();
}

date::local_days local_today(const LocalCalendar& cal) {
    const auto& zone = cal.zone_or_default();
    auto now = date::floor<std::chrono::seconds>(cal.clock_or_default().now());
    // The day is cut after the shift to local time, so it changes at local midnight: 23:30 UTC at
    // +1 h is already the next day.
    return date::floor<date::days>(zone.to_local(now));
}

}  // namespace

const Clock& LocalCalendar::clock_or_default() const { return clock ? *clock : SystemClock::instance(); }

const date::time_zone& LocalCalendar::zone_or_default() const { return zone ? *zone : local_zone(); }

const date::time_zone* find_zone(std::string_view name) noexcept {
    if (name.empty()) return nullptr;
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const date::time_zone& local_zone() {
    if (const char* tz = std::getenv("TZ")) {
        std::string_view name = zone_name_from_tz(tz);
        if (name.empty()) return utc_zone();  // POSIX: an empty TZ means UTC
        if (const auto* z = find_zone(name)) return *z;
    }
    try {
        return *date::current_zone();
    } catch (const std::exception&) {
        return utc_zone();
    }
}

std::string local_date_today(const LocalCalendar& cal) {
    date::year_month_day ymd{local_today(cal)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

std::optional<std::string> local_day_start_utc(const LocalCalendar& cal) {
    const auto& zone = cal.zone_or_default();
    const date::local_seconds midnight{local_today(cal)};
    auto info = zone.get_info(midnight);
    if (info.result != date::local_info::unique) return std::nullopt;
    // Local time is UTC plus the offset, so it is subtracted: midnight at -5 h is 05:00 UTC.
    const SysTime start{midnight.time_since_epoch() - info.first.offset};
    return format_rfc3339(start);
}

}  // namespace korvessa::util

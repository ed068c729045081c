/*
 * Works out when a schedule runs next, which keywords that run covers and which settings it uses.
 * compute_next_run does its calendar arithmetic in local wall-clock time, and to_instant converts
 * the chosen time to UTC only at the end, so a 09:00 schedule stays at 09:00 across a clock
 * change. Missing fields and an unreadable time of day get defaults instead of an error. Its steps
 * are traced on standard error.
 */
#include "scheduler/next_run.hpp"

#include "json/codec.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace korvessa::scheduler {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using LocalNanos = date::local_time<nanoseconds>;

// "2025-03-09 14:05:07", then ".123" (3, 6 or 9 digits) when there is a fraction.
std::string local_text(LocalNanos t) {
    auto whole = date::floor<seconds>(t);
    std::string out = date::format("%Y-%m-%d %H:%M:%S", whole);
    auto frac = (t - whole).count();
    if (frac == 0) return out;
    // Drops groups of three zeros: 5 ms is 5000000 ns, shrinks to 5 with 3 digits left, and is
    // padded to ".005".
    int digits = 9;
    while (digits > 3 && frac % 1000 == 0) {
        frac /= 1000;
        digits -= 3;
    }
    return out + fmt::format(".{:0{}}", frac, digits);
}

std::string date_text(date::local_days d) { return date::format("%Y-%m-%d", d); }

unsigned days_in_month(date::year y, date::month m) {
    const date::year_month_day_last last{y / m / date::last};
    // 28 is a day that every month has, so the fallback still gives a real date.
    return last.ok() ? static_cast<unsigned>(last.day()) : 28U;
}

date::local_seconds at(date::local_days day, seconds run_time) { return date::local_seconds{day} + run_time; }

// The instant a local wall-clock time names, by the rules of a clock change.
util::SysTime to_instant(date::local_seconds wall, const date::time_zone& zone, util::SysTime now) {
    const auto info = zone.get_info(wall);
    const auto instant = [&](const date::sys_info& i) { return util::SysTime{wall.time_since_epoch() - i.offset}; };
    switch (info.result) {
        case date::local_info::unique:
            return instant(info.first);
        case date::local_info::ambiguous: {
            // The first instant, unless it has passed already: then it would
            // be due at once and the same occurrence would run again.
            const auto first = instant(info.first);
            const auto second = instant(info.second);
            // When clocks go back from +2 to +1, 02:30 names both 00:30 and 01:30 UTC. At 01:10
            // UTC the local clock shows 02:10 again, so 02:30 still lies ahead, but only the
            // second instant does.
            return first <= now && second > now ? second : first;
        }
        default: {
            // The wall time falls into the gap of a forward change. Moving it one hour on, 02:30
            // becomes 03:30, read with the offset that holds there.
            const auto moved = wall + hours(1);
            const auto again = zone.get_info(moved);
            if (again.result == date::local_info::unique)
                return util::SysTime{moved.time_since_epoch() - again.first.offset};
            return util::SysTime{moved.time_since_epoch()};
        }
    }
}

std::string frequency_name(models::ScheduleFrequency f) {
    switch (f) {
        case models::ScheduleFrequency::weekly:
            return "Weekly";
        case models::ScheduleFrequency::biweekly:
            return "Biweekly";
        case models::ScheduleFrequency::monthly:
            return "Monthly";
    }
    return "Weekly";
}

// One or two digits, the whole of `text`.
std::optional<int> read_number(std::string_view text) {
    // The limit of two characters also keeps n below 100, so it cannot overflow.
    if (text.empty() || text.size() > 2) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

// reason may be null and is written only on failure.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text, std::string* reason) {
    auto fail = [&](const char* why) -> std::optional<TimeOfDay> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return fail("expected HH:MM");
    auto hour = read_number(text.substr(0, colon));
    auto rest = text.substr(colon + 1);
    // Seconds or anything else after the minutes is refused.
    const auto minute_end = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (minute_end < rest.size()) return fail("unexpected text after the minutes");
    auto minute = read_number(rest);
    if (!hour || !minute) return fail("expected HH:MM");
    if (*hour > 23 || *minute > 59) return fail("hour or minute out of range");
    return TimeOfDay{*hour, *minute};
}

std::string compute_next_run(const models::Schedule& s, const util::LocalCalendar& cal) {
    const auto& zone = cal.zone_or_default();
    const util::SysTime now_instant = cal.clock_or_default().now();
    // Keeps the fraction of a second, so a candidate at 09:00:00 already counts as past at
    // 09:00:00.5.
    const LocalNanos now = zone.to_local(date::sys_time<nanoseconds>{now_instant.time_since_epoch()});
    const auto today = date::floor<date::days>(now);

    std::string why;
    seconds run_time = hours(9);
    if (auto t = parse_time_of_day(s.time_of_day, &why)) {
        run_time = hours(t->hour) + minutes(t->minute);
    } else {
        fmt::print(stderr, "[Scheduler] Failed to parse time_of_day '{}': {}, falling back to 09:00\n", s.time_of_day,
                   why);
    }
    fmt::print(stderr, "[Scheduler] compute_next_run: freq={}, time_of_day='{}', parsed_time={}, now_local={}, now_date={}\n",
               frequency_name(s.frequency), s.time_of_day, date::format("%H:%M:%S", run_time), local_text(now),
               date_text(today));

    date::local_seconds candidate;
    if (s.frequency == models::ScheduleFrequency::monthly) {
        // A missing day, or one below 1, becomes the first of the month.
        const unsigned day = static_cast<unsigned>(s.day_of_month && *s.day_of_month >= 1 ? *s.day_of_month : 1);
        const date::year_month_day ymd{today};
        auto in_month = [&](date::year_month ym) {
            // Shortened for each month separately: day 31 gives 30 in April and 31 again in May,
            // because the stored day is not changed.
            const unsigned d = std::min(day, days_in_month(ym.year(), ym.month()));
            return at(date::local_days{ym / date::day{d}}, run_time);
        };
        const date::year_month this_month{ymd.year(), ymd.month()};
        candidate = in_month(this_month);
        // The test is strict: a time equal to now moves on, or the same run would be due again at
        // once. Adding a month carries December into January of the next year.
        if (!(candidate > now)) candidate = in_month(this_month + date::months(1));
    } else {
        // Days count from Sunday as 0, as c_encoding does, so a missing day means Monday.
        const int target = s.day_of_week.value_or(1);
        const int current = static_cast<int>(date::weekday{today}.c_encoding());
        // From Friday (5) to Monday (1) the difference is -4, and adding 7 gives 3 days ahead.
        const int days_until = target < current ? target - current + 7 : target - current;
        candidate = at(today + date::days(days_until), run_time);
        const bool weekly = s.frequency == models::ScheduleFrequency::weekly;
        if (weekly)
            fmt::print(stderr, "[Scheduler]   Weekly: target_dow={}, current_dow={}, days_until={}, candidate_dt={}\n",
                       target, current, days_until, local_text(candidate));
        // A target day later in the week is still ahead, so only today's time can have passed. The
        // step is 7 or 14 local days, which keeps the wall-clock time. For biweekly the 14 applies
        // only here; on other days the nearest target day is chosen.
        if (days_until == 0 && !(candidate > now)) candidate += date::days(weekly ? 7 : 14);
    }

    // now_instant is the same reading that chose the candidate, so both steps agree on what has
    // passed.
    const auto text = util::format_utc_z(to_instant(candidate, zone, now_instant));
    fmt::print(stderr, "[Scheduler] compute_next_run => {} (UTC, local would be {})\n", text, local_text(candidate));
    return text;
}

std::vector<std::string> keywords_for_run(const models::Schedule& s, const std::vector<std::string>& project_keywords) {
    if (s.scan_all_keywords) return project_keywords;
    // The selection sets the order, and keywords no longer in the project drop out. If none is
    // left the result is empty; the first-keyword fallback is only for a missing or empty
    // selection.
    if (s.selected_keywords && !s.selected_keywords->empty()) {
        std::vector<std::string> out;
        for (const auto& k : *s.selected_keywords)
            if (std::find(project_keywords.begin(), project_keywords.end(), k) != project_keywords.end())
                out.push_back(k);
        return out;
    }
    // front() needs at least one element, so an empty project is answered first.
    if (project_keywords.empty()) return {};
    return {project_keywords.front()};
}

models::AppSettings schedule_scan_options(const models::AppSettings& settings,
                                          const std::optional<std::string>& scan_type,
                                          const std::optional<std::string>& api_mode) {
    // Works on a copy, so the override holds for this run only. A missing or unknown scan_type
    // matches neither branch and leaves the settings as they are; api_mode counts only with
    // "dataforseo".
    models::AppSettings out = settings;
    if (scan_type == "native") {
        out.dataforseo_enabled = false;
    } else if (scan_type == "dataforseo") {
        out.dataforseo_enabled = true;
        if (api_mode) out.dataforseo_mode = *api_mode;
    }
    return out;
}

}  // namespace korvessa::scheduler

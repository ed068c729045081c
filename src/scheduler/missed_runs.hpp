#pragma once
// Runs found more than two hours late by the scheduler pass (the app was
// closed): caught up two minutes later, offered to the user, or skipped, as
// the settings and a few limits say. The offered ones wait in the app's
// MissedScheduleStore; the commands here run or dismiss them.
#include "app/missed_schedules.hpp"
#include "db/database.hpp"
#include "models/enums.hpp"
#include "util/time.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::scheduler {

inline constexpr std::chrono::seconds kMissedGrace{7200};
inline constexpr std::chrono::seconds kNextRunSoon{86400};
inline constexpr std::chrono::seconds kCatchUpDelay{120};
// Local browser scans a day may hold before catching up stops.
inline constexpr std::int64_t kDailyLocalScanLimit = 30;

// True when `next_run_at` reads as RFC 3339 and lies more than the grace
// (strictly, counting fractions of a second) before `pass_time`.
bool is_overdue(const std::optional<std::string>& next_run_at, util::SysTime pass_time);

enum class SkipReason { setting, next_run_soon, daily_limit };

struct CatchUpDecision {
    enum class Kind { skip, ask, run };
    Kind kind = Kind::skip;
    SkipReason reason = SkipReason::setting;  // for skip only
    friend bool operator==(const CatchUpDecision&, const CatchUpDecision&) = default;
};

// "Run", "Ask", "Skip(Setting)", "Skip(NextRunSoon)", "Skip(DailyLimit)".
std::string decision_text(const CatchUpDecision& d);

struct CatchUpFacts {
    bool has_project = false;
    std::uint64_t keyword_count = 0;
    models::MissedScheduleAction action = models::MissedScheduleAction::ask;
    std::optional<std::string> next_run;  // the next regular run
    util::SysTime pass_time{};
    bool local = true;                // the run would use the local browser
    std::int64_t scans_today = 0;      // local browser scans started today
    std::uint64_t caught_up_in_pass = 0;  // local scans this pass already caught up
};

// First match wins: no project, no keywords or the "skip" setting; the next
// regular run less than a day away; "ask"; "run" within the daily limit.
CatchUpDecision catch_up_decision(const CatchUpFacts& facts);

// run_missed_schedules: takes the named entries out of the store and makes
// their schedules due now; answers how many were made due. On a database
// error the entries not yet made due go back to the store and the error is
// the answer.
Result<std::uint64_t> run_missed_schedules(db::Database& db, app::MissedScheduleStore& store,
                                           const std::vector<std::string>& schedule_ids,
                                           const util::Clock& clock = util::SystemClock::instance());

// dismiss_missed_schedules: empties the store; answers how many it held.
std::uint64_t dismiss_missed_schedules(db::Database& db, app::MissedScheduleStore& store,
                                       const util::Clock& clock = util::SystemClock::instance());

}  // namespace korvessa::scheduler

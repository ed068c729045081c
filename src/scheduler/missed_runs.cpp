/*
 * Decides what becomes of a scheduled run found late, and carries out the user's answer for runs
 * that were offered. is_overdue and catch_up_decision work only on the values passed in, so their
 * caller gathers the facts and acts on the result. The two commands take entries out of the store;
 * running them means setting their next run time to now, not starting a scan here.
 */
#include "scheduler/missed_runs.hpp"

#include "db/schedules.hpp"
#include "db/system_log.hpp"

#include <fmt/format.h>

namespace korvessa::scheduler {

bool is_overdue(const std::optional<std::string>& next_run_at, util::SysTime pass_time) {
    if (!next_run_at) return false;
    // A missing or unreadable time counts as not overdue. Exactly two hours late is still within
    // the grace.
    auto due = util::parse_rfc3339(*next_run_at);
    if (!due) return false;
    return util::SysNanos{pass_time} - *due > kMissedGrace;
}

std::string decision_text(const CatchUpDecision& d) {
    switch (d.kind) {
        case CatchUpDecision::Kind::run:
            return "Run";
        case CatchUpDecision::Kind::ask:
            return "Ask";
        case CatchUpDecision::Kind::skip:
            break;
    }
    switch (d.reason) {
        case SkipReason::setting:
            return "Skip(Setting)";
        case SkipReason::next_run_soon:
            return "Skip(NextRunSoon)";
        case SkipReason::daily_limit:
            return "Skip(DailyLimit)";
    }
    return "Skip";
}

CatchUpDecision catch_up_decision(const CatchUpFacts& f) {
    using Kind = CatchUpDecision::Kind;
    using models::MissedScheduleAction;
    // Tested before anything else, so a schedule with nothing to scan is never offered to the
    // user.
    if (!f.has_project || f.keyword_count == 0 || f.action == MissedScheduleAction::skip)
        return {Kind::skip, SkipReason::setting};
    if (f.next_run) {
        // A next run already in the past gives a negative difference and also counts as soon. A
        // missing or unreadable one does not block the catch-up.
        if (auto next = util::parse_rfc3339(*f.next_run); next && *next - util::SysNanos{f.pass_time} < kNextRunSoon)
            return {Kind::skip, SkipReason::next_run_soon};
    }
    if (f.action == MissedScheduleAction::ask) return {Kind::ask, SkipReason::setting};
    // Runs that do not use the local browser count as 0 and so bypass the daily limit.
    const std::uint64_t local_count = f.local ? f.keyword_count : 0;
    if (local_count == 0) return {Kind::run, SkipReason::setting};
    // today + local_count + caught_up <= limit, without overflow on odd inputs.
    const std::int64_t today = f.scans_today < 0 ? 0 : f.scans_today;
    // With 20 scans today, 8 keywords and 2 already caught up the total is 30 and the run goes
    // ahead; one more keyword makes 31 and it is skipped. A negative count for today is read as 0.
    const std::uint64_t total = static_cast<std::uint64_t>(today) + local_count + f.caught_up_in_pass;
    if (total >= local_count && total <= static_cast<std::uint64_t>(kDailyLocalScanLimit))
        return {Kind::run, SkipReason::setting};
    return {Kind::skip, SkipReason::daily_limit};
}

Result<std::uint64_t> run_missed_schedules(db::Database& db, app::MissedScheduleStore& store,
                                           const std::vector<std::string>& schedule_ids, const util::Clock& clock) {
    auto taken = store.take(schedule_ids);
    // Read once, so that all entries become due at the same instant.
    const auto now = util::now_utc_z(clock);
    std::uint64_t started = 0;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        // If the second of three entries fails, the first stays due, the second and third go back,
        // and the error is returned without a log entry.
        if (auto w = db::set_schedule_next_run(db, taken[i].schedule_id, now); !w) {
            // Offer again what was not made due, so nothing is lost silently.
            store.put_back({std::make_move_iterator(taken.begin() + static_cast<std::ptrdiff_t>(i)),
                            std::make_move_iterator(taken.end())});
            return w.error();
        }
        ++started;
    }
    if (started != 0)
        db::write_system_log(db, models::LogCategory::schedule, models::LogSeverity::info, "schedule_catch_up",
                             fmt::format("Running {} missed scheduled scan{} now", started, started == 1 ? "" : "s"),
                             std::nullopt, clock);
    return started;
}

std::uint64_t dismiss_missed_schedules(db::Database& db, app::MissedScheduleStore& store, const util::Clock& clock) {
    // Only the store is emptied; the schedules are not written.
    const std::uint64_t n = store.take_all().size();
    if (n != 0)
        db::write_system_log(db, models::LogCategory::schedule, models::LogSeverity::info, "schedule_missed",
                             fmt::format("{} missed scheduled scan{} skipped", n, n == 1 ? " was" : "s were"),
                             std::nullopt, clock);
    return n;
}

}  // namespace korvessa::scheduler

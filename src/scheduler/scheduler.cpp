/*
 * Each pass takes the due schedules from the database one by one through process(), which either
 * queues one scan per keyword and moves the schedule's next run on, or passes an occurrence that
 * is too late to handle_missed(). The stored next_run_at drives everything: an early return that
 * leaves it alone brings the schedule back in the next pass. Between passes, retries_ remembers
 * keywords already queued for an occurrence that is not finished. Within a pass, PassContext
 * carries one timestamp and the running total of local scans caught up.
 */
#include "scheduler/scheduler.hpp"

#include "db/projects.hpp"
#include "db/schedules.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "db/usage.hpp"
#include "json/codec.hpp"
#include "scheduler/diagnostics.hpp"
#include "scheduler/missed_runs.hpp"
#include "scheduler/next_run.hpp"
#include "util/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace korvessa::scheduler {

namespace {

using models::LogCategory;
using models::LogSeverity;

// Whether a DataForSEO run would find a login; the scan engine runs it in the
// local browser otherwise (an unreadable store included). No store: assumed.
bool has_dataforseo_login(platform::CredentialStore* store) {
    if (!store) return true;
    auto login = platform::load_dataforseo_credentials(*store);
    return login && *login;
}

// ["a", "b"]
std::string quoted_list(const std::vector<std::string>& items) {
    // For printed lines: items go in without escaping. Details stored as JSON are built with
    // text_array() instead.
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"' + items[i] + '"';
    }
    return out + "]";
}

json::Value text_array(const std::vector<std::string>& items) {
    json::Value a = json::Value::array();
    for (const auto& s : items) a.push_back(s);
    return a;
}

std::string or_none(const std::optional<std::string>& s) { return s ? *s : "none"; }

constexpr std::string_view kCatchUpText =
    "A scheduled scan was missed while the app was closed. It will run in a couple of minutes.";
constexpr std::string_view kWaitingText =
    "A scheduled scan was missed while the app was closed. Waiting for you to run or skip it.";

std::string_view skip_text(SkipReason reason) {
    switch (reason) {
        case SkipReason::setting:
            return "A scheduled scan was missed while the app was closed and was skipped. The next occurrence will "
                   "run as scheduled.";
        case SkipReason::next_run_soon:
            return "A scheduled scan was missed while the app was closed. It was not caught up because its next run "
                   "is less than a day away.";
        case SkipReason::daily_limit:
            return "A scheduled scan was missed while the app was closed. It was not caught up because that would "
                   "exceed today's safe number of local scans.";
    }
    // Reached only by a value outside the three cases above; the switch has no default.
    return "";
}

}  // namespace

Scheduler::Scheduler(SchedulerServices services) : services_(std::move(services)) {
    // The steady timers are filled in here because timers() and process() dereference the pointer
    // without a check. The database and the enqueue function get no default and must be set by the
    // caller.
    if (!services_.timers) services_.timers = std::make_shared<scanner::engine::SteadyTimers>();
}

void Scheduler::run_pass() {
    // Counted before any work, so a pass that ends early on a database error counts too.
    ++passes_;
    PassContext pass;
    // Read once, so the due query and the lateness test judge every schedule in the pass by the
    // same moment, however long the earlier ones take.
    pass.time = clock().now();
    pass.text = util::format_utc_z(pass.time);
    diag::debug("[Scheduler] Checking for due schedules at " + pass.text);

    auto due = db::list_due_schedules(*services_.db, pass.text);
    if (!due) {
        diag::print("[Scheduler] Error fetching due schedules: " + due.error().message);
        return;
    }
    if (due->empty())
        diag::debug("[Scheduler] No due schedules found");
    else
        diag::debug(fmt::format("[Scheduler] Found {} due schedule(s)", due->size()));

    pass.caught_up = 0;
    // The order matters for missed runs: each local catch-up adds to pass.caught_up, which the
    // schedules after it are judged by.
    for (const auto& schedule : *due) process(schedule, pass);
}

// Works in a fixed order: settle what an earlier pass left in retries_, sort out late occurrences,
// load project and settings, choose keywords, queue them, then write the run times. A failure to
// load the project or settings returns without writing, so the schedule stays due and is tried
// again until it is late enough for handle_missed().
void Scheduler::process(const models::Schedule& s, PassContext& pass) {
    auto& database = *services_.db;
    const auto& cal = services_.calendar;
    diag::debug(fmt::format("[Scheduler] Triggering schedule {} for project {} (next_run_at was: {})", s.id,
                            s.project_id, or_none(s.next_run_at)));

    // An occurrence queued in full whose re-arming failed: it has run, so it
    // is neither missed nor queued again; only the write is retried.
    bool awaiting_rearm = false;
    if (auto it = retries_.find(s.id); it != retries_.end() && it->second.unarmed_next_run) {
        // The record answers only for the next_run_at it was saved with. A different stored value
        // means a new occurrence, so the whole record goes, including its queued keywords;
        // otherwise they would be left out of the new run.
        awaiting_rearm = it->second.unarmed_next_run == s.next_run_at;
        if (!awaiting_rearm) retries_.erase(it);  // the schedule was re-armed by other means
    }

    if (!awaiting_rearm && is_overdue(s.next_run_at, pass.time)) {
        handle_missed(s, pass);
        return;
    }

    auto project_row = db::get_project_row(database, s.project_id);
    if (!project_row) {
        diag::print("[Scheduler] Error fetching project: " + project_row.error().message);
        return;
    }
    // The outer result tells whether the query worked, the inner optional whether the project
    // exists.
    if (!*project_row) {
        diag::print("[Scheduler] Project " + s.project_id + " not found, skipping");
        return;
    }
    const models::Project& project = **project_row;

    auto settings = db::load_settings(database);
    if (!settings) {
        diag::print("[Scheduler] Error fetching settings: " + settings.error().message);
        return;
    }
    const auto run_settings = schedule_scan_options(*settings, s.scan_type, s.api_mode);
    const auto keywords = keywords_for_run(s, project.keywords);
    const std::size_t n = keywords.size();

    // Only a non-empty selection that yields no keyword ends here. A project without keywords and
    // without a selection goes on: nothing is queued, fully_queued stays true and the schedule is
    // re-armed with a count of 0.
    if (!s.scan_all_keywords && s.selected_keywords && !s.selected_keywords->empty() && keywords.empty()) {
        diag::warn(fmt::format(
            "[Scheduler] Schedule {} for project '{}' has selected_keywords {} but none match the project's current "
            "keywords {} — skipping run (stale selection)",
            s.id, project.name, quoted_list(*s.selected_keywords), quoted_list(project.keywords)));
        json::Value details = {{"project_id", project.id},
                               {"project_keywords", text_array(project.keywords)},
                               {"schedule_id", s.id},
                               {"selected_keywords", text_array(*s.selected_keywords)}};
        db::write_system_log(database, LogCategory::schedule, LogSeverity::warning, "schedule_stale_keywords",
                             "Schedule for '" + project.name +
                                 "' ran but its selected keywords no longer match the project (removed/renamed?). "
                                 "No scan was run. Update the schedule's keyword selection.",
                             json::dump(details), clock());
        // Moving on to the next regular run makes the warning appear once per occurrence; with the
        // old next_run_at left in place it would be logged again in every pass.
        const auto next = compute_next_run(s, cal);
        if (auto w = db::set_schedule_run_times(database, s.id, pass.text, next); !w)
            diag::error(fmt::format("[Scheduler] Error advancing stale-keywords schedule {}: {}", s.id,
                                    w.error().message));
        return;
    }

    diag::print(fmt::format("[Scheduler] Enqueuing scans for project '{}' with {} keyword(s): {}", project.name, n,
                            quoted_list(keywords)));

    auto& timers = *services_.timers;
    auto record = retries_.find(s.id);
    // The age counts from the first keyword queued, as later ones do not renew it. At 3600 seconds
    // the record is dropped and the run starts over with all keywords. A record waiting for its
    // re-arming write is exempt, because dropping it would queue a finished occurrence again.
    if (record != retries_.end() && !awaiting_rearm && timers.now() - record->second.created >= kRetryMemoryLifetime) {
        retries_.erase(record);
        record = retries_.end();
    }
    // Example: of keywords a, b, c the queue took a and refused b. The record holds a, so the
    // retry has b and c remaining, and `already` is 3 - 2 = 1.
    std::vector<std::string> remaining;
    for (const auto& k : keywords)
        if (record == retries_.end() || !record->second.enqueued.contains(k)) remaining.push_back(k);
    if (const std::size_t already = n - remaining.size(); already != 0)
        diag::info(fmt::format(
            "[Scheduler] Schedule {} retry: {} keyword(s) already enqueued for this occurrence, enqueuing the "
            "remaining {}",
            s.id, already, remaining.size()));

    bool fully_queued = true;
    for (const auto& keyword : remaining) {
        auto scan_id = util::new_uuid_v4();
        diag::print(fmt::format("[Scheduler] Enqueuing scan {} for keyword '{}'", scan_id, keyword));
        auto queued = services_.enqueue(scanner::engine::make_scan_job(project, keyword, scan_id), run_settings);
        if (!queued) {
            diag::error(fmt::format("[Scheduler] Failed to enqueue scan for keyword '{}': {}", keyword,
                                    queued.error().message));
            fully_queued = false;
            // The first refusal ends the loop; the keywords after it are not tried until the
            // retry.
            break;
        }
        // Noted right after each success, so a later refusal still leaves the earlier keywords on
        // record. try_emplace creates the record once and keeps its first creation time.
        auto& r = retries_.try_emplace(s.id, RetryRecord{timers.now(), {}, std::nullopt}).first->second;
        r.enqueued.insert(keyword);
    }

    const auto finish = util::now_utc_z(clock());
    if (fully_queued) {
        const auto next = compute_next_run(s, cal);
        diag::print(fmt::format("[Scheduler] Schedule {} enqueued, advancing next_run_at to {}", s.id, next));
        // The record is erased only after the write succeeds. If it outlived a successful write,
        // the next occurrence could find its keywords marked as queued and leave them out.
        if (auto w = db::set_schedule_run_times(database, s.id, finish, next); w) {
            retries_.erase(s.id);
        } else {
            diag::print("[Scheduler] Error updating schedule: " + w.error().message);
            // Kept until the write succeeds: the schedule stays due, and the
            // next pass must not queue this occurrence again.
            auto& r = retries_.try_emplace(s.id, RetryRecord{timers.now(), {}, std::nullopt}).first->second;
            // The next pass compares this with the stored next_run_at; when they match it sets
            // awaiting_rearm, which skips the lateness test and the record's expiry.
            r.unarmed_next_run = s.next_run_at;
        }
        // A pass that only repeats the failed write must not log the same run a second time.
        if (!awaiting_rearm) {
            json::Value details = {
                {"keywords", text_array(keywords)}, {"project_name", project.name}, {"schedule_id", s.id}};
            db::write_system_log(database, LogCategory::schedule, LogSeverity::info, "schedule_triggered",
                                 fmt::format("Scheduled scan triggered for '{}' ({} keyword{})", project.name, n,
                                             n == 1 ? "" : "s"),
                                 json::dump(details), clock());
        }
        return;
    }

    // Back to an ordinary half-queued record. If the old value stayed, it would differ from the
    // retry time stored below, the next pass would take that for a new occurrence and erase the
    // record, and the keywords already queued would be queued twice.
    if (auto it = retries_.find(s.id); it != retries_.end()) it->second.unarmed_next_run.reset();
    // The retry time replaces next_run_at, so a refusal at 09:00:10 makes the schedule due again
    // at 09:05:10. If that write fails, the old time stands and the next pass already tries the
    // remaining keywords.
    const auto retry_at = util::format_utc_z(clock().now() + kEnqueueRetryDelay);
    diag::print(fmt::format("[Scheduler] Schedule {} failed to enqueue, retrying at {}", s.id, retry_at));
    if (auto w = db::set_schedule_run_times(database, s.id, finish, retry_at); !w)
        diag::print("[Scheduler] Error updating schedule for retry: " + w.error().message);
    json::Value details = {{"project_name", project.name}, {"retry_at", retry_at}, {"schedule_id", s.id}};
    db::write_system_log(database, LogCategory::schedule, LogSeverity::error, "schedule_error",
                         "Scheduled scan failed to enqueue for '" + project.name + "'", json::dump(details), clock());
}

// Collects the facts, lets catch_up_decision() choose, and carries out the choice. No scan is
// queued here: even a catch-up only sets a near next_run_at, which a later pass finds due and
// sends through process().
void Scheduler::handle_missed(const models::Schedule& s, PassContext& pass) {
    auto& database = *services_.db;
    const auto& cal = services_.calendar;
    const auto next = compute_next_run(s, cal);

    auto settings = db::load_settings(database);
    auto project_row = db::get_project_row(database, s.project_id);
    std::optional<models::Project> project;
    // A failed query and a missing project are treated alike: has_project is false and the keyword
    // count is 0.
    if (project_row && *project_row) project = std::move(**project_row);

    CatchUpFacts facts;
    facts.has_project = project.has_value();
    facts.keyword_count = project ? keywords_for_run(s, project->keywords).size() : 0;
    // With unreadable settings the action is to ask, and the run counts as local below.
    facts.action = settings ? settings->missed_schedule_action : models::MissedScheduleAction::ask;
    facts.next_run = next;
    facts.pass_time = pass.time;
    // The || order matters: settings are dereferenced only when they loaded, and the credential
    // store is consulted only when DataForSEO is enabled.
    facts.local = !settings || !schedule_scan_options(*settings, s.scan_type, s.api_mode).dataforseo_enabled ||
                  !has_dataforseo_login(services_.credentials.get());
    auto today = db::count_scans_today(database, cal);
    facts.scans_today = today ? *today : 0;
    // Catch-ups granted earlier in this pass are not queued yet, so they are passed separately
    // from today's count. If a local schedule with 3 keywords was just granted, the next one is
    // judged with 3 here.
    facts.caught_up_in_pass = pass.caught_up;
    const auto decision = catch_up_decision(facts);

    diag::info(fmt::format(
        "[Scheduler] Schedule {} was missed while the app was closed (scheduled {}, grace is {}h) — {}, next regular "
        "run {}",
        s.id, or_none(s.next_run_at), kMissedGrace.count() / 3600, decision_text(decision), next));
    json::Value details = {{"next_run_at", next},
                           {"project_id", s.project_id},
                           {"schedule_id", s.id},
                           {"scheduled_at", s.next_run_at ? json::Value(*s.next_run_at) : json::Value(nullptr)}};
    auto log = [&](std::string_view type, std::string_view text) {
        db::write_system_log(database, LogCategory::schedule, LogSeverity::info, type, text, json::dump(details),
                             clock());
    };

    switch (decision.kind) {
        case CatchUpDecision::Kind::run: {
            // Added only for local runs, and even if the write below fails.
            if (facts.local) pass.caught_up += facts.keyword_count;
            const auto at = util::format_utc_z(pass.time + kCatchUpDelay);
            if (auto w = db::set_schedule_next_run(database, s.id, at); !w)
                diag::error(fmt::format("[Scheduler] Error re-arming missed schedule {}: {}", s.id, w.error().message));
            log("schedule_catch_up", kCatchUpText);
            break;
        }
        case CatchUpDecision::Kind::ask: {
            // The schedule moves on to its regular run at once, so the next pass does not find the
            // same occurrence missed again. The offer itself then lives only in the
            // missed-schedule store.
            if (auto w = db::set_schedule_next_run(database, s.id, next); !w)
                diag::error(fmt::format("[Scheduler] Error advancing missed schedule {}: {}", s.id, w.error().message));
            if (services_.missed) {
                models::MissedSchedule entry;
                entry.schedule_id = s.id;
                // The project is read without a check, so this branch depends on
                // catch_up_decision() choosing `ask` only when has_project is true.
                entry.project_id = project->id;
                entry.project_name = project->name;
                entry.scheduled_at = s.next_run_at;
                entry.keyword_count = facts.keyword_count;
                entry.local = facts.local;
                services_.missed->put(std::move(entry));
                // Sent after put(), so the snapshot includes the new entry. The event carries the
                // whole list of waiting runs, not just this one.
                if (services_.events)
                    (void)services_.events->emit_text(app::events::kMissedSchedules,
                                                      models::serialize_missed_schedules(services_.missed->snapshot()));
            }
            log("schedule_missed", kWaitingText);
            break;
        }
        case CatchUpDecision::Kind::skip: {
            // Unlike the other two outcomes, a skip also writes the pass's time along with the
            // next regular run.
            if (auto w = db::set_schedule_run_times(database, s.id, pass.text, next); !w)
                diag::error(fmt::format("[Scheduler] Error advancing missed schedule {}: {}", s.id, w.error().message));
            log("schedule_missed", skip_text(decision.reason));
            break;
        }
    }
}

}  // namespace korvessa::scheduler

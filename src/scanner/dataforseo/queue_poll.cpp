/*
 * Waits for submitted queue tasks by polling the ready feed and fetching what it lists among the
 * pending ones. The pending map is the shared state: fetches remove finished tasks from it, and
 * its shrinking is the only sign of progress. When it stops shrinking for long enough, the loop
 * probes all remaining tasks directly. The loop ends with an empty map, a cancel, the hard
 * deadline or three failed polls in a row.
 */
#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "scanner/dataforseo/queue.hpp"
#include "scanner/dataforseo/transfers.hpp"

namespace korvessa::scanner::dataforseo {

namespace {

struct PollTimedOut {};
using PollResult = std::variant<Envelope<ReadyWrapper>, std::string, PollTimedOut>;

// One tasks_ready exchange, cut off at the deadline.
PollResult poll_ready_feed(RunContext& ctx, RunClock::TimePoint deadline) {
    // Checked again because the pause before the poll may have used up the remaining time.
    if (ctx.env.clock.now() >= deadline) return PollTimedOut{};
    TransferSet transfers(ctx.env.http, ctx.env.clock);
    transfers.start(0, api_get(ctx.env, ctx.creds, endpoint_url(ctx.env.api, kTasksReadyPath),
                               ctx.env.timings.tasks_ready_request, kReplyBounds<ReadyWrapper>.body_bytes));
    auto finished = transfers.next(deadline);
    if (!finished) return PollTimedOut{};
    auto envelope = interpret_reply<ReadyWrapper>(finished->result, ctx.env.diag);
    if (!envelope) return envelope.error().text;
    return std::move(*envelope);
}

// Each leftover becomes a non-transient failure with no cost of its own; the ledger ignores a cost
// of 0, so one recorded earlier stays. The map is cleared after the loop because clearing it
// inside would invalidate the iteration.
void store_timed_out(RunContext& ctx, PendingTasks& pending) {
    ctx.diag(fmt::format(
        "[DataForSEO] Hard deadline reached for {} with {} task(s) never ready — marking them timed out",
        ctx.scan.scan_id, pending.size()));
    for (const auto& [id, point] : pending) {
        PointOutcome o = PointOutcome::failure(point, "DataForSEO task timeout");
        ctx.ledger.record_outcome(o);
        ctx.points.persist(o);
    }
    pending.clear();
}

}  // namespace

std::vector<ReadyTask> collect_ready_tasks(const Envelope<ReadyWrapper>& envelope) {
    std::vector<ReadyTask> out;
    for (const auto& wrapper : envelope.tasks) {
        if (!wrapper.result) continue;
        for (const auto& task : *wrapper.result)
            if (!task.id.empty()) out.push_back(task);
    }
    return out;
}

// The views in the set point into the ready list, which must outlive the call. Duplicate and
// unknown ids drop out: ready a, b, b against pending b at 4 and c at 7 gives just b at 4. The
// pairs are copies, so a fetch can erase from the map while it works through them.
std::vector<TaskPair> ready_pending_tasks(const PendingTasks& pending, const std::vector<ReadyTask>& ready) {
    std::unordered_set<std::string_view> ids;
    for (const auto& t : ready) ids.insert(t.id);
    std::vector<TaskPair> out;
    for (const auto& [id, point] : pending)
        if (ids.count(id) != 0) out.emplace_back(id, point);
    return out;
}

Result<void> poll_queue_tasks(RunContext& ctx, PendingTasks& pending) {
    const Timings& t = ctx.env.timings;
    RunClock& clock = ctx.env.clock;
    const bool standard = ctx.mode == "standard";
    const RunClock::Duration no_progress_window = standard ? t.standard_no_progress : t.priority_no_progress;
    // Fixed once at the start, so progress does not extend it.
    const RunClock::TimePoint deadline = clock.now() + (standard ? t.standard_deadline : t.priority_deadline);

    std::uint32_t failures = 0;
    RunClock::TimePoint last_progress = clock.now();
    RunClock::TimePoint last_probe = last_progress;

    while (!pending.empty()) {
        if (ctx.scan.cancel_requested()) {
            ctx.cancelled = true;
            return {};
        }
        if (clock.now() >= deadline) {
            store_timed_out(ctx, pending);
            return {};
        }
        clock.sleep_for(t.poll_pause);

        PollResult polled = poll_ready_feed(ctx, deadline);
        // A timeout counts as a failure but does not return here; the deadline test at the top of
        // the loop stores the leftovers.
        if (std::holds_alternative<PollTimedOut>(polled)) {
            ++failures;
            ctx.diag(fmt::format("[DataForSEO] tasks_ready poll exceeded the remaining deadline for {}",
                                 ctx.scan.scan_id));
            continue;
        }
        if (const auto* error = std::get_if<std::string>(&polled)) {
            ++failures;
            ctx.diag(fmt::format("[DataForSEO] tasks_ready poll failed ({}/{}) consecutive for {}: {}",
                                 failures, kMaxFailedPolls, ctx.scan.scan_id, *error));
            if (failures >= kMaxFailedPolls) {
                // A cancel takes precedence over the polling error, so the run ends as cancelled
                // and not as failed.
                if (ctx.scan.cancel_requested()) {
                    ctx.cancelled = true;
                    return {};
                }
                return Error(
                    fmt::format("DataForSEO task polling failed {} times in a row: {}", failures, *error));
            }
            continue;
        }
        // Only consecutive failures count: two failures, a success and another failure leave the
        // counter at 1.
        failures = 0;

        auto ready =
            ready_pending_tasks(pending, collect_ready_tasks(std::get<Envelope<ReadyWrapper>>(polled)));
        if (!ready.empty()) {
            const std::size_t before = pending.size();
            fetch_dataforseo_task(ctx, ready, deadline, pending, true);
            // Being listed is not progress. If the fetches fail transiently, the map keeps its
            // size and the window runs on.
            if (pending.size() < before) last_progress = clock.now();
        }

        const RunClock::TimePoint now = clock.now();
        // Both conditions must hold. With a window of 60 s and a spacing of 30 s, a stall from 0
        // allows a probe at 60 and the next at 90, unless a task finishes in between and restarts
        // the window.
        if (!pending.empty() && now - last_progress >= no_progress_window &&
            now - last_probe >= t.probe_spacing) {
            last_probe = now;
            // A copy is needed because the fetch removes finished tasks from the map.
            std::vector<TaskPair> probe(pending.begin(), pending.end());
            const double stalled = std::chrono::duration<double>(now - last_progress).count();
            ctx.diag(
                fmt::format("[DataForSEO] tasks_ready feed made no progress for {:.0f}s — directly probing "
                            "{} pending task(s) for {}",
                            stalled, probe.size(), ctx.scan.scan_id));
            const std::size_t before = pending.size();
            fetch_dataforseo_task(ctx, probe, deadline, pending, false);
            if (pending.size() < before) last_progress = clock.now();
        }
    }
    return {};
}

}  // namespace korvessa::scanner::dataforseo

/*
 * Fetches the results of queued tasks by id, with up to kMaxFetchInFlight GETs running at once
 * under one deadline. A task's index in `tasks` doubles as its transfer tag, so a reply finds its
 * id and point again whatever order replies finish in. Each task ends in one call of `handle`,
 * which either leaves it in `pending` or erases it there, records the outcome and persists the
 * point.
 */
#include <fmt/format.h>

#include "scanner/dataforseo/live.hpp"
#include "scanner/dataforseo/queue.hpp"
#include "scanner/dataforseo/transfers.hpp"

namespace korvessa::scanner::dataforseo {

namespace {

constexpr std::string_view kDeadlineError = "DataForSEO task_get exceeded the scan deadline";

}  // namespace

void fetch_dataforseo_task(RunContext& ctx, const std::vector<TaskPair>& tasks, RunClock::TimePoint deadline,
                           PendingTasks& pending, bool from_ready_feed) {
    if (tasks.empty()) return;
    RunClock& clock = ctx.env.clock;

    auto handle = [&](std::size_t i, const PointOutcome& outcome) {
        const auto& [id, point] = tasks[i];
        // A pending reply keeps the task only when its id did not come from the ready feed; from
        // the feed, the same reply settles it. A transient outcome keeps it either way.
        const bool stays = outcome.transient || (!from_ready_feed && outcome.pending);
        if (stays) {
            ctx.diag(fmt::format(
                "[DataForSEO] task_get for task {} (point {}) left the task pending for a later poll: {}", id,
                point, outcome.error ? *outcome.error : std::string("unknown")));
            return;
        }
        pending.erase(id);
        ctx.ledger.record_outcome(outcome);
        ctx.points.persist(outcome);
    };
    auto past_deadline = [&](std::size_t i) {
        handle(i, PointOutcome::failure(tasks[i].second, std::string(kDeadlineError), true));
    };

    TransferSet transfers(ctx.env.http, clock);
    std::size_t next = 0;
    for (;;) {
        while (transfers.in_flight() < kMaxFetchInFlight && next < tasks.size()) {
            const std::size_t i = next++;
            // Tested before each start: once the deadline passes, the remaining tasks drain
            // through `past_deadline` without a request.
            if (clock.now() >= deadline) {
                past_deadline(i);
                continue;
            }
            transfers.start(i, api_get(ctx.env, ctx.creds, task_get_url(ctx.env.api, tasks[i].first),
                                       ctx.env.timings.task_get_request, kReplyBounds<SerpTask>.body_bytes));
        }
        if (transfers.in_flight() == 0) break;

        auto finished = transfers.next(deadline);
        if (!finished) {
            // Loops again instead of leaving, so tasks that never started are reported too; after
            // that nothing is in flight and the loop ends.
            for (std::uint64_t tag : transfers.abandon()) past_deadline(static_cast<std::size_t>(tag));
            continue;
        }
        const auto i = static_cast<std::size_t>(finished->tag);
        handle(i,
               serp_reply_outcome(finished->result, tasks[i].second, ctx.scan.business_name, ctx.env.diag));
    }
}

}  // namespace korvessa::scanner::dataforseo

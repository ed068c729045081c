/*
 * Drives a live scan from one thread: a loop tops up the running HTTP requests, waits for a reply,
 * turns it into a point outcome and books it in the ledger before the point sink stores it. The
 * ledger's first outcomes steer the loop twice, by holding back requests after 100 dispatches and
 * by raising the abort. An abort or a cancel stops new dispatches only; replies still in flight
 * are handled before the function returns.
 */
#include "scanner/dataforseo/live.hpp"

#include <fmt/format.h>

#include "scanner/dataforseo/pricing.hpp"
#include "scanner/dataforseo/transfers.hpp"

namespace korvessa::scanner::dataforseo {

namespace {

// After the first 100 dispatches, hold until three non-transient outcomes
// are known, letting at most (3 - known) requests run meanwhile: a scan that
// fails for a fixed reason sends 100 requests, not one per point.
constexpr std::size_t kHoldAfterDispatches = 100;

}  // namespace

PointOutcome serp_reply_outcome(const util::HttpResult& reply, std::size_t point_index,
                                std::string_view business_name, const DiagnosticWriter& diag) {
    auto envelope = interpret_reply<SerpTask>(reply, diag);
    if (!envelope) {
        const ApiFailure& f = envelope.error();
        return PointOutcome::failure(point_index, f.text, f.transient, f.cost);
    }
    // A readable reply without tasks keeps the envelope's cost. Its failure is not transient, so
    // it counts toward the early abort.
    if (envelope->tasks.empty())
        return PointOutcome::failure(point_index, "DataForSEO returned no task in response", false,
                                     envelope->cost);
    return task_result_to_point(envelope->tasks.front(), point_index, envelope->cost, business_name);
}

std::optional<std::string> run_live_mode(RunContext& ctx) {
    const auto& points = ctx.scan.points;
    const std::string keyword = ctx.scan.keyword;
    const std::string business = ctx.scan.business_name;
    TransferSet transfers(ctx.env.http, ctx.env.clock);

    std::size_t dispatched = 0;
    std::optional<std::string> abort;
    bool cancellation_seen = false;

    auto may_dispatch = [&] {
        if (abort || ctx.scan.cancel_requested()) return false;
        if (transfers.in_flight() >= kMaxLiveInFlight || dispatched >= points.size()) return false;
        // Transient failures do not raise this count. With 100 sent, 1 known and 2 in flight, 2 +
        // 1 reaches 3 and holds; if one of those two fails transiently, 1 + 1 lets one replacement
        // go out.
        const std::size_t known = ctx.ledger.first_outcomes().size();
        const bool held = known < kFirstOutcomes && dispatched >= kHoldAfterDispatches &&
                          transfers.in_flight() + known >= kFirstOutcomes;
        return !held;
    };

    for (;;) {
        while (may_dispatch()) {
            const auto& p = points[dispatched];
            auto task = build_maps_task(keyword, p.latitude, p.longitude, ctx.env.api.se_domain);
            // The grid index travels as the tag, so replies may finish in any order and still find
            // their point.
            transfers.start(dispatched,
                            api_post_json(ctx.env, ctx.creds, endpoint_url(ctx.env.api, kLivePath),
                                          encode_task_batch({task}), ctx.env.timings.live_request,
                                          kReplyBounds<SerpTask>.body_bytes));
            ++dispatched;
        }
        // A hold cannot end the run early: with 0 in flight and fewer than 3 known, the sum stays
        // below 3 and dispatching goes on.
        if (transfers.in_flight() == 0) break;

        auto finished = transfers.next();
        if (!finished) continue;
        const auto point = static_cast<std::size_t>(finished->tag);
        PointOutcome outcome = serp_reply_outcome(finished->result, point, business, ctx.env.diag);

        // The point must be marked as attempted before the total is written, because the total
        // runs over attempted points. Writing after each reply keeps the stored cost current if
        // the run stops midway.
        ctx.ledger.note_cost(point, outcome.cost);
        ctx.ledger.record_outcome(outcome);
        record_dataforseo_cost(ctx.usage, ctx.scan.scan_id, ctx.ledger, ctx.mode, ctx.env.diag);

        // Once cancelled, a reply is still paid for and saved, but it takes the sink's save path
        // and skips the abort test.
        if (ctx.scan.cancel_requested()) {
            cancellation_seen = true;
            ctx.points.save(outcome);
            continue;
        }
        ctx.points.persist(outcome);

        if (!abort) {
            if (auto same = ctx.ledger.identical_first_failures()) {
                abort = fmt::format("DataForSEO scan aborted: first {} points all failed identically: {}",
                                    kFirstOutcomes, *same);
                ctx.diag(fmt::format(
                    "[DataForSEO] Aborting {} after the first {} points all failed identically: {}",
                    ctx.scan.scan_id, kFirstOutcomes, *same));
            }
        }
    }

    const std::uint64_t successes = ctx.ledger.successful_points();
    // This entry has to be written before the reset below, which drops the abort text when any
    // point succeeded.
    if (abort && successes > 0) {
        json::Value details = {{"scan_id", ctx.scan.scan_id},
                               {"project_id", ctx.scan.project_id},
                               {"keyword", ctx.scan.keyword},
                               {"successful_points", successes},
                               {"abort", *abort}};
        ctx.log.write(models::LogCategory::scan, models::LogSeverity::warning,
                      "dataforseo_live_abort_partial",
                      fmt::format("DataForSEO live scan aborted after {} successful point(s) were saved: {}",
                                  successes, *abort),
                      details);
    }
    if (cancellation_seen || ctx.scan.cancel_requested() || successes > 0) abort.reset();
    ctx.cancelled = cancellation_seen;
    return abort;
}

}  // namespace korvessa::scanner::dataforseo

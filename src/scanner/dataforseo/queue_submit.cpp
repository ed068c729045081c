/*
 * Posts the grid points of a queue-mode scan to DataForSEO as batches of tasks and works out which
 * were accepted. run_dataforseo_queue numbers the points, splits them with chunk_tasks, posts the
 * chunks one after another and pairs each reply with its points through match_submission_acks. A
 * point's index in the grid is its identity throughout: it goes out as the task tag and is looked
 * up again when the acknowledgement returns. Costs are recorded first, then failed points are
 * stored, and only then are the accepted task ids handed to poll_queue_tasks.
 */
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "scanner/dataforseo/pricing.hpp"
#include "scanner/dataforseo/queue.hpp"
#include "util/text.hpp"

namespace korvessa::scanner::dataforseo {

namespace {

constexpr std::int32_t kAckCreated = 20100;

// An unsigned decimal with at most one leading plus sign.
std::optional<std::size_t> parse_tag(std::string_view tag) {
    // Just one sign is dropped: "+12" reads as 12, while "++12" still starts with a plus and fails
    // the digit check below.
    if (!tag.empty() && tag.front() == '+') tag.remove_prefix(1);
    if (tag.empty()) return std::nullopt;
    for (char c : tag)
        if (c < '0' || c > '9') return std::nullopt;
    std::size_t v = 0;
    auto [end, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), v);
    // A tag of digits too large for size_t ends here as nullopt, so the caller falls back to the
    // ack's place in the reply.
    if (ec != std::errc() || end != tag.data() + tag.size()) return std::nullopt;
    return v;
}

std::string submission_failed(std::string_view why) {
    return fmt::format("DataForSEO task submission failed: {}", why);
}

// One task_post exchange: the acknowledgements, or the error text for the chunk.
Result<std::vector<PostedTask>> post_chunk(RunContext& ctx, const std::vector<MapsTaskRequest>& chunk) {
    auto request = api_post_json(ctx.env, ctx.creds, endpoint_url(ctx.env.api, kTaskPostPath),
                                 encode_task_batch(chunk), ctx.env.timings.task_post_request,
                                 kReplyBounds<PostedTask>.body_bytes);
    auto envelope = interpret_reply<PostedTask>(ctx.env.http.send(std::move(request)), ctx.env.diag);
    if (!envelope) return Error(envelope.error().text);
    return std::move(envelope->tasks);
}

// The ledger takes the outcome before the sink does, and both get the same object, so the two
// agree on the point's error.
void store_failed(RunContext& ctx, std::size_t point, const std::string& message) {
    PointOutcome o = PointOutcome::failure(point, message);
    ctx.ledger.record_outcome(o);
    ctx.points.persist(o);
}

}  // namespace

std::int32_t priority_level(std::string_view mode) { return mode == "standard" ? 1 : 2; }

// Keeps the order of the points, so task i of chunk c belongs to points[c * kTasksPerPost + i];
// run_dataforseo_queue relies on this to recover the indexes. If the limit were 3, seven points
// would give chunks of 3, 3 and 1. No points give no chunks.
std::vector<std::vector<MapsTaskRequest>> chunk_tasks(const std::vector<IndexedPoint>& points,
                                                      std::string_view keyword, std::int32_t priority,
                                                      std::string_view se_domain) {
    std::vector<std::vector<MapsTaskRequest>> chunks;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i % kTasksPerPost == 0) {
            chunks.emplace_back();
            chunks.back().reserve(std::min(kTasksPerPost, points.size() - i));
        }
        MapsTaskRequest t = build_maps_task(keyword, points[i].latitude, points[i].longitude, se_domain);
        t.priority = priority;
        t.tag = std::to_string(points[i].index);
        chunks.back().push_back(std::move(t));
    }
    return chunks;
}

// Returns exactly one outcome for each point of the chunk: first those with an ack, in ack order,
// then those without. For points {4, 5, 6} and acks tagged "6" and "4", the result covers 6, 4 and
// then 5, the last with an error. The caller must pass the same acknowledged set for all chunks of
// a run.
std::vector<SubmissionOutcome> match_submission_acks(const std::vector<std::size_t>& chunk_points,
                                                     const std::vector<PostedTask>& acks,
                                                     std::unordered_set<std::string>& acknowledged,
                                                     const DiagnosticWriter& diag) {
    const std::size_t n = chunk_points.size();
    std::vector<bool> marked(n, false);
    std::vector<SubmissionOutcome> out;
    out.reserve(n);

    for (std::size_t ordinal = 0; ordinal < acks.size(); ++ordinal) {
        const PostedTask& ack = acks[ordinal];
        // The ack's place in the reply is the fallback when it has no data, its tag is not a
        // number, or the number is not in this chunk. An untagged second ack for points {10, 11}
        // therefore goes to 11.
        std::size_t position = ordinal;
        if (ack.data) {
            if (auto tagged = parse_tag(ack.data->tag)) {
                for (std::size_t i = 0; i < n; ++i) {
                    if (chunk_points[i] == *tagged) {
                        position = i;
                        break;
                    }
                }
            }
        }
        // Reached only through the fallback, when the reply holds more acks than the chunk has
        // points; without this check the lookup below would read past the end.
        if (position >= n) {
            if (diag)
                diag(fmt::format(
                    "[DataForSEO] Submission ack {} maps to no requested point (position {}) — ignored",
                    util::clean_outside_text(ack.id, util::kOutsideNameMaxChars), position));
            continue;
        }
        const std::size_t point = chunk_points[position];
        if (marked[position]) {
            if (diag)
                diag(fmt::format("[DataForSEO] Duplicate submission ack for point {} — keeping the first",
                                 point));
            continue;
        }
        // Set for rejected tasks too, so the loop at the end does not give the same point a second
        // outcome.
        marked[position] = true;

        SubmissionOutcome o;
        o.point_index = point;
        if (ack.status_code == kTaskDone || ack.status_code == kAckCreated) {
            // Taken before the id is checked, so a charge is still noted when the ack turns out to
            // have no usable id.
            o.cost = ack.cost;
            if (ack.id.empty())
                o.error = "task acknowledged without an id";
            else if (acknowledged.count(ack.id) != 0)
                o.error = fmt::format("duplicate task id in submission ack: {}",
                                      util::clean_outside_text(ack.id, util::kOutsideNameMaxChars));
            else {
                acknowledged.insert(ack.id);
                o.task_id = ack.id;
            }
        } else {
            o.error =
                fmt::format("task rejected ({}): {}", ack.status_code,
                            util::clean_outside_text(ack.status_message, util::kOutsideMessageMaxChars));
        }
        out.push_back(std::move(o));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (marked[i]) continue;
        SubmissionOutcome o;
        o.point_index = chunk_points[i];
        o.error = "no submission ack received for this point";
        out.push_back(std::move(o));
    }
    return out;
}

// A point is pending only with a non-empty task id; otherwise it fails with the common prefix, as
// in "DataForSEO task submission failed: no submission ack received for this point".
SubmissionSplit parse_submission_ack(const std::vector<SubmissionOutcome>& outcomes) {
    SubmissionSplit split;
    for (const auto& o : outcomes) {
        if (o.task_id && !o.task_id->empty()) {
            split.pending.emplace(*o.task_id, o.point_index);
        } else {
            split.failed.push_back(
                {o.point_index, submission_failed(o.error ? *o.error : "no task id in submission ack")});
        }
    }
    return split;
}

Result<void> run_dataforseo_queue(RunContext& ctx) {
    const auto& grid = ctx.scan.points;
    std::vector<IndexedPoint> points;
    points.reserve(grid.size());
    // The index is fixed here, from the grid order, and the tags, ledger entries and stored
    // outcomes all use it.
    for (std::size_t i = 0; i < grid.size(); ++i) points.push_back({i, grid[i].latitude, grid[i].longitude});
    const std::int32_t priority = priority_level(ctx.mode);

    if (!points.empty())
        ctx.diag(fmt::format(
            "[DataForSEO] Submitting {} queue tasks at priority level {} for '{}' (business: '{}')",
            points.size(), priority, ctx.scan.keyword, ctx.scan.business_name));

    auto chunks = chunk_tasks(points, ctx.scan.keyword, priority, ctx.env.api.se_domain);
    // Lives across the chunks so that an id repeated in a later reply is caught as well.
    std::unordered_set<std::string> acknowledged;
    std::vector<SubmissionOutcome> outcomes;
    outcomes.reserve(points.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        std::vector<std::size_t> chunk_points;
        chunk_points.reserve(chunks[c].size());
        for (std::size_t i = 0; i < chunks[c].size(); ++i)
            chunk_points.push_back(points[c * kTasksPerPost + i].index);

        auto acks = post_chunk(ctx, chunks[c]);
        // A failed post fails only the points of its own chunk, at no cost; the remaining chunks
        // are still posted.
        if (!acks) {
            for (std::size_t p : chunk_points)
                outcomes.push_back({std::nullopt, acks.error().message, p, 0.0});
            continue;
        }
        auto matched = match_submission_acks(chunk_points, *acks, acknowledged, ctx.env.diag);
        outcomes.insert(outcomes.end(), std::make_move_iterator(matched.begin()),
                        std::make_move_iterator(matched.end()));
    }

    // Charged as soon as posted, so a run that fails later keeps this cost.
    for (const auto& o : outcomes)
        if ((o.task_id && !o.task_id->empty()) || o.cost > 0.0) ctx.ledger.note_cost(o.point_index, o.cost);
    record_dataforseo_cost(ctx.usage, ctx.scan.scan_id, ctx.ledger, ctx.mode, ctx.env.diag);

    SubmissionSplit split = parse_submission_ack(outcomes);
    // Stored before polling starts, so these points have their result even when other tasks are
    // still waiting.
    for (const auto& f : split.failed) store_failed(ctx, f.point_index, f.message);

    // With nothing to poll, a cancelled scan ends without an error and sets the flag instead.
    // Otherwise the first failure stands for the run, and the plain text below it serves a grid
    // with no points.
    if (split.pending.empty()) {
        if (ctx.scan.cancel_requested()) {
            ctx.cancelled = true;
            return {};
        }
        if (!split.failed.empty()) return Error(split.failed.front().message);
        return Error("DataForSEO task submission failed");
    }
    return poll_queue_tasks(ctx, split.pending);
}

}  // namespace korvessa::scanner::dataforseo

#pragma once
// Queue mode: every grid point posted as a DataForSEO task (100 to a
// request), acknowledgements paired with points by tag or order, then the
// tasks polled, probed and fetched until done or the hard deadline.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scanner/dataforseo/run_context.hpp"

namespace korvessa::scanner::dataforseo {

inline constexpr std::size_t kTasksPerPost = 100;
inline constexpr std::size_t kMaxFetchInFlight = 8;
inline constexpr std::uint32_t kMaxFailedPolls = 3;

// ---------------------------------------------------------------- submission

struct IndexedPoint {
    std::size_t index = 0;  // position in the scan's grid
    double latitude = 0;
    double longitude = 0;
};

// 1 for exactly "standard", otherwise 2.
std::int32_t priority_level(std::string_view mode);

// Consecutive lists of 100 queue tasks (the last shorter), each a live task
// plus the priority and the point index as its tag.
std::vector<std::vector<MapsTaskRequest>> chunk_tasks(const std::vector<IndexedPoint>& points,
                                                      std::string_view keyword, std::int32_t priority,
                                                      std::string_view se_domain);

struct SubmissionOutcome {
    std::optional<std::string> task_id;  // absent when no task was created
    std::optional<std::string> error;    // absent on success
    std::size_t point_index = 0;
    double cost = 0.0;
    friend bool operator==(const SubmissionOutcome&, const SubmissionOutcome&) = default;
};

// Pairs one chunk's acknowledgements with its points (by tag when the tag
// names a point of the chunk, else by the acknowledgement's ordinal) and adds
// accepted ids to `acknowledged`. Outcomes in handling order, then the points
// nobody acknowledged.
std::vector<SubmissionOutcome> match_submission_acks(const std::vector<std::size_t>& chunk_points,
                                                     const std::vector<PostedTask>& acks,
                                                     std::unordered_set<std::string>& acknowledged,
                                                     const DiagnosticWriter& diag);

// Task id -> point index.
using PendingTasks = std::unordered_map<std::string, std::size_t>;

struct FailedSubmission {
    std::size_t point_index = 0;
    std::string message;  // "DataForSEO task submission failed: {}"
    friend bool operator==(const FailedSubmission&, const FailedSubmission&) = default;
};

struct SubmissionSplit {
    PendingTasks pending;
    std::vector<FailedSubmission> failed;  // in outcome order
};

SubmissionSplit parse_submission_ack(const std::vector<SubmissionOutcome>& outcomes);

// Posts, polls and fetches the whole scan. Success covers every point
// stored, the hard deadline, and a cancel (ctx.cancelled then set).
// Blocks the calling thread for up to the mode's hard deadline.
Result<void> run_dataforseo_queue(RunContext& ctx);

// ---------------------------------------------------------------- polling

// A task id and its point index.
using TaskPair = std::pair<std::string, std::size_t>;

// The ready tasks of every task's result list, in reply order, without
// entries whose id is empty.
std::vector<ReadyTask> collect_ready_tasks(const Envelope<ReadyWrapper>& envelope);

// The pending tasks the feed lists, in the pending map's order.
std::vector<TaskPair> ready_pending_tasks(const PendingTasks& pending, const std::vector<ReadyTask>& ready);

// Waits for the pending tasks: a poll of the ready feed after every pause,
// fetches of the ready ones, direct probes when the feed stalls, and at the
// hard deadline the rest stored as "DataForSEO task timeout".
// REQUIRES: pending is not empty.
Result<void> poll_queue_tasks(RunContext& ctx, PendingTasks& pending);

// ---------------------------------------------------------------- retrieval

// Fetches the listed tasks, up to 8 at a time, each within the hard
// deadline. A final outcome leaves the pending map, enters the ledger and is
// persisted; a transient one (and, in a probe, an unfinished one) stays.
void fetch_dataforseo_task(RunContext& ctx, const std::vector<TaskPair>& tasks, RunClock::TimePoint deadline,
                           PendingTasks& pending, bool from_ready_feed);

}  // namespace korvessa::scanner::dataforseo

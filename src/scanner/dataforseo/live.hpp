#pragma once
// Live mode: one live Maps request per grid point, up to 100 in flight, each
// point stored as soon as its reply is handled, and an early stop when the
// first three countable replies fail the same way.
#include <optional>
#include <string>

#include "scanner/dataforseo/run_context.hpp"

namespace korvessa::scanner::dataforseo {

inline constexpr std::size_t kMaxLiveInFlight = 100;

// The outcome of one point from a live or task_get reply: the reply's
// failure, "DataForSEO returned no task in response", or the first task's
// result for the business.
PointOutcome serp_reply_outcome(const util::HttpResult& reply, std::size_t point_index,
                                std::string_view business_name, const DiagnosticWriter& diag);

// Runs every point of the scan live. Returns the abort reason that stands
// at the end (none after a cancel or once any point succeeded). Sets
// ctx.cancelled when a reply was handled while the scan was cancelled.
// Blocks the calling thread until every dispatched request is handled.
std::optional<std::string> run_live_mode(RunContext& ctx);

}  // namespace korvessa::scanner::dataforseo

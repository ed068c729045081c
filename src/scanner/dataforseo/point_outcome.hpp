#pragma once
// The result of one grid point's request, and how a returned Maps task
// becomes one: the business's rank, found flag and the first 20 businesses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/scan.hpp"
#include "scanner/dataforseo/wire.hpp"

namespace korvessa::scanner::dataforseo {

inline constexpr std::size_t kMaxTopResults = 20;
inline constexpr std::int32_t kTaskDone = 20000;
inline constexpr std::int32_t kTaskNotReady = 40602;

struct PointOutcome {
    std::vector<models::TopResult> top_results;  // at most 20, in the task's order
    std::optional<std::string> error;            // set for every failed point
    std::optional<std::uint32_t> rank;           // 1..20
    std::size_t point_index = 0;                 // position in the scan's grid, 0 = centre
    double cost = 0.0;                           // USD
    bool found = false;                          // matched, maybe beyond position 20
    bool transient = false;                      // may pass on a later try
    bool pending = false;                        // the task has no result yet (40602)
    friend bool operator==(const PointOutcome&, const PointOutcome&) = default;

    // A failed point with nothing else to say.
    static PointOutcome failure(std::size_t point_index, std::string error, bool transient = false,
                                double cost = 0.0);
};

// A DataForSEO item as a listed business.
models::TopResult top_result_from_item(const SerpItem& item);

// One returned task as the point's outcome. Only the first result's
// "maps_search" items count; positions count those items only. Pure.
PointOutcome task_result_to_point(const SerpTask& task, std::size_t point_index, double envelope_cost,
                                  std::string_view business_name);

}  // namespace korvessa::scanner::dataforseo

#pragma once
// What a report may say about the map: one summary of the business's rank at
// every point of the scan, computed once and read by every sentence that
// speaks of the map. A point where the business was not found counts as
// absent, never as a rank.
#include <cstdint>
#include <map>
#include <optional>

#include "reports/audit/sections.hpp"

namespace korvessa::reports {

struct MapFacts {
    std::uint32_t points = 0;  // every point of the scan
    std::uint32_t found = 0;   // points with a rank
    std::uint32_t top3 = 0;    // points ranked 1 to 3
    // The rank at every point is known. Without it (an older or hand-written
    // section whose ranks do not cover the grid) only the counts above and the
    // best and worst rank are known, and nothing may be said of the spread.
    bool by_point = false;
    std::map<std::int32_t, std::uint32_t> at_rank;  // rank -> points; by_point only
    std::optional<std::int32_t> mode_rank;          // held at the most points (the better rank on a tie)
    std::uint32_t mode_count = 0;
    std::optional<std::int32_t> best;
    std::optional<std::int32_t> worst;
    std::optional<double> avg_rank;  // over found points
    // Found points with at least two names above the business (ranked 3rd or
    // lower); by_point only.
    std::uint32_t two_names_before = 0;
    // Point by point against the first competitor, absent counting below any
    // rank: known only when both businesses' ranks cover every point.
    bool rival_by_point = false;
    std::uint32_t rival_outranks = 0;  // points where the rival is above the business
    std::uint32_t you_outrank = 0;     // points where the business is above the rival

    [[nodiscard]] std::uint32_t absent() const { return points - found; }
    [[nodiscard]] std::uint32_t at(std::int32_t rank) const;
    // Points ranked from `lo` to `hi`, both included; by_point only (0 otherwise).
    [[nodiscard]] std::uint32_t between(std::int32_t lo, std::int32_t hi) const;
    // More than half of all points.
    [[nodiscard]] bool most(std::uint64_t count) const { return count * 2 > points; }
    [[nodiscard]] bool first_everywhere() const { return points > 0 && by_point && at(1) == points; }
    [[nodiscard]] bool top3_everywhere() const { return points > 0 && top3 == points; }
    // Points with another name above the business; without ranks by point,
    // the fewest the counts allow (every point outside the top three).
    [[nodiscard]] std::uint32_t outranked() const { return by_point ? points - at(1) : points - top3; }
};

MapFacts map_facts(const MapVisibilitySection& m);

}  // namespace korvessa::reports

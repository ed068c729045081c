#pragma once
// Map sections built from the business's rank at every point, with every
// summary figure agreeing with the ranks.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reports/audit/sections.hpp"

namespace korvessa::reports::testing {

using Ranks = std::vector<std::optional<std::int32_t>>;

// `count` points at `rank` (absent for std::nullopt), appended.
inline Ranks& add(Ranks& ranks, std::uint32_t count, std::optional<std::int32_t> rank) {
    ranks.insert(ranks.end(), count, rank);
    return ranks;
}

inline Ranks ranks_of(std::initializer_list<std::pair<std::uint32_t, std::optional<std::int32_t>>> groups) {
    Ranks ranks;
    for (const auto& [count, rank] : groups) add(ranks, count, rank);
    return ranks;
}

inline void set_ranks(MapVisibilitySection& m, const Ranks& ranks) {
    m.point_ranks = ranks;
    m.total_points = static_cast<std::uint32_t>(ranks.size());
    m.found_points = 0;
    m.top3_count = 0;
    m.avg_rank.reset();
    m.best_rank.reset();
    m.worst_rank.reset();
    double sum = 0;
    for (const auto& r : ranks) {
        if (!r) continue;
        ++m.found_points;
        sum += *r;
        if (*r <= 3) ++m.top3_count;
        m.best_rank = std::min(m.best_rank.value_or(*r), *r);
        m.worst_rank = std::max(m.worst_rank.value_or(*r), *r);
    }
    if (m.found_points > 0) m.avg_rank = sum / m.found_points;
    m.top3_pct = m.total_points == 0 ? 0.0 : m.top3_count * 100.0 / m.total_points;
}

// A competitor row whose figures agree with its rank at every point.
inline CompetitorRow rival_of(const Ranks& ranks, std::string name = "Rival") {
    CompetitorRow row;
    row.name = std::move(name);
    std::uint32_t found = 0, top3 = 0;
    double sum = 0;
    for (const auto& r : ranks) {
        if (!r) continue;
        ++found;
        sum += *r;
        if (*r <= 3) ++top3;
    }
    row.presence_pct = ranks.empty() ? 0.0 : found * 100.0 / static_cast<double>(ranks.size());
    if (found > 0) row.avg_rank = sum / found;
    row.top3_count = top3;
    return row;
}

// "[10x2 10x6 5x-]": runs of points at a rank in point order, "-" for
// absent; a long shape as its count at each rank, "{1:30 2:5 -:10}".
inline std::string describe(const Ranks& ranks) {
    std::string out;
    if (ranks.size() > 40) {
        std::map<std::int32_t, std::size_t> at;
        std::size_t absent = 0;
        for (const auto& r : ranks) r ? ++at[*r] : ++absent;
        for (const auto& [rank, n] : at)
            out += (out.empty() ? "" : " ") + std::to_string(rank) + ":" + std::to_string(n);
        return "{" + out + (absent ? " -:" + std::to_string(absent) : "") + "}";
    }
    for (std::size_t i = 0; i < ranks.size();) {
        std::size_t j = i;
        while (j < ranks.size() && ranks[j] == ranks[i]) ++j;
        if (!out.empty()) out += ' ';
        out += std::to_string(j - i) + "x" + (ranks[i] ? std::to_string(*ranks[i]) : std::string("-"));
        i = j;
    }
    return "[" + out + "]";
}

}  // namespace korvessa::reports::testing

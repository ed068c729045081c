/*
 * Condenses a stored map section into one set of numbers by one of two paths. With a rank slot for
 * every point, the counts, the mode and the comparison with the first rival come from those slots;
 * otherwise only the stored totals are taken over, clamped to fit each other. The rank lookups
 * read a table filled on the first path, so they give 0 after the second.
 */
#include "reports/score/map_facts.hpp"

#include <algorithm>
#include <vector>

namespace korvessa::reports {

std::uint32_t MapFacts::at(std::int32_t rank) const {
    const auto it = at_rank.find(rank);
    return it == at_rank.end() ? 0 : it->second;
}

std::uint32_t MapFacts::between(std::int32_t lo, std::int32_t hi) const {
    std::uint32_t n = 0;
    for (auto it = at_rank.lower_bound(lo); it != at_rank.end() && it->first <= hi; ++it) n += it->second;
    return n;
}

namespace {
// Ranks up to this bound are counted by index, which keeps the flat table to at most 1001 slots;
// higher ranks go straight into the map.
constexpr std::int32_t kFlatRanks = 1000;
}  // namespace

MapFacts map_facts(const MapVisibilitySection& m) {
    MapFacts f;
    f.points = m.total_points;
    if (m.total_points > 0 && m.point_ranks.size() == m.total_points) {
        f.by_point = true;
        double sum = 0;
        // Counted in a flat table: a large grid has thousands of points but
        // only a few dozen distinct ranks.
        std::vector<std::uint32_t> counts;
        for (const auto& rank : m.point_ranks) {
            if (!rank || *rank < 1) continue;  // not found there
            if (*rank <= kFlatRanks) {
                if (counts.size() <= static_cast<std::size_t>(*rank))
                    counts.resize(static_cast<std::size_t>(*rank) + 1);
                ++counts[static_cast<std::size_t>(*rank)];
            } else {
                ++f.at_rank[*rank];
            }
            ++f.found;
            sum += *rank;
            if (*rank <= 3) ++f.top3;
            if (*rank >= 3) ++f.two_names_before;
        }
        for (std::size_t r = 1; r < counts.size(); ++r)
            if (counts[r] > 0) f.at_rank.emplace(static_cast<std::int32_t>(r), counts[r]);
        // Ranks come in ascending order and the test is strict, so ranks 2, 2, 5, 5 give mode 2
        // with count 2.
        for (const auto& [rank, count] : f.at_rank)
            if (count > f.mode_count) {
                f.mode_rank = rank;
                f.mode_count = count;
            }
        if (!f.at_rank.empty()) {
            f.best = f.at_rank.begin()->first;
            f.worst = f.at_rank.rbegin()->first;
            f.avg_rank = sum / f.found;
        }
        if (m.competitor_point_ranks && m.competitor_point_ranks->size() == m.total_points) {
            f.rival_by_point = true;
            for (std::size_t i = 0; i < m.total_points; ++i) {
                const auto& you = m.point_ranks[i];
                const auto& them = (*m.competitor_point_ranks)[i];
                const bool you_in = you && *you >= 1;
                const bool them_in = them && *them >= 1;
                // Equal ranks, or both absent, count for neither side.
                if (them_in && (!you_in || *them < *you)) ++f.rival_outranks;
                if (you_in && (!them_in || *you < *them)) ++f.you_outrank;
            }
        }
        return f;
    }
    // Counts only; a top-three point is a found point.
    f.top3 = std::min(m.top3_count, m.total_points);
    // Stored counts may disagree: with 9 points, 4 found and 6 in the top three, found becomes 6.
    f.found = std::max(std::min(m.found_points, m.total_points), f.top3);
    if (f.found > 0) {
        f.best = m.best_rank;
        f.worst = m.worst_rank;
        f.avg_rank = m.avg_rank;
    }
    return f;
}

}  // namespace korvessa::reports

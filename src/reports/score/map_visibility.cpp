/*
 * Builds the map section for one business from a scan's leaderboard, and fills in ranks by point
 * for sections that lack them. The business is looked up by key on the board; if it is missing, a
 * sample of observed places is returned instead of a section. Every other entry is sorted as a
 * rival, and the first one supplies both the top table row and the rival's ranks by point. Rank
 * vectors have one slot per scan result, which is the length that readers compare with the
 * section's point total.
 */
#include "reports/score/map_visibility.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "reports/score/leaderboard.hpp"

namespace korvessa::reports {

namespace {

std::uint32_t top3_of(const models::LeaderboardEntry& e) {
    std::uint32_t n = 0;
    for (const auto& pr : e.point_ranks)
        if (pr.rank >= 1 && pr.rank <= 3) ++n;
    return n;
}

// Collects the place ids among the first kEntriesPerPoint results of each point. The section
// builder uses the set to tell whether a leaderboard key is a place id that the scan returned.
std::set<std::string, std::less<>> place_ids_in_scan(const std::vector<models::ScanResult>& results) {
    std::set<std::string, std::less<>> ids;
    for (const auto& r : results) {
        const std::size_t n = std::min(r.top_results.size(), kEntriesPerPoint);
        for (std::size_t i = 0; i < n; ++i)
            if (r.top_results[i].place_id) ids.insert(*r.top_results[i].place_id);
    }
    return ids;
}

PlaceNotInScan not_observed(const std::vector<models::ScanResult>& results, std::string_view place_id) {
    PlaceNotInScan e{std::string(place_id), {}};
    std::set<std::string, std::less<>> taken;
    for (const auto& r : results) {
        const std::size_t n = std::min(r.top_results.size(), kEntriesPerPoint);
        // Stops collecting at 10 distinct places, in order of first appearance. Results without a
        // place id are skipped, so an empty list means that none of the examined results carried
        // one.
        for (std::size_t i = 0; i < n && e.observed.size() < 10; ++i) {
            const auto& t = r.top_results[i];
            if (!t.place_id || !taken.insert(*t.place_id).second) continue;
            e.observed.push_back({t.name, t.place_id});
        }
    }
    return e;
}

// NaN compares equal to everything here, as the ordering asks.
int compare_less_first(double a, double b) {
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

// The first rank of the entry at each of `points` points, null where it is not listed.
std::vector<std::optional<std::int32_t>> ranks_by_point(const models::LeaderboardEntry& e,
                                                        std::size_t points) {
    std::vector<std::optional<std::int32_t>> ranks(points);
    for (const auto& pr : e.point_ranks) {
        // An index outside the grid is dropped, since it has no slot to be written to.
        if (pr.point_index < 0 || static_cast<std::size_t>(pr.point_index) >= points) continue;
        auto& slot = ranks[static_cast<std::size_t>(pr.point_index)];
        if (!slot) slot = pr.rank;
    }
    return ranks;
}

// Holds a pointer into the leaderboard, so the board must outlive the candidates. The top-three
// count is kept here so that sorting does not recount it at every comparison.
struct Candidate {
    const models::LeaderboardEntry* entry;
    std::uint32_t top3;
};

// Orders rivals from strongest to weakest: more top-three points, then a known average rank before
// an unknown one, the lower average, the higher presence, an unknown review count before a known
// one, more reviews, and last the name. With equal top-three counts, an average of 2.5 comes
// before 3.0.
bool candidate_before(const Candidate& x, const Candidate& y) {
    const auto& a = *x.entry;
    const auto& b = *y.entry;
    if (x.top3 != y.top3) return x.top3 > y.top3;
    if (a.avg_rank.has_value() != b.avg_rank.has_value()) return a.avg_rank.has_value();
    if (a.avg_rank && b.avg_rank) {
        if (int c = compare_less_first(*a.avg_rank, *b.avg_rank); c != 0) return c < 0;
    }
    if (int c = compare_less_first(a.presence_pct, b.presence_pct); c != 0) return c > 0;
    if (a.avg_review_count.has_value() != b.avg_review_count.has_value()) return !a.avg_review_count.has_value();
    if (a.avg_review_count && b.avg_review_count && *a.avg_review_count != *b.avg_review_count)
        return *a.avg_review_count > *b.avg_review_count;
    return a.name < b.name;
}

}  // namespace

std::string place_not_in_scan_error(const PlaceNotInScan& e) {
    if (e.observed.empty())
        return "Business with place id '" + e.place_id +
               "' was not observed in this scan (this scan captured no place ids at all)";
    std::string list;
    for (const auto& b : e.observed) {
        if (!list.empty()) list += ", ";
        list += b.name + " (" + b.place_id.value_or("?") + ")";
    }
    return "Business with place id '" + e.place_id + "' was not observed in this scan. Observed businesses include: " +
           list;
}

MapVisibilityResult build_map_visibility(const models::Scan& scan, const std::vector<models::ScanResult>& results,
                                         std::string_view place_id, std::string_view keyword,
                                         std::string_view collected_at) {
    const auto board = scan_competitor_leaderboard(scan.id, results, "");
    const models::LeaderboardEntry* target = nullptr;
    for (const auto& e : board.competitors)
        if (e.key == place_id) {
            target = &e;
            break;
        }
    // Exactly one half of the result is set: the error here, or the section at the end.
    if (target == nullptr) return {std::nullopt, not_observed(results, place_id)};

    MapVisibilitySection s;
    // Negative counts become 0 before the cast, which would otherwise wrap them to huge unsigned
    // values.
    s.found_points = static_cast<std::uint32_t>(std::max(0, target->presence_count));
    s.total_points = static_cast<std::uint32_t>(std::max(0, board.total_points));
    s.top3_count = top3_of(*target);
    s.top3_pct = s.total_points == 0 ? 0.0 : static_cast<double>(s.top3_count) / s.total_points * 100.0;
    s.avg_rank = target->avg_rank;
    s.best_rank = target->best_rank;
    s.worst_rank = target->worst_rank;
    s.point_ranks = ranks_by_point(*target, results.size());

    const auto ids = place_ids_in_scan(results);
    std::vector<Candidate> candidates;
    // The target is left out by address, which works because both loops walk the same board by
    // reference.
    for (const auto& e : board.competitors)
        if (&e != target) candidates.push_back({&e, top3_of(e)});
    std::stable_sort(candidates.begin(), candidates.end(), candidate_before);
    for (std::size_t i = 0; i < candidates.size() && i < 5; ++i) {
        const auto& e = *candidates[i].entry;
        CompetitorRow row;
        // A key that is not among the scan's place ids leaves the row without one; such a rival
        // can later be matched by name only.
        if (ids.contains(e.key)) row.place_id = e.key;
        row.name = e.name;
        row.rating = e.avg_rating;
        row.review_count = e.avg_review_count;
        row.category = e.category;
        row.presence_pct = e.presence_pct;
        row.avg_rank = e.avg_rank;
        row.top3_count = candidates[i].top3;
        s.competitor_table.push_back(std::move(row));
    }
    // Who leads is decided point by point, so the first rival's ranks are kept.
    if (!candidates.empty())
        s.competitor_point_ranks = ranks_by_point(*candidates.front().entry, results.size());
    s.collected_at = std::string(collected_at);
    s.source = map_visibility_source(keyword);
    return {std::move(s), std::nullopt};
}

std::optional<TopCompetitorRanks> top_competitor_point_ranks(std::string_view scan_id,
                                                             const std::vector<models::ScanResult>& results,
                                                             const MapVisibilitySection& section) {
    // Without a place id on the first row there is nothing to match against the rebuilt board.
    if (section.competitor_table.empty() || !section.competitor_table.front().place_id) return std::nullopt;
    const auto& row = section.competitor_table.front();
    const auto board = scan_competitor_leaderboard(scan_id, results, "");
    for (const auto& e : board.competitors)
        if (e.key == *row.place_id) return TopCompetitorRanks{*row.place_id, row.name, e.point_ranks};
    return std::nullopt;
}

bool lacks_point_ranks(const MapVisibilitySection& section) {
    // An empty grid has no ranks to restore, so it never counts as lacking them.
    if (section.total_points == 0) return false;
    return section.point_ranks.size() != section.total_points ||
           (!section.competitor_point_ranks && !section.competitor_table.empty());
}

bool restore_point_ranks(MapVisibilitySection& section, std::string_view place_id, std::string_view scan_id,
                         const std::vector<models::ScanResult>& results) {
    // Slots are matched to points by index, so results of another length than the section's total
    // cannot be used.
    if (!lacks_point_ranks(section) || results.size() != section.total_points) return false;
    const auto board = scan_competitor_leaderboard(scan_id, results, "");
    // Finds the first board entry that meets the condition, or null. The pointer is valid only
    // while the local board lives, so ranks are copied out of it.
    const auto entry_of = [&](auto&& is) -> const models::LeaderboardEntry* {
        for (const auto& e : board.competitors)
            if (is(e)) return &e;
        return nullptr;
    };
    bool filled = false;
    if (section.point_ranks.size() != section.total_points)
        if (const auto* you = entry_of([&](const auto& e) { return e.key == place_id; })) {
            section.point_ranks = ranks_by_point(*you, results.size());
            filled = true;
        }
    if (!section.competitor_point_ranks && !section.competitor_table.empty()) {
        // The row names its rival by place id when the scan had one, else by
        // the name it was listed under.
        const CompetitorRow& row = section.competitor_table.front();
        // When matching by name, the report's own business is excluded, so a rival of the same
        // name is not given the business's ranks.
        if (const auto* rival = entry_of([&](const auto& e) {
                return row.place_id ? e.key == *row.place_id : e.key != place_id && e.name == row.name;
            })) {
            section.competitor_point_ranks = ranks_by_point(*rival, results.size());
            filled = true;
        }
    }
    // Stays false when neither business could be found on the board, even though ranks were
    // missing.
    return filled;
}

}  // namespace korvessa::reports

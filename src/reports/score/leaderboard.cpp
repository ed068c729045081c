/*
 * Groups the entries of a scan's point lists into one row per business and ranks the rows. A first
 * pass over all points collects which place ids each normalized name was seen with; a second pass
 * uses that to key every counted entry and feeds it to the Accumulator of its business. The
 * accumulators are then turned into finished rows and sorted, and the target's row, if there is
 * one, is set beside the averages of the top three entries. One NameKeys cache serves both passes,
 * so a repeated name is normalized once.
 */
#include "reports/score/leaderboard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "scanner/parser/names.hpp"

namespace korvessa::reports {

using models::ScanResult;
using models::TopResult;
using scanner::parser::normalize_business_name;
using CompetitorPointRank = models::PointRank;
using ScanCompetitor = models::LeaderboardEntry;
using CompetitorBenchmark = models::CompetitorBenchmark;
using models::ScanCompetitors;

// Both passes use this cap, so an entry too far down to be counted cannot supply an alias either.
std::size_t counted_entries(const ScanResult& point) {
    return std::min(point.top_results.size(), kEntriesPerPoint);
}

std::optional<double> mean(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

double percent_of(std::size_t part, std::size_t whole) {
    if (whole < 1) return 0.0;
    // Division first: 1 of 3 must read 33.33333333333333.
    return (static_cast<double>(part) / static_cast<double>(whole)) * 100.0;
}

namespace {

// Collects the sightings of one business. The leaderboard calls count at most once per point, so
// the length of ranks is the number of points listing it. Ratings and review counts are stored
// only when present, so their averages leave out unknown values instead of taking them as 0.
struct Accumulator {
    std::string key;
    std::vector<std::pair<std::string, std::int32_t>> names;  // raw name, count; first-seen order
    std::vector<std::int32_t> ranks;
    std::vector<CompetitorPointRank> point_ranks;
    std::vector<double> ratings;
    std::vector<double> review_counts;
    std::optional<std::string> category;
    std::optional<std::string> place_url;
    std::optional<std::string> domain;
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool is_target = false;

    // point_index is zero-based, position starts at 1.
    void count(const TopResult& entry, std::int32_t point_index, std::int32_t position, bool target) {
        // A linear search over a vector keeps the spellings in first-seen order, which finish
        // relies on to settle ties.
        auto it =
            std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == entry.name; });
        if (it == names.end())
            names.emplace_back(entry.name, 1);
        else
            ++it->second;
        // Once set it stays set: a single sighting under the target's name marks the whole row.
        if (target) is_target = true;
        ranks.push_back(position);
        point_ranks.push_back({point_index, position});
        if (entry.rating) ratings.push_back(*entry.rating);
        if (entry.review_count) review_counts.push_back(static_cast<double>(*entry.review_count));
        // Each of these fields is filled on its own from the first entry that has it, so later
        // sightings can complete what earlier ones lacked.
        if (!category) category = entry.category;
        if (!place_url) place_url = entry.place_url;
        if (!domain) domain = entry.domain;
        if (!latitude) latitude = entry.latitude;
        if (!longitude) longitude = entry.longitude;
    }

    // Callable only on an rvalue because it moves the strings and lists out; the accumulator is
    // spent afterwards.
    ScanCompetitor finish(std::int32_t total_points) && {
        ScanCompetitor row;
        row.key = std::move(key);
        const std::pair<std::string, std::int32_t>* best = nullptr;
        // The strict comparison keeps the earlier name on a tie: with two spellings seen 3 times
        // each, the first one seen becomes the row's name.
        for (const auto& n : names)
            if (best == nullptr || n.second > best->second) best = &n;
        if (best != nullptr) row.name = best->first;
        row.is_target = is_target;
        row.presence_count = static_cast<std::int32_t>(ranks.size());
        row.total_points = total_points;
        row.presence_pct =
            total_points < 1 ? 0.0 : percent_of(ranks.size(), static_cast<std::size_t>(total_points));
        if (!ranks.empty()) {
            double sum = 0.0;
            for (auto r : ranks) sum += static_cast<double>(r);
            row.avg_rank = sum / static_cast<double>(ranks.size());
            row.best_rank = *std::min_element(ranks.begin(), ranks.end());
            row.worst_rank = *std::max_element(ranks.begin(), ranks.end());
        }
        row.avg_rating = mean(ratings);
        // Averaged as doubles and rounded at the end: counts of 10 and 11 give 10.5, stored as 11.
        if (auto m = mean(review_counts)) row.avg_review_count = round_half_away(*m);
        row.category = std::move(category);
        row.place_url = std::move(place_url);
        row.domain = std::move(domain);
        row.latitude = latitude;
        row.longitude = longitude;
        row.point_ranks = std::move(point_ranks);
        return row;
    }
};

// More points first, then the lower average rank, then the key. Rows of one leaderboard have
// distinct keys, so the order is complete and does not depend on the order in which businesses
// were met.
bool leaderboard_order(const ScanCompetitor& a, const ScanCompetitor& b) {
    if (a.presence_count != b.presence_count) return a.presence_count > b.presence_count;
    if (a.avg_rank && b.avg_rank) {
        if (*a.avg_rank < *b.avg_rank) return true;
        if (*b.avg_rank < *a.avg_rank) return false;
    } else if (a.avg_rank.has_value() != b.avg_rank.has_value()) {
        return a.avg_rank.has_value();
    }
    return a.key < b.key;
}

// Averages within each point first and then across points, so every point with data weighs the
// same. Ratings 5, 4, 3 at one point and a lone 5 at another give means 4 and 5, hence 4.5, where
// pooling all four would give 4.25. The first three entries are taken as they stand, the target
// and repeats included.
CompetitorBenchmark benchmark_of(const std::vector<ScanResult>& points, const ScanCompetitor* target) {
    std::vector<double> rating_means, review_means;
    for (const auto& point : points) {
        std::vector<double> ratings, reviews;
        const std::size_t n = std::min<std::size_t>(point.top_results.size(), 3);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = point.top_results[i];
            if (e.rating) ratings.push_back(*e.rating);
            if (e.review_count) reviews.push_back(static_cast<double>(*e.review_count));
        }
        // A point whose top three carry no rating adds nothing here; a 0 would drag the average
        // down.
        if (auto m = mean(ratings)) rating_means.push_back(*m);
        if (auto m = mean(reviews)) review_means.push_back(*m);
    }
    CompetitorBenchmark b;
    b.top3_avg_rating = mean(rating_means);
    if (auto m = mean(review_means)) b.top3_avg_review_count = round_half_away(*m);
    if (target != nullptr) {
        b.target_avg_rating = target->avg_rating;
        b.target_avg_review_count = target->avg_review_count;
    }
    return b;
}

}  // namespace

// Range tests come before the cast, which is undefined for values that do not fit. 2^63 itself is
// already too large, hence >=. 2.5 gives 3 and -2.5 gives -3.
std::int64_t round_half_away(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// The returned reference survives later calls, because unordered_map does not move its elements on
// a rehash. The map key is a view into the caller's text, so passing a temporary string would
// leave it dangling.
const std::string& NameKeys::operator()(std::string_view name) {
    auto it = keys_.find(name);
    if (it == keys_.end()) it = keys_.emplace(name, normalize_business_name(name)).first;
    return it->second;
}

// The local cache is safe to fill with views into points, as it is gone before this call returns.
NameAliases build_name_aliases(const std::vector<ScanResult>& points) {
    NameKeys keys;
    return build_name_aliases(points, keys);
}

NameAliases build_name_aliases(const std::vector<ScanResult>& points, NameKeys& keys) {
    NameAliases aliases;
    for (const auto& point : points) {
        const std::size_t n = counted_entries(point);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = point.top_results[i];
            if (!e.place_id) continue;
            auto& ids = aliases[keys(e.name)];
            // Ids are kept distinct because competitor_key goes by the length of this list: a
            // repeat would make a unique name look ambiguous.
            if (std::find(ids.begin(), ids.end(), *e.place_id) == ids.end()) ids.push_back(*e.place_id);
        }
    }
    return aliases;
}

std::string competitor_key(const TopResult& entry, const NameAliases& aliases) {
    NameKeys keys;
    return competitor_key(entry, aliases, keys);
}

// A name seen with only id p1 lends p1 to its entries without an id, so both kinds land in one
// row. If it was seen with p1 and p2 the choice is unclear, and such entries are grouped under the
// normalized name instead.
std::string competitor_key(const TopResult& entry, const NameAliases& aliases, NameKeys& keys) {
    if (entry.place_id) return *entry.place_id;
    const std::string& name = keys(entry.name);
    if (auto it = aliases.find(name); it != aliases.end() && it->second.size() == 1)
        return it->second.front();
    return name;
}

ScanCompetitors scan_competitor_leaderboard(std::string_view scan_id, const std::vector<ScanResult>& points,
                                            std::string_view target_business_name) {
    ScanCompetitors out;
    out.scan_id = std::string(scan_id);
    // Points with empty lists count too, so they lower every presence percentage.
    out.total_points = static_cast<std::int32_t>(points.size());
    for (const auto& p : points)
        out.top_results_cap = std::max(out.top_results_cap, static_cast<std::int32_t>(p.top_results.size()));

    const std::string target = normalize_business_name(target_business_name);
    NameKeys keys;
    // Needs all points before the first key is made: an entry without an id at the first point may
    // get it from a later one.
    const NameAliases aliases = build_name_aliases(points, keys);
    std::vector<Accumulator> rows;
    std::unordered_map<std::string, std::size_t> row_of;

    for (std::size_t index = 0; index < points.size(); ++index) {
        const auto& point = points[index];
        std::unordered_set<std::string> seen;
        std::int32_t position = 0;
        const std::size_t n = counted_entries(point);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& entry = point.top_results[i];
            std::string key = competitor_key(entry, aliases, keys);
            ++position;  // a repeated business still takes up its place
            // Only the first, and so best, position in a point counts. A list of A, B, A, C gives
            // A rank 1, B rank 2 and C rank 4.
            if (!seen.insert(key).second) continue;
            // Rows are addressed by index because emplace_back may move the vector's elements.
            auto [it, created] = row_of.try_emplace(key, rows.size());
            if (created) {
                rows.emplace_back();
                rows.back().key = key;
            }
            rows[it->second].count(entry, static_cast<std::int32_t>(index), position,
                                   keys(entry.name) == target);
        }
    }

    out.competitors.reserve(rows.size());
    for (auto& acc : rows) out.competitors.push_back(std::move(acc).finish(out.total_points));
    // Must precede the target search: sorting moves rows, and a pointer taken earlier would then
    // show a different one.
    std::stable_sort(out.competitors.begin(), out.competitors.end(), leaderboard_order);

    const ScanCompetitor* target_row = nullptr;
    // Several rows can carry the target's name, such as branches with their own place ids; the
    // best placed one supplies the benchmark.
    for (const auto& row : out.competitors)
        if (row.is_target) {
            target_row = &row;
            break;
        }
    out.benchmark = benchmark_of(points, target_row);
    return out;
}

}  // namespace korvessa::reports

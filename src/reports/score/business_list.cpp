/*
 * Counts at how many grid points each place id is listed, then sorts the businesses so the most
 * widely listed come first. Names play no part in the grouping; they matter only to the lookup,
 * which normalizes both sides and takes the first match, so on a list in that order it returns the
 * most visible namesake.
 */
#include "reports/score/business_list.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "scanner/parser/names.hpp"

namespace korvessa::reports {

namespace {

constexpr std::size_t kListedPerPoint = 20;

struct Counted {
    ScanBusiness business;
    std::uint32_t points = 0;
};

// Strict "a is more visible than b"; equal entries keep first-seen order (stable sort).
bool more_visible(const Counted& a, const Counted& b) {
    if (a.points != b.points) return a.points > b.points;
    const auto& ra = a.business.rating;
    const auto& rb = b.business.rating;
    if (ra.has_value() != rb.has_value()) return ra.has_value();
    return ra && *ra > *rb;
}

}  // namespace

std::vector<ScanBusiness> grid_competitors(const std::vector<models::ScanResult>& results) {
    std::vector<Counted> entries;
    std::unordered_map<std::string, std::size_t> index_of;
    for (const auto& point : results) {
        std::unordered_set<std::string> seen_here;
        const auto listed = std::min(point.top_results.size(), kListedPerPoint);
        for (std::size_t i = 0; i < listed; ++i) {
            const auto& top = point.top_results[i];
            // The set is per point, so an id at positions 2 and 7 of one list adds 1, not 2.
            if (!top.place_id || !seen_here.insert(*top.place_id).second) continue;
            // entries.size() is the index a new entry is about to get. An index stays good when
            // push_back reallocates the vector; a pointer would not.
            auto [it, fresh] = index_of.try_emplace(*top.place_id, entries.size());
            if (fresh)
                entries.push_back(
                    {ScanBusiness{*top.place_id, top.name, top.rating, top.review_count, top.category}, 0});
            ++entries[it->second].points;
        }
    }
    std::stable_sort(entries.begin(), entries.end(), more_visible);
    std::vector<ScanBusiness> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.business));
    return out;
}

std::optional<ScanBusiness> find_business_by_name(const std::vector<ScanBusiness>& businesses,
                                                  std::string_view name) {
    const auto key = scanner::parser::normalize_business_name(name);
    // Without this, an empty key would match the first business whose own name normalizes to
    // nothing.
    if (key.empty()) return std::nullopt;
    for (const auto& b : businesses)
        if (scanner::parser::normalize_business_name(b.name) == key) return b;
    return std::nullopt;
}

}  // namespace korvessa::reports

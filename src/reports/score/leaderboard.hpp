#pragma once
// The competitor leaderboard of one scan: one row per business listed in the
// first 20 entries of any point's list. A pure function shared by the
// competitor commands, the MCP tools and report collection; its row order
// and its grouping keys are a contract.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/analytics.hpp"
#include "models/scan.hpp"

namespace korvessa::reports {

// Normalised business name -> the place ids seen under it, first seen first.
using NameAliases = std::unordered_map<std::string, std::vector<std::string>>;

// Entries a point contributes to every aggregation.
inline constexpr std::size_t kEntriesPerPoint = 20;

// The business-name key of each distinct name, worked out once: names repeat
// from point to point and scan to scan, and the key is the costly part of an
// entry. Keeps views of the names it is given (they must outlive it).
class NameKeys {
public:
    const std::string& operator()(std::string_view name);

private:
    std::unordered_map<std::string_view, std::string> keys_;
};

NameAliases build_name_aliases(const std::vector<models::ScanResult>& points);
NameAliases build_name_aliases(const std::vector<models::ScanResult>& points, NameKeys& keys);

// The grouping key of one entry: its place id (even empty); else the one
// place id its normalised name was seen with; else the normalised name.
std::string competitor_key(const models::TopResult& entry, const NameAliases& aliases);
std::string competitor_key(const models::TopResult& entry, const NameAliases& aliases, NameKeys& keys);

// Pure; never fails. `target_business_name` may be empty (no target).
models::ScanCompetitors scan_competitor_leaderboard(std::string_view scan_id,
                                                    const std::vector<models::ScanResult>& points,
                                                    std::string_view target_business_name);

// The entries of a point's list that count (at most kEntriesPerPoint).
std::size_t counted_entries(const models::ScanResult& point);
// The arithmetic mean; nothing for no values.
std::optional<double> mean(const std::vector<double>& values);
// part of whole in percent (division first); 0 when whole is 0.
double percent_of(std::size_t part, std::size_t whole);

// Rounds half away from zero to a 64-bit integer, saturating; NaN gives 0.
std::int64_t round_half_away(double v);

}  // namespace korvessa::reports

#pragma once
// Competitor analytics of scans: the leaderboard of one scan (one row per
// business listed anywhere in its result lists) and the trends of the
// leading businesses across a project's recent completed scans. The
// leaderboard is a pure function shared with reports and MCP tools; its row
// order and JSON form are a contract.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/dispatcher.hpp"
#include "db/database.hpp"
#include "models/analytics.hpp"
#include "models/scan.hpp"

namespace korvessa::commands {

// The leaderboard and trend records are the shared ones of the models layer.
using CompetitorPointRank = models::PointRank;
using ScanCompetitor = models::LeaderboardEntry;
using CompetitorBenchmark = models::CompetitorBenchmark;
using ScanCompetitors = models::ScanCompetitors;
using CompetitorTrendPoint = models::TrendPoint;
using CompetitorTrend = models::CompetitorTrend;

using NameAliases = std::unordered_map<std::string, std::vector<std::string>>;

// Entries a point contributes to every aggregation.
inline constexpr std::size_t kEntriesPerPoint = 20;

NameAliases build_name_aliases(const std::vector<models::ScanResult>& points);

// The grouping key of one entry: its place id (even empty); else the one
// place id its normalised name was seen with; else the normalised name.
std::string competitor_key(const models::TopResult& entry, const NameAliases& aliases);

// Pure; never fails. `target_business_name` may be empty (no target).
ScanCompetitors scan_competitor_leaderboard(std::string_view scan_id,
                                            const std::vector<models::ScanResult>& points,
                                            std::string_view target_business_name);

// Loads the scan, checks it belongs to the project, loads the project and
// the points, and runs the leaderboard.
Result<ScanCompetitors> get_scan_competitors_inner(db::Database& db, std::string_view project_id,
                                                   std::string_view scan_id);

// Trends of the first `limit` leaderboard rows (below 1: 6; above 10: 10) of
// the newest completed scan with points, over the 20 newest completed scans
// with points, optionally of one keyword (exact match).
Result<std::vector<CompetitorTrend>> get_competitor_trends_inner(db::Database& db,
                                                                 std::string_view project_id,
                                                                 std::int32_t limit,
                                                                 const std::optional<std::string>& keyword);

// Rounds half away from zero to a 64-bit integer, saturating; NaN gives 0.
std::int64_t round_half_away(double v);

// get_scan_competitors, get_competitor_trends.
Result<void> register_competitor_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands


#pragma once
// Competitor analytics of scans: the leaderboard of one scan (one row per
// business listed anywhere in its result lists) and the trends of the
// leading businesses across a project's recent completed scans. The
// leaderboard is a pure function shared with reports and MCP tools; its row
// order and JSON form are a contract.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/dispatcher.hpp"
#include "db/database.hpp"
#include "models/analytics.hpp"
#include "models/scan.hpp"
#include "reports/score/leaderboard.hpp"

namespace korvessa::db {
class KeptReads;
}

namespace korvessa::commands {

// The leaderboard and trend records are the shared ones of the models layer.
using CompetitorPointRank = models::PointRank;
using ScanCompetitor = models::LeaderboardEntry;
using CompetitorBenchmark = models::CompetitorBenchmark;
using ScanCompetitors = models::ScanCompetitors;
using CompetitorTrendPoint = models::TrendPoint;
using CompetitorTrend = models::CompetitorTrend;

// The leaderboard itself lives with the reports, which build on it.
using reports::build_name_aliases;
using reports::competitor_key;
using reports::kEntriesPerPoint;
using reports::NameAliases;
using reports::round_half_away;
using reports::scan_competitor_leaderboard;

// Loads the scan, checks it belongs to the project, loads the project and
// the points, and runs the leaderboard.
// The leaderboard of a completed scan for a business name, kept per scan (a
// completed scan's rows do not change). Made from each entry's name, place
// id, rating and review count only: its rows have no category, address,
// position, link or domain.
Result<std::shared_ptr<const ScanCompetitors>> completed_scan_leaderboard(const db::KeptReads& reads,
                                                                          const std::string& scan_id,
                                                                          const std::string& business_name);

Result<ScanCompetitors> get_scan_competitors_inner(db::Database& db, std::string_view project_id,
                                                   std::string_view scan_id);

// Trends of the first `limit` leaderboard rows (below 1: 6; above 10: 10) of
// the newest completed scan with points, over the 20 newest completed scans
// with points, optionally of one keyword (exact match).
Result<std::vector<CompetitorTrend>> get_competitor_trends_inner(db::Database& db,
                                                                 std::string_view project_id,
                                                                 std::int32_t limit,
                                                                 const std::optional<std::string>& keyword);

// get_scan_competitors, get_competitor_trends.
Result<void> register_competitor_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands


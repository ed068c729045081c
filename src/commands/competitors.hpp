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
#include "models/scan.hpp"

namespace korvessa::commands {

struct CompetitorPointRank {
    std::int32_t point_index = 0;  // position in the point list handed in
    std::int32_t rank = 0;         // 1-based position in that point's list
    friend bool operator==(const CompetitorPointRank&, const CompetitorPointRank&) = default;
};

struct ScanCompetitor {
    std::string key;
    std::string name;
    bool is_target = false;
    std::int32_t presence_count = 0;
    std::int32_t total_points = 0;
    double presence_pct = 0.0;
    std::optional<double> avg_rank;
    std::optional<std::int32_t> best_rank;
    std::optional<std::int32_t> worst_rank;
    std::optional<double> avg_rating;
    std::optional<std::int64_t> avg_review_count;
    std::optional<std::string> category;
    std::optional<std::string> place_url;
    std::optional<std::string> domain;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::vector<CompetitorPointRank> point_ranks;
};

struct CompetitorBenchmark {
    std::optional<double> top3_avg_rating;
    std::optional<std::int64_t> top3_avg_review_count;
    std::optional<double> target_avg_rating;
    std::optional<std::int64_t> target_avg_review_count;
};

struct ScanCompetitors {
    std::string scan_id;
    std::int32_t total_points = 0;
    std::int32_t top_results_cap = 0;
    CompetitorBenchmark benchmark;
    std::vector<ScanCompetitor> competitors;
};

struct CompetitorTrendPoint {
    std::string scan_id;
    std::string completed_at;  // completion, else start, else empty
    std::string keyword;
    std::optional<double> avg_rank;
    double presence_pct = 0.0;
};

struct CompetitorTrend {
    std::string key;
    std::string name;
    bool is_target = false;
    std::vector<CompetitorTrendPoint> history;  // oldest scan first
};

// Normalised business name -> the distinct place ids seen with it, in
// first-seen order. Built per scan from the first 20 entries of each point.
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

namespace korvessa::json {
template <>
struct RecordInfo<commands::CompetitorPointRank> {
    using T = commands::CompetitorPointRank;
    static constexpr std::string_view name = "CompetitorPointRank";
    static constexpr auto fields =
        std::make_tuple(field("point_index", &T::point_index), field("rank", &T::rank));
};
template <>
struct RecordInfo<commands::ScanCompetitor> {
    using T = commands::ScanCompetitor;
    static constexpr std::string_view name = "ScanCompetitor";
    static constexpr auto fields =
        std::make_tuple(field("key", &T::key), field("name", &T::name), field("is_target", &T::is_target),
                        field("presence_count", &T::presence_count), field("total_points", &T::total_points),
                        field("presence_pct", &T::presence_pct), field("avg_rank", &T::avg_rank),
                        field("best_rank", &T::best_rank), field("worst_rank", &T::worst_rank),
                        field("avg_rating", &T::avg_rating), field("avg_review_count", &T::avg_review_count),
                        field("category", &T::category), field("place_url", &T::place_url),
                        field("domain", &T::domain), field("latitude", &T::latitude),
                        field("longitude", &T::longitude), field("point_ranks", &T::point_ranks));
};
template <>
struct RecordInfo<commands::CompetitorBenchmark> {
    using T = commands::CompetitorBenchmark;
    static constexpr std::string_view name = "CompetitorBenchmark";
    static constexpr auto fields =
        std::make_tuple(field("top3_avg_rating", &T::top3_avg_rating),
                        field("top3_avg_review_count", &T::top3_avg_review_count),
                        field("target_avg_rating", &T::target_avg_rating),
                        field("target_avg_review_count", &T::target_avg_review_count));
};
template <>
struct RecordInfo<commands::ScanCompetitors> {
    using T = commands::ScanCompetitors;
    static constexpr std::string_view name = "ScanCompetitors";
    static constexpr auto fields =
        std::make_tuple(field("scan_id", &T::scan_id), field("total_points", &T::total_points),
                        field("top_results_cap", &T::top_results_cap), field("benchmark", &T::benchmark),
                        field("competitors", &T::competitors));
};
template <>
struct RecordInfo<commands::CompetitorTrendPoint> {
    using T = commands::CompetitorTrendPoint;
    static constexpr std::string_view name = "CompetitorTrendPoint";
    static constexpr auto fields = std::make_tuple(
        field("scan_id", &T::scan_id), field("completed_at", &T::completed_at), field("keyword", &T::keyword),
        field("avg_rank", &T::avg_rank), field("presence_pct", &T::presence_pct));
};
template <>
struct RecordInfo<commands::CompetitorTrend> {
    using T = commands::CompetitorTrend;
    static constexpr std::string_view name = "CompetitorTrend";
    static constexpr auto fields =
        std::make_tuple(field("key", &T::key), field("name", &T::name), field("is_target", &T::is_target),
                        field("history", &T::history));
};
}  // namespace korvessa::json

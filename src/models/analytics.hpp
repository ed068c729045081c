#pragma once
// Read-only views of the collected ranking data: competitor trends, a scan's
// competitor leaderboard, a geocoding answer and the per-keyword part of a
// period summary, with the per-scan summary and comparison figures they use.
// All are written only (compact JSON, declaration order, absent as null).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"

namespace korvessa::models {

// One scan of a business's trend window.
struct TrendPoint {
    std::string scan_id;
    std::string completed_at;
    std::string keyword;
    std::optional<double> avg_rank;  // absent when the business is not listed in the scan
    double presence_pct = 0;         // percent of the scan's points listing it
    friend bool operator==(const TrendPoint&, const TrendPoint&) = default;
};

// One business followed across a project's recent completed scans.
struct CompetitorTrend {
    std::string key;  // identity key as the leaderboard forms it
    std::string name;
    bool is_target = false;
    std::vector<TrendPoint> history;  // one per scan of the window, oldest first
    friend bool operator==(const CompetitorTrend&, const CompetitorTrend&) = default;
};

struct CompetitorBenchmark {
    std::optional<double> top3_avg_rating;
    std::optional<std::int64_t> top3_avg_review_count;
    std::optional<double> target_avg_rating;
    std::optional<std::int64_t> target_avg_review_count;
    friend bool operator==(const CompetitorBenchmark&, const CompetitorBenchmark&) = default;
};

struct PointRank {
    std::int32_t point_index = 0;  // position in the point results the leaderboard was built from
    std::int32_t rank = 0;
    friend bool operator==(const PointRank&, const PointRank&) = default;
};

struct LeaderboardEntry {
    std::string key;
    std::string name;
    bool is_target = false;
    std::int32_t presence_count = 0;
    std::int32_t total_points = 0;
    double presence_pct = 0;  // 0 when total_points is 0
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
    std::vector<PointRank> point_ranks;
    friend bool operator==(const LeaderboardEntry&, const LeaderboardEntry&) = default;
};

// The competitor leaderboard of one scan.
struct ScanCompetitors {
    std::string scan_id;
    std::int32_t total_points = 0;
    std::int32_t top_results_cap = 0;  // most ranked businesses stored at one point; 0 without results
    CompetitorBenchmark benchmark;
    std::vector<LeaderboardEntry> competitors;
    friend bool operator==(const ScanCompetitors&, const ScanCompetitors&) = default;
};

// The geocoder's answer for a free-text address.
struct GeocodeResult {
    double latitude = 0;
    double longitude = 0;
    std::string display_name;
    friend bool operator==(const GeocodeResult&, const GeocodeResult&) = default;
};

// One completed scan as the client-report views show it.
struct ScanSummary {
    std::string scan_id;
    std::string completed_at;  // empty when the scan has none
    std::string source;        // "dataforseo" or "native"
    std::optional<std::int64_t> result_points;
    std::optional<std::int64_t> found_points;
    std::optional<double> found_pct;       // 2 decimals
    std::optional<double> top3_pct;        // 2 decimals
    std::optional<double> avg_rank_found;  // 2 decimals
    std::optional<double> avg_rank_all;    // 2 decimals
    std::optional<std::int64_t> best_rank;
    std::optional<double> cost_usd;  // 4 decimals
    friend bool operator==(const ScanSummary&, const ScanSummary&) = default;
};

// The four figures by which two scans are compared.
struct ScanMetrics {
    std::optional<double> found_pct;
    std::optional<double> top3_pct;
    std::optional<double> avg_rank_found;
    std::optional<double> avg_rank_all;
    friend bool operator==(const ScanMetrics&, const ScanMetrics&) = default;
};

// A business of the latest scan compared with the baseline scan. Note the
// key order: "name" before "key".
struct PeriodCompetitor {
    std::string name;
    std::string key;
    bool is_target = false;
    std::optional<double> presence_pct_before;
    double presence_pct_after = 0;
    std::optional<double> avg_rank_before;
    std::optional<double> avg_rank_after;
    std::optional<double> avg_rating_after;
    std::optional<std::int64_t> avg_review_count_after;
    friend bool operator==(const PeriodCompetitor&, const PeriodCompetitor&) = default;
};

// One keyword of a project in a summary period.
struct KeywordPeriodSummary {
    std::string keyword;
    bool tracked = true;  // false once the keyword left the project
    std::uint64_t scans_in_period = 0;
    std::optional<ScanSummary> baseline;  // last completed scan before the period, else the first in it
    std::optional<ScanSummary> latest;    // newest completed scan in the period
    std::optional<ScanMetrics> change;    // latest minus baseline
    std::vector<PeriodCompetitor> competitors;
    std::optional<std::string> note;
    friend bool operator==(const KeywordPeriodSummary&, const KeywordPeriodSummary&) = default;
};

// The fixed notes of a keyword's period summary.
inline constexpr std::string_view kNoteNeverScanned = "This keyword has never been scanned.";
inline constexpr std::string_view kNoteNoScanInPeriod = "No completed scan of this keyword in the period.";
inline constexpr std::string_view kNoteSingleScan =
    "Only one scan of this keyword covers the period, so there is no change to report yet.";
// "The baseline and latest scans cover different grids ({} vs {} points), ..."
std::string note_different_grids(std::int64_t baseline_points, std::int64_t latest_points);

// Picks the note: never scanned, no scan in the period, one scan only, or
// unlike grids (different numbers of point results); nothing otherwise.
std::optional<std::string> keyword_period_note(bool ever_scanned, const std::optional<ScanSummary>& baseline,
                                               const std::optional<ScanSummary>& latest);

std::string serialize_competitor_trends(const std::vector<CompetitorTrend>& trends);
std::string serialize_scan_competitors(const ScanCompetitors& competitors);
std::string serialize_geocode_result(const GeocodeResult& result);
// Writes the member "keywords" into the PeriodSummary object `w` is writing.
void serialize_period_summary(json::Writer& w, const std::vector<KeywordPeriodSummary>& keywords);
// Write `member` and the object, or null, into the object `w` is writing.
void serialize_scan_summary(json::Writer& w, std::string_view member,
                            const std::optional<ScanSummary>& summary);
void serialize_scan_metrics(json::Writer& w, std::string_view member,
                            const std::optional<ScanMetrics>& metrics);

}  // namespace korvessa::models

namespace korvessa::json {
template <>
struct RecordInfo<models::TrendPoint> {
    using T = models::TrendPoint;
    static constexpr std::string_view name = "TrendPoint";
    static constexpr auto fields = std::make_tuple(
        field("scan_id", &T::scan_id), field("completed_at", &T::completed_at), field("keyword", &T::keyword),
        field("avg_rank", &T::avg_rank), field("presence_pct", &T::presence_pct));
};
template <>
struct RecordInfo<models::CompetitorTrend> {
    using T = models::CompetitorTrend;
    static constexpr std::string_view name = "CompetitorTrend";
    static constexpr auto fields =
        std::make_tuple(field("key", &T::key), field("name", &T::name), field("is_target", &T::is_target),
                        field("history", &T::history));
};
template <>
struct RecordInfo<models::CompetitorBenchmark> {
    using T = models::CompetitorBenchmark;
    static constexpr std::string_view name = "CompetitorBenchmark";
    static constexpr auto fields =
        std::make_tuple(field("top3_avg_rating", &T::top3_avg_rating),
                        field("top3_avg_review_count", &T::top3_avg_review_count),
                        field("target_avg_rating", &T::target_avg_rating),
                        field("target_avg_review_count", &T::target_avg_review_count));
};
template <>
struct RecordInfo<models::PointRank> {
    using T = models::PointRank;
    static constexpr std::string_view name = "PointRank";
    static constexpr auto fields =
        std::make_tuple(field("point_index", &T::point_index), field("rank", &T::rank));
};
template <>
struct RecordInfo<models::LeaderboardEntry> {
    using T = models::LeaderboardEntry;
    static constexpr std::string_view name = "LeaderboardEntry";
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
struct RecordInfo<models::ScanCompetitors> {
    using T = models::ScanCompetitors;
    static constexpr std::string_view name = "ScanCompetitors";
    static constexpr auto fields =
        std::make_tuple(field("scan_id", &T::scan_id), field("total_points", &T::total_points),
                        field("top_results_cap", &T::top_results_cap), field("benchmark", &T::benchmark),
                        field("competitors", &T::competitors));
};
template <>
struct RecordInfo<models::GeocodeResult> {
    using T = models::GeocodeResult;
    static constexpr std::string_view name = "GeocodeResult";
    static constexpr auto fields =
        std::make_tuple(field("latitude", &T::latitude), field("longitude", &T::longitude),
                        field("display_name", &T::display_name));
};
template <>
struct RecordInfo<models::ScanSummary> {
    using T = models::ScanSummary;
    static constexpr std::string_view name = "ScanSummary";
    static constexpr auto fields = std::make_tuple(
        field("scan_id", &T::scan_id), field("completed_at", &T::completed_at), field("source", &T::source),
        field("result_points", &T::result_points), field("found_points", &T::found_points),
        field("found_pct", &T::found_pct), field("top3_pct", &T::top3_pct),
        field("avg_rank_found", &T::avg_rank_found), field("avg_rank_all", &T::avg_rank_all),
        field("best_rank", &T::best_rank), field("cost_usd", &T::cost_usd));
};
template <>
struct RecordInfo<models::ScanMetrics> {
    using T = models::ScanMetrics;
    static constexpr std::string_view name = "ScanMetrics";
    static constexpr auto fields =
        std::make_tuple(field("found_pct", &T::found_pct), field("top3_pct", &T::top3_pct),
                        field("avg_rank_found", &T::avg_rank_found), field("avg_rank_all", &T::avg_rank_all));
};
template <>
struct RecordInfo<models::PeriodCompetitor> {
    using T = models::PeriodCompetitor;
    static constexpr std::string_view name = "PeriodCompetitor";
    static constexpr auto fields = std::make_tuple(
        field("name", &T::name), field("key", &T::key), field("is_target", &T::is_target),
        field("presence_pct_before", &T::presence_pct_before),
        field("presence_pct_after", &T::presence_pct_after), field("avg_rank_before", &T::avg_rank_before),
        field("avg_rank_after", &T::avg_rank_after), field("avg_rating_after", &T::avg_rating_after),
        field("avg_review_count_after", &T::avg_review_count_after));
};
template <>
struct RecordInfo<models::KeywordPeriodSummary> {
    using T = models::KeywordPeriodSummary;
    static constexpr std::string_view name = "KeywordPeriodSummary";
    static constexpr auto fields =
        std::make_tuple(field("keyword", &T::keyword), field("tracked", &T::tracked),
                        field("scans_in_period", &T::scans_in_period), field("baseline", &T::baseline),
                        field("latest", &T::latest), field("change", &T::change),
                        field("competitors", &T::competitors), field("note", &T::note));
};
}  // namespace korvessa::json

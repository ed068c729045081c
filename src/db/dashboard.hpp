#pragma once
// A project's scan history with per-scan figures computed by SQL on every
// request, the newest-completed-scan averages of the project list, and the
// per-scan summary (models::ScanSummary) that the client-report views build
// from a row. The dashboard's figures come from per-scan totals of the point
// results that triggers keep in step with scan_results (see schema.cpp), so
// it reads one row per scan; they equal what aggregating the rows gives.
//
// Two average ranks live side by side: `avg_rank` averages only the points
// where the business was found; `avg_rank_all` averages every stored point
// with a not-found point counted as rank 20 (the deepest rank a list holds).
// Percentages are of the stored result rows, not of the scan's total_points,
// and are never rounded here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.hpp"
#include "json/codec.hpp"
#include "models/analytics.hpp"

namespace korvessa::db {

// One scan of the project with the aggregates of its result rows. Members are
// in the order of its JSON object. The seven result figures (avg_rank to
// best_rank) are all absent for a scan without result rows.
struct DashboardScan {
    std::string id;
    std::string project_id;
    std::string keyword;
    std::string status;  // stored text, not parsed
    std::int64_t total_points = 0;
    std::int64_t completed_points = 0;
    std::optional<double> grid_spacing_meters;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<double> avg_rank;
    std::optional<double> found_pct;
    std::optional<std::int64_t> result_points;
    std::optional<std::int64_t> found_points;
    std::optional<double> top3_pct;
    std::optional<double> avg_rank_all;
    std::optional<std::int64_t> best_rank;
    std::optional<double> cost_usd;
    std::string source;                 // "dataforseo" when a charge names the scan, else "native"
    std::optional<std::string> origin;  // "gui", "schedule", "mcp"; absent without a usage row
    friend bool operator==(const DashboardScan&, const DashboardScan&) = default;
};

struct DashboardStats {
    std::int64_t total_scans = 0;
    std::int64_t keywords_tracked = 0;
    double total_cost_usd = 0.0;
    friend bool operator==(const DashboardStats&, const DashboardStats&) = default;
};

struct ProjectDashboard {
    std::vector<DashboardScan> scans;
    DashboardStats stats;
    friend bool operator==(const ProjectDashboard&, const ProjectDashboard&) = default;
};

struct CompletedScanAverage {
    std::string project_id;
    std::string keyword;
    std::optional<std::string> completed_at;
    std::optional<double> avg_rank_all;  // absent for a scan without result rows
    friend bool operator==(const CompletedScanAverage&, const CompletedScanAverage&) = default;
};

// Every scan of the project (any status), newest completed first, then
// started_at, then id, all descending; unfinished scans last. Both
// statements see one commit. An unknown project id is not an
// error: it gives no scans and zero stats.
Result<ProjectDashboard> load_project_dashboard(Database& db, std::string_view project_id);
// The statement of the dashboard's rows, for a look at its query plan.
const std::string& dashboard_rows_statement();

// Every completed scan of every project with its avg_rank_all, ordered by
// project id, keyword, newest completed_at first, then greatest id.
Result<std::vector<CompletedScanAverage>> list_completed_scan_averages(Database& db);

// {"scans":[...],"stats":{...}}: every member written, absent as null.
std::string serialize_project_dashboard(const ProjectDashboard& dashboard);

// Threads that may write part of a long dashboard: post() hands a part to
// one of `threads` threads; it may run late, or not at all when the caller
// has written that part itself by then.
struct DashboardHelpers {
    std::size_t threads = 0;
    std::function<void(std::function<void()>)> post;
};

// What an answer will take once written, from counts the database gives
// cheaply: a dashboard by its scans, a project list by its projects. Only a
// guide to whether an answer is large: nothing is sized by it.
std::size_t dashboard_answer_estimate(Database& db, std::string_view project_id);
std::size_t project_list_estimate(Database& db, bool brief);
// A scan's points with `cut` businesses a point (0: all stored, counted as
// the 20 a page shows).
std::size_t scan_results_estimate(Database& db, std::string_view scan_id, std::uint64_t cut);

// Writes the dashboard straight from its rows, with no record per scan in
// between: the text that serialize_project_dashboard gives for
// load_project_dashboard's result, or the error that it fails with (after
// which `w` holds part of a dashboard). Reserves room for every row first.
// Thousands of rows are split between read connections that see the same
// commit, the parts after the first offered to `helpers`.
Result<void> write_project_dashboard(Database& db, std::string_view project_id, json::Writer& w,
                                     const DashboardHelpers& helpers = {});

// The dashboard's select list, up to its FROM, for reads of some of a
// project's scans with the same figures: from `scans s` joined with
// kDashboardTotalsJoin. Its rows are read by read_dashboard_scan.
std::string_view dashboard_columns();
inline constexpr std::string_view kDashboardTotalsJoin = "LEFT JOIN scan_result_totals t ON t.scan_id = s.id";
Result<DashboardScan> read_dashboard_scan(const Statement& row);

// Copies a dashboard row into its summary: percentages and ranks rounded to 2
// decimals, cost to 4, halves away from zero; absent stays absent.
models::ScanSummary scan_summary_row(const DashboardScan& scan);

// round(x * 10^decimals) / 10^decimals, halves away from zero.
double round_to(double x, int decimals);

}  // namespace korvessa::db

namespace korvessa::json {
template <>
struct RecordInfo<db::DashboardScan> {
    using T = db::DashboardScan;
    static constexpr std::string_view name = "DashboardScan";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("project_id", &T::project_id), field("keyword", &T::keyword),
        field("status", &T::status), field("total_points", &T::total_points),
        field("completed_points", &T::completed_points),
        field("grid_spacing_meters", &T::grid_spacing_meters), field("started_at", &T::started_at),
        field("completed_at", &T::completed_at), field("avg_rank", &T::avg_rank),
        field("found_pct", &T::found_pct), field("result_points", &T::result_points),
        field("found_points", &T::found_points), field("top3_pct", &T::top3_pct),
        field("avg_rank_all", &T::avg_rank_all), field("best_rank", &T::best_rank),
        field("cost_usd", &T::cost_usd), field("source", &T::source), field("origin", &T::origin));
};
template <>
struct RecordInfo<db::DashboardStats> {
    using T = db::DashboardStats;
    static constexpr std::string_view name = "DashboardStats";
    static constexpr auto fields = std::make_tuple(field("total_scans", &T::total_scans),
                                                   field("keywords_tracked", &T::keywords_tracked),
                                                   field("total_cost_usd", &T::total_cost_usd));
};
template <>
struct RecordInfo<db::ProjectDashboard> {
    using T = db::ProjectDashboard;
    static constexpr std::string_view name = "ProjectDashboard";
    static constexpr auto fields = std::make_tuple(field("scans", &T::scans), field("stats", &T::stats));
};
template <>
struct RecordInfo<db::CompletedScanAverage> {
    using T = db::CompletedScanAverage;
    static constexpr std::string_view name = "CompletedScanAverage";
    static constexpr auto fields =
        std::make_tuple(field("project_id", &T::project_id), field("keyword", &T::keyword),
                        field("completed_at", &T::completed_at), field("avg_rank_all", &T::avg_rank_all));
};
}  // namespace korvessa::json

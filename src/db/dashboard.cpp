#include "db/dashboard.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa::db {

namespace {

// One row per scan, in display order straight from idx_scans_dashboard.
// The result figures come from the scan's totals (kept by triggers, see
// schema.cpp) with the arithmetic of SQL's aggregates: AVG is the sum over
// the count as doubles, a percentage the count times 100.0 over the number of
// rows. A scan whose totals are not plain (odd stored values) is aggregated
// from its own rows instead, as is a scan without totals (no results: each
// aggregate of no group is NULL). avg_rank skips NULL ranks; avg_rank_all
// counts them as 20. Columns keep the names of the figures.
constexpr std::string_view kDashboardRows = R"sql(
SELECT s.id, s.project_id, s.keyword, s.status, COALESCE(s.total_points, 0), COALESCE(s.completed_points, 0),
  s.grid_spacing_meters, s.started_at, s.completed_at,
  CASE WHEN t.plain THEN CAST(t.rank_sum AS REAL) / t.ranked_points
    ELSE (SELECT AVG(rank) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS avg_rank,
  CASE WHEN t.plain THEN CASE WHEN t.found_rows THEN t.found_points * 100.0 / t.result_points END
    ELSE (SELECT SUM(found) * 100.0 / COUNT(*) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id)
    END AS found_pct,
  s.cost_usd,
  CASE WHEN EXISTS (SELECT 1 FROM api_usage u WHERE u.scan_id = s.id) THEN 'dataforseo' ELSE 'native' END
    AS source,
  CASE WHEN t.plain THEN t.result_points
    ELSE (SELECT COUNT(*) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS result_points,
  CASE WHEN t.plain THEN CASE WHEN t.found_rows THEN t.found_points END
    ELSE (SELECT SUM(found) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS found_points,
  CASE WHEN t.plain THEN t.top3_points * 100.0 / t.result_points
    ELSE (SELECT SUM(CASE WHEN rank BETWEEN 1 AND 3 THEN 1 ELSE 0 END) * 100.0 / COUNT(*) FROM scan_results r
          WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS top3_pct,
  CASE WHEN t.plain THEN CAST(t.rank_sum + 20 * (t.result_points - t.ranked_points) AS REAL) / t.result_points
    ELSE (SELECT AVG(COALESCE(rank, 20)) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id)
    END AS avg_rank_all,
  CASE WHEN t.plain THEN t.best_rank
    ELSE (SELECT MIN(rank) FROM scan_results r WHERE r.scan_id = s.id GROUP BY r.scan_id) END AS best_rank,
  (SELECT o.origin FROM scan_usage o INDEXED BY idx_scan_usage_scan_origin WHERE o.scan_id = s.id) AS origin
FROM scans s LEFT JOIN scan_result_totals t ON t.scan_id = s.id
WHERE s.project_id = ?1
ORDER BY s.completed_at DESC, s.started_at DESC, s.id DESC
)sql";

constexpr std::string_view kDashboardStats =
    "SELECT COUNT(*), COUNT(DISTINCT keyword), COALESCE(SUM(cost_usd), 0.0) FROM scans WHERE project_id = ?1";

constexpr std::string_view kCompletedAverages =
    "SELECT s.project_id, s.keyword, s.completed_at, agg.avg_rank_all FROM scans s LEFT JOIN ( SELECT "
    "scan_id, "
    "AVG(COALESCE(rank, 20)) AS avg_rank_all FROM scan_results GROUP BY scan_id ) agg ON agg.scan_id = s.id "
    "WHERE s.status = 'completed' ORDER BY s.project_id, s.keyword, s.completed_at DESC, s.id DESC";

template <class T>
Result<void> read_column(const Statement& st, int col, T& out) {
    auto v = st.get<T>(col);
    if (!v) return v.error();
    out = std::move(*v);
    return {};
}

// Reads the current row into a record, one member per column in select order.
template <class Rec, class... Ms>
Result<Rec> read_row(const Statement& st, Ms Rec::*... members) {
    Rec out{};
    Result<void> r;
    int col = 0;
    ((r ? (r = read_column(st, col, out.*members), ++col) : 0), ...);
    if (!r) return r.error();
    return out;
}

Result<DashboardScan> dashboard_scan_from_row(const Statement& st) {
    using S = DashboardScan;
    return read_row<S>(st, &S::id, &S::project_id, &S::keyword, &S::status, &S::total_points,
                       &S::completed_points, &S::grid_spacing_meters, &S::started_at, &S::completed_at,
                       &S::avg_rank, &S::found_pct, &S::cost_usd, &S::source, &S::result_points,
                       &S::found_points, &S::top3_pct, &S::avg_rank_all, &S::best_rank, &S::origin);
}

Result<CompletedScanAverage> completed_scan_average_from_row(const Statement& st) {
    using A = CompletedScanAverage;
    return read_row<A>(st, &A::project_id, &A::keyword, &A::completed_at, &A::avg_rank_all);
}

template <class Rec, class ReadRow>
Result<std::vector<Rec>> read_all(Statement& st, ReadRow read, std::size_t expected = 0) {
    std::vector<Rec> out;
    out.reserve(expected);
    while (true) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) return out;
        auto rec = read(st);
        if (!rec) return rec.error();
        out.push_back(std::move(*rec));
    }
}

std::optional<double> rounded(const std::optional<double>& x, int decimals) {
    if (!x) return std::nullopt;
    return round_to(*x, decimals);
}

}  // namespace

double round_to(double x, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

Result<ProjectDashboard> load_project_dashboard(Database& db, std::string_view project_id) {
    auto conn = db.read_connection();
    ProjectDashboard out;

    // The totals first: their count sizes the rows at once, so ten thousand
    // rows are not moved through ever larger vectors.
    auto stats = conn.prepare(kDashboardStats);
    if (!stats) return stats.error();
    if (auto r = stats->bind_all(project_id); !r) return r.error();
    auto row = stats->step();
    if (!row) return row.error();
    if (!*row) return Error(kNoRowsMessage);
    using S = DashboardStats;
    auto totals = read_row<S>(*stats, &S::total_scans, &S::keywords_tracked, &S::total_cost_usd);
    if (!totals) return totals.error();
    out.stats = *totals;

    auto rows = conn.prepare(kDashboardRows);
    if (!rows) return rows.error();
    if (auto r = rows->bind_all(project_id); !r) return r.error();
    auto scans = read_all<DashboardScan>(*rows, dashboard_scan_from_row,
                                         static_cast<std::size_t>(std::max<std::int64_t>(out.stats.total_scans, 0)));
    if (!scans) return scans.error();
    out.scans = std::move(*scans);
    return out;
}

Result<std::vector<CompletedScanAverage>> list_completed_scan_averages(Database& db) {
    auto conn = db.read_connection();
    auto st = conn.prepare(kCompletedAverages);
    if (!st) return st.error();
    return read_all<CompletedScanAverage>(*st, completed_scan_average_from_row);
}

std::string serialize_project_dashboard(const ProjectDashboard& dashboard) {
    // Room for the whole answer at once (a row is about 550 bytes): a large
    // dashboard is written into one buffer, not copied through ever larger ones.
    // Pages of the reserve that stay unwritten are never touched.
    std::string out;
    out.reserve(128 + dashboard.scans.size() * 1024);
    json::Writer w(out);
    json::write(w, dashboard);
    return out;
}

models::ScanSummary scan_summary_row(const DashboardScan& scan) {
    models::ScanSummary out;
    out.scan_id = scan.id;
    out.completed_at = scan.completed_at.value_or("");
    out.source = scan.source;
    out.result_points = scan.result_points;
    out.found_points = scan.found_points;
    out.found_pct = rounded(scan.found_pct, 2);
    out.top3_pct = rounded(scan.top3_pct, 2);
    out.avg_rank_found = rounded(scan.avg_rank, 2);
    out.avg_rank_all = rounded(scan.avg_rank_all, 2);
    out.best_rank = scan.best_rank;
    out.cost_usd = rounded(scan.cost_usd, 4);
    return out;
}

}  // namespace korvessa::db

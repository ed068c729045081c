// Dashboard and history queries on a large database: one project with 10,000
// completed scans of 49 points (490,000 point results), a small project beside
// it, and optionally a DataForSEO charge for every scan of the big project.
//
//   dashboard_bench [--benchmark_filter=...]
//
// The database is built once per process in a temporary folder (WAL file, as
// the program runs it) and removed at exit.
#include "real_rows.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "db/dashboard.hpp"
#include "db/database.hpp"

namespace {

using namespace korvessa;

constexpr int kScans = 10'000;
constexpr int kPoints = 49;
// Timing this project beside the 490,000 rows of the other one shows whether a query's cost
// follows the project or the whole table.
constexpr int kSmallScans = 20;

// A failed step ends the process, so no timing is reported for a half-built database or a failed
// query.
void check(const Result<void>& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
        std::exit(1);
    }
}

template <class T>
T check(Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
        std::exit(1);
    }
    // *r is an lvalue even though r is a parameter, so returning it without the move would ask for
    // a copy.
    return std::move(*r);
}

// Adds the row whose id the scans then carry, so it runs before add_scans for the same project.
void add_project(db::LockedConnection& conn, const std::string& id) {
    auto st =
        check(conn.prepare("INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, "
                           "created_at, updated_at) VALUES (?1, 'Bench', 'Bench Plumbing', 52.5, 13.4, "
                           "'[]', '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00')"),
              "prepare project");
    check(st.bind_all(id), "bind project");
    check(st.exec(), "insert project");
}

// Scans of one project with kPoints results each; about a third not found.
void add_scans(db::LockedConnection& conn, const std::string& project, int count, bool with_charges) {
    // The statements are prepared once and reset before each new binding, which spares parsing the
    // SQL for hundreds of thousands of rows. ?4 fills both point counts, so a scan reads as fully
    // done.
    auto scan =
        check(conn.prepare("INSERT INTO scans (id, project_id, keyword, status, total_points, "
                           "completed_points, started_at, completed_at, grid_spacing_meters, cost_usd) "
                           "VALUES (?1, ?2, ?3, 'completed', ?4, ?4, ?5, ?6, 500.0, ?7)"),
              "prepare scan");
    auto result =
        check(conn.prepare("INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, "
                           "top_results, scanned_at, is_center) VALUES (?1, ?2, 52.5, 13.4, ?3, ?4, "
                           "?5, ?6, ?7)"),
              "prepare result");
    // Real result lists: the dashboard's totals must not read them, but they
    // spread the rows over the pages a scan of the table touches.
    static const auto texts = bench_rows::point_texts(bench_rows::own_card("Bench Plumbing", "own-place"));
    // The cost equals the cost_usd bound on the scan row below, so a charged scan has the same
    // amount in both tables.
    auto charge = check(conn.prepare("INSERT INTO api_usage (created_at, provider, mode, scan_id, points, "
                                     "cost_usd) VALUES (?1, 'dataforseo', 'standard', ?2, ?3, 0.0294)"),
                        "prepare charge");
    auto usage = check(conn.prepare("INSERT INTO scan_usage (created_at, scan_date, scan_id, origin) "
                                    "VALUES (?1, '2025-01-01', ?2, 'schedule')"),
                       "prepare usage");
    // The fixed seed repeats the same sequence of ranks in each run, which keeps timings
    // comparable.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> rank_dist(1, 30);
    const char* keywords[] = {"plumber", "emergency plumber", "boiler repair", "drain cleaning",
                              "plumber near me"};
    char when[40];
    for (int i = 0; i < count; ++i) {
        const std::string id = project + "-scan-" + std::to_string(i);
        // The month moves every 2,000 scans, the day every 80 and the hour every 4. Scan 5,000
        // gets month 1 + 2, day 1 + 62 % 28 = 7, hour 1250 % 24 = 2 and minute 20:
        // 2025-03-07T02:20. Days stop at 28, so the date is valid in February too.
        std::snprintf(when, sizeof when, "2025-%02d-%02dT%02d:%02d:00+00:00", 1 + i / 2000 % 12,
                      1 + i / 80 % 28, i / 4 % 24, i % 60);
        scan.reset();
        // Without charges the scan's cost is stored as NULL, not as zero.
        check(scan.bind_all(id, project, keywords[i % 5], kPoints, when, when,
                            with_charges ? std::optional<double>(0.0294) : std::nullopt),
              "bind scan");
        check(scan.exec(), "insert scan");
        for (int p = 0; p < kPoints; ++p) {
            const int r = rank_dist(rng);
            // Draws of 21 to 30, ten of thirty, become a NULL rank with found = false; 20 is the
            // last rank that counts as found.
            const std::optional<std::int64_t> rank = r <= 20 ? std::optional<std::int64_t>(r) : std::nullopt;
            result.reset();
            // The index grows by one per point and by three per scan, so the same grid position
            // asks for a different list in the next scan.
            const auto& top = bench_rows::pick(texts, static_cast<unsigned>(i * 3 + p), rank);
            // Point 0 stands as the centre, which gives each scan exactly one. The point number is
            // added to the scan id to keep row ids unique.
            check(result.bind_all(id + "-" + std::to_string(p), id, rank, rank.has_value(), top, when, p == 0),
                  "bind result");
            check(result.exec(), "insert result");
        }
        // A scan gets either a charge row or a usage row, not both. The small project takes the
        // usage branch in both databases.
        if (with_charges) {
            charge.reset();
            check(charge.bind_all(when, id, kPoints), "bind charge");
            check(charge.exec(), "insert charge");
        } else {
            usage.reset();
            check(usage.bind_all(when, id), "bind usage");
            check(usage.exec(), "insert usage");
        }
    }
}

// Owns one temporary folder and the database in it, filled by the constructor and deleted by the
// destructor.
struct BenchDb {
    std::filesystem::path dir;
    std::shared_ptr<db::Database> db;

    explicit BenchDb(bool with_charges) {
        // The pid separates processes running at once, and the counter separates the two databases
        // one process can build.
        static int n = 0;
        dir = std::filesystem::temp_directory_path() /
              ("korvessa-dashboard-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        // An earlier process with the same pid may have ended without cleaning up; its rows would
        // clash with the ids inserted here.
        std::filesystem::remove_all(dir);
        db = check(db::Database::open(dir), "open");
        auto conn = db->lock_connection();
        // One transaction for the whole fill: otherwise each of the half million inserts would
        // commit by itself.
        auto tx = check(conn.begin(), "begin");
        add_project(conn, "big");
        add_project(conn, "small");
        add_scans(conn, "big", kScans, with_charges);
        add_scans(conn, "small", kSmallScans, false);
        check(tx.commit(), "commit");
        // Runs after the fill so that SQLite's planner statistics describe the full tables; on
        // empty ones it could choose other query plans.
        check(conn.execute_batch("ANALYZE"), "analyze");
    }
    ~BenchDb() {
        // Gives up the database handle before its files are deleted.
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

// Built on first use, so a filter that leaves out these benchmarks also spares the build. The
// callers reach it before their timed loop starts, which keeps the build out of the figures.
BenchDb& native_db() {
    static BenchDb b(false);
    return b;
}

BenchDb& charged_db() {
    static BenchDb b(true);
    return b;
}

// The count check catches a query that is fast because it returns too little. DoNotOptimize keeps
// the compiler from dropping the unused result.
void run_dashboard(benchmark::State& state, BenchDb& b, const char* project, std::size_t expected) {
    for (auto _ : state) {
        auto d = check(db::load_project_dashboard(*b.db, project), "dashboard");
        if (d.scans.size() != expected) state.SkipWithError("wrong scan count");
        benchmark::DoNotOptimize(d);
    }
}

void BM_ProjectDashboard_10kScans(benchmark::State& state) {
    run_dashboard(state, native_db(), "big", kScans);
}

void BM_ProjectDashboard_10kScans_AllCharged(benchmark::State& state) {
    run_dashboard(state, charged_db(), "big", kScans);
}

void BM_ProjectDashboard_SmallProjectBesideBigOne(benchmark::State& state) {
    run_dashboard(state, native_db(), "small", kSmallScans);
}

void BM_ProjectDashboardJson_10kScans(benchmark::State& state) {
    // Loaded once outside the loop, so the figure covers the serialisation alone.
    auto d = check(db::load_project_dashboard(*native_db().db, "big"), "dashboard");
    for (auto _ : state) benchmark::DoNotOptimize(db::serialize_project_dashboard(d));
}

void run_averages(benchmark::State& state, BenchDb& b) {
    for (auto _ : state) {
        auto list = check(db::list_completed_scan_averages(*b.db), "averages");
        // The list spans both projects: 10,000 + 20 rows, one per completed scan.
        if (list.size() != kScans + kSmallScans) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(list);
    }
}

void BM_CompletedScanAverages_490kResults(benchmark::State& state) { run_averages(state, native_db()); }

BENCHMARK(BM_ProjectDashboard_10kScans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectDashboard_10kScans_AllCharged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectDashboard_SmallProjectBesideBigOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectDashboardJson_10kScans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompletedScanAverages_490kResults)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// One 15x15 scan (225 point results, 20 businesses each): stored in one
// transaction, stored point by point as a running scan does, and read back.
// The brief project list of 5,000 projects, first call after each kind of
// write (a log entry, a stored scan point, a scan completion, a project
// edit). Runs on a real file (WAL, synchronous NORMAL) in a temporary folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/system_log.hpp"
#include "json/writer.hpp"

namespace {

using namespace korvessa;

// The side is odd, so the 225-point grid has a true middle point.
constexpr int kSide = 15;
constexpr int kTopResults = 20;

// A database in its own temporary folder with one project in it. The library may call a benchmark
// function several times to settle its iteration count, and each call builds a new fixture, so no
// rows carry over.
struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<db::Database> db;
    int next_scan = 0;

    Fixture() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("korvessa-db-bench-" + std::to_string(rd()));
        db = db::Database::open(dir).value();
        models::Project p;
        // new_scan uses this id by default, so the two must stay equal.
        p.id = "project";
        p.name = p.business_name = "Bench Plumbing";
        p.keywords = {"plumber"};
        p.grid_size = kSide;
        p.grid_spacing_meters = 500;
        p.created_at = p.updated_at = "2024-01-01T00:00:00+00:00";
        (void)db::insert_project(*db, p);
    }
    ~Fixture() {
        // The handle goes before the files. The error_code overload keeps a failed delete from
        // throwing out of the destructor.
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Inserts a scan in the running state and returns its id. The counter makes the id unique
    // within the fixture, and the point ids are built from it, so repeated iterations do not
    // collide.
    std::string new_scan(const std::string& project = "project", int points = kSide * kSide,
                         const char* started_at = "2024-01-01T00:00:00+00:00") {
        models::Scan s;
        s.id = "scan-" + std::to_string(next_scan++);
        s.project_id = project;
        s.keyword = "plumber";
        s.status = models::ScanStatus::running;
        s.total_points = points;
        s.started_at = started_at;
        (void)db::insert_scan(*db, s);
        return s.id;
    }
};

// Builds the grid row by row in memory without touching the database, so callers can do it while
// the timer is paused.
std::vector<models::ScanResult> make_results(const std::string& scan_id) {
    std::vector<models::ScanResult> out;
    for (int row = 0; row < kSide; ++row) {
        for (int col = 0; col < kSide; ++col) {
            models::ScanResult r;
            r.id = scan_id + "-" + std::to_string(row) + "-" + std::to_string(col);
            r.scan_id = scan_id;
            // 0.0045 degrees of latitude is about 500 m, and at this latitude so is 0.0059 degrees
            // of longitude, which matches the project's grid spacing.
            r.latitude = 40.70 + row * 0.0045;
            r.longitude = -74.01 + col * 0.0059;
            // Row 10, column 12 gives 22 % 21 = 1. A remainder of 0 means not found, which happens
            // where row + col is 0 or 21: 9 of the 225 points. The others rank from 1 to 20.
            r.rank = (row + col) % 21 == 0 ? std::nullopt : std::optional<std::int32_t>((row + col) % 21);
            r.found = r.rank.has_value();
            r.scanned_at = "2024-01-01T00:01:00.123+00:00";
            // 15 / 2 is 7, so the point at row 7, column 7 is the centre.
            r.is_center = row == kSide / 2 && col == kSide / 2;
            for (int i = 0; i < kTopResults; ++i) {
                models::TopResult t;
                t.name = "Competitor Plumbing & Heating No. " + std::to_string(i);
                t.rating = 4.0 + i * 0.04;
                t.review_count = 10 + i * 37;
                t.place_id = "ChIJ" + std::to_string(1000000 + i) + "abcdefghijklmnop";
                // Reads the optional place_id, so it must follow the assignment above.
                t.place_url = "https://www.google.com/maps/place/?q=place_id:" + *t.place_id;
                t.domain = "competitor" + std::to_string(i) + ".example.com";
                t.address = std::to_string(100 + i) + " Main Street, Springfield, IL 62701";
                t.latitude = r.latitude + i * 0.0001;
                t.longitude = r.longitude - i * 0.0001;
                t.category = "Plumber";
                r.top_results.push_back(std::move(t));
            }
            out.push_back(std::move(r));
        }
    }
    return out;
}

void BM_StoreScanInOneTransaction(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        // The scan row and the 225 results are made with the clock stopped. A new scan per
        // iteration keeps the inserts fresh, though the table grows by 225 rows each time.
        state.PauseTiming();
        auto results = make_results(f.new_scan());
        state.ResumeTiming();
        auto r = db::insert_scan_results(*f.db, results);
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
    // Turns the figure into points per second, so it can be compared with the point-by-point run.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_StoreScanInOneTransaction)->Unit(benchmark::kMillisecond);

void BM_StoreScanPointByPoint(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        auto results = make_results(f.new_scan());
        state.ResumeTiming();
        // Same rows as in the single-transaction benchmark, but one call per row, so the gap
        // between the two figures is the price of storing points singly.
        for (const auto& res : results) {
            auto r = db::insert_scan_result(*f.db, res);
            if (!r) state.SkipWithError(r.error().message.c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_StoreScanPointByPoint)->Unit(benchmark::kMillisecond);

void BM_ReadScanBack(benchmark::State& state) {
    Fixture f;
    // Stored once before the loop; the iterations read the same scan again and again.
    const auto scan_id = f.new_scan();
    (void)db::insert_scan_results(*f.db, make_results(scan_id));
    for (auto _ : state) {
        auto rows = db::list_scan_result_rows(*f.db, scan_id);
        // The order matters: a failed read is caught before size() is called, and an empty list
        // before its first row is looked at.
        if (!rows || rows->size() != kSide * kSide || (*rows)[0].top_results.size() != kTopResults)
            state.SkipWithError("read back the wrong rows");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ReadScanBack)->Unit(benchmark::kMillisecond);

// Start-up: opening a current file runs every probe and no migration.
void BM_OpenCurrentFile(benchmark::State& state) {
    // Creates the file and brings it up to date before timing. It stays open throughout, so the
    // handle closed in each iteration is not the last one, at which SQLite would checkpoint and
    // remove the WAL. That close is part of the measured time.
    Fixture f;
    const auto dir = f.dir;
    for (auto _ : state) {
        auto db = db::Database::open(dir);
        if (!db) state.SkipWithError(db.error().message.c_str());
    }
}
BENCHMARK(BM_OpenCurrentFile)->Unit(benchmark::kMillisecond);

// 5,000 projects with two completed scans of 49 points each (ranks only:
// the list does not read the points' lists).
struct ProjectsFixture : Fixture {
    // Together 10,000 scans and 490,000 points. The base fixture's own project is in the table as
    // well.
    static constexpr int kProjects = 5'000;
    static constexpr int kPoints = 49;
    // Both counters run on across iterations: one keeps the ids of added points unique, the other
    // makes successive edits differ.
    int next_point = 0;
    int edits = 0;

    // Fills the tables through reused prepared statements in one transaction, so the rows are
    // committed together.
    ProjectsFixture() {
        auto conn = db->lock_connection();
        auto tx = conn.begin().value();
        auto project =
            conn.prepare(
                    "INSERT INTO projects (id, name, business_name, address, latitude, longitude, keywords, "
                    "grid_size, grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, "
                    "kind) "
                    "VALUES (?1, ?2, ?3, ?4, 52.5, 13.4, '[\"plumber\",\"boiler repair\"]', 7, 500.0, "
                    "'square', "
                    "?5, ?6, ?6, ?7)")
                .value();
        auto scan =
            conn.prepare(
                    "INSERT INTO scans (id, project_id, keyword, status, total_points, "
                    "completed_points, started_at, completed_at, grid_spacing_meters) VALUES (?1, ?2, "
                    "'plumber', 'completed', ?3, ?3, ?4, ?4, 500.0)")
                .value();
        auto point =
            conn.prepare(
                    "INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, "
                    "top_results, scanned_at, is_center) VALUES (?1, ?2, 52.5, 13.4, ?3, ?4, '[]', ?5, 0)")
                .value();
        // A JSON list of 49 ranks with null at every fourth place, starting "[null,2,3,4,null,6".
        // It is the same text for all projects inserted here.
        std::string ranks = "[";
        for (int k = 0; k < kPoints; ++k)
            ranks += (k ? "," : "") + (k % 4 ? std::to_string(1 + k % 20) : "null");
        ranks += "]";
        // The seed is fixed and the generator's output is defined by the standard, so the ranks
        // are the same in each run.
        std::mt19937 rng(5);
        char when[40];
        for (int i = 0; i < kProjects; ++i) {
            const std::string id = "project-" + std::to_string(i);
            // The month stays between 1 and 6, so the literal 0 before it gives two digits.
            // Project 40 gets month 5 and day 13: 2025-05-13.
            std::snprintf(when, sizeof when, "2025-0%d-%02dT10:00:00+00:00", 1 + i % 6, 1 + i % 28);
            project.reset();
            (void)project.bind_all(id, "Location " + std::to_string(i), "Bench Plumbing " + std::to_string(i),
                                   "Hauptstra\u00DFe " + std::to_string(i), ranks, std::string(when),
                                   i % 3 == 0 ? "prospect" : "client");
            (void)project.exec();
            // The two scans share one timestamp, both with each other and with their project row.
            for (int k = 0; k < 2; ++k) {
                const std::string scan_id = id + "-scan-" + std::to_string(k);
                scan.reset();
                (void)scan.bind_all(scan_id, id, kPoints, std::string(when));
                (void)scan.exec();
                for (int q = 0; q < kPoints; ++q) {
                    // 1 to 30, of which 21 to 30 are stored as not found, about a third.
                    const int r = static_cast<int>(rng() % 30) + 1;
                    const auto rank = r <= 20 ? std::optional<std::int64_t>(r) : std::nullopt;
                    point.reset();
                    (void)point.bind_all(scan_id + "-" + std::to_string(q), scan_id, rank, rank.has_value(),
                                         std::string(when));
                    (void)point.exec();
                }
            }
        }
        (void)tx.commit();
        (void)conn.execute_batch("ANALYZE");
    }

    // The start lies after the seeded dates, which end in June, so this is the latest scan of its
    // project.
    std::string running_scan() { return new_scan("project-7", kPoints, "2025-07-01T00:00:00+00:00"); }
};

// The values 0 to 3 are the benchmark's arguments, and the argument label lists them in this
// order. Reordering them would put figures under the wrong name.
enum class Write { log, scan_point, scan_completion, project_edit };

// Each iteration makes one write with the timer paused and then times a single build of the list,
// so every measured call is the first after a change.
void BM_BriefListAfterWrite(benchmark::State& state) {
    ProjectsFixture f;
    const auto write = static_cast<Write>(state.range(0));
    // One scan takes the points of all iterations. Forty iterations bring it to 40 of its 49
    // points, so it does not reach its total.
    const std::string point_scan = f.running_scan();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        switch (write) {
            case Write::log:
                db::write_system_log(*f.db, models::LogCategory::project, models::LogSeverity::info, "bench",
                                     "a log entry", std::nullopt);
                break;
            case Write::scan_point: {
                models::ScanResult r;
                // The increment comes first, so the progress raised below already counts this
                // point: the first one has suffix 0 and progress 1.
                r.id = point_scan + "-" + std::to_string(f.next_point++);
                r.scan_id = point_scan;
                r.rank = 4;
                r.found = true;
                r.scanned_at = "2025-07-01T00:00:01+00:00";
                (void)db::insert_scan_result(*f.db, r);
                (void)db::raise_running_scan_progress(*f.db, point_scan, f.next_point);
                break;
            }
            case Write::scan_completion: {
                // A new scan per iteration, so there is a running one to complete each time. Its
                // insert belongs to the write too, and is likewise untimed.
                const auto id = f.running_scan();
                (void)db::finish_scan_row(*f.db, id, "completed", ProjectsFixture::kPoints);
                (void)db::set_project_last_scan_ranks(
                    *f.db, "project-7", std::vector<std::optional<std::int32_t>>{1, 2, std::nullopt});
                break;
            }
            case Write::project_edit: {
                // The fixture inserted this project, so both the result and the optional inside it
                // hold a value.
                auto p = db::get_project_row(*f.db, "project-11").value().value();
                p.name = "Location 11 edit " + std::to_string(f.edits++);
                // The remainder keeps the seconds to one digit after the literal 0: with the
                // counter at 12 it gives second 02. The counter has already been raised by the
                // line above.
                p.updated_at = "2025-07-01T00:00:0" + std::to_string(f.edits % 10) + "+00:00";
                (void)db::update_project_row(*f.db, p);
                break;
            }
        }
        state.ResumeTiming();
        // A new string per iteration, so the time includes growing the output buffer from empty.
        std::string out;
        json::Writer w(out);
        if (auto r = db::write_brief_project_rows(*f.db, std::nullopt, w); !r)
            state.SkipWithError(r.error().message.c_str());
        // The size from the last iteration is reported beside the time, which shows how much text
        // the figure stands for.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["list_bytes"] = static_cast<double>(bytes);
}
// With a fixed iteration count the library does not call the function again to find one, which
// would rebuild the 490,000 points each time.
BENCHMARK(BM_BriefListAfterWrite)
    ->ArgName("log_point_completion_edit")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

}  // namespace

BENCHMARK_MAIN();

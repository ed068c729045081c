// One 15x15 scan (225 point results, 20 businesses each): stored in one
// transaction, stored point by point as a running scan does, and read back.
// Runs on a real file (WAL, synchronous NORMAL) in a temporary folder.
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace korvessa;

constexpr int kSide = 15;
constexpr int kTopResults = 20;

struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<db::Database> db;
    int next_scan = 0;

    Fixture() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("korvessa-db-bench-" + std::to_string(rd()));
        db = db::Database::open(dir).value();
        models::Project p;
        p.id = "project";
        p.name = p.business_name = "Bench Plumbing";
        p.keywords = {"plumber"};
        p.grid_size = kSide;
        p.grid_spacing_meters = 500;
        p.created_at = p.updated_at = "2024-01-01T00:00:00+00:00";
        (void)db::insert_project(*db, p);
    }
    ~Fixture() {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string new_scan() {
        models::Scan s;
        s.id = "scan-" + std::to_string(next_scan++);
        s.project_id = "project";
        s.keyword = "plumber";
        s.status = models::ScanStatus::running;
        s.total_points = kSide * kSide;
        s.started_at = "2024-01-01T00:00:00+00:00";
        (void)db::insert_scan(*db, s);
        return s.id;
    }
};

std::vector<models::ScanResult> make_results(const std::string& scan_id) {
    std::vector<models::ScanResult> out;
    for (int row = 0; row < kSide; ++row) {
        for (int col = 0; col < kSide; ++col) {
            models::ScanResult r;
            r.id = scan_id + "-" + std::to_string(row) + "-" + std::to_string(col);
            r.scan_id = scan_id;
            r.latitude = 40.70 + row * 0.0045;
            r.longitude = -74.01 + col * 0.0059;
            r.rank = (row + col) % 21 == 0 ? std::nullopt : std::optional<std::int32_t>((row + col) % 21);
            r.found = r.rank.has_value();
            r.scanned_at = "2024-01-01T00:01:00.123+00:00";
            r.is_center = row == kSide / 2 && col == kSide / 2;
            for (int i = 0; i < kTopResults; ++i) {
                models::TopResult t;
                t.name = "Competitor Plumbing & Heating No. " + std::to_string(i);
                t.rating = 4.0 + i * 0.04;
                t.review_count = 10 + i * 37;
                t.place_id = "ChIJ" + std::to_string(1000000 + i) + "abcdefghijklmnop";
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
        state.PauseTiming();
        auto results = make_results(f.new_scan());
        state.ResumeTiming();
        auto r = db::insert_scan_results(*f.db, results);
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_StoreScanInOneTransaction)->Unit(benchmark::kMillisecond);

void BM_StoreScanPointByPoint(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        auto results = make_results(f.new_scan());
        state.ResumeTiming();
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
    const auto scan_id = f.new_scan();
    (void)db::insert_scan_results(*f.db, make_results(scan_id));
    for (auto _ : state) {
        auto rows = db::list_scan_result_rows(*f.db, scan_id);
        if (!rows || rows->size() != kSide * kSide || (*rows)[0].top_results.size() != kTopResults)
            state.SkipWithError("read back the wrong rows");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ReadScanBack)->Unit(benchmark::kMillisecond);

// Start-up: opening a current file runs every probe and no migration.
void BM_OpenCurrentFile(benchmark::State& state) {
    Fixture f;
    const auto dir = f.dir;
    for (auto _ : state) {
        auto db = db::Database::open(dir);
        if (!db) state.SkipWithError(db.error().message.c_str());
    }
}
BENCHMARK(BM_OpenCurrentFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

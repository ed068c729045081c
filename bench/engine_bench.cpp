// The scan engine's own cost per grid point: an instant fake search, no
// delays, virtual timers, and a real database (in memory or a file), so what
// is measured is the queue, the point race, storage and events. A run with a
// store that keeps nothing shows the engine alone.
#include "db/database.hpp"
#include "db/projects.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/timers.hpp"
#include "util/uuid.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace korvessa;
using namespace korvessa::scanner::engine;

// Discards each event, so the figures include making the events but not delivering them.
class NullEvents final : public EventSink {
public:
    void emit(std::string, std::string) override {}
};

// Reports success for every operation and zero for every count, and keeps nothing, so the engine
// can run a scan with no storage cost.
class NullStore final : public ScanStore {
public:
    Result<void> insert_scan(const models::Scan&) override { return {}; }
    Result<void> insert_scan_result(const models::ScanResult&) override { return {}; }
    Result<void> raise_running_scan_progress(std::string_view, std::int32_t) override { return {}; }
    Result<void> raise_scan_progress(std::string_view, std::int32_t) override { return {}; }
    Result<bool> finish_scan_row(std::string_view, models::ScanStatus, std::optional<std::int32_t>) override {
        return true;
    }
    Result<void> set_project_last_scan_ranks(std::string_view, const RankList&) override { return {}; }
    Result<std::int64_t> prune_completed_scans(std::string_view, std::int64_t) override { return std::int64_t{0}; }
    Result<std::int64_t> count_scans_today() override { return std::int64_t{0}; }
    Result<void> record_scan_usage(std::string_view, models::ScanOrigin) override { return {}; }
    void write_system_log(models::LogCategory, models::LogSeverity, std::string_view, std::string_view,
                          std::optional<std::string>) override {}
};

class InstantSession final : public BrowserSession {
public:
    asio::awaitable<void> shutdown(std::string) override { co_return; }
};

// Launching and shutting down complete without waiting on anything, so the engine goes through its
// browser steps at almost no cost.
class InstantBrowsers final : public BrowserSessionFactory {
public:
    asio::awaitable<Result<std::shared_ptr<BrowserSession>>> launch(const LaunchOptions&) override {
        co_return std::shared_ptr<BrowserSession>(std::make_shared<InstantSession>());
    }
};

// A typical answer: the business at rank 4 among 20 listed businesses.
class InstantSearcher final : public PointSearcher {
public:
    // Contains no co_await, so once started it runs to its end without suspending.
    asio::awaitable<models::ScanResult> search(std::shared_ptr<BrowserSession>, PointSearch req) override {
        models::ScanResult r;
        // A new id per result keeps the rows of repeated scans apart in the real databases.
        r.id = util::new_uuid_v4();
        r.scan_id = req.scan_id;
        r.latitude = req.point.latitude;
        r.longitude = req.point.longitude;
        r.rank = 4;
        r.found = true;
        for (int i = 0; i < 20; ++i) {
            models::TopResult t;
            // Index 3 is the fourth place, which agrees with the rank of 4 set above.
            t.name = i == 3 ? req.business_name : "Competitor " + std::to_string(i);
            t.rating = 4.5;
            t.review_count = 120 + i;
            t.place_id = "ChIJ" + std::to_string(1000 + i);
            t.address = "1 Main St";
            r.top_results.push_back(std::move(t));
        }
        r.scanned_at = "2025-01-01T00:00:00+00:00";
        r.is_center = req.is_center;
        co_return r;
    }
};

// Used both for the inserted row and for the jobs, so the two carry the same id. A side of 9 makes
// 81 points, the number run_scans adds per scan.
models::Project bench_project() {
    models::Project p;
    p.id = "project-bench";
    p.name = "Bench";
    p.business_name = "Acme Plumbing";
    p.latitude = 40.7128;
    p.longitude = -74.006;
    p.keywords = {"plumber"};
    p.grid_size = 9;
    p.grid_spacing_meters = 1000;
    p.created_at = p.updated_at = "2025-01-01T00:00:00+00:00";
    return p;
}

enum class StoreKind { none, memory_db, file_db };

// The body shared by the three benchmarks: choose a store, start an engine on fake services, run
// one scan per iteration to its end, then take everything down. The benchmark argument is the
// concurrency setting.
void run_scans(benchmark::State& state, StoreKind kind) {
    const auto concurrency = static_cast<std::int32_t>(state.range(0));
    std::shared_ptr<ScanStore> store;
    std::filesystem::path file;
    std::shared_ptr<db::Database> database;
    if (kind == StoreKind::none) {
        store = std::make_shared<NullStore>();
    } else {
        if (kind == StoreKind::memory_db) {
            database = db::Database::open_in_memory().value();
        } else {
            file = std::filesystem::temp_directory_path() / ("korvessa-engine-bench-" + util::new_uuid_v4() + ".db");
            database = db::Database::open_file(file).value();
        }
        // The scans carry this project's id, so its row goes in before the first job. The store
        // that keeps nothing needs no row.
        if (!db::insert_project(*database, bench_project())) state.SkipWithError("project insert failed");
        store = std::make_shared<DbScanStore>(database);
    }

    // The benchmark's own thread drives this context; no other thread is started here.
    asio::io_context ctx;
    auto timers = std::make_shared<VirtualTimers>();
    EngineServices services;
    services.store = store;
    services.events = std::make_shared<NullEvents>();
    services.browsers = std::make_shared<InstantBrowsers>();
    services.searcher = std::make_shared<InstantSearcher>();
    services.timers = timers;
    // Blocking work goes to the same context, so it is done on the measuring thread and its time
    // is part of the figure instead of overlapping it.
    services.blocking = ctx.get_executor();
    auto engine = ScanEngine::create(ctx.get_executor(), services);
    engine->start();

    models::AppSettings settings;
    settings.concurrency = concurrency;
    settings.keep_last_scans_per_keyword = 5;
    const auto project = bench_project();
    std::int64_t points = 0;
    for (auto _ : state) {
        // A new id per scan, so the rows of one iteration do not clash with those of the last.
        auto job = make_scan_job(project, "plumber", util::new_uuid_v4());
        if (!engine->enqueue_scan(std::move(job), settings, models::ScanOrigin::gui)) {
            state.SkipWithError("enqueue failed");
            break;
        }
        // Drives the context and the virtual timers until the engine is idle, so an iteration
        // covers a whole scan from enqueueing onwards. False means that idle was not reached.
        if (!run_in_virtual_time(ctx, *timers, [&] { return engine->idle(); })) {
            state.SkipWithError("engine stuck");
            break;
        }
        // 9 x 9 grid points per scan, so ten iterations report 810 items. It has to change
        // together with grid_size in bench_project.
        points += 81;
    }
    state.SetItemsProcessed(points);

    // The handlers that closing makes ready still need the context to run them. A context that ran
    // out of work counts as stopped, and poll would return at once without the restart.
    engine->close();
    ctx.restart();
    ctx.poll();
    // Timers still pending are dropped next, and a second restart and poll run whatever that made
    // ready, while the engine still exists.
    timers->drop_all();
    ctx.restart();
    ctx.poll();
    engine.reset();
    database.reset();
    // Empty for the other two kinds of store. SQLite's WAL mode can leave two files beside the
    // database; a missing one sets ec or is ignored, and does not throw.
    if (!file.empty()) {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
    }
}

void BM_EngineNoStore(benchmark::State& s) { run_scans(s, StoreKind::none); }
void BM_EngineMemoryDb(benchmark::State& s) { run_scans(s, StoreKind::memory_db); }
void BM_EngineFileDb(benchmark::State& s) { run_scans(s, StoreKind::file_db); }

// Concurrency 1 and 3 for each store. The gap between the first two benchmarks is the cost of the
// database work, and between the last two that of using a real file.
BENCHMARK(BM_EngineNoStore)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineMemoryDb)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFileDb)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

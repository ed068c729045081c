// The engine's DataForSEO hook on this provider: the blocking run happens
// off the scan's strand and every point is stored through the engine's
// recorder on that strand.
#include "scanner/dataforseo/provider.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "harness.hpp"
#include "scanner/engine/recorder.hpp"

namespace korvessa::scanner::dataforseo::test {
namespace {

namespace asio = boost::asio;

// In-memory engine store that keeps the point results and the highest progress. The remaining
// calls report success and record nothing, so the test can judge the recorder by these two values.
class MemoryStore final : public engine::ScanStore {
   public:
    Result<void> insert_scan(const models::Scan&) override { return {}; }
    Result<void> insert_scan_result(const models::ScanResult& r) override {
        std::lock_guard lock(mu);
        results.push_back(r);
        return {};
    }
    // Keeps the maximum, so a lower count arriving late cannot move progress backwards. The scan
    // id is ignored because the test runs a single scan.
    Result<void> raise_running_scan_progress(std::string_view, std::int32_t completed) override {
        std::lock_guard lock(mu);
        progress = std::max(progress, completed);
        return {};
    }
    Result<void> raise_scan_progress(std::string_view, std::int32_t) override { return {}; }
    Result<bool> finish_scan_row(std::string_view, models::ScanStatus, std::optional<std::int32_t>) override {
        return true;
    }
    Result<void> set_project_last_scan_ranks(std::string_view, const engine::RankList&) override {
        return {};
    }
    Result<std::int64_t> prune_completed_scans(std::string_view, std::int64_t) override { return 0; }
    Result<std::int64_t> count_scans_today() override { return 0; }
    Result<void> record_scan_usage(std::string_view, models::ScanOrigin) override { return {}; }
    void write_system_log(models::LogCategory, models::LogSeverity, std::string_view, std::string_view,
                          std::optional<std::string>) override {}

    // Guards `results` and `progress` during the run. The test reads both without it, which is
    // fine once io.run() has returned and no more points are being stored.
    std::mutex mu;
    std::vector<models::ScanResult> results;
    std::int32_t progress = 0;
};

// Keeps event names in order and drops the payloads, which is enough to count the progress events.
class MemoryEvents final : public engine::EventSink {
   public:
    void emit(std::string name, std::string) override {
        std::lock_guard lock(mu);
        names.push_back(std::move(name));
    }
    std::mutex mu;
    std::vector<std::string> names;
};

TEST(Provider, PreflightAndRunThroughTheEngineHook) {
    Harness h;
    MemoryStore store;
    MemoryEvents events;
    util::ManualClock wall;
    // The request holds a pointer to this grid, so it must stay alive and unchanged until the run
    // is over.
    const auto grid = Harness::grid(6);
    engine::ScanPointRecorder recorder(store, events, wall, "scan-1", "project-1", "plumber", grid);

    // The provider wants shared ownership, but the stores are members of the harness. The empty
    // deleters keep the shared pointers from destroying them, so the harness must outlive the
    // provider; declaring it first ensures that.
    DataForSeoProvider provider(ProviderDeps{*h.http, h.credentials,
                                             std::shared_ptr<UsageStore>(&h.usage, [](UsageStore*) {}),
                                             std::shared_ptr<SystemLogSink>(&h.log, [](SystemLogSink*) {}),
                                             h.env.api, &h.clock, Timings{}, h.diag.writer()});
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Starts as true so that the check for false below proves the run wrote the value.
    bool cancelled = true;
    engine::ApiScanRequest request;
    request.scan_id = "scan-1";
    request.project_id = "project-1";
    request.keyword = "plumber";
    request.business_name = "Acme Plumbing";
    request.grid = &grid;
    request.mode = "live";
    request.cancel_flag = cancel;
    request.points = &recorder;
    request.cancelled = &cancelled;

    asio::io_context io;
    auto strand = asio::make_strand(io);
    engine::PreflightOutcome preflight;
    // Two layers: the optional stays empty if the coroutine never finished, and the Result inside
    // it holds either the count or an error. That is why the checks below go from `result` to
    // `*result` to `**result`.
    std::optional<Result<std::uint64_t>> result;
    // asio::detached discards an exception thrown by the coroutine, so a throw shows up below as
    // an empty `result`. Capturing the locals by reference works because io.run() returns before
    // they leave scope.
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            // A named request: GCC 12 mishandles aggregate temporaries inside co_await.
            const engine::ApiPreflightRequest check{"scan-1", "live", grid.size()};
            preflight = co_await provider.preflight(check);
            result = co_await provider.run(request);
        },
        asio::detached);
    // Drives the strand on this thread and returns once no work is left, so the checks that follow
    // see the final state.
    io.run();

    EXPECT_EQ(preflight.kind, engine::PreflightOutcome::Kind::passed);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().message;
    EXPECT_EQ(**result, 6u);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(recorder.saved(), 6);
    EXPECT_EQ(recorder.succeeded(), 6);
    EXPECT_EQ(store.results.size(), 6u);
    EXPECT_EQ(store.progress, 6);
    EXPECT_EQ(std::count(events.names.begin(), events.names.end(), "scan-progress"), 6);
    for (const auto& rank : recorder.ranks()) EXPECT_EQ(rank, 1);
    EXPECT_EQ(h.usage.usage.back().points, 6);
}

TEST(Provider, OutcomeConversion) {
    // Starts from a failure and then sets a rank and `found`, a mix that shows the conversion
    // copies the fields as they are instead of deriving one from another.
    PointOutcome o = PointOutcome::failure(3, "boom", true, 0.5);
    o.rank = 7;
    o.found = true;
    auto e = to_engine_outcome(o);
    EXPECT_EQ(e.point_index, 3u);
    EXPECT_EQ(e.rank, 7);
    EXPECT_TRUE(e.found);
    EXPECT_EQ(e.error, "boom");
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo::test

/*
 * Bridges the engine's coroutines and the blocking scan code. Preflight and run move their work to
 * the provider's own pool and suspend meanwhile, which leaves the scan's strand free. Point
 * results travel the other way: the sink posts each one to that strand and blocks the pool thread
 * until it is stored. That exchange works only while the strand is not itself blocked by the scan.
 */
#include "scanner/dataforseo/provider.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>

#include "scanner/dataforseo/account.hpp"
#include "scanner/dataforseo/db_sinks.hpp"
#include "scanner/dataforseo/scan_run.hpp"

namespace korvessa::scanner::dataforseo {

namespace {

// Runs `body` (a coroutine factory) on the strand and waits for it here.
template <class Body>
void wait_on_strand(const asio::any_io_executor& strand, Body body) {
    // The promise and whatever the body captures by reference live on this stack, which stays in
    // place until get returns. An exception from the body is rethrown here, on the waiting thread.
    // Calling this from the strand itself would deadlock.
    std::promise<void> done;
    asio::co_spawn(strand, std::move(body), [&done](std::exception_ptr e) {
        if (e)
            done.set_exception(e);
        else
            done.set_value();
    });
    done.get_future().get();
}

}  // namespace

// Cost, transient and pending are not passed on. A rank is at most 20, so the cast cannot
// overflow.
engine::ApiPointOutcome to_engine_outcome(const PointOutcome& o) {
    engine::ApiPointOutcome e;
    e.point_index = o.point_index;
    if (o.rank) e.rank = static_cast<std::int32_t>(*o.rank);
    e.found = o.found;
    e.top_results = o.top_results;
    e.error = o.error;
    return e;
}

void StrandPointSink::save(const PointOutcome& outcome) {
    auto e = to_engine_outcome(outcome);
    wait_on_strand(strand_, [&]() -> asio::awaitable<void> {
        recorder_.save_api_point_result(e);
        co_return;
    });
}

void StrandPointSink::persist(const PointOutcome& outcome) {
    auto e = to_engine_outcome(outcome);
    wait_on_strand(strand_, [&]() -> asio::awaitable<void> { co_await recorder_.persist_api_point(e); });
}

// env_ is built from deps_, not from the moved-from parameter, so deps_ must stay declared before
// env_.
DataForSeoProvider::DataForSeoProvider(ProviderDeps deps)
    : deps_(std::move(deps)),
      env_{deps_.http, deps_.api, deps_.clock ? *deps_.clock : SteadyRunClock::instance(), deps_.timings,
           deps_.diag} {}

// Joining lets running work finish while the other members still exist; the pool's own destructor
// would stop it first and abandon queued work.
DataForSeoProvider::~DataForSeoProvider() { pool_.join(); }

asio::awaitable<engine::PreflightOutcome> DataForSeoProvider::preflight(
    const engine::ApiPreflightRequest& request) {
    // Captures by reference only: this frame outlives the blocking call, and
    // GCC 12 mishandles coroutine lambdas that capture strings by value.
    const std::string mode = request.mode;
    const std::size_t points = request.point_count;
    co_return co_await asio::co_spawn(
        pool_.get_executor(),
        [&]() -> asio::awaitable<engine::PreflightOutcome> {
            co_return run_dataforseo_preflight(env_, deps_.credentials, points, mode);
        },
        asio::use_awaitable);
}

asio::awaitable<Result<std::uint64_t>> DataForSeoProvider::run(engine::ApiScanRequest& request) {
    // Taken before the hop to the pool, since the sink needs the executor this coroutine runs on.
    auto strand = co_await asio::this_coro::executor;

    ScanRunRequest r;
    r.scan.scan_id = request.scan_id;
    r.scan.project_id = request.project_id;
    r.scan.keyword = request.keyword;
    r.scan.business_name = request.business_name;
    if (request.grid) r.scan.points = *request.grid;
    // The scan holds a raw pointer to the flag, so this copy in the coroutine frame keeps the flag
    // alive until the run ends.
    std::shared_ptr<const std::atomic<bool>> cancel = request.cancel_flag;
    r.scan.cancel = cancel.get();
    r.mode = request.mode;
    r.monthly_cap_usd = request.monthly_cap_usd;
    if (auto* reservation = request.reservation)
        r.release_reservation = [reservation] { reservation->release(); };

    // Checked before any work starts, so no request is sent whose result could not be stored.
    if (request.points == nullptr) co_return Error("DataForSEO scan started without a result recorder");
    StrandPointSink sink(strand, *request.points);
    ScanRunServices services{env_, deps_.credentials, *deps_.usage, *deps_.log, sink};

    // The lambda refers to services, r and sink in this frame, which stays suspended until the
    // scan returns.
    ScanRunOutcome outcome = co_await asio::co_spawn(
        pool_.get_executor(),
        [&]() -> asio::awaitable<ScanRunOutcome> { co_return run_dataforseo_scan(services, r); },
        asio::use_awaitable);
    if (request.cancelled != nullptr) *request.cancelled = outcome.cancelled;
    co_return std::move(outcome.result);
}

std::shared_ptr<DataForSeoProvider> make_dataforseo_provider(util::HttpClient& http,
                                                             platform::CredentialStore& credentials,
                                                             std::shared_ptr<db::Database> db) {
    // The usage store and the system log share one database; the remaining dependencies take their
    // declared defaults.
    ProviderDeps deps{http, credentials, std::make_shared<DatabaseUsageStore>(db),
                      std::make_shared<DatabaseSystemLog>(db)};
    return std::make_shared<DataForSeoProvider>(std::move(deps));
}

}  // namespace korvessa::scanner::dataforseo

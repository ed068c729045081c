#pragma once
// The scan engine: one bounded job queue (capacity 100) shared by scan and
// report jobs, and the one worker that runs them in arrival order.
//
// Runtime: Boost.Asio. The worker and every scan's point tasks are C++20
// coroutines on one strand of the executor the application hands in (its
// io_context pool); enqueueing is a plain non-blocking call from any thread.
// All waits go through the injected Timers, so tests drive the engine in
// virtual time (timers.hpp). The engine's bookkeeping sits behind one
// std::mutex that is held only for a map update, never across a wait or a
// running scan.
//
// Lifetime: create() returns a shared handle; the worker keeps the engine
// alive until close() has let it finish. Destroy the engine's io_context
// only after close() and after the worker has ended (or with the context
// stopped for good).
#include "models/settings.hpp"
#include "scanner/engine/async.hpp"
#include "scanner/engine/browser_jobs.hpp"
#include "scanner/engine/dataforseo_path.hpp"
#include "scanner/engine/events.hpp"
#include "scanner/engine/guardrail.hpp"
#include "scanner/engine/job.hpp"
#include "scanner/engine/job_queue.hpp"
#include "scanner/engine/report_runner.hpp"
#include "scanner/engine/search.hpp"
#include "scanner/engine/store.hpp"
#include "scanner/engine/timers.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::scanner::engine {

namespace asio = boost::asio;

// The Parts' durations and limits; tests shorten or count them.
struct EngineConfig {
    std::size_t queue_capacity = 100;
    Millis point_deadline{180'000};
    Millis cancel_poll{500};
    Millis centre_retry_delay{2000};
    Millis launch_retry_delay{800};
    std::size_t points_per_browser = 25;
    GuardrailPolicy guardrail{};
};

// A uniformly drawn whole number of milliseconds in [lo, hi].
using RandomMillis = std::function<std::uint64_t(std::uint64_t lo, std::uint64_t hi)>;

struct EngineServices {
    std::shared_ptr<ScanStore> store;                // required
    std::shared_ptr<EventSink> events;               // required
    std::shared_ptr<BrowserSessionFactory> browsers;  // required for local scans
    std::shared_ptr<PointSearcher> searcher;         // required for local scans
    std::shared_ptr<Timers> timers;                  // default: SteadyTimers
    std::shared_ptr<ScanFinishedSink> finished;      // optional
    std::shared_ptr<DataForSeoPath> dataforseo;      // optional: without it DataForSEO jobs fall back
    std::shared_ptr<ReportJobRunner> reports;        // optional: without it report jobs fail
    const util::Clock* clock = nullptr;              // default: the wall clock
    RandomMillis random_ms;                          // default: a per-thread generator
    BrowserCleanup cleanup;                          // empty functions do nothing
    // Where blocking clean-up runs; default: a thread of its own.
    std::optional<asio::any_io_executor> blocking;
    // The report-export lock the start-up sweep of the print pool holds;
    // default: print_lock().
    AsyncMutex* export_lock = nullptr;
};

class ScanEngine : public std::enable_shared_from_this<ScanEngine> {
public:
    static std::shared_ptr<ScanEngine> create(asio::any_io_executor executor, EngineServices services,
                                              EngineConfig config = {});
    ~ScanEngine();
    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    // Starts the worker and the start-up clean-up: the scanner pool's stale
    // profiles and browsers first (the worker takes no job before that is
    // done), then, under the report-export lock, the print pool's. Call once.
    void start();
    // Refuses further jobs and drops queued ones; the worker ends after the
    // job it is running. Idempotent.
    void close();

    // Queues a scan without waiting. Adds the settings, origin, listener, a
    // new cancel flag and (for DataForSEO) the point reservation to the job,
    // emits "scan-queued" and returns the scan id; "Scan queue is full" when
    // no slot is free or the queue is closed (the job is dropped).
    Result<std::string> enqueue_scan(ScanJob job, const models::AppSettings& settings, models::ScanOrigin origin,
                                     CompletionListener on_finished = {});
    // Queues a report job without waiting; "Report queue is full" otherwise.
    Result<void> enqueue_report(ReportJob job);

    // True from enqueue until the worker has dropped or finished the scan.
    bool is_scan_queued(std::string_view scan_id) const;
    // Sets the scan's cancel flag; false when the engine does not hold it.
    bool set_cancel_flag(std::string_view scan_id);
    // Marks a queued scan so that the worker drops it without a row.
    void mark_cancelled_while_queued(std::string scan_id);
    // True while a scan of the project is queued or running. Takes the
    // engine's lock only for the search.
    bool project_has_active_scan(std::string_view project_id) const;
    // The record a queued or running scan was queued with (pending, no
    // points or times; cancelled once cancelled while queued); nothing once
    // it has left.
    std::optional<models::Scan> active_scan_record(std::string_view scan_id) const;
    std::optional<std::string> running_scan_id() const;
    // The records of the running scan and of the scans waiting, in arrival
    // order; scans cancelled while queued are left out.
    struct ActiveScans {
        std::optional<models::Scan> running;
        std::vector<models::Scan> queued;
    };
    ActiveScans active_scans() const;

    void emit_scan_queue_event(const char* name, const ScanQueueEvent& event);
    void emit_report_queue_event(const char* name, const ReportQueueEvent& event);

    // A hold on pending_local_scans for a local-browser job being built.
    PendingLocalScanHold hold_pending_local_scan();
    std::uint64_t queue_counter() const { return queue_counter_.load(); }
    std::int64_t pending_local_scans() const { return pending_local_->load(); }
    std::int64_t reserved_api_points() const { return reserved_points_->load(); }
    // Jobs waiting in the queue (not the running one).
    std::size_t queued_jobs() const { return queue_.size(); }
    // Every accepted job has been dropped or finished.
    bool idle() const;

    // Ends this program's left-over browsers carrying `markers` on a
    // blocking thread and prints what it did. Never fails.
    asio::awaitable<void> kill_stale_chrome(std::vector<std::string> markers, std::string label);
    // The engine's profile and process work, for jobs that run a browser.
    [[nodiscard]] BrowserHousekeeping housekeeping() const { return {services_.cleanup, services_.blocking}; }

private:
    ScanEngine(asio::any_io_executor executor, EngineServices services, EngineConfig config);

    asio::awaitable<void> startup_cleanup();
    asio::awaitable<void> run_queue_worker();
    asio::awaitable<void> take_scan_job(ScanJob job);
    asio::awaitable<void> take_report_job(ReportJob job);
    void forget_scan(const std::string& scan_id);
    std::uint64_t lower_queue_counter();

    asio::strand<asio::any_io_executor> strand_;
    EngineServices services_;
    EngineConfig config_;
    JobQueue queue_;
    std::atomic<std::uint64_t> queue_counter_{0};
    std::shared_ptr<std::atomic<std::int64_t>> pending_local_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<std::int64_t>> reserved_points_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::atomic<bool> started_{false};
    OneShot<bool> scanner_pool_clean_;  // set once by the start-up clean-up
    std::atomic<std::size_t> jobs_in_flight_{0};  // accepted and not yet finished

    mutable std::mutex state_mu_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> active_scans_;  // GUARDED_BY(state_mu_)
    std::map<std::string, models::Scan, std::less<>> active_scan_records_;                // GUARDED_BY(state_mu_)
    std::set<std::string, std::less<>> cancelled_scans_;                                   // GUARDED_BY(state_mu_)
    std::optional<std::string> running_scan_;                                             // GUARDED_BY(state_mu_)
    std::map<std::string, std::uint64_t, std::less<>> arrival_;                            // GUARDED_BY(state_mu_)
    std::uint64_t next_arrival_ = 0;                                                       // GUARDED_BY(state_mu_)
};

}  // namespace korvessa::scanner::engine

#include "scanner/engine/engine.hpp"

#include "scanner/engine/grid.hpp"
#include "scanner/engine/run_scan.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace korvessa::scanner::engine {
namespace {

std::uint64_t default_random_ms(std::uint64_t lo, std::uint64_t hi) {
    if (hi <= lo) return lo;
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(gen);
}

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "<non-string panic payload>";
    }
}

}  // namespace

std::shared_ptr<ScanEngine> ScanEngine::create(asio::any_io_executor executor, EngineServices services,
                                               EngineConfig config) {
    return std::shared_ptr<ScanEngine>(new ScanEngine(std::move(executor), std::move(services), config));
}

ScanEngine::ScanEngine(asio::any_io_executor executor, EngineServices services, EngineConfig config)
    : strand_(asio::make_strand(std::move(executor))),
      services_(std::move(services)),
      config_(config),
      queue_(config.queue_capacity) {
    if (!services_.timers) services_.timers = std::make_shared<SteadyTimers>();
    if (!services_.clock) services_.clock = &util::SystemClock::instance();
    if (!services_.random_ms) services_.random_ms = default_random_ms;
}

ScanEngine::~ScanEngine() { close(); }

void ScanEngine::start() {
    if (started_.exchange(true)) return;
    auto self = shared_from_this();
    // Both on the strand: the worker waits for the scanner pool's clean-up.
    asio::co_spawn(strand_, startup_cleanup(), [self](std::exception_ptr e) {
        if (e) fmt::print(stderr, "[BrowserLifecycle] start-up clean-up stopped: {}\n", exception_text(e));
    });
    asio::co_spawn(strand_, run_queue_worker(), [self](std::exception_ptr e) {
        if (e) fmt::print(stderr, "[ScanQueue] Worker stopped: {}\n", exception_text(e));
    });
}

asio::awaitable<void> ScanEngine::startup_cleanup() {
    AsyncMutex& lock = services_.export_lock != nullptr ? *services_.export_lock : print_lock();
    const BrowserHousekeeping house = housekeeping();
    std::function<void()> scanner_done = [this] { scanner_pool_clean_.set(true); };
    try {
        co_await house.startup(lock, std::move(scanner_done));
    } catch (...) {
        scanner_pool_clean_.set(true);  // never hold the queue back
        throw;
    }
}

void ScanEngine::close() {
    for (auto& job : queue_.close()) {
        if (const auto* scan = std::get_if<ScanJob>(&job)) forget_scan(scan->scan.id);
        lower_queue_counter();
        jobs_in_flight_.fetch_sub(1);
    }
}

asio::awaitable<void> ScanEngine::kill_stale_chrome(std::vector<std::string> markers, std::string label) {
    const BrowserHousekeeping house = housekeeping();
    co_await house.kill_stale_chrome(std::move(markers), std::move(label));
}

PendingLocalScanHold ScanEngine::hold_pending_local_scan() { return PendingLocalScanHold(pending_local_, 1); }

Result<std::string> ScanEngine::enqueue_scan(ScanJob job, const models::AppSettings& settings,
                                             models::ScanOrigin origin, CompletionListener on_finished) {
    const std::string id = job.scan.id;
    const std::string project_id = job.scan.project_id;
    const std::string keyword = job.scan.keyword;
    if (id.empty()) return Error("Scan id is required");

    job.settings = settings;
    job.origin = origin;
    job.on_finished = std::move(on_finished);
    job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    if (settings.dataforseo_enabled) {
        const auto points = generate_grid(job.latitude, job.longitude, job.grid_size, job.grid_spacing_meters,
                                          job.grid_shape)
                                .size();
        job.api_reservation = ApiPointReservation(reserved_points_, static_cast<std::int64_t>(points));
    }
    {
        std::lock_guard lock(state_mu_);
        if (active_scans_.contains(id)) return Error("Scan " + id + " is already queued");
        active_scans_.emplace(id, job.cancel_flag);
        active_scan_records_.emplace(id, job.scan);
        arrival_.emplace(id, next_arrival_++);
    }

    // Raised before the job can be taken, so the worker's decrement never
    // comes first and the counter cannot wrap below zero.
    const std::uint64_t position = queue_counter_.fetch_add(1);
    QueueJob item{std::move(job)};
    const bool accepted = queue_.try_push(item, [&] {
        jobs_in_flight_.fetch_add(1);
        emit_scan_queue_event(event::kScanQueued, ScanQueueEvent{id, project_id, keyword, position});
        fmt::print(stderr, "[ScanQueue] Enqueued scan {} at position {} (keyword: '{}')\n", id, position, keyword);
    });
    if (!accepted) {
        lower_queue_counter();
        forget_scan(id);
        return Error("Scan queue is full");  // `item` goes, with its holds
    }
    return Result<std::string>(boost::system::in_place_value, id);
}

Result<void> ScanEngine::enqueue_report(ReportJob job) {
    const std::string report_id = job.report_id;
    const std::string project_id = job.project_id;
    const std::uint64_t position = queue_counter_.fetch_add(1);
    QueueJob item{std::move(job)};
    const bool accepted = queue_.try_push(item, [&] {
        jobs_in_flight_.fetch_add(1);
        emit_report_queue_event(event::kReportQueued, ReportQueueEvent{report_id, project_id, position});
        fmt::print(stderr, "[ReportQueue] Enqueued report {} at position {}\n", report_id, position);
    });
    if (!accepted) {
        lower_queue_counter();
        return Error("Report queue is full");
    }
    return {};
}

std::uint64_t ScanEngine::lower_queue_counter() {
    std::uint64_t current = queue_counter_.load();
    while (current > 0 && !queue_counter_.compare_exchange_weak(current, current - 1)) {
    }
    return current > 0 ? current - 1 : 0;
}

bool ScanEngine::is_scan_queued(std::string_view scan_id) const {
    std::lock_guard lock(state_mu_);
    return active_scans_.find(scan_id) != active_scans_.end();
}

bool ScanEngine::set_cancel_flag(std::string_view scan_id) {
    std::lock_guard lock(state_mu_);
    auto it = active_scans_.find(scan_id);
    if (it == active_scans_.end()) return false;
    it->second->store(true);
    return true;
}

void ScanEngine::mark_cancelled_while_queued(std::string scan_id) {
    std::lock_guard lock(state_mu_);
    cancelled_scans_.insert(std::move(scan_id));
}

bool ScanEngine::project_has_active_scan(std::string_view project_id) const {
    std::lock_guard lock(state_mu_);
    for (const auto& [key, scan] : active_scan_records_)
        if (scan.project_id == project_id) return true;
    return false;
}

std::optional<models::Scan> ScanEngine::active_scan_record(std::string_view scan_id) const {
    std::lock_guard lock(state_mu_);
    auto it = active_scan_records_.find(scan_id);
    if (it == active_scan_records_.end()) return std::nullopt;
    models::Scan scan = it->second;
    // The worker drops it without a row; until then it reads as cancelled.
    if (cancelled_scans_.contains(scan_id)) scan.status = models::ScanStatus::cancelled;
    return scan;
}

std::optional<std::string> ScanEngine::running_scan_id() const {
    std::lock_guard lock(state_mu_);
    return running_scan_;
}

ScanEngine::ActiveScans ScanEngine::active_scans() const {
    std::lock_guard lock(state_mu_);
    ActiveScans out;
    std::vector<std::pair<std::uint64_t, const models::Scan*>> waiting;
    for (const auto& [id, scan] : active_scan_records_) {
        if (running_scan_ == id) {
            out.running = scan;
            continue;
        }
        if (cancelled_scans_.contains(id)) continue;
        auto at = arrival_.find(id);
        waiting.emplace_back(at == arrival_.end() ? 0 : at->second, &scan);
    }
    std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.queued.reserve(waiting.size());
    for (const auto& [order, scan] : waiting) out.queued.push_back(*scan);
    return out;
}

bool ScanEngine::idle() const { return jobs_in_flight_.load() == 0; }

void ScanEngine::emit_scan_queue_event(const char* name, const ScanQueueEvent& event) {
    emit_record(*services_.events, name, event);
}

void ScanEngine::emit_report_queue_event(const char* name, const ReportQueueEvent& event) {
    emit_record(*services_.events, name, event);
}

void ScanEngine::forget_scan(const std::string& scan_id) {
    std::lock_guard lock(state_mu_);
    active_scans_.erase(scan_id);
    active_scan_records_.erase(scan_id);
    arrival_.erase(scan_id);
    cancelled_scans_.erase(scan_id);  // a cancel that came after the worker took the job
    if (running_scan_ == scan_id) running_scan_.reset();
}

asio::awaitable<void> ScanEngine::run_queue_worker() {
    co_await scanner_pool_clean_.async_wait(asio::use_awaitable);
    for (;;) {
        std::optional<QueueJob> next = co_await queue_.pop();
        if (!next) break;
        if (auto* scan = std::get_if<ScanJob>(&*next))
            co_await take_scan_job(std::move(*scan));
        else
            co_await take_report_job(std::move(std::get<ReportJob>(*next)));
        next.reset();
        jobs_in_flight_.fetch_sub(1);
    }
    fmt::print(stderr, "[ScanQueue] Queue closed; worker ending\n");
}

asio::awaitable<void> ScanEngine::take_scan_job(ScanJob job) {
    const std::string id = job.scan.id;
    emit_scan_queue_event(event::kScanDequeued, ScanQueueEvent{id, job.scan.project_id, job.scan.keyword, 0});
    lower_queue_counter();

    bool dropped = false;
    {
        std::lock_guard lock(state_mu_);
        if (cancelled_scans_.erase(id) > 0) {
            dropped = true;
            active_scans_.erase(id);
            active_scan_records_.erase(id);
            arrival_.erase(id);
        } else {
            running_scan_ = id;
        }
    }
    if (dropped) {
        fmt::print(stderr, "[ScanQueue] Skipping cancelled queued scan {}\n", id);
        co_return;  // no row is ever written; the job's holds go with it
    }

    ScanRun run(services_, config_, strand_, std::move(job));
    std::optional<std::string> fault;
    try {
        co_await run.execute();
    } catch (...) {
        fault = exception_text(std::current_exception());
    }
    if (fault) {
        fmt::print(stderr, "[ScanQueue] Scan {} panicked; worker continuing. Panic: {}\n", id, *fault);
        try {
            run.fail_after_fault("Scan failed unexpectedly: " + *fault);
        } catch (...) {
            fmt::print(stderr, "[ScanQueue] Failing scan {} raised: {}\n", id,
                       exception_text(std::current_exception()));
        }
    }
    forget_scan(id);
}

asio::awaitable<void> ScanEngine::take_report_job(ReportJob job) {
    emit_report_queue_event(event::kReportDequeued, ReportQueueEvent{job.report_id, job.project_id, 0});
    const std::uint64_t remaining = lower_queue_counter();
    fmt::print(stderr, "[ReportQueue] Starting report {} (queue remaining: {})\n", job.report_id, remaining);

    std::optional<std::string> error;
    if (!services_.reports) {
        error = "report collection is not available";
    } else {
        try {
            auto r = co_await services_.reports->run(job);
            if (!r) error = r.error().message;
        } catch (...) {
            const std::string panic = exception_text(std::current_exception());
            fmt::print(stderr, "[ReportQueue] Report {} panicked; worker continuing. Panic: {}\n", job.report_id,
                       panic);
            error = "report collection panicked: " + panic;
        }
    }
    if (error) {
        fmt::print(stderr, "[ReportQueue] Report {} failed: {}\n", job.report_id, *error);
        if (services_.reports) {
            try {
                services_.reports->on_failed(job, *error);
            } catch (...) {
                fmt::print(stderr, "[ReportQueue] Failure handling of report {} raised: {}\n", job.report_id,
                           exception_text(std::current_exception()));
            }
        }
    }
}

}  // namespace korvessa::scanner::engine

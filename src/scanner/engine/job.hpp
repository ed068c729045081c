#pragma once
// The items of the one job queue: scan jobs and report jobs, and the two
// release-once holds a scan job may carry.
//
// Thread-safety: holds release through atomics and may be dropped on any
// thread. Jobs are plain values owned by one thread at a time (the enqueuer,
// then the queue, then the worker).
#include "models/enums.hpp"
#include "models/project.hpp"
#include "models/scan.hpp"
#include "models/settings.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace korvessa::scanner::engine {

// A release-once share of a counter: construction adds `amount`, release()
// (or destruction) subtracts it exactly once.
class CounterHold {
public:
    CounterHold() = default;
    CounterHold(std::shared_ptr<std::atomic<std::int64_t>> counter, std::int64_t amount);
    CounterHold(CounterHold&& other) noexcept;
    CounterHold& operator=(CounterHold&& other) noexcept;
    CounterHold(const CounterHold&) = delete;
    CounterHold& operator=(const CounterHold&) = delete;
    ~CounterHold() { release(); }

    // True when this call gave the amount back.
    bool release() noexcept;
    [[nodiscard]] bool held() const noexcept { return counter_ && !released_.load(); }
    [[nodiscard]] std::int64_t amount() const noexcept { return amount_; }

private:
    std::shared_ptr<std::atomic<std::int64_t>> counter_;
    std::int64_t amount_ = 0;
    std::atomic<bool> released_{false};
};

// The DataForSEO points a queued or running DataForSEO job has reserved.
using ApiPointReservation = CounterHold;
// One accepted local-browser scan not yet recorded in today's usage.
using PendingLocalScanHold = CounterHold;

// What became of a scan, for its completion listener.
struct ScanOutcome {
    std::string scan_id;
    models::ScanStatus status = models::ScanStatus::failed;
    std::optional<std::string> message;
    std::int32_t completed_points = 0;
    std::int32_t total_points = 0;
};
using CompletionListener = std::function<void(const ScanOutcome&)>;

struct ScanJob {
    // Filled by the builder (start_scan command, MCP tool, scheduler).
    models::Scan scan;  // id, project id, keyword; pending, no points, no times
    std::string business_name;
    double latitude = 0;
    double longitude = 0;
    double grid_spacing_meters = 0;
    std::int32_t grid_size = 0;
    models::GridShape grid_shape = models::GridShape::square;
    // For a local-browser job: from ScanEngine::hold_pending_local_scan().
    PendingLocalScanHold pending_local;

    // Filled by enqueue_scan.
    models::AppSettings settings;
    models::ScanOrigin origin = models::ScanOrigin::gui;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    CompletionListener on_finished;
    ApiPointReservation api_reservation;

    [[nodiscard]] const std::string& id() const { return scan.id; }
};

// A scan job for one keyword of a project, with a new scan record.
ScanJob make_scan_job(const models::Project& project, std::string keyword, std::string scan_id);

struct ReportJob {
    std::string report_id;
    std::string project_id;
    std::string scan_id;
    std::string place_id;
};

using QueueJob = std::variant<ScanJob, ReportJob>;

}  // namespace korvessa::scanner::engine

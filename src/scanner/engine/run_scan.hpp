#pragma once
// One scan job from pre-flight to its terminal state (run_scan):
//   1. the grid; for a DataForSEO job the pre-flight and the fall-back
//      decision; for a local scan the daily guardrail;
//   2. the scan row inserted as running, "scan_started" logged;
//   3. the DataForSEO path, or the browser path: a browser per 25 points
//      (its profile prepared and removed as browser_jobs.hpp says, launched
//      with one retry; the first one up records the day's usage; a launch
//      that fails gives the readable reason of failure_reasons.hpp and
//      keeps its errors for the log), up to `concurrency` points at once, each after a
//      random delay and under the point deadline, the centre retried once
//      after an error, every point stored with a "scan-progress";
//      the cancel flag is read at least every cancel_poll throughout: in the
//      DataForSEO pre-flight, the launches and their pause, the browser
//      restarts and the points;
//   4. exactly one terminal status (completed, cancelled keeping its saved
//      points, or failed), the project's last-scan ranks for a completed
//      scan, retention pruning, the system-log entry, the final
//      "scan-progress", the notification batch and the job's listener.
//
// Thread-safety: a ScanRun lives in the worker's coroutine and runs on the
// engine's strand only.
#include "models/grid_point.hpp"
#include "scanner/engine/dataforseo_path.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/recorder.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::scanner::engine {

struct PointAttempt;

class ScanRun {
public:
    ScanRun(const EngineServices& services, const EngineConfig& config, asio::any_io_executor strand, ScanJob job);

    asio::awaitable<void> execute();
    // After an exception escaped execute(): fails the scan unless it already
    // reached a terminal state.
    void fail_after_fault(const std::string& message);

private:
    struct Terminal {
        models::ScanStatus status;
        std::optional<std::string> message;
        // What lies behind the message, for the log entry only (the launcher's errors).
        std::optional<std::string> detail = std::nullopt;
    };
    struct Pacing {
        std::int32_t concurrency = 1;
        std::uint64_t min_delay_ms = 0;
        std::uint64_t max_delay_ms = 0;
    };

    [[nodiscard]] bool cancel_requested() const { return job_.cancel_flag && job_.cancel_flag->load(); }
    [[nodiscard]] const util::Clock& clock() const;

    asio::awaitable<Terminal> run_api_path();
    asio::awaitable<Terminal> run_browser_path(Pacing pacing);
    // Shuts the browser down and removes its profile; with `unless_cancel`
    // false when the cancel flag was seen first (the two then go on alone).
    asio::awaitable<bool> end_browser(std::shared_ptr<BrowserSession> session, std::filesystem::path profile,
                                      std::string label, bool unless_cancel);
    [[nodiscard]] std::string removal_label() const;
    asio::awaitable<void> run_batch(std::shared_ptr<BrowserSession> session, std::size_t begin, std::size_t end,
                                    Pacing pacing);
    asio::awaitable<void> run_lane(std::shared_ptr<BrowserSession> session, Pacing pacing);
    asio::awaitable<void> run_point(std::shared_ptr<BrowserSession> session, std::size_t index, Pacing pacing);
    asio::awaitable<PointAttempt> guarded_attempt(std::shared_ptr<BrowserSession> session, std::size_t index,
                                                  Pacing pacing);
    // Waits `d`, reading the cancel flag every cancel_poll; false when cancelled.
    asio::awaitable<bool> wait_unless_cancelled(Millis d);

    Terminal completed_or_failed() const;
    void finish(const Terminal& terminal);
    void log(models::LogSeverity severity, const char* event_type, const std::string& description,
             const std::optional<std::string>& error,
             const std::optional<std::string>& detail = std::nullopt) const;
    // A local scan counts toward the day once its browser is up, about to
    // reach Maps: one that never gets a browser costs the address nothing.
    void record_local_usage();
    std::string duration_text() const;

    const EngineServices& services_;
    const EngineConfig& config_;
    asio::any_io_executor strand_;
    ScanJob job_;
    std::vector<models::GridPoint> grid_;
    std::optional<ScanPointRecorder> points_;
    std::optional<util::SysTime> started_;
    bool row_inserted_ = false;
    bool usage_recorded_ = false;
    // Set when a DataForSEO job runs in the browser instead.
    std::optional<FallbackDecision> fallback_;
    bool terminal_reported_ = false;

    // Per batch, touched only on the strand.
    std::size_t next_point_ = 0;
    std::size_t batch_end_ = 0;
    bool stop_ = false;
    bool project_gone_ = false;  // a point could not be saved because the project was deleted
    bool cancelled_ = false;
    std::exception_ptr lane_fault_;
};

}  // namespace korvessa::scanner::engine

/*
 * Takes one queued job from its start to a single reported end. execute() builds the grid, chooses
 * between the API and the local browser, creates the scan row, awaits the chosen path and passes
 * its Terminal to finish(). The browser path works in batches, one browser each; a batch's lanes
 * draw point indexes from next_point_, and each attempt races the search against a deadline and a
 * cancel watch. The lanes share stop_, cancelled_ and project_gone_ without a lock, so the
 * executor given as strand must never run two of them at once.
 */
#include "scanner/engine/run_scan.hpp"

#include "json/writer.hpp"
#include "scanner/browser/search.hpp"
#include "scanner/engine/async.hpp"
#include "scanner/engine/browser_jobs.hpp"
#include "scanner/engine/cancel_watch.hpp"
#include "scanner/engine/failure_reasons.hpp"
#include "scanner/engine/grid.hpp"
#include "scanner/engine/guardrail.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace korvessa::scanner::engine {

// How one attempt at a point ended. guarded_attempt() turns a deadline into `done` with an error
// result, so its callers only have to tell done from cancelled. After a cancel the result is a
// default one and must not be recorded.
struct PointAttempt {
    enum class End { done, deadline, cancelled };
    End end = End::done;
    models::ScanResult result;
};

namespace {

using models::ScanStatus;

// A stored pause never exceeds a day: a huge setting must not wrap into a
// negative duration (no pause at all) when converted.
constexpr std::uint64_t kMaxPointDelayMs = 86'400'000;

// Stands in for the result of a search that gave none. It carries the error and the point's
// position, while rank and found keep their defaults, so the point can be stored as a failed one.
models::ScanResult failed_point_result(const PointSearch& req, std::string error) {
    models::ScanResult r;
    r.id = util::new_uuid_v4();
    r.scan_id = req.scan_id;
    r.latitude = req.point.latitude;
    r.longitude = req.point.longitude;
    r.error = std::move(error);
    r.scanned_at = req.scanned_at;
    r.is_center = req.is_center;
    return r;
}

// The division is done in double so that fractions survive: 1500 ms reads 1.5.
std::string seconds_text(Millis d) { return fmt::format("{}", static_cast<double>(d.count()) / 1000.0); }

// One point's race: the search (after its delay), the deadline and the
// cancel watch. The first to finish sets `shot`; the others are cancelled.
// Each body clears its `running` flag as its very last step, so a signal is
// only ever emitted into a coroutine that is still suspended.
struct Race {
    // The race is held by shared pointer because the losers may still be unwinding after
    // guarded_attempt() has returned.
    OneShot<PointAttempt> shot;
    asio::cancellation_signal search_sig;
    asio::cancellation_signal deadline_sig;
    asio::cancellation_signal watch_sig;
    bool search_running = true;
    bool deadline_running = true;
    bool watch_running = true;
};

// Turns every exception, including the one raised by a cancelled wait, into a failed result, so
// nothing escapes into the detached spawn. req is a copy of its own because the failure result is
// built from it after the search has ended.
asio::awaitable<void> race_search(std::shared_ptr<Race> race, std::shared_ptr<Timers> timers,
                                  std::shared_ptr<PointSearcher> searcher, std::shared_ptr<BrowserSession> session,
                                  PointSearch req, Millis delay) {
    std::string failure;
    try {
        // The pause is part of the race and uses up the point's deadline: under a 60 s deadline, a
        // 5 s pause leaves the search 55 s.
        if (delay.count() > 0) co_await timers->sleep(delay);
        models::ScanResult result = co_await searcher->search(std::move(session), req);
        race->search_running = false;
        race->shot.set({PointAttempt::End::done, std::move(result)});
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    race->search_running = false;
    // Ignored when the deadline or a cancel already ended the race.
    race->shot.set({PointAttempt::End::done, failed_point_result(req, "Point search failed: " + failure)});
}

// A sleep that ends in an exception sets no outcome, so a deadline cancelled by a finished search
// cannot pass for one that expired.
asio::awaitable<void> race_deadline(std::shared_ptr<Race> race, std::shared_ptr<Timers> timers, Millis deadline) {
    try {
        co_await timers->sleep(deadline);
        race->deadline_running = false;
        race->shot.set({PointAttempt::End::deadline, {}});
        co_return;
    } catch (...) {
    }
    race->deadline_running = false;
}

// The flag is read before the first sleep, so a cancel requested earlier ends the race without
// waiting a poll interval. A later one is noticed about one interval after it at most.
asio::awaitable<void> race_watch(std::shared_ptr<Race> race, std::shared_ptr<Timers> timers,
                                 std::shared_ptr<std::atomic<bool>> flag, Millis poll) {
    try {
        while (!flag->load()) co_await timers->sleep(poll);
        race->watch_running = false;
        race->shot.set({PointAttempt::End::cancelled, {}});
        co_return;
    } catch (...) {
    }
    race->watch_running = false;
}

std::string details_json(const ScanJob& job, std::int32_t completed, std::int32_t total,
                         const std::string& duration, const std::optional<std::string>& error,
                         const std::optional<std::string>& detail) {
    json::Value d = json::Value::object();
    d["scan_id"] = job.scan.id;
    d["project_id"] = job.scan.project_id;
    d["keyword"] = job.scan.keyword;
    d["completed_points"] = completed;
    d["total_points"] = total;
    d["duration"] = duration;
    // The two texts are left out when not set, so a reader finds no key rather than a null.
    if (error) d["error"] = *error;
    if (detail) d["detail"] = *detail;
    return json::dump(d);
}

}  // namespace

ScanRun::ScanRun(const EngineServices& services, const EngineConfig& config, asio::any_io_executor strand,
                 ScanJob job)
    : services_(services), config_(config), strand_(std::move(strand)), job_(std::move(job)) {}

const util::Clock& ScanRun::clock() const { return *services_.clock; }

asio::awaitable<void> ScanRun::execute() {
    const auto& settings = job_.settings;
    const std::string& id = job_.scan.id;
    started_ = clock().now();

    grid_ = generate_grid(job_.latitude, job_.longitude, job_.grid_size, job_.grid_spacing_meters, job_.grid_shape);
    // The recorder keeps a reference to grid_, so the grid must be complete here and must not be
    // replaced while the scan runs.
    points_.emplace(*services_.store, *services_.events, clock(), id, job_.scan.project_id, job_.scan.keyword, grid_);

    const bool api_job = settings.dataforseo_enabled;
    PreflightOutcome preflight;
    if (api_job && services_.dataforseo) {
        // The account check may take its full network time limit; a cancel
        // must not wait for it.
        const ApiPreflightRequest request{id, settings.dataforseo_mode, grid_.size()};
        // Provider and request are captured by value because the check may still be running after
        // a cancel has ended the wait for it.
        std::function<asio::awaitable<PreflightOutcome>()> check = [provider = services_.dataforseo, request] {
            return provider->preflight(request);
        };
        std::optional<PreflightOutcome> checked = co_await unless_cancelled<PreflightOutcome>(
            std::move(check), job_.cancel_flag, services_.timers, config_.cancel_poll);
        if (!checked) {
            fmt::print(stderr, "[Scan] Scan {} cancelled during the DataForSEO pre-flight\n", id);
            // No row exists yet, so finish() touches no scan row here; it still writes the log
            // entry, emits the event and calls the job's listener.
            finish({ScanStatus::cancelled, std::nullopt});
            co_return;
        }
        preflight = *checked;
    }
    const FallbackDecision decision = dataforseo_fallback_reason(api_job, preflight);
    const bool on_api = decision.kind == FallbackDecision::Kind::run_on_api;

    Pacing pacing{std::max<std::int32_t>(1, settings.concurrency), settings.min_delay_ms, settings.max_delay_ms};
    // A scan that falls back from the API is a local one too and gets the guardrail. The count is
    // read before this scan's own usage is recorded, so with a threshold of 40 the 41st local scan
    // of the day is the first to be slowed. An unreadable count is taken as 0, so a store error
    // does not stop the scan.
    if (!on_api) {
        auto today = services_.store->count_scans_today();
        if (!today) fmt::print(stderr, "[ScanEngine] Could not read today's scan count: {}\n", today.error().message);
        const auto g = apply_daily_guardrail(settings, today ? *today : 0, config_.guardrail);
        if (g.active)
            fmt::print(stderr,
                       "[ScanEngine] Daily guardrail active ({} local scans today): concurrency 1, delay {}-{} ms\n",
                       *today, g.min_delay_ms, g.max_delay_ms);
        pacing = {g.concurrency, g.min_delay_ms, g.max_delay_ms};
    }

    models::Scan row = job_.scan;
    row.status = ScanStatus::running;
    row.total_points = static_cast<std::int32_t>(grid_.size());
    row.completed_points = 0;
    if (!row.grid_spacing_meters) row.grid_spacing_meters = job_.grid_spacing_meters;
    // started_ was taken before the pre-flight, so the stored start and the reported duration
    // include the time the account check took.
    row.started_at = util::format_rfc3339(*started_);
    row.completed_at.reset();
    if (auto r = services_.store->insert_scan(row); !r) {
        fmt::print(stderr, "[Scan] Failed to create the scan row for {}: {}\n", id, r.error().message);
        // The project may have been deleted after the scan was queued.
        auto exists = services_.store->project_exists(job_.scan.project_id);
        // Only a definite answer that the project is gone gives the deleted text. When this lookup
        // fails as well, the original insert error is reported instead.
        if (exists && !*exists) {
            finish({ScanStatus::failed, std::string(kProjectDeletedText)});
            co_return;
        }
        finish({ScanStatus::failed, "Failed to create the scan record: " + r.error().message});
        co_return;
    }
    // From here on finish() updates the stored row. Set any earlier, it would try to finish a row
    // that was never created.
    row_inserted_ = true;
    fmt::print(stderr, "[Scan] Starting scan {} for '{}' ({} points, {})\n", id, job_.scan.keyword, grid_.size(),
               on_api ? "DataForSEO" : "local browser");
    log(models::LogSeverity::info, "scan_started",
        fmt::format("Scan started for '{}' ({} points, {})", job_.scan.keyword, grid_.size(),
                    on_api ? "DataForSEO" : "local browser"),
        std::nullopt);
    // An empty grid is refused only after the row exists, so the failure and its reason are stored
    // with the scan and not just announced.
    if (grid_.empty()) {
        finish({ScanStatus::failed, "No grid points to scan: the project's location, grid size or spacing is invalid"});
        co_return;
    }

    if (decision.kind == FallbackDecision::Kind::fall_back) {
        fmt::print(stderr, "[DataForSEO] Scan {} falls back to the local browser: {}\n", id, decision.reason);
        log(models::LogSeverity::warning, "api_scan_fallback",
            fmt::format("DataForSEO unavailable for '{}', scanning in the local browser: {}", job_.scan.keyword,
                        decision.reason),
            decision.reason);
        emit_record(*services_.events, event::kScanNotice,
                    ScanNoticeEvent{id, job_.scan.project_id, decision.reason});
        // The browser path needs no API points, so the reserved share goes back now instead of
        // being held through the whole local run. The decision is kept because a later launch
        // failure must explain both problems.
        job_.api_reservation.release();
        fallback_ = decision;
    }

    // (No co_await inside ?: - g++ 12 destroys its temporaries twice.)
    std::optional<Terminal> terminal;
    if (on_api)
        terminal = co_await run_api_path();
    else
        terminal = co_await run_browser_path(pacing);
    finish(*terminal);
}

asio::awaitable<ScanRun::Terminal> ScanRun::run_api_path() {
    bool cancelled = false;
    ApiScanRequest req;
    req.scan_id = job_.scan.id;
    req.project_id = job_.scan.project_id;
    req.keyword = job_.scan.keyword;
    req.business_name = job_.business_name;
    req.grid = &grid_;
    req.mode = job_.settings.dataforseo_mode;
    req.monthly_cap_usd = job_.settings.dataforseo_monthly_cap_usd;
    req.cancel_flag = job_.cancel_flag;
    req.reservation = &job_.api_reservation;
    req.points = &*points_;
    // The request points at this local and at the run's grid, recorder and reservation. They stay
    // valid only until run() has completed, so the provider must not keep the request beyond that.
    req.cancelled = &cancelled;
    auto result = co_await services_.dataforseo->run(req);
    // An error wins over a cancel at this point. finish() can still report the scan as cancelled
    // if the cancel command stored its state first.
    if (!result) {
        log(models::LogSeverity::error, "dataforseo_scan_failed",
            fmt::format("DataForSEO scan failed for '{}': {}", job_.scan.keyword, result.error().message),
            result.error().message);
        co_return Terminal{ScanStatus::failed, result.error().message};
    }
    // The job's flag is checked as well as the provider's report, so a cancel that arrives after
    // the last point still ends the scan as cancelled.
    if (cancelled || cancel_requested()) co_return Terminal{ScanStatus::cancelled, std::nullopt};
    co_return completed_or_failed();
}

asio::awaitable<ScanRun::Terminal> ScanRun::run_browser_path(Pacing pacing) {
    if (!services_.browsers || !services_.searcher)
        co_return Terminal{ScanStatus::failed, std::string("Local browser scanning is not available")};
    const std::size_t total = grid_.size();
    // At least 1, because a batch size of 0 would never advance the loop below.
    const std::size_t per_browser = std::max<std::size_t>(1, config_.points_per_browser);
    const BrowserHousekeeping house{services_.cleanup, services_.blocking};
    std::shared_ptr<BrowserSession> session;
    std::filesystem::path profile;
    std::optional<std::string> launch_error;
    std::exception_ptr fault;
    try {
        // With 49 points and 20 per browser the batches are [0, 20), [20, 40) and [40, 49), with a
        // browser restart before the second and the third.
        for (std::size_t begin = 0; begin < total && !stop_; begin += per_browser) {
            if (cancel_requested()) {
                cancelled_ = true;
                break;
            }
            if (session) {
                // A fresh browser every batch keeps a long scan's memory bounded.
                std::string label = fmt::format("restart scan_id={} next_point={}", job_.scan.id, begin);
                const bool ended = co_await end_browser(std::move(session), std::move(profile), std::move(label), true);
                session.reset();
                profile.clear();
                if (!ended) {
                    cancelled_ = true;
                    break;
                }
            }
            profile = co_await house.prepare_profile(browser::ProfilePool::scanner);
            LaunchOptions options{job_.settings.chrome_path, profile, job_.cancel_flag};
            const LaunchRetryTimings retry{config_.launch_retry_delay, config_.cancel_poll};
            LaunchOutcome launched =
                co_await launch_browser_with_retry(services_.browsers, std::move(options), services_.timers, retry);
            // Without a session the clean-up after the loop is skipped, so the freshly prepared
            // profile has to be removed here.
            if (!launched.session) {
                std::string label = removal_label();
                co_await house.remove_profile(std::move(profile), std::move(label));
                profile.clear();
                if (launched.cancelled)
                    cancelled_ = true;
                else
                    launch_error = launched.error.value_or("Browser launch failed");
                break;
            }
            session = std::move(launched.session);
            // Usage is recorded only once a browser is up, so a scan that never gets one does not
            // add to the day's count.
            record_local_usage();
            const std::size_t end = std::min(total, begin + per_browser);
            co_await run_batch(session, begin, end, pacing);
        }
    } catch (...) {
        // A catch handler cannot contain co_await, so the exception is kept until the browser has
        // been shut down and its profile removed, then rethrown.
        fault = std::current_exception();
    }
    if (session) {
        std::string label = fmt::format("scan_complete scan_id={}", job_.scan.id);
        // Unlike a restart, this last shutdown is awaited to its end even when the scan was
        // cancelled, so a normal return from here leaves no browser of this scan still closing.
        co_await end_browser(std::move(session), std::move(profile), std::move(label), false);
    }
    if (fault) std::rethrow_exception(fault);

    // A cancel is tested first because it can also be what made a launch fail or a batch stop; the
    // user should then see a cancelled scan, not a failed one.
    if (cancelled_ || cancel_requested()) co_return Terminal{ScanStatus::cancelled, std::nullopt};
    if (launch_error) {
        fmt::print(stderr, "[Scan] No browser for scan {}: {}\n", job_.scan.id, *launch_error);
        std::string reason = fallback_ ? fallback_launch_failure_reason(
                                             fallback_->reason, fallback_->no_credentials, *launch_error)
                                       : launch_failure_reason(*launch_error);
        std::optional<std::string> detail;
        // The raw launch error is kept as detail only when the reason shown to the user is worded
        // differently; otherwise the log entry would hold the same text twice.
        if (reason != *launch_error) detail = *launch_error;
        co_return Terminal{ScanStatus::failed, std::move(reason), std::move(detail)};
    }
    if (project_gone_) co_return Terminal{ScanStatus::failed, std::string(kProjectDeletedWhileRunningText)};
    co_return completed_or_failed();
}

std::string ScanRun::removal_label() const { return "scan_id=" + job_.scan.id; }

void ScanRun::record_local_usage() {
    if (usage_recorded_) return;
    // Set before the store call, so later batches do not try again after a failure and one scan is
    // never recorded twice.
    usage_recorded_ = true;
    if (auto r = services_.store->record_scan_usage(job_.scan.id, job_.origin); !r)
        fmt::print(stderr, "[Scan] Failed to record daily usage for {}: {}\n", job_.scan.id,
                   r.error().message);
    // Released after the record is written. The other way round there would be a moment in which
    // the scan counts neither as pending nor as recorded.
    job_.pending_local.release();
}

asio::awaitable<bool> ScanRun::end_browser(std::shared_ptr<BrowserSession> session, std::filesystem::path profile,
                                           std::string label, bool unless_cancel) {
    // The closure owns all it needs and captures no `this`, so it can go on after a cancel when
    // the run itself is over. Its coroutine reads the captures from the closure, which must
    // therefore live until the coroutine ends.
    std::function<asio::awaitable<bool>()> end =
        [session = std::move(session), profile = std::move(profile), label = std::move(label),
         house = BrowserHousekeeping{services_.cleanup, services_.blocking},
         removal = removal_label()]() -> asio::awaitable<bool> {
        // The browser goes first, since it uses the profile directory for as long as it runs.
        co_await session->shutdown(label);
        co_await house.remove_profile(profile, removal);
        co_return true;
    };
    if (!unless_cancel) co_return co_await end();
    // On a cancel the shutdown and the removal go on by themselves.
    std::optional<bool> ended =
        co_await unless_cancelled<bool>(std::move(end), job_.cancel_flag, services_.timers, config_.cancel_poll);
    // An empty result means that the cancel came first, which the caller takes as the end of the
    // scan.
    co_return ended.has_value();
}

asio::awaitable<void> ScanRun::run_batch(std::shared_ptr<BrowserSession> session, std::size_t begin,
                                         std::size_t end, Pacing pacing) {
    next_point_ = begin;
    batch_end_ = end;
    // No more lanes than points: concurrency 5 with 3 points left starts 3. The caller guarantees
    // begin < end, so there is at least one lane; with none, all_done would never be set and the
    // wait below would hang.
    const std::size_t lanes = std::min<std::size_t>(static_cast<std::size_t>(std::max(1, pacing.concurrency)),
                                                    end - begin);
    auto all_done = std::make_shared<OneShot<bool>>();
    auto remaining = std::make_shared<std::size_t>(lanes);
    for (std::size_t i = 0; i < lanes; ++i) {
        asio::co_spawn(strand_, run_lane(session, pacing), [this, all_done, remaining](std::exception_ptr e) {
            // A fault in one lane lets the others finish their current point and then stop. Only
            // the first exception is kept.
            if (e) {
                stop_ = true;
                if (!lane_fault_) lane_fault_ = e;
            }
            if (--*remaining == 0) all_done->set(true);
        });
    }
    co_await all_done->async_wait(asio::use_awaitable);
    // Rethrown only after the last lane has ended, because the lanes use this object and the
    // browser session. The exchange also clears the stored fault.
    if (lane_fault_) std::rethrow_exception(std::exchange(lane_fault_, nullptr));
}

asio::awaitable<void> ScanRun::run_lane(std::shared_ptr<BrowserSession> session, Pacing pacing) {
    while (!stop_ && next_point_ < batch_end_) {
        // The index is taken before the first suspension, so two lanes on the strand can never get
        // the same point.
        const std::size_t index = next_point_++;
        co_await run_point(session, index, pacing);
    }
}

asio::awaitable<void> ScanRun::run_point(std::shared_ptr<BrowserSession> session, std::size_t index,
                                         Pacing pacing) {
    if (cancel_requested()) {
        cancelled_ = stop_ = true;
        co_return;
    }
    PointAttempt attempt = co_await guarded_attempt(session, index, pacing);
    if (attempt.end == PointAttempt::End::cancelled) {
        cancelled_ = stop_ = true;
        co_return;
    }
    // The centre gets a second attempt after any error, a timeout included. The first result is
    // dropped without being recorded, so the point is stored and counted once, with whatever the
    // second attempt gives. That attempt has its own pause and its own deadline.
    if (index == 0 && attempt.result.error) {
        fmt::print(stderr, "[Scan] Center point failed for {} ({}); retrying once in {} s\n", job_.scan.id,
                   *attempt.result.error, seconds_text(config_.centre_retry_delay));
        const bool waited = co_await wait_unless_cancelled(config_.centre_retry_delay);
        if (!waited) {
            cancelled_ = stop_ = true;
            co_return;
        }
        attempt = co_await guarded_attempt(session, index, pacing);
        if (attempt.end == PointAttempt::End::cancelled) {
            cancelled_ = stop_ = true;
            co_return;
        }
    }
    // record() returns nothing, so a failed save shows as an unchanged count. Nothing suspends
    // between the two reads, so another lane's save cannot blur the comparison.
    const std::int32_t saved_before = points_->saved();
    points_->record(index, attempt.result);
    if (points_->saved() == saved_before && !project_gone_) {
        // The project (and with it this scan's row) may have been deleted
        // while the scan ran: nothing more could be stored, so stop.
        auto exists = services_.store->project_exists(job_.scan.project_id);
        // If the project still exists, or the lookup fails, the scan goes on with the next point
        // and only this one is lost.
        if (exists && !*exists) project_gone_ = stop_ = true;
    }
}

asio::awaitable<PointAttempt> ScanRun::guarded_attempt(std::shared_ptr<BrowserSession> session, std::size_t index,
                                                       Pacing pacing) {
    PointSearch req;
    req.point = grid_[index];
    req.keyword = job_.scan.keyword;
    req.business_name = job_.business_name;
    req.scan_id = job_.scan.id;
    req.is_center = index == 0;
    req.ignore_sponsored = job_.settings.ignore_sponsored;
    // The point's turn begins now, before its pause.
    req.scanned_at = util::now_rfc3339(clock());
    fmt::print(stderr, "Scanning at ({}, {}) for '{}'\n", browser::coordinate_text(req.point.latitude),
               browser::coordinate_text(req.point.longitude), req.keyword);

    // Keeps the range valid when the stored maximum lies below the minimum: 3000 and 1000 ms give
    // the range 3000 to 3000.
    const std::uint64_t upper = std::max(pacing.min_delay_ms, pacing.max_delay_ms);
    const std::uint64_t drawn = std::min(services_.random_ms(pacing.min_delay_ms, upper), kMaxPointDelayMs);
    const Millis delay{static_cast<Millis::rep>(drawn)};

    // The three contenders run detached on the strand, each with its own slot so that it can be
    // cancelled alone. They take shared pointers and copies, never this run, because they may
    // outlast the attempt.
    auto race = std::make_shared<Race>();
    asio::co_spawn(strand_,
                   race_search(race, services_.timers, services_.searcher, std::move(session), req, delay),
                   asio::bind_cancellation_slot(race->search_sig.slot(), asio::detached));
    asio::co_spawn(strand_, race_deadline(race, services_.timers, config_.point_deadline),
                   asio::bind_cancellation_slot(race->deadline_sig.slot(), asio::detached));
    asio::co_spawn(strand_, race_watch(race, services_.timers, job_.cancel_flag, config_.cancel_poll),
                   asio::bind_cancellation_slot(race->watch_sig.slot(), asio::detached));

    PointAttempt attempt = co_await race->shot.async_wait(asio::use_awaitable);
    // The losers are signalled but not awaited. A search that is slow to stop may still be
    // unwinding while the lane moves on to its next point; its late result no longer counts.
    if (race->search_running) race->search_sig.emit(asio::cancellation_type::terminal);
    if (race->deadline_running) race->deadline_sig.emit(asio::cancellation_type::terminal);
    if (race->watch_running) race->watch_sig.emit(asio::cancellation_type::terminal);

    if (attempt.end == PointAttempt::End::deadline) {
        fmt::print(stderr, "[Scan] Point {}/{} of {} passed its {} s deadline; search abandoned\n", index + 1,
                   grid_.size(), job_.scan.id, seconds_text(config_.point_deadline));
        // From here a timeout is an ordinary failed point: it is stored with its error, and for
        // the centre it leads to the retry.
        attempt.end = PointAttempt::End::done;
        attempt.result = failed_point_result(
            req, fmt::format("Point search timed out after {} seconds", seconds_text(config_.point_deadline)));
    }
    co_return attempt;
}

asio::awaitable<bool> ScanRun::wait_unless_cancelled(Millis d) {
    co_return co_await pause_unless_cancelled(services_.timers, d, job_.cancel_flag, config_.cancel_poll);
}

ScanRun::Terminal ScanRun::completed_or_failed() const {
    // One usable point is enough: a 49-point scan with 48 search errors still counts as completed.
    if (points_->succeeded() > 0) return {ScanStatus::completed, std::nullopt};
    // Nothing usable came back: calling that "completed" would hide the failure.
    if (points_->first_error())
        return {ScanStatus::failed,
                fmt::format("All {} grid points failed. First error: {}", grid_.size(), *points_->first_error())};
    return {ScanStatus::failed, fmt::format("None of the {} grid point results could be saved", grid_.size())};
}

std::string ScanRun::duration_text() const {
    std::optional<std::string> elapsed;
    if (started_) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock().now() - *started_).count();
        // 59 s reads "59s" and 125 s reads "2m 5s". A clock that was set back during the scan
        // gives a negative difference, shown as "0s".
        elapsed = secs < 60 ? fmt::format("{}s", std::max<long long>(0, secs))
                            : fmt::format("{}m {}s", secs / 60, secs % 60);
    }
    return util::or_unknown(std::move(elapsed));
}

void ScanRun::log(models::LogSeverity severity, const char* event_type, const std::string& description,
                  const std::optional<std::string>& error, const std::optional<std::string>& detail) const {
    // The recorder does not exist until execute() has built it, so entries written before then
    // report 0 points.
    const std::int32_t saved = points_ ? points_->saved() : 0;
    services_.store->write_system_log(
        models::LogCategory::scan, severity, event_type, description,
        details_json(job_, saved, static_cast<std::int32_t>(grid_.size()), duration_text(), error, detail));
}

// Ends the run through finish(), so it does nothing when an end was already reported.
void ScanRun::fail_after_fault(const std::string& message) { finish({ScanStatus::failed, message}); }

void ScanRun::finish(const Terminal& terminal) {
    if (terminal_reported_) return;
    // Set before any other work, so a fault further down that leads to a second call cannot report
    // the scan twice.
    terminal_reported_ = true;
    // Never counted, so never pending either.
    job_.pending_local.release();

    const std::string& id = job_.scan.id;
    const std::int32_t saved = points_ ? points_->saved() : 0;
    const auto total = static_cast<std::int32_t>(grid_.size());
    ScanStatus status = terminal.status;
    std::optional<std::string> message = terminal.message;

    if (row_inserted_) {
        if (status == ScanStatus::cancelled) {
            // If a cancel command has already finished the row, the call below leaves its stored
            // state alone, so the saved count is written separately first.
            if (auto r = services_.store->raise_scan_progress(id, saved); !r)
                fmt::print(stderr, "[Scan] Failed to persist progress for {}: {}\n", id, r.error().message);
        }
        auto changed = services_.store->finish_scan_row(id, status, saved);
        if (!changed) {
            fmt::print(stderr, "[Scan] Failed to store the final status of {}: {}\n", id, changed.error().message);
        } else if (*changed && status == ScanStatus::failed && message) {
            // Kept with the row: a page opened later, or an agent, reads why.
            if (auto r = services_.store->set_failure_reason(id, *message); !r)
                fmt::print(stderr, "[Scan] Failed to store why {} failed: {}\n", id, r.error().message);
        } else if (!*changed) {
            // A cancel command stored its state first; that one stands.
            fmt::print(stderr, "[Scan] Scan {} was already finished; keeping its stored status\n", id);
            // Log, event and listener should agree with the stored state. If the last point
            // finishes just as the user cancels, the scan is reported as cancelled and the
            // project's last ranks are left alone.
            if (cancel_requested()) {
                status = ScanStatus::cancelled;
                message.reset();
            }
        }
        if (status == ScanStatus::completed && points_) {
            if (auto r = services_.store->set_project_last_scan_ranks(job_.scan.project_id, points_->ranks()); !r)
                fmt::print(stderr, "[Scan] Failed to store last scan ranks for project {}: {}\n",
                           job_.scan.project_id, r.error().message);
        }
        // Pruning comes after the status update, so a scan completed just now is already stored as
        // such. A value of 0 or less keeps everything.
        const std::int64_t keep = job_.settings.keep_last_scans_per_keyword;
        if (keep > 0) {
            auto pruned = services_.store->prune_completed_scans(job_.scan.project_id, keep);
            if (!pruned)
                fmt::print(stderr, "[Scan] Retention pruning failed for project {}: {}\n", job_.scan.project_id,
                           pruned.error().message);
            else if (*pruned > 0)
                fmt::print(stderr, "[Scan] Retention removed {} old scan(s) of project {}\n", *pruned,
                           job_.scan.project_id);
        }
    }

    const std::string& keyword = job_.scan.keyword;
    switch (status) {
    case ScanStatus::completed:
        log(models::LogSeverity::info, "scan_completed",
            fmt::format("Scan completed for '{}': {}/{} points in {}", keyword, saved, total, duration_text()),
            std::nullopt);
        break;
    case ScanStatus::cancelled:
        log(models::LogSeverity::info, "scan_cancelled",
            fmt::format("Scan cancelled for '{}' after {}/{} points ({})", keyword, saved, total, duration_text()),
            std::nullopt);
        break;
    default:
        log(models::LogSeverity::error, "scan_failed",
            fmt::format("Scan failed for '{}' after {}: {}", keyword, duration_text(), message.value_or("unknown error")),
            message, terminal.detail);
        break;
    }
    fmt::print(stderr, "[Scan] Scan {} {} ({}/{} points, {})\n", id, json::enum_text(status), saved, total,
               duration_text());

    ScanProgressEvent ev;
    ev.scan_id = id;
    ev.project_id = job_.scan.project_id;
    ev.keyword = keyword;
    ev.completed = static_cast<std::uint32_t>(saved);
    ev.total = static_cast<std::uint32_t>(total);
    ev.status = status;
    ev.message = message;
    // Emitted after the row has been updated, so a page that reloads the scan on this event finds
    // its final state.
    emit_record(*services_.events, event::kScanProgress, ev);

    // The shared listener hears of completed and failed scans only, while the job's own callback
    // below is told of a cancel too.
    if (services_.finished && (status == ScanStatus::completed || status == ScanStatus::failed))
        services_.finished->scan_finished(
            ScanFinished{id, job_.scan.project_id, keyword, job_.business_name, status, message, saved, total});
    if (job_.on_finished) job_.on_finished(ScanOutcome{id, status, message, saved, total});
}

}  // namespace korvessa::scanner::engine

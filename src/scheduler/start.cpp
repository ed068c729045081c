/*
 * Runs the scheduler as a coroutine on the application's executor and connects it to the scan
 * engine. start_background_scheduler() gathers the services from the application state and spawns
 * scheduler_loop(), which sleeps, runs a guarded pass and sleeps again. During a pass, jobs reach
 * the engine through the function made by enqueue_on().
 */
#include "scheduler/start.hpp"

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "scanner/engine/engine.hpp"
#include "scheduler/diagnostics.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <string>

namespace korvessa::scheduler {

namespace asio = boost::asio;

EnqueueScan enqueue_on(std::shared_ptr<scanner::engine::ScanEngine> engine) {
    return [engine = std::move(engine)](scanner::engine::ScanJob job,
                                        const models::AppSettings& settings) -> Result<std::string> {
        if (!engine) return Error("the scan engine is not running");
        // The place in the pending local count is taken before the job is handed over, and travels
        // inside it.
        if (!settings.dataforseo_enabled) job.pending_local = engine->hold_pending_local_scan();
        return engine->enqueue_scan(std::move(job), settings, models::ScanOrigin::schedule);
    };
}

namespace {

// Stops exceptions here: one that escaped would end the loop, and no later pass would run.
void run_pass_guarded(Scheduler& scheduler) {
    try {
        scheduler.run_pass();
    } catch (const std::exception& e) {
        diag::print(std::string("[Scheduler] Pass failed: ") + e.what());
    } catch (...) {
        diag::print("[Scheduler] Pass failed: unknown failure");
    }
}

}  // namespace

asio::awaitable<void> scheduler_loop(std::shared_ptr<Scheduler> scheduler,
                                     std::optional<asio::any_io_executor> blocking) {
    // The reference stays valid across the waits because the coroutine's own shared_ptr parameter
    // keeps the scheduler alive.
    auto& timers = scheduler->timers();
    co_await timers.sleep(kFirstPassDelay);
    for (;;) {
        if (blocking) {
            // Captures its own shared_ptr, so the scheduler outlives the pass on the other
            // executor.
            auto pass = [scheduler] {
                run_pass_guarded(*scheduler);
                return 0;
            };
            co_await app::run_blocking(*blocking, std::move(pass));
        } else {
            run_pass_guarded(*scheduler);
        }
        co_await timers.sleep(kPassInterval);
    }
}

void start_background_scheduler(app::AppState& state) {
    SchedulerServices services;
    services.db = state.db;
    services.enqueue = enqueue_on(state.engine);
    services.missed = state.missed_schedules;
    services.events = state.events;
    services.credentials = state.credentials;
    // Timers and calendar are left unset, so the defaults apply.
    auto scheduler = std::make_shared<Scheduler>(std::move(services));
    std::optional<asio::any_io_executor> blocking;
    // An empty executor is left out, which makes the loop run its passes in place.
    if (state.blocking) blocking = state.blocking;
    diag::info("[Scheduler] Background scheduler started");
    asio::co_spawn(state.executor, scheduler_loop(std::move(scheduler), std::move(blocking)), asio::detached);
}

}  // namespace korvessa::scheduler

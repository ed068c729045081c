#pragma once
// Starting the scheduler task at application start.
#include "scheduler/scheduler.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace korvessa::app {
struct AppState;
}

namespace korvessa::scheduler {

// The task: waits 5 seconds, then runs a pass and waits 30 seconds after the
// end of each one, for ever. Passes run on `blocking` when given (their
// database work), else on the task's own executor. A pass that throws is
// printed and the loop goes on.
boost::asio::awaitable<void> scheduler_loop(std::shared_ptr<Scheduler> scheduler,
                                            std::optional<boost::asio::any_io_executor> blocking = std::nullopt);

// The set-up step's hook: logs "[Scheduler] Background scheduler started" and
// spawns the task on the app's runtime, detached, over the app's database,
// scan engine, missed-schedule store and event bus. Call once.
void start_background_scheduler(app::AppState& state);

}  // namespace korvessa::scheduler

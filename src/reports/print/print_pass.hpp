#pragma once
// One print-browser pass: the process-wide print lock, a fresh throw-away
// profile, the print pool swept and stale print browsers ended, the browser
// launched, one printing or measuring step under its own time limit, the
// browser closed and the profile removed. At most one print browser of this
// program runs at a time; the start-up sweep holds the same lock.
//
// Thread-safety: passes may be started from any coroutine; they queue on the
// lock. The step runs on a thread of its own (the DevTools client blocks).
//
// Time limits: the step limit closes the step's gate, the pass limit the
// step's and the pass's. A closed gate lets no further action begin (no
// launch, kill, removal or file the export shows), and the time-out is
// reported once the step's action under way, if any, has ended; the print
// lock is released once the pass's own action under way has ended too.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reports/print/print_gate.hpp"
#include "reports/print/print_page.hpp"
#include "scanner/engine/async.hpp"
#include "scanner/engine/browser_jobs.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

struct PrintPassTimings {
    std::chrono::milliseconds pass{180'000};  // from the lock being held to the end of the pass
    std::chrono::milliseconds step{120'000};  // the one printing or measuring step
};

// A launched print browser and how to end it (once; never fails).
struct LaunchedPrintBrowser {
    std::unique_ptr<PrintBrowser> browser;
    std::function<void()> close;
};

using PrintBrowserLauncher = std::function<Result<LaunchedPrintBrowser>(
    const std::filesystem::path& profile, const std::optional<std::string>& chrome_path)>;

// Arms one time limit: `expire` runs on `ex` once `limit` has passed, unless
// the returned function has cancelled it first. Tests arm limits by hand.
using LimitArmer = std::function<std::function<void()>(
    boost::asio::any_io_executor ex, std::chrono::milliseconds limit, std::function<void()> expire)>;

// Limits on the executor's steady clock.
LimitArmer steady_limits();

struct PrintPassServices {
    scanner::engine::BrowserHousekeeping housekeeping;
    PrintBrowserLauncher launch;
    boost::asio::any_io_executor blocking;
    scanner::engine::AsyncMutex* lock = nullptr;  // none: the process-wide print lock
    PrintPassTimings timings;
    LimitArmer arm_limit = steady_limits();
};

// The real services: the per-user profile folder, Chromium with the print
// marker, the process-wide lock.
PrintPassServices default_print_pass_services(boost::asio::any_io_executor blocking);

// Launches Chromium for printing: headless, the print marker, `profile` as its
// user data folder, the configured browser when it names a file.
Result<LaunchedPrintBrowser> launch_print_browser(const std::filesystem::path& profile,
                                                  const std::optional<std::string>& chrome_path);

// A printing or measuring step. Whatever it leaves for the user (the PDF) it
// writes through `gate`, which refuses once a limit has passed.
using PrintPassStep =
    std::function<void(PrintBrowser&, const std::filesystem::path& profile, PrintGate& gate)>;

// The pass around a step that keeps its own result. Errors: the launch
// failure ("Chrome is required to export a PDF report, ...") and the time-out
// texts "report export timed out after {}s; ...".
boost::asio::awaitable<Result<void>> run_print_pass(PrintPassServices services,
                                                    std::optional<std::string> chrome_path,
                                                    PrintPassStep step);

// The pass with a step that gives a value: the step's result, or the pass's error.
template <class T>
boost::asio::awaitable<Result<T>> run_print_browser_pass(
    PrintPassServices services, std::optional<std::string> chrome_path,
    std::function<Result<T>(PrintBrowser&, const std::filesystem::path&, PrintGate&)> step) {
    auto slot = std::make_shared<std::optional<Result<T>>>();
    PrintPassStep keep = [slot, step = std::move(step)](PrintBrowser& browser,
                                                        const std::filesystem::path& profile, PrintGate& gate) {
        *slot = step(browser, profile, gate);
    };
    auto passed = co_await run_print_pass(std::move(services), std::move(chrome_path), std::move(keep));
    if (!passed) co_return passed.error();
    co_return std::move(**slot);
}

}  // namespace korvessa::reports

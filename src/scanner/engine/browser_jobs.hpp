#pragma once
// The life of one job's browser, shared by scans and report collection:
//
//   1. a new profile folder of the pool;
//   2. the pool swept of every other folder (the new one is kept);
//   3. left-over browsers of the pool ended;
//   4. stale lock files removed from the new folder;
//   5. launch_browser_with_retry: one attempt, then after a failure a pause
//      of 800 ms and one more;
//   6. the job uses the browser and shuts it down;
//   7. the profile folder removed, also when the launch failed.
//
// Steps 1-4 are prepare_profile(), step 7 remove_profile(). At start-up the
// engine sweeps and ends the "scanner" pool, then, holding the report-export
// lock (print_lock), the "print" pool. A pool must never be swept while a
// browser of it runs: the scanner pool belongs to the single queue worker,
// the print pool to whoever holds print_lock.
//
// Thread-safety: BrowserHousekeeping is a small value; its operations may run
// from any coroutine. The file and process work runs on the blocking
// executor (or a thread of its own when none is given), never on the
// caller's.
#include "scanner/browser/profiles.hpp"
#include "scanner/engine/async.hpp"
#include "scanner/engine/cancel_watch.hpp"
#include "scanner/engine/search.hpp"
#include "scanner/engine/timers.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::scanner::engine {

struct KillCount {
    std::size_t matched = 0;
    std::size_t signalled = 0;
};

// The browser layer's profile and process work, all blocking. A function
// left empty does nothing (new_profile_path then gives an empty path).
struct BrowserCleanup {
    std::function<std::filesystem::path(browser::ProfilePool)> new_profile_path;
    // Removes every folder of the pool but `keep`.
    std::function<void(browser::ProfilePool, const std::optional<std::filesystem::path>& keep)> sweep_pool;
    // Ends this program's browsers of a pool ("scanner" or "print") whose
    // command line holds every marker.
    std::function<KillCount(const std::vector<std::string>& markers, const std::string& pool)> kill_processes;
    std::function<void(const std::filesystem::path&)> remove_stale_lock_files;
    std::function<void(const std::filesystem::path&, const std::string& label)> remove_profile_dir;
};

// The real work of the browser layer on `store` (default: the per-user
// profile folder). Browsers are only ended when their profile lies in it.
BrowserCleanup browser_layer_cleanup(std::optional<browser::ProfileStore> store = std::nullopt);

// The two arguments every scan or report-collection browser is started with.
const std::vector<std::string>& scan_browser_markers();
// The argument of the report print browser.
const std::vector<std::string>& print_browser_markers();

// The report-export lock: one per process, held by every print-browser pass
// and by the start-up sweep of the print pool.
AsyncMutex& print_lock();

struct BrowserHousekeeping {
    BrowserCleanup cleanup;
    std::optional<asio::any_io_executor> blocking;

    // Steps 1-4 for a new browser of `pool`; the folder path (empty when the
    // clean-up gives none). Never fails.
    asio::awaitable<std::filesystem::path> prepare_profile(browser::ProfilePool pool) const;
    // Step 7; `label` names the job in the log lines ("scan_id=...").
    asio::awaitable<void> remove_profile(std::filesystem::path dir, std::string label) const;
    asio::awaitable<void> sweep(browser::ProfilePool pool, std::optional<std::filesystem::path> keep) const;
    // Ends left-over browsers carrying `markers` and prints what it did.
    asio::awaitable<void> kill_stale_chrome(std::vector<std::string> markers, std::string label) const;
    // The start-up clean-up, in order; `scanner_done` is called once the
    // scanner pool is clean, before the print pool's turn.
    asio::awaitable<void> startup(AsyncMutex& export_lock, std::function<void()> scanner_done) const;

    // Runs `work` off the caller's executor and waits for it. Exceptions are
    // printed with `what` and swallowed.
    asio::awaitable<void> run(std::function<void()> work, std::string what) const;
};

struct LaunchRetryTimings {
    Millis retry_pause{800};
    Millis cancel_poll{500};
};

struct LaunchOutcome {
    std::shared_ptr<BrowserSession> session;  // set on success
    std::optional<std::string> error;         // set on failure
    bool cancelled = false;                   // the cancel flag was seen first
};

// Step 5: one launch attempt of `browsers`, then after a failure prints
// "Initial browser launch failed: {}. Retrying...", pauses and tries once
// more. Error "Failed to initialize browser (attempts: 2): first={},
// second={}", or the no-browser hint alone when both attempts found no
// browser to start. With options.cancel set, the flag is read at least every
// cancel_poll during both attempts and the pause; a browser that still
// comes up after the cancel is shut down on its own.
asio::awaitable<LaunchOutcome> launch_browser_with_retry(std::shared_ptr<BrowserSessionFactory> browsers,
                                                         LaunchOptions options, std::shared_ptr<Timers> timers,
                                                         LaunchRetryTimings timings = {});

}  // namespace korvessa::scanner::engine

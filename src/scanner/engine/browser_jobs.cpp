#include "scanner/engine/browser_jobs.hpp"

#include "scanner/browser/launch.hpp"
#include "scanner/browser/own_processes.hpp"

#include <boost/asio/thread_pool.hpp>
#include <fmt/core.h>

#include <cstdio>
#include <exception>

namespace korvessa::scanner::engine {
namespace {

const char* pool_name(browser::ProfilePool pool) { return pool == browser::ProfilePool::print ? "print" : "scanner"; }

// Where blocking clean-up runs when the engine was given no executor.
asio::any_io_executor fallback_blocking() {
    static asio::thread_pool pool(1);
    return pool.get_executor();
}

}  // namespace

const std::vector<std::string>& scan_browser_markers() {
    static const std::vector<std::string> markers{"--disable-blink-features=AutomationControlled",
                                                  "--js-flags=--expose-gc"};
    return markers;
}

const std::vector<std::string>& print_browser_markers() {
    static const std::vector<std::string> markers{"--korvessa-print-browser"};
    return markers;
}

AsyncMutex& print_lock() {
    static AsyncMutex lock;
    return lock;
}

BrowserCleanup browser_layer_cleanup(std::optional<browser::ProfileStore> store) {
    // Opened on each use: the folder may appear or be repaired while we run.
    auto open = [store]() -> Result<browser::ProfileStore> {
        if (store) return *store;
        return browser::ProfileStore::open_default();
    };
    std::optional<std::filesystem::path> root;
    if (store) root = store->root();

    BrowserCleanup cleanup;
    cleanup.new_profile_path = [open](browser::ProfilePool pool) -> std::filesystem::path {
        auto opened = open();
        if (!opened) {
            fmt::print(stderr, "[BrowserLifecycle] no profile folder: {}\n", opened.error().message);
            return {};
        }
        return opened->new_profile_path(pool);
    };
    cleanup.sweep_pool = [open](browser::ProfilePool pool, const std::optional<std::filesystem::path>& keep) {
        auto opened = open();
        if (!opened) {
            fmt::print(stderr, "[BrowserLifecycle] sweep_stale_profile_err path={} err={}\n",
                       browser::default_profile_root().string(), opened.error().message);
            return;
        }
        opened->sweep(pool, keep);
    };
    cleanup.kill_processes = [root](const std::vector<std::string>& markers, const std::string& pool) {
        auto filter = browser::OwnProcessFilter::scan_browsers();
        filter.pool = pool == "print" ? browser::ProfilePool::print : browser::ProfilePool::scanner;
        filter.markers = markers;
        // Only browsers under this program's own profile folder: another copy
        // of the program with its own runtime folder keeps its browsers.
        filter.root = root ? *root : browser::default_profile_root();
        const auto killed = browser::kill_own_browser_processes(filter);
        return KillCount{killed.matched, killed.signalled};
    };
    cleanup.remove_stale_lock_files = [](const std::filesystem::path& dir) { browser::remove_stale_lock_files(dir); };
    cleanup.remove_profile_dir = [](const std::filesystem::path& dir, const std::string& label) {
        browser::remove_profile_dir(dir, label);
    };
    return cleanup;
}

asio::awaitable<void> BrowserHousekeeping::run(std::function<void()> work, std::string what) const {
    std::function<std::string()> guarded = [work = std::move(work)]() -> std::string {
        try {
            work();
            return {};
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown error";
        }
    };
    asio::any_io_executor where = blocking ? *blocking : fallback_blocking();
    const std::string failure = co_await on_blocking<std::string>(std::move(where), std::move(guarded));
    if (!failure.empty()) fmt::print(stderr, "{}{}\n", what, failure);
}

asio::awaitable<void> BrowserHousekeeping::sweep(browser::ProfilePool pool,
                                                 std::optional<std::filesystem::path> keep) const {
    if (!cleanup.sweep_pool) co_return;
    std::function<void()> work = [fn = cleanup.sweep_pool, pool, keep] { fn(pool, keep); };
    std::string what = "[BrowserLifecycle] sweep_stale_profile_join_err err=";
    co_await run(std::move(work), std::move(what));
}

asio::awaitable<void> BrowserHousekeeping::kill_stale_chrome(std::vector<std::string> markers,
                                                             std::string label) const {
    if (!cleanup.kill_processes) co_return;
    std::function<void()> work = [fn = cleanup.kill_processes, markers = std::move(markers), label] {
        const KillCount n = fn(markers, label);
        fmt::print(stderr, "[ScanEngine] Killed stale {} Chrome processes: matched={} signalled={}\n", label,
                   n.matched, n.signalled);
    };
    std::string what = "[ScanEngine] stale Chrome cleanup join error: ";
    co_await run(std::move(work), std::move(what));
}

asio::awaitable<std::filesystem::path> BrowserHousekeeping::prepare_profile(browser::ProfilePool pool) const {
    // Named arguments throughout: g++ 12 mishandles some temporaries in co_await.
    std::filesystem::path dir;
    if (cleanup.new_profile_path) dir = cleanup.new_profile_path(pool);
    std::optional<std::filesystem::path> keep;
    if (!dir.empty()) keep = dir;
    co_await sweep(pool, keep);
    std::vector<std::string> markers =
        pool == browser::ProfilePool::print ? print_browser_markers() : scan_browser_markers();
    std::string label = pool_name(pool);
    co_await kill_stale_chrome(std::move(markers), std::move(label));
    // A few attribute reads and at most six removals: done right here.
    if (!dir.empty() && cleanup.remove_stale_lock_files) cleanup.remove_stale_lock_files(dir);
    co_return dir;
}

asio::awaitable<void> BrowserHousekeeping::remove_profile(std::filesystem::path dir, std::string label) const {
    if (dir.empty() || !cleanup.remove_profile_dir) co_return;
    std::string what = fmt::format("[BrowserLifecycle] profile_remove_join_err label={} path={} err=", label,
                                   dir.string());
    std::function<void()> work = [fn = cleanup.remove_profile_dir, dir, label] { fn(dir, label); };
    co_await run(std::move(work), std::move(what));
}

asio::awaitable<void> BrowserHousekeeping::startup(AsyncMutex& export_lock, std::function<void()> scanner_done) const {
    const std::optional<std::filesystem::path> none;
    co_await sweep(browser::ProfilePool::scanner, none);
    std::vector<std::string> scan_markers = scan_browser_markers();
    std::string scanner_label = "scanner";
    co_await kill_stale_chrome(std::move(scan_markers), std::move(scanner_label));
    if (scanner_done) scanner_done();
    auto held = co_await export_lock.lock();
    co_await sweep(browser::ProfilePool::print, none);
    std::vector<std::string> print_markers = print_browser_markers();
    std::string print_label = "print";
    co_await kill_stale_chrome(std::move(print_markers), std::move(print_label));
}

asio::awaitable<LaunchOutcome> launch_browser_with_retry(std::shared_ptr<BrowserSessionFactory> browsers,
                                                         LaunchOptions options, std::shared_ptr<Timers> timers,
                                                         LaunchRetryTimings timings) {
    using Launched = Result<std::shared_ptr<BrowserSession>>;
    // A browser that came up after the cancel was seen has no user left.
    std::function<asio::awaitable<void>(Launched)> late = [](Launched r) -> asio::awaitable<void> {
        if (r && *r) co_await (*r)->shutdown("launch_abandoned");
    };
    auto attempt = [&]() -> asio::awaitable<std::optional<Launched>> {
        std::function<asio::awaitable<Launched>()> op = [browsers, options]() { return browsers->launch(options); };
        co_return co_await unless_cancelled<Launched>(std::move(op), options.cancel, timers, timings.cancel_poll,
                                                      late);
    };

    LaunchOutcome out;
    std::optional<Launched> first = co_await attempt();
    if (!first) {
        out.cancelled = true;
        co_return out;
    }
    if (*first) {
        out.session = std::move(**first);
        co_return out;
    }
    fmt::print(stderr, "Initial browser launch failed: {}. Retrying...\n", first->error().message);
    if (!co_await pause_unless_cancelled(timers, timings.retry_pause, options.cancel, timings.cancel_poll)) {
        out.cancelled = true;
        co_return out;
    }
    std::optional<Launched> second = co_await attempt();
    if (!second) {
        out.cancelled = true;
        co_return out;
    }
    if (*second) {
        out.session = std::move(**second);
        co_return out;
    }
    // Twice no browser at all: the one hint, not the attempts' chain.
    if (first->error().message == browser::kNoBrowserInstalledText &&
        second->error().message == browser::kNoBrowserInstalledText) {
        out.error = std::string(browser::kNoBrowserInstalledText);
        co_return out;
    }
    out.error = fmt::format("Failed to initialize browser (attempts: 2): first={}, second={}",
                            first->error().message, second->error().message);
    co_return out;
}

}  // namespace korvessa::scanner::engine

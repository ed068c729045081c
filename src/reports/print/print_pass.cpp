#include "reports/print/print_pass.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <thread>

#include "scanner/browser/launch.hpp"
#include "scanner/browser/shutdown.hpp"
#include "scanner/engine/failure_reasons.hpp"

namespace korvessa::reports {
namespace asio = boost::asio;
namespace engine = scanner::engine;

namespace {

constexpr std::string_view kProfileLabel = "report_print";

using PassSlot = engine::OneShot<Result<void>>;

Error timed_out(std::chrono::milliseconds limit) {
    return make_error(
        fmt::format("report export timed out after {}s; the print browser did not finish \u2014 try again",
                    std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

// One pass's shared state: the body, the step's thread and the two limits
// may each outlive the others.
struct PassRun {
    PrintGate pass;  // closed by the pass limit
    PrintGate step;  // closed by either limit
    PassSlot done;
};

// A limit: once `limit` has passed, closes `gates`, waits for the step's
// action under way (a PDF being written) and then reports the time-out into
// `slot`, unless something was reported first.
asio::awaitable<void> close_and_report(std::vector<PrintGate*> gates, std::shared_ptr<PassSlot> slot,
                                       std::chrono::milliseconds limit, std::shared_ptr<PassRun> run) {
    for (PrintGate* gate : gates) gate->close();
    co_await run->step.quiet();
    slot->set(timed_out(limit));
}

// Arms `limit` to close `gates` and report into `slot`; the cancel function.
std::function<void()> arm_limit(const PrintPassServices& services, asio::any_io_executor ex,
                                std::chrono::milliseconds limit, std::vector<PrintGate*> gates,
                                std::shared_ptr<PassSlot> slot, std::shared_ptr<PassRun> run) {
    std::function<void()> expire = [ex, limit, gates = std::move(gates), slot = std::move(slot),
                                    run = std::move(run)] {
        asio::co_spawn(ex, close_and_report(gates, slot, limit, run), asio::detached);
    };
    return services.arm_limit(ex, limit, std::move(expire));
}

// An abandoned pass's own browser: its handle goes off the caller's thread,
// which ends that browser (and only it) unless the step still holds it.
asio::awaitable<void> drop_browser(asio::any_io_executor blocking, std::shared_ptr<LaunchedPrintBrowser> browser) {
    std::function<int()> drop = [browser = std::move(browser)]() mutable {
        browser.reset();
        return 0;
    };
    co_await engine::on_blocking(std::move(blocking), std::move(drop));
}

// Every step of the body below begins only while the pass gate is open and
// holds it until it ends, so the pass limit waits for a step under way and
// nothing of the pass begins after it. Named arguments throughout: g++ 12
// mishandles some temporaries in co_await.
asio::awaitable<void> pass_body(PrintPassServices services, std::optional<std::string> chrome_path,
                                PrintPassStep step, std::shared_ptr<PassRun> run) {
    auto ex = co_await asio::this_coro::executor;
    const auto& hk = services.housekeeping;
    const auto& cleanup = hk.cleanup;
    PrintGate& pass = run->pass;
    const auto pool = scanner::browser::ProfilePool::print;
    const std::string profile_label(kProfileLabel);
    const std::string pool_label = "print";

    std::filesystem::path profile;
    if (auto entry = pass.enter(); !entry) {
        co_return;
    } else if (cleanup.new_profile_path) {
        profile = cleanup.new_profile_path(pool);
    }
    if (auto entry = pass.enter(); !entry) {
        co_return;
    } else {
        std::optional<std::filesystem::path> keep;
        if (!profile.empty()) keep = profile;
        co_await hk.sweep(pool, keep);
    }
    auto kill_stale = [&]() -> asio::awaitable<bool> {
        auto entry = pass.enter();
        if (!entry) co_return false;
        std::vector<std::string> markers = engine::print_browser_markers();
        co_await hk.kill_stale_chrome(std::move(markers), pool_label);
        co_return true;
    };
    auto remove_profile = [&]() -> asio::awaitable<bool> {
        auto entry = pass.enter();
        if (!entry) co_return false;
        co_await hk.remove_profile(profile, profile_label);
        co_return true;
    };
    if (!co_await kill_stale()) co_return;
    if (auto entry = pass.enter(); !entry) {
        co_return;
    } else if (!profile.empty() && cleanup.remove_stale_lock_files) {
        cleanup.remove_stale_lock_files(profile);
    }

    std::shared_ptr<LaunchedPrintBrowser> browser;
    std::optional<std::string> launch_error;
    if (auto entry = pass.enter(); !entry) {
        co_return;
    } else {
        std::function<Result<LaunchedPrintBrowser>()> launch =
            [launcher = services.launch, profile, chrome_path] { return launcher(profile, chrome_path); };
        auto launched = co_await engine::on_blocking(services.blocking, std::move(launch));
        if (launched)
            browser = std::make_shared<LaunchedPrintBrowser>(std::move(*launched));
        else
            launch_error = launched.error().message;
        if (pass.closed()) {
            // Abandoned while it started: the browser it got ends before the
            // lock is free, and nothing else of the pass happens.
            if (browser) co_await drop_browser(services.blocking, std::move(browser));
            co_return;
        }
    }
    if (launch_error) {
        if (!co_await remove_profile()) co_return;
        // The launcher's messages are for the log; the user reads what went wrong.
        fmt::print(stderr, "[ReportExport] print browser launch failed: {}\n", *launch_error);
        run->done.set(make_error(fmt::format(
            "Chrome is required to export a PDF report, but the browser could not be launched: {}. Install "
            "Google Chrome (or set its location in Settings) and try again.",
            engine::launch_failure_cause(*launch_error))));
        co_return;
    }

    // The step gets a thread of its own: a hung step is dropped, never waited
    // for. Once a limit has closed its gate, its own end counts as the time-out.
    auto step_done = std::make_shared<PassSlot>();
    std::function<void()> cancel_step_limit;
    if (auto entry = pass.enter(); !entry) {
        co_await drop_browser(services.blocking, std::move(browser));
        co_return;
    } else {
        cancel_step_limit = arm_limit(services, ex, services.timings.step, {&run->step}, step_done, run);
        std::thread([browser, step = std::move(step), profile, step_done, run, step_limit = services.timings.step] {
            step(*browser->browser, profile, run->step);
            step_done->set(run->step.closed() ? Result<void>(timed_out(step_limit)) : ok());
        }).detach();
    }
    Result<void> result = co_await step_done->async_wait(asio::use_awaitable);
    cancel_step_limit();

    if (auto entry = pass.enter(); !entry) {
        co_await drop_browser(services.blocking, std::move(browser));
        co_return;
    } else {
        std::function<int()> close = [browser] {
            if (browser->close) browser->close();
            return 0;
        };
        co_await engine::on_blocking(services.blocking, std::move(close));
    }
    if (!co_await kill_stale()) co_return;
    if (!co_await remove_profile()) co_return;
    run->done.set(std::move(result));
}

// Frees the print lock once nothing of an abandoned pass is under way.
asio::awaitable<void> release_when_quiet([[maybe_unused]] engine::AsyncMutex::Guard held,
                                         std::shared_ptr<PassRun> run) {
    co_await run->pass.quiet();
}

}  // namespace

Result<LaunchedPrintBrowser> launch_print_browser(const std::filesystem::path& profile,
                                                  const std::optional<std::string>& chrome_path) {
    scanner::browser::LaunchSetup setup;
    setup.extra_args = engine::print_browser_markers();
    auto manager = scanner::browser::launch_browser(profile, chrome_path, setup);
    if (!manager) return manager.error();
    auto owned = std::make_shared<scanner::browser::BrowserManager>(std::move(*manager));
    LaunchedPrintBrowser out;
    out.browser = make_print_browser(owned->connection());
    out.close = [owned] { scanner::browser::shutdown_browser(std::move(*owned), kProfileLabel); };
    return out;
}

LimitArmer steady_limits() {
    return [](asio::any_io_executor ex, std::chrono::milliseconds limit, std::function<void()> expire) {
        auto timer = std::make_shared<asio::steady_timer>(ex, limit);
        timer->async_wait([expire = std::move(expire)](const boost::system::error_code& ec) {
            if (!ec) expire();
        });
        return std::function<void()>([timer] { timer->cancel(); });
    };
}

PrintPassServices default_print_pass_services(asio::any_io_executor blocking) {
    PrintPassServices services;
    services.housekeeping.cleanup = engine::browser_layer_cleanup();
    services.housekeeping.blocking = blocking;
    services.launch = launch_print_browser;
    services.blocking = std::move(blocking);
    return services;
}

asio::awaitable<Result<void>> run_print_pass(PrintPassServices services,
                                             std::optional<std::string> chrome_path, PrintPassStep step) {
    engine::AsyncMutex& lock = services.lock != nullptr ? *services.lock : engine::print_lock();
    auto held = co_await lock.lock();
    auto ex = co_await asio::this_coro::executor;
    auto run = std::make_shared<PassRun>();
    auto done = std::shared_ptr<PassSlot>(run, &run->done);
    auto cancel_pass_limit = arm_limit(services, ex, services.timings.pass, {&run->step, &run->pass}, done, run);
    // Detached so that reaching the pass limit abandons the body where it stands.
    asio::co_spawn(ex, pass_body(std::move(services), std::move(chrome_path), std::move(step), run),
                   [run](const std::exception_ptr& failed) {
                       if (failed) run->done.set(make_error("report print pass failed unexpectedly"));
                   });
    Result<void> result = co_await run->done.async_wait(asio::use_awaitable);
    cancel_pass_limit();
    if (run->pass.closed())
        asio::co_spawn(ex, release_when_quiet(std::move(held), run), asio::detached);
    co_return result;
}

}  // namespace korvessa::reports

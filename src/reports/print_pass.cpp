/*
 * Runs one printing step in a freshly launched browser while holding the print lock.
 * run_print_pass takes the lock, arms the pass limit and spawns pass_body, which prepares a
 * profile, launches, runs the step on its own thread and cleans up. Two one-shot slots join the
 * parts: one receives the step's end or its time-out, the other the end of the whole pass or its
 * time-out.
 */
#include "reports/print_pass.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "scanner/browser/launch.hpp"
#include "scanner/browser/shutdown.hpp"

namespace korvessa::reports {
namespace asio = boost::asio;
namespace engine = scanner::engine;

namespace {

constexpr std::string_view kProfileLabel = "report_print";

using PassSlot = engine::OneShot<Result<void>>;

// The limit is cut to whole seconds for the text: 120000 ms reads as 120s, 1500 ms as 1s.
Error timed_out(std::chrono::milliseconds limit) {
    return make_error(
        fmt::format("report export timed out after {}s; the print browser did not finish \u2014 try again",
                    std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

// Sets `slot` with the time-out text once `limit` has passed.
std::shared_ptr<asio::steady_timer> arm_limit(asio::any_io_executor ex, std::chrono::milliseconds limit,
                                              std::shared_ptr<PassSlot> slot) {
    // The caller must keep the returned timer, since destroying it cancels the wait. A cancelled
    // wait arrives with an error code and leaves the slot alone.
    auto timer = std::make_shared<asio::steady_timer>(ex, limit);
    timer->async_wait([slot, limit](const boost::system::error_code& ec) {
        if (!ec) slot->set(timed_out(limit));
    });
    return timer;
}

// Runs detached, so its arguments are taken by value and live in the coroutine frame; the
// housekeeping reference below points into that frame.
asio::awaitable<void> pass_body(PrintPassServices services, std::optional<std::string> chrome_path,
                                PrintPassStep step, std::shared_ptr<PassSlot> done) {
    auto ex = co_await asio::this_coro::executor;
    const auto& hk = services.housekeeping;
    std::filesystem::path profile = co_await hk.prepare_profile(scanner::browser::ProfilePool::print);

    std::function<Result<LaunchedPrintBrowser>()> launch =
        [launcher = services.launch, profile, chrome_path] { return launcher(profile, chrome_path); };
    auto launched = co_await engine::on_blocking(services.blocking, std::move(launch));
    if (!launched) {
        // No browser came up, so the profile is the only thing to clear away before the error is
        // handed over.
        co_await hk.remove_profile(profile, std::string(kProfileLabel));
        done->set(
            make_error(fmt::format("Chrome is required to export a PDF report, but the browser could not be "
                                   "launched: {}. Install Google "
                                   "Chrome (or set its location in Settings) and try again.",
                                   launched.error().message)));
        co_return;
    }
    // Shared by this coroutine, the step's thread and the close callback, so the object stays
    // alive for a step that is still running after its limit.
    auto browser = std::make_shared<LaunchedPrintBrowser>(std::move(*launched));

    // The step gets a thread of its own: a hung step is dropped, never waited for.
    auto step_done = std::make_shared<PassSlot>();
    auto step_timer = arm_limit(ex, services.timings.step, step_done);
    std::thread([browser, step = std::move(step), profile, step_done] {
        step(*browser->browser, profile);
        step_done->set(ok());
    }).detach();
    Result<void> result = co_await step_done->async_wait(asio::use_awaitable);
    step_timer->cancel();

    // The returned 0 carries no meaning; the result of the blocking call is ignored.
    std::function<int()> close = [browser] {
        if (browser->close) browser->close();
        return 0;
    };
    co_await engine::on_blocking(services.blocking, std::move(close));
    std::vector<std::string> markers = engine::print_browser_markers();
    // The sweep looks for the same markers that launch_print_browser passes on the command line.
    // It follows the regular close and comes before the profile is removed, as a running browser
    // would still be using that folder.
    co_await hk.kill_stale_chrome(std::move(markers), "print");
    co_await hk.remove_profile(profile, std::string(kProfileLabel));
    // Set last, so that within the pass limit the waiting caller keeps the lock until the cleanup
    // is over.
    done->set(std::move(result));
}

}  // namespace

Result<LaunchedPrintBrowser> launch_print_browser(const std::filesystem::path& profile,
                                                  const std::optional<std::string>& chrome_path) {
    scanner::browser::LaunchSetup setup;
    setup.extra_args = engine::print_browser_markers();
    auto manager = scanner::browser::launch_browser(profile, chrome_path, setup);
    if (!manager) return manager.error();
    // std::function needs a copyable callable, so the manager is held through a shared pointer.
    // The close callback keeps it alive for the connection the print browser was made from, and
    // moves it out on use, which is why close may run only once.
    auto owned = std::make_shared<scanner::browser::BrowserManager>(std::move(*manager));
    LaunchedPrintBrowser out;
    out.browser = make_print_browser(owned->connection());
    out.close = [owned] { scanner::browser::shutdown_browser(std::move(*owned), kProfileLabel); };
    return out;
}

// The lock pointer stays null, which makes run_print_pass use the process-wide lock, and the
// timings and limit armer keep their defaults.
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
    // Taken before the pass limit is armed, so time spent queuing does not count. With the default
    // limits, a launch that takes 20 s and a step that uses its full 120 s leave 40 s of the 180 s
    // for cleanup.
    auto held = co_await lock.lock();
    auto ex = co_await asio::this_coro::executor;
    auto done = std::make_shared<PassSlot>();
    auto pass_timer = arm_limit(ex, services.timings.pass, done);
    // Detached so that reaching the pass limit abandons the body where it stands.
    asio::co_spawn(ex, pass_body(std::move(services), std::move(chrome_path), std::move(step), done),
                   [done](const std::exception_ptr& failed) {
                       // An exception leaving the body would otherwise leave the slot empty until
                       // the pass limit fired.
                       if (failed) done->set(make_error("report print pass failed unexpectedly"));
                   });
    Result<void> result = co_await done->async_wait(asio::use_awaitable);
    pass_timer->cancel();
    co_return result;
}

}  // namespace korvessa::reports

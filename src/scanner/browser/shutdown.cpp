/*
 * Takes over a launched browser and brings it to an end, going from a polite request to force. A
 * failure in one step is logged and the next step still runs, so the process wait happens whether
 * or not the close command worked. The connection is stopped last because the close command needs
 * it.
 */
#include "scanner/browser/shutdown.hpp"

#include <fmt/format.h>

#include "scanner/browser/diag.hpp"

namespace korvessa::scanner::browser {

void shutdown_browser(BrowserManager&& browser, std::string_view label, const ShutdownTimings& timings) {
    BrowserManager owned = std::move(browser);
    diag_line(fmt::format("[BrowserLifecycle] shutdown_start label={}", label));

    if (!owned.connection()) {
        diag_line(fmt::format("[BrowserLifecycle] close_err label={} err=no DevTools connection", label));
    } else {
        // An answer only means that the command was accepted; the process wait below decides
        // whether the browser has ended.
        auto closed = owned.connection()->call("Browser.close", nlohmann::json::object(), {}, timings.close);
        if (closed) {
            diag_line(fmt::format("[BrowserLifecycle] close_ok label={}", label));
        } else if (closed.error().kind == CdpErrorKind::timeout) {
            diag_line(fmt::format("[BrowserLifecycle] close_timeout label={}", label));
        } else {
            diag_line(
                fmt::format("[BrowserLifecycle] close_err label={} err={}", label, closed.error().message));
        }
    }

    // Three outcomes: an error, an exit status, or an empty value when the limit passed. Only the
    // last one leads to the kill.
    auto waited = owned.process().wait_for(timings.wait);
    if (!waited) {
        diag_line(fmt::format("[BrowserLifecycle] wait_err label={} err={}", label, waited.error().message));
    } else if (*waited) {
        diag_line(fmt::format("[BrowserLifecycle] wait_ok label={} status={}", label, (*waited)->text()));
    } else {
        diag_line(fmt::format("[BrowserLifecycle] wait_timeout label={} killing", label));
        // Without a child process there is nothing to kill, so this is logged as skipped.
        if (!owned.process().has_child()) {
            diag_line(fmt::format("[BrowserLifecycle] kill_skipped label={} no_child", label));
        } else if (auto killed = owned.process().kill_and_wait(); killed) {
            diag_line(fmt::format("[BrowserLifecycle] kill_ok label={}", label));
        } else {
            diag_line(
                fmt::format("[BrowserLifecycle] kill_err label={} err={}", label, killed.error().message));
        }
    }

    if (owned.connection()) owned.connection()->stop();
    diag_line(fmt::format("[BrowserLifecycle] shutdown_done label={}", label));
}

}  // namespace korvessa::scanner::browser

/*
 * These window commands are coroutines over AppState, registered together in one "window" area.
 * The close action is read from and saved to the database, so those two commands fail when it is
 * not open. Hiding and quitting go through hooks in s.shell and succeed without effect where the
 * hook is unset. The autostart commands instead fail without their hook, and hand its calls to
 * run_blocking on s.blocking.
 */
#include "commands/window.hpp"

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "db/settings.hpp"

namespace korvessa::commands {

namespace asio = boost::asio;
using app::AppState;

namespace {

asio::awaitable<Result<models::CloseAction>> get_close_action(AppState& s) {
    if (!s.db) co_return Error("the database is not open");
    auto settings = db::load_settings(*s.db);
    if (!settings) co_return settings.error();
    co_return settings->close_action;
}

asio::awaitable<Result<void>> set_close_action(AppState& s, std::string action) {
    if (!s.db) co_return Error("the database is not open");
    // Only the exact texts "tray" and "quit" select those actions; any other, such as "Tray" or an
    // empty one, is stored as ask rather than refused.
    auto chosen = action == "tray" ? models::CloseAction::tray
                  : action == "quit" ? models::CloseAction::quit
                                     : models::CloseAction::ask;
    co_return db::set_close_action_setting(*s.db, chosen);
}

asio::awaitable<Result<void>> hide_to_tray(AppState& s) {
    if (s.shell.window) s.shell.window->hide();
    co_return Result<void>{};
}

asio::awaitable<Result<void>> quit_app(AppState& s) {
    // Ends the process; the caller never gets an answer.
    if (s.shell.quit) s.shell.quit(0);
    co_return Result<void>{};
}

asio::awaitable<Result<bool>> get_autostart(AppState& s) {
    auto autostart = s.shell.autostart;
    if (!autostart) co_return Error("start at sign-in is not available");
    // The job holds its own copy of the autostart handle, so it needs neither s nor this
    // coroutine's local.
    auto job = [autostart] { return autostart->is_enabled(); };
    co_return co_await app::run_blocking(s.blocking, std::move(job));
}

asio::awaitable<Result<bool>> set_autostart(AppState& s, bool enabled) {
    auto autostart = s.shell.autostart;
    if (!autostart) co_return Error("start at sign-in is not available");
    // The return type is spelled out because the two returns differ: one gives an error, the other
    // the outcome of is_enabled. The answer is the state read back after the change, not an echo
    // of `enabled`.
    auto job = [autostart, enabled]() -> Result<bool> {
        if (auto r = autostart->set_enabled(enabled); !r) return r.error();
        return autostart->is_enabled();
    };
    co_return co_await app::run_blocking(s.blocking, std::move(job));
}

}  // namespace

Result<void> register_window_commands(app::Dispatcher& dispatcher) {
    app::CommandArea area("window");
    area.async("get_close_action", get_close_action)
        .async("set_close_action", app::keys("action"), set_close_action)
        .async("hide_to_tray", hide_to_tray)
        .async("quit_app", quit_app)
        .async("get_autostart", get_autostart)
        .async("set_autostart", app::keys("enabled"), set_autostart);
    return dispatcher.add_area(area);
}

}  // namespace korvessa::commands

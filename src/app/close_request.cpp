/*
 * Turns the stored close action into a quit, a hidden window or a question to the front end, and
 * tells the caller which.
 */
#include "app/close_request.hpp"

#include "db/settings.hpp"

namespace korvessa::app {

CloseOutcome handle_close_request(AppState& state) {
    // A missing database becomes an error result, so it takes the same path as a failed read.
    auto settings = state.db ? db::load_settings(*state.db) : Result<models::AppSettings>(Error("no database"));
    auto action = settings ? settings->close_action : models::CloseAction::ask;
    switch (action) {
    case models::CloseAction::quit:
        if (state.shell.quit) state.shell.quit(0);
        return CloseOutcome::quit;
    case models::CloseAction::tray:
        if (state.shell.window) state.shell.window->hide();
        return CloseOutcome::hidden;
    case models::CloseAction::ask:
        break;
    }
    (void)state.events->emit_text(events::kCloseRequested, "null");
    return CloseOutcome::asked;
}

}  // namespace korvessa::app

#pragma once
// What closing the main window does, by the stored close action: "quit" ends
// the program, "tray" hides the window, "ask" (or a settings read that fails)
// keeps the window open and emits "close-requested" for the front end, which
// answers with quit_app, hide_to_tray and set_close_action.
#include "app/app_state.hpp"

namespace korvessa::app {

enum class CloseOutcome { quit, hidden, asked };

// Called by the desktop host when the user closes the window; the host keeps
// the window open unless the outcome is quit (which does not return in
// production).
CloseOutcome handle_close_request(AppState& state);

}  // namespace korvessa::app

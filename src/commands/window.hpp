#pragma once
// The window commands of the front end: the close action, hiding to the
// tray, quitting, and start at sign-in.
#include "app/dispatcher.hpp"

namespace korvessa::commands {

// get_close_action, set_close_action, hide_to_tray, quit_app, get_autostart,
// set_autostart.
Result<void> register_window_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands

#pragma once
// The shell facilities the front end uses directly, the same in both hosts:
// the application version, opening a link in the user's browser, the
// key-value store "store.bin" and the web view's zoom.
#include "app/dispatcher.hpp"

namespace korvessa::commands {

// app_version, open_url, store_get, store_set, store_delete, set_zoom.
Result<void> register_shell_commands(app::Dispatcher& dispatcher);

}  // namespace korvessa::commands

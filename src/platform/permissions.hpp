#pragma once
// What the page in the window may ask of the shell itself. The application's
// own commands are never checked; a shell command (a name beginning
// "plugin:") runs only when the allowed-command table lists it for the
// window "main" showing the application's own content. The link opener
// opens only "mailto:", "tel:", "http://" and "https://" addresses.
#include "util/error.hpp"

#include <span>
#include <string_view>

namespace korvessa::platform {

inline constexpr std::string_view kMainWindowLabel = "main";

// The shell commands the page may call, sorted.
std::span<const std::string_view> allowed_shell_commands();

// Ok, or "Command {name} not allowed by ACL". `local` is true when the
// caller shows the application's own content.
Result<void> check_command(std::string_view window_label, bool local, std::string_view name);

// The opener's scope: the four patterns, matched as wildcards over the
// whole address.
bool opener_allows(std::string_view url);

// Ok, or "Not allowed to open url {url}".
Result<void> check_open_url(std::string_view url);

// Whole-text wildcard match; '*' stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace korvessa::platform

#pragma once
// Per-user folders (XDG).
#include "util/error.hpp"

#include <filesystem>

namespace korvessa::util {

inline constexpr const char* kAppIdentifier = "com.korvessa.desktop";

// $XDG_DATA_HOME/com.korvessa.desktop, else ~/.local/share/com.korvessa.desktop. Not created.
Result<std::filesystem::path> app_data_dir();

// Creates the folder (and parents) when missing.
Result<std::filesystem::path> ensure_app_data_dir();

// $HOME, else the password database entry of this user.
Result<std::filesystem::path> home_dir();

}  // namespace korvessa::util

#pragma once
// Finding and loading the desktop module (the window, the web view and the
// tray, with GTK and WebKitGTK), which only desktop mode needs.
#include "platform/assets.hpp"
#include "platform/desktop_host.hpp"
#include "util/error.hpp"

#include <filesystem>

namespace korvessa::platform {

inline constexpr const char* kDesktopModuleFileName = "korvessa-desktop.so";
// Names another module file (tests, a relocated install).
inline constexpr const char* kDesktopModuleEnv = "KORVESSA_DESKTOP_MODULE";

// KORVESSA_DESKTOP_MODULE when set, else the module beside the program or
// in the installation's lib/korvessa (platform/module_path.hpp).
Result<std::filesystem::path> desktop_module_path();

// Loads the module (once; it stays loaded for the life of the process) and
// returns its interface, or why it cannot be used: a missing or broken file,
// no entry point, or a module of another build's version. Thread-safe.
Result<const DesktopInterface*> load_desktop_module();

// The program's side of DesktopServices: pages from `assets`, the shell's
// command and link rules, the geometry in `data_dir`'s window-state file
// and the desktop's link opener.
DesktopServices desktop_services(AssetTable assets, const std::filesystem::path& data_dir);

}  // namespace korvessa::platform

#pragma once
// The check of a browser program the user configured (`chrome_path`).
//
// A path is accepted only when its file name is a known Chromium-family
// program name and its canonical (fully resolved) path lies inside one of
// the usual system install folders, compared by whole path components.
//
// Thread-safety: pure functions over the file system; safe from any thread.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace korvessa::scanner::browser {

// The known program names, compared after ASCII lower-casing.
bool is_known_browser_name(std::string_view file_name);

// The system install folders, in the order they are tried: /usr/bin,
// /usr/lib/chromium, /usr/lib/chromium-browser, /usr/lib64/chromium-browser,
// /opt/google/chrome, /opt/google/chrome-beta, /opt/chromium.org/chromium,
// /opt/brave.com/brave, /opt/microsoft/msedge, /snap/bin.
const std::vector<std::filesystem::path>& default_browser_roots();

// The canonical path of the configured program, or nothing when it is
// refused (unknown name, relative path, cannot be resolved, or outside
// every root). Never fails and prints nothing.
std::optional<std::filesystem::path> find_browser_executable(
    const std::filesystem::path& configured,
    const std::vector<std::filesystem::path>& roots = default_browser_roots());

// True when `path` is `root` or lies inside it, by whole components.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace korvessa::scanner::browser

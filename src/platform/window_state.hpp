#pragma once
// The main window's size, position and maximised state, kept in
// ".window-state.json" in the data folder between runs. Numbers are written
// and read without the process locale (GTK sets it from the user's).
#include "util/error.hpp"

#include <filesystem>
#include <optional>

namespace korvessa::platform {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowGeometry {
    int width = 0;
    int height = 0;
    std::optional<int> x;  // absent: the system places the window
    std::optional<int> y;
    bool maximized = false;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The saved geometry; nothing when there is no file, or when it is
// unreadable or holds impossible sizes (then the defaults apply).
std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file);

Result<void> save_window_geometry(const std::filesystem::path& file, const WindowGeometry& geometry);

}  // namespace korvessa::platform

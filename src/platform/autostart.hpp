#pragma once
// Start at sign-in: an XDG autostart entry that starts the program hidden
// ("--minimized"), in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
#include "util/error.hpp"

#include <filesystem>
#include <string>

namespace korvessa::platform {

inline constexpr const char* kAutostartFileName = "com.korvessa.desktop.desktop";
// The icon of the installed program in the icon theme (hicolor), also the
// application's id, its desktop entry's name and its window class.
inline constexpr const char* kAppIconName = "com.korvessa.desktop";

class Autostart {
public:
    virtual ~Autostart() = default;
    // Whether the user's start-up registration exists.
    virtual Result<bool> is_enabled() = 0;
    // Adds (enabled) or removes the registration.
    virtual Result<void> set_enabled(bool enabled) = 0;
};

class XdgAutostart final : public Autostart {
public:
    // entry: the .desktop file; program: the executable it starts.
    XdgAutostart(std::filesystem::path entry, std::filesystem::path program)
        : entry_(std::move(entry)), program_(std::move(program)) {}

    Result<bool> is_enabled() override;
    Result<void> set_enabled(bool enabled) override;

private:
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

// $XDG_CONFIG_HOME/autostart/com.korvessa.desktop.desktop (absolute
// XDG_CONFIG_HOME only), else ~/.config/autostart/...
Result<std::filesystem::path> xdg_autostart_entry_path();

// The running program (/proc/self/exe, resolved): the installed program's
// own path when it runs from an installation, so that what is registered
// starts the same copy.
Result<std::filesystem::path> current_executable();
// The program's path from what /proc/self/exe reads.
std::filesystem::path program_from_exe_link(std::string link);

// The desktop entry text that starts program with "--minimized". Fails for a
// path that a desktop entry cannot carry (line breaks).
Result<std::string> autostart_entry_text(const std::filesystem::path& program);

}  // namespace korvessa::platform

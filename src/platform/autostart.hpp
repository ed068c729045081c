#pragma once
// Start at sign-in: an XDG autostart entry that starts the program hidden
// ("--minimized"), in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
#include "util/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::platform {

inline constexpr const char* kAutostartFileName = "com.korvessa.Korvessa.desktop";
// The entry of releases before 3.9.1, whose id ended in ".desktop"; replaced
// by the current one at start.
inline constexpr const char* kLegacyAutostartFileName = "com.korvessa.desktop.desktop";
// The icon of the installed program in the icon theme (hicolor), also the
// application's id, its desktop entry's name and its window class.
inline constexpr const char* kAppIconName = "com.korvessa.Korvessa";

// How an entry was switched off by the user or the desktop's session
// settings: either key keeps it from starting the program.
struct AutostartSwitchedOff {
    bool hidden = false;          // Hidden=true
    bool gnome_disabled = false;  // X-GNOME-Autostart-enabled=false
    [[nodiscard]] bool any() const { return hidden || gnome_disabled; }
};
// The two keys as the [Desktop Entry] group of `text` sets them.
AutostartSwitchedOff autostart_switched_off(std::string_view text);

class Autostart {
public:
    virtual ~Autostart() = default;
    // Whether the user's start-up registration exists and is not switched
    // off in it (Hidden=true, X-GNOME-Autostart-enabled=false).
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
    // An entry under the older name becomes this one, for the program it
    // names (else this one's program), switched off if it was, and is
    // removed. True when one was there.
    Result<bool> replace_legacy(const std::filesystem::path& legacy);

private:
    // enabled false removes the entry; true writes it for `program`.
    Result<void> write_entry(bool enabled, const std::filesystem::path& program, AutostartSwitchedOff off);

    std::filesystem::path entry_;
    std::filesystem::path program_;
};

// $XDG_CONFIG_HOME/autostart/com.korvessa.Korvessa.desktop (absolute
// XDG_CONFIG_HOME only), else ~/.config/autostart/...; `name` picks another
// file of that folder.
Result<std::filesystem::path> xdg_autostart_entry_path(const char* name = kAutostartFileName);

// The running program (/proc/self/exe, resolved): the installed program's
// own path when it runs from an installation, so that what is registered
// starts the same copy.
Result<std::filesystem::path> current_executable();
// The program's path from what /proc/self/exe reads.
std::filesystem::path program_from_exe_link(std::string link);

// The desktop entry text that starts program with "--minimized", and is
// skipped (TryExec) once the program is gone; `off` carries the keys that
// keep it switched off. Fails for a path that a desktop entry cannot carry
// (line breaks).
Result<std::string> autostart_entry_text(const std::filesystem::path& program, AutostartSwitchedOff off = {});
// The program an entry of ours starts (its Exec line read back), if any.
std::optional<std::filesystem::path> autostart_entry_program(std::string_view text);

}  // namespace korvessa::platform

#include "platform/autostart.hpp"

#include "util/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace korvessa::platform {

Result<std::filesystem::path> xdg_autostart_entry_path() {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
        base = x;
    } else {
        auto home = util::home_dir();
        if (!home) return home.error();
        base = *home / ".config";
    }
    return base / "autostart" / kAutostartFileName;
}

std::filesystem::path program_from_exe_link(std::string link) {
    // A program file replaced while it runs (a package upgrade) reads as
    // "<path> (deleted)"; the path is where its successor is.
    constexpr std::string_view deleted = " (deleted)";
    if (link.ends_with(deleted)) link.resize(link.size() - deleted.size());
    return link;
}

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("cannot find the running program: " + ec.message());
    return program_from_exe_link(p.string());
}

Result<std::string> autostart_entry_text(const std::filesystem::path& program) {
    const std::string path = program.string();
    if (path.find_first_of("\r\n") != std::string::npos)
        return Error("cannot register autostart for a program path with a line break");
    // freedesktop.org Exec-key quoting: the argument in double
    // quotes with " ` $ \ escaped, then the string-value escape of "\", and
    // "%" doubled because field codes start with it.
    std::string quoted;
    for (char c : path) {
        switch (c) {
        case '"': case '`': case '$': quoted += "\\\\"; quoted += c; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    return Result<std::string>(boost::system::in_place_value, "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvessa\n"
           "Comment=Start Korvessa in the tray at sign-in\n"
           "Icon=" + std::string(kAppIconName) + "\n"
           "Exec=\"" + quoted + "\" --minimized\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n");
}

Result<bool> XdgAutostart::is_enabled() {
    std::error_code ec;
    bool exists = std::filesystem::is_regular_file(entry_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Error("cannot read the autostart entry " + entry_.string() + ": " + ec.message());
    return exists;
}

Result<void> XdgAutostart::set_enabled(bool enabled) {
    std::error_code ec;
    if (!enabled) {
        std::filesystem::remove(entry_, ec);
        if (ec) return Error("cannot remove the autostart entry " + entry_.string() + ": " + ec.message());
        return {};
    }
    auto text = autostart_entry_text(program_);
    if (!text) return text.error();
    std::filesystem::create_directories(entry_.parent_path(), ec);
    if (ec) return Error("cannot create " + entry_.parent_path().string() + ": " + ec.message());
    // Written beside the target and renamed over it, so a reader never sees half an entry.
    auto tmp = entry_;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << *text;
        out.close();
        if (!out) return Error("cannot write the autostart entry " + tmp.string());
    }
    std::filesystem::rename(tmp, entry_, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return Error("cannot write the autostart entry " + entry_.string() + ": " + ec.message());
    }
    return {};
}

}  // namespace korvessa::platform

#include "platform/autostart.hpp"

#include "util/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace korvessa::platform {

Result<std::filesystem::path> xdg_autostart_entry_path(const char* name) {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
        base = x;
    } else {
        auto home = util::home_dir();
        if (!home) return home.error();
        base = *home / ".config";
    }
    return base / "autostart" / name;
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

namespace {

// A desktop-entry boolean as GLib's key-file reader takes it.
std::optional<bool> entry_boolean(std::string_view value) {
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    return std::nullopt;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool program_exists(const std::filesystem::path& program) {
    std::error_code ec;
    return std::filesystem::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0;
}

Result<std::string> read_entry(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error("cannot read the autostart entry " + file.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return Error("cannot read the autostart entry " + file.string());
    return Result<std::string>(boost::system::in_place_value, std::move(text));
}

}  // namespace

AutostartSwitchedOff autostart_switched_off(std::string_view text) {
    AutostartSwitchedOff off;
    bool in_main_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trim_blanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!in_main_group || eq == std::string_view::npos) continue;
        const std::string_view key = trim_blanks(line.substr(0, eq));
        const auto value = entry_boolean(trim_blanks(line.substr(eq + 1)));
        if (!value) continue;
        // A later line of the same key wins, as in GLib's reader.
        if (key == "Hidden") off.hidden = *value;
        if (key == "X-GNOME-Autostart-enabled") off.gnome_disabled = !*value;
    }
    return off;
}

Result<std::string> autostart_entry_text(const std::filesystem::path& program, AutostartSwitchedOff off) {
    const std::string path = program.string();
    if (path.find_first_of("\r\n") != std::string::npos)
        return Error("cannot register autostart for a program path with a line break");
    // freedesktop.org Exec-key quoting: the argument in double
    // quotes with " ` $ \ escaped, then the string-value escape of "\", and
    // "%" doubled because field codes start with it.
    std::string quoted;
    std::string plain;  // TryExec is a plain string value: only "\\" is escaped
    for (char c : path) plain += c == '\\' ? std::string("\\\\") : std::string(1, c);
    for (char c : path) {
        switch (c) {
        case '"': case '`': case '$': quoted += "\\\\"; quoted += c; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    // clang-format off
    return Result<std::string>(boost::system::in_place_value, "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvessa\n"
           "Comment=Start Korvessa in the tray at sign-in\n"
           "Icon=" + std::string(kAppIconName) + "\n"
           "TryExec=" + plain + "\n"
           "Exec=\"" + quoted + "\" --minimized\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=" + (off.gnome_disabled ? "false" : "true") + "\n" +
           (off.hidden ? "Hidden=true\n" : ""));
    // clang-format on
}

std::optional<std::filesystem::path> autostart_entry_program(std::string_view text) {
    // Only the main group's Exec starts anything; a later line of the key wins.
    std::optional<std::string_view> exec;
    bool in_main_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = trim_blanks(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (in_main_group && eq != std::string_view::npos && trim_blanks(line.substr(0, eq)) == "Exec")
            exec = trim_blanks(line.substr(eq + 1));
    }
    if (!exec) return std::nullopt;
    const std::string_view line = *exec;
    // The string-value escapes first, then the quoting, then "%%".
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            switch (const char c = line[++i]) {
            case 's': value += ' '; break;
            case 't': value += '\t'; break;
            case '\\': value += '\\'; break;
            default: value += '\\'; value += c;
            }
        } else {
            value += line[i];
        }
    }
    if (value.empty() || value.front() != '"') return std::nullopt;
    std::string program;
    std::size_t i = 1;
    for (; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        program += value[i];
    }
    if (i >= value.size() || value.substr(i + 1) != " --minimized") return std::nullopt;
    std::string out;
    for (std::size_t j = 0; j < program.size(); ++j) {
        out += program[j];
        if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%') ++j;
    }
    if (out.empty() || out.front() != '/') return std::nullopt;
    return std::filesystem::path(out);
}

Result<bool> XdgAutostart::is_enabled() {
    std::error_code ec;
    bool exists = std::filesystem::is_regular_file(entry_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Error("cannot read the autostart entry " + entry_.string() + ": " + ec.message());
    if (!exists) return false;
    auto text = read_entry(entry_);
    if (!text) return text.error();
    if (autostart_switched_off(*text).any()) return false;
    // TryExec keeps a removed program from starting, so such an entry is off.
    const auto program = autostart_entry_program(*text);
    return program && program_exists(*program);
}

Result<void> XdgAutostart::set_enabled(bool enabled) { return write_entry(enabled, program_, {}); }

Result<void> XdgAutostart::write_entry(bool enabled, const std::filesystem::path& program,
                                       AutostartSwitchedOff off) {
    std::error_code ec;
    if (!enabled) {
        std::filesystem::remove(entry_, ec);
        if (ec) return Error("cannot remove the autostart entry " + entry_.string() + ": " + ec.message());
        return {};
    }
    auto text = autostart_entry_text(program, off);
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

Result<bool> XdgAutostart::replace_legacy(const std::filesystem::path& legacy) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(legacy, ec)) return false;
    auto text = read_entry(legacy);
    if (!text) return text.error();
    // Where both are there, the one written last is the user's newest choice.
    const bool current_is_newer = [&] {
        std::error_code e1, e2;
        if (!std::filesystem::exists(entry_, e1)) return false;
        const auto legacy_time = std::filesystem::last_write_time(legacy, e1);
        const auto current_time = std::filesystem::last_write_time(entry_, e2);
        return !e1 && !e2 && current_time >= legacy_time;
    }();
    if (!current_is_newer) {
        // The older entry may name another copy of the program than this one,
        // and the user may have switched it off: the new one keeps both. A copy
        // that is gone would never start, so this one takes its place.
        auto program = autostart_entry_program(*text);
        if (!program || !program_exists(*program)) program = program_;
        if (auto r = write_entry(true, *program, autostart_switched_off(*text)); !r) return r.error();
    }
    std::filesystem::remove(legacy, ec);
    if (ec) return Error("cannot remove the autostart entry " + legacy.string() + ": " + ec.message());
    return true;
}

}  // namespace korvessa::platform

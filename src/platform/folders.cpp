/*
 * Works out where the user's folders are and which places an export may be written to.
 * user_folders reads the home directory and the user-dirs.dirs text; export_roots turns the result
 * into allowed and excluded lists, which the two validate functions hand to the util checks. The
 * export folder setting passes through custom_export_folder and usable_export_folder, and
 * resolve_export_folder takes the default when they yield nothing.
 */
#include "platform/folders.hpp"

#include "util/paths.hpp"
#include "util/text.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvessa::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_folder() {
    auto home = util::home_dir();
    // A relative home counts as none, so paths built on it do not depend on the working directory.
    if (!home || !home->is_absolute()) return std::nullopt;
    return *home;
}

fs::path config_home(const fs::path& home) {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') return fs::path(x);
    return home / ".config";
}

std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The '\r' is dropped only at the end, which lets files with CRLF line ends parse.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::optional<fs::path> user_dir(const std::string& config, std::string_view key, const fs::path& home,
                                 const char* fallback) {
    // A configured entry is taken even if its folder does not exist; only the guessed fallback has
    // to be a directory.
    if (auto p = parse_user_dir(config, key, home)) return p;
    fs::path guess = home / fallback;
    if (is_folder(guess)) return guess;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> parse_user_dir(std::string_view text, std::string_view key, const fs::path& home) {
    std::optional<fs::path> found;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = trim_ascii(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        line = trim_ascii(line);
        // The prefix match alone would accept longer names: with key XDG_DOWNLOAD_DIR, the line
        // XDG_DOWNLOAD_DIR_OLD="/x" leaves _OLD="/x", which does not begin with '=' and is
        // skipped.
        if (line.empty() || line.front() != '=') continue;
        line = trim_ascii(line.substr(1));
        // The size test stops a lone quote from passing as both the opening and the closing one.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
        line = line.substr(1, line.size() - 2);
        // Shell quoting: a backslash keeps the next character.
        std::string value;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A backslash at the very end has no next character and is kept as itself.
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        // A folder whose name the system calls would read differently (cut
        // at a NUL) is no entry.
        if (!util::check_path_text(value)) continue;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            // "$HOME/Downloads" becomes "/Downloads" and then "Downloads". With the slash left on,
            // home / rest would lose home, because appending an absolute path replaces the left
            // side.
            std::string rest = value.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            found = rest.empty() ? home : home / rest;
        } else if (!value.empty() && value.front() == '/') {
            found = fs::path(value);
        }
        // The last valid entry wins, as when the shell reads the file.
    }
    return found;
}

UserFolders user_folders() {
    UserFolders f;
    f.home = home_folder();
    if (!f.home) return f;
    const std::string config = read_text_file(config_home(*f.home) / "user-dirs.dirs");
    f.downloads = user_dir(config, "XDG_DOWNLOAD_DIR", *f.home, "Downloads");
    f.desktop = user_dir(config, "XDG_DESKTOP_DIR", *f.home, "Desktop");
    f.documents = user_dir(config, "XDG_DOCUMENTS_DIR", *f.home, "Documents");
    return f;
}

util::ExportRoots export_roots() {
    util::ExportRoots r;
    const UserFolders f = user_folders();
    for (const auto& p : {f.downloads, f.desktop, f.documents})
        if (p) r.roots.push_back({*p, false});
    if (f.home) {
        r.roots.push_back({*f.home, true});
        // The default ~/.config lies inside home, which is itself a root, so it has to be excluded
        // separately.
        r.excluded.push_back(config_home(*f.home));
    }
    if (auto data = util::app_data_dir()) r.excluded.push_back(*data);
    return r;
}

Result<util::CheckedPath> validate_export_path(std::string_view path, std::string_view extension) {
    return util::validate_export_path(path, extension, export_roots());
}

Result<fs::path> validate_export_folder(std::string_view path) {
    return util::validate_export_folder(path, export_roots());
}

Result<fs::path> default_export_folder() {
    auto f = user_folders();
    if (f.downloads) return *f.downloads / kDefaultExportFolderName;
    if (f.home) return *f.home / kDefaultExportFolderName;
    return Error("Could not find your Downloads folder");
}

std::optional<fs::path> custom_export_folder(const std::optional<std::string>& download_path) {
    if (!download_path) return std::nullopt;
    std::string trimmed = util::trim_unicode(*download_path);
    if (trimmed.empty() || !util::is_absolute_path_text(trimmed) || !util::check_path_text(trimmed))
        return std::nullopt;
    return fs::path(trimmed);
}

std::optional<fs::path> usable_export_folder(const std::optional<std::string>& download_path) {
    auto chosen = custom_export_folder(download_path);
    // Validation only decides yes or no here: the path returned is the trimmed setting, not the
    // resolved folder.
    if (!chosen || !validate_export_folder(chosen->native())) return std::nullopt;
    return chosen;
}

Result<ExportFolder> resolve_export_folder(const models::AppSettings& settings) {
    // A refused setting is not an error: the default folder is used instead, and is_default tells
    // the caller so.
    if (auto chosen = usable_export_folder(settings.download_path)) return ExportFolder{*chosen, false};
    auto d = default_export_folder();
    if (!d) return d.error();
    return ExportFolder{*d, true};
}

bool check_reveal_path(const fs::path& folder, const fs::path& file) {
    // Both sides are resolved before comparing, so a link inside the folder that points elsewhere
    // does not count as within it. A path that cannot be resolved gives false.
    auto f = util::canonicalize_path(folder);
    auto p = util::canonicalize_path(file);
    if (!f || !p) return false;
    return util::path_within(*p, *f);
}

}  // namespace korvessa::platform

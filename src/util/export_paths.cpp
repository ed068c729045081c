#include "util/export_paths.hpp"

#include "util/file_write.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace korvessa::util {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// The names of a path, without empty and "." components.
std::vector<std::string_view> names_of(std::string_view path) {
    std::vector<std::string_view> out;
    for (auto c : split_components(path))
        if (!c.empty() && c != ".") out.push_back(c);
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool has_extension(std::string_view name, std::string_view expected) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto ext = name.substr(dot + 1);
    return is_valid_utf8(ext) && ascii_iequal(ext, expected);
}

std::string join_roots(const ExportRoots& roots) {
    std::string out;
    for (const auto& r : roots.roots) {
        if (!out.empty()) out += ", ";
        out += path_text(r.path);
    }
    return out;
}

// A hidden folder between `root` and the file name of `path` (or, for a
// folder, its own name too).
bool hidden_folder_below(const fs::path& path, const fs::path& root, bool ends_in_file) {
    auto rel = path.lexically_relative(root);
    std::vector<std::string> parts;
    for (const auto& c : rel) parts.push_back(c.native());
    if (ends_in_file && !parts.empty()) parts.pop_back();  // the file's own name
    for (const auto& p : parts)
        if (p.size() > 1 && p[0] == '.' && p != "..") return true;
    return false;
}

fs::path canonical_or_given(const fs::path& p) {
    auto c = canonicalize_path(p);
    return c ? *c : p;
}

// What the file system takes: a name of at most NAME_MAX bytes and a path
// of fewer than PATH_MAX. Checked before anything is written or printed, so
// an export is not made only to be refused by the system at its end.
Result<void> check_path_lengths(const fs::path& path) {
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX)
        return Error("File name too long: an export path may hold at most " + std::to_string(PATH_MAX - 1) +
                     " bytes (this one has " + std::to_string(text.size()) + ")");
    for (auto name : names_of(text))
        if (name.size() > NAME_MAX)
            return Error("File name too long: a file or folder name may hold at most " + std::to_string(NAME_MAX) +
                         " bytes (this one has " + std::to_string(name.size()) + ")");
    return {};
}

Error traversal_refusal() { return Error("Path traversal detected: path must not contain '..'"); }

Error relative_refusal(std::string_view path) {
    return Error(
        "Export path must be absolute and within Downloads, Desktop, Documents, or home directory (got the "
        "relative path " +
        to_valid_utf8(path) + ")");
}

// Inside an allowed folder, and not in a hidden or program folder of the
// home folder. `resolved` has its links followed.
Result<void> check_within_roots(const fs::path& resolved, const ExportRoots& roots, bool ends_in_file) {
    if (roots.roots.empty()) return Error("Could not determine any allowed user directories");
    std::vector<ExportRoot> allowed;
    for (const auto& r : roots.roots) allowed.push_back({canonical_or_given(r.path), r.is_home});
    // A user folder set to the home folder itself (xdg-user-dirs' way of
    // turning one off) is the home folder, guards included.
    for (auto& r : allowed)
        for (const auto& h : allowed)
            if (h.is_home && r.path == h.path) r.is_home = true;

    // Containment by whole components. The deepest root that holds the path
    // is where hidden folders are looked for: a user folder that is itself
    // hidden (xdg-user-dirs set to ~/.downloads) is the user's choice, the
    // hidden folders inside it are not.
    bool in_user_folder = false;
    bool in_home = false;
    fs::path deepest;
    std::size_t deepest_depth = 0;
    for (const auto& r : allowed) {
        if (!path_within(resolved, r.path)) continue;
        (r.is_home ? in_home : in_user_folder) = true;
        const auto depth = static_cast<std::size_t>(std::distance(r.path.begin(), r.path.end()));
        if (depth >= deepest_depth) {
            deepest = r.path;
            deepest_depth = depth;
        }
    }
    if (!in_user_folder && !in_home)
        return Error("Export path must be within Downloads, Desktop, Documents, or home directory: it resolved to " +
                     path_text(resolved) + " (after following links), which is outside the allowed folders (" +
                     join_roots(roots) + ")");
    const std::string hidden_refusal =
        "Export path must not be inside a hidden folder of the home directory or the program's own folders: it "
        "resolved to " +
        path_text(resolved);
    for (const auto& ex : roots.excluded) {
        const fs::path folder = canonical_or_given(ex);
        // A folder that holds a whole root (a configuration folder set to
        // the home folder) would refuse everything: it is not a guard then.
        bool holds_root = false;
        for (const auto& r : allowed) holds_root = holds_root || path_within(r.path, folder);
        if (!holds_root && path_within(resolved, folder)) return Error(hidden_refusal);
    }
    // Anywhere under the home folder, at any depth: ~/Documents/.hidden too.
    if (in_home && hidden_folder_below(resolved, deepest, ends_in_file)) return Error(hidden_refusal);
    return {};
}

}  // namespace

Result<void> check_path_text(std::string_view path) {
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return Error(std::string(kControlCharacterRefusal));
    }
    return {};
}

Result<fs::path> canonicalize_path(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return Error(os_error_text(EINVAL));
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return Error(os_error_text(errno));
    return fs::path(resolved.get());
}

bool path_within(const fs::path& path, const fs::path& prefix) {
    auto a = names_of(path.native());
    auto b = names_of(prefix.native());
    if (is_absolute_path_text(path.native()) != is_absolute_path_text(prefix.native())) return false;
    if (b.size() > a.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool is_absolute_path_text(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<CheckedPath> validate_export_path(std::string_view text, std::string_view extension,
                                         const ExportRoots& roots) {
    // 0. Nothing the system calls would read differently from the checks.
    if (auto clean = check_path_text(text); !clean) return clean.error();
    // Every later step reads this one object, and it is what gets written.
    const fs::path given{std::string(text)};
    const std::string_view path = given.native();

    // 1. No ".." anywhere, even where it would resolve inside a root.
    for (auto c : split_components(path))
        if (c == "..") return traversal_refusal();

    // 2. The expected kind of file.
    auto names = names_of(path);
    if (names.empty() || !has_extension(names.back(), extension))
        return Error("Invalid file extension: expected '" + std::string(extension) + "'");

    // 3. Absolute.
    if (!is_absolute_path_text(path)) return relative_refusal(path);

    // 4. Resolve. The target itself is never a link, dangling or not: writing
    // through it would land wherever it points.
    fs::path resolved;
    struct stat st {};
    if (::lstat(given.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return Error("Export path must not be a symbolic link: " + to_valid_utf8(path));
        auto c = canonicalize_path(given);
        if (!c) return Error("Failed to resolve path: " + c.error().message);
        resolved = std::move(*c);
    } else {
        fs::path parent = "/";
        for (std::size_t i = 0; i + 1 < names.size(); ++i) parent /= fs::path(std::string(names[i]));
        auto c = canonicalize_path(parent);
        if (!c)
            return Error("Failed to resolve parent directory " + path_text(parent) + ": " + c.error().message);
        resolved = *c / fs::path(std::string(names.back()));
    }

    // 5 and 6. Inside the allowed folders, resolved themselves.
    if (auto inside = check_within_roots(resolved, roots, true); !inside) return inside.error();
    if (auto fits = check_path_lengths(resolved); !fits) return fits.error();
    return CheckedPath(std::move(resolved));
}

Result<fs::path> validate_export_folder(std::string_view text, const ExportRoots& roots) {
    if (auto clean = check_path_text(text); !clean) return clean.error();
    const fs::path given{std::string(text)};
    const std::string_view path = given.native();
    for (auto c : split_components(path))
        if (c == "..") return traversal_refusal();
    if (!is_absolute_path_text(path)) return relative_refusal(path);

    // The part that exists is resolved with its links followed; what is
    // missing will be created as written.
    auto names = names_of(path);
    fs::path resolved = "/";
    std::size_t i = 0;
    for (; i < names.size(); ++i) {
        const fs::path next = resolved / fs::path(std::string(names[i]));
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) break;
        auto c = canonicalize_path(next);
        if (!c) return Error("Failed to resolve path: " + c.error().message);
        resolved = std::move(*c);
    }
    std::error_code ec;
    if (i > 0 && !fs::is_directory(resolved, ec)) return Error("Not a folder: " + to_valid_utf8(path));
    for (; i < names.size(); ++i) resolved /= fs::path(std::string(names[i]));

    if (auto inside = check_within_roots(resolved, roots, false); !inside) return inside.error();
    if (auto fits = check_path_lengths(resolved); !fits) return fits.error();
    return Result<fs::path>(boost::system::in_place_value, std::move(resolved));
}

std::string sanitize_file_name(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
                c = '-';
                break;
            default:
                break;
        }
    }
    return trim_unicode(out);
}

std::string file_name_part(std::string_view text) {
    std::string out = sanitize_file_name(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '-';
    return out;
}

}  // namespace korvessa::util

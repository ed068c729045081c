#pragma once
// Checks for exports written to a path that a caller (the front end, an AI
// agent) names: the path must name a file of the expected kind, be absolute,
// and after its folders' links are followed lie inside one of the user's own
// folders. Paths are Linux paths: "/" separates components and a path is
// absolute when it starts with "/".
//
// All functions block on the file system, keep no state and may be called
// from any thread.
#include "util/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvessa::util {

// One folder a named export may land in.
struct ExportRoot {
    std::filesystem::path path;
    // The home folder: its hidden folders (configuration, data, autostart)
    // are not export targets.
    bool is_home = false;
};

struct ExportRoots {
    // In order: Downloads, Desktop, Documents, home (those that were found).
    std::vector<ExportRoot> roots;
    // Folders refused even inside a root: the program's data folder and the
    // configuration folder.
    std::vector<std::filesystem::path> excluded;
};

// The answer to a caller's path that holds a control character.
inline constexpr std::string_view kControlCharacterRefusal =
    "Invalid path: path must not contain control characters";

// Refuses a caller's path text that holds a NUL or any other control
// character (U+0000-U+001F, U+007F) with kControlCharacterRefusal. The system
// calls stop at a NUL while checks read the whole text, so such a path would
// be checked as one file and opened as another.
Result<void> check_path_text(std::string_view path);

// A caller-named export file that passed validate_export_path: the resolved
// path, made only by that check. The export writers take nothing else, so the
// file they open is the file that was checked. An empty one (the default)
// names nothing, and every write to it fails.
class CheckedPath {
public:
    CheckedPath() = default;
    const std::filesystem::path& path() const { return path_; }

private:
    explicit CheckedPath(std::filesystem::path path) : path_(std::move(path)) {}
    friend Result<CheckedPath> validate_export_path(std::string_view path, std::string_view extension,
                                                    const ExportRoots& roots);
    std::filesystem::path path_;
};

// The path after every link is followed and "." and ".." applied; only an
// existing path resolves. Error: the OS error text (a path with a NUL in it
// is invalid, never cut short).
Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path);

// True when the components of `prefix` are a leading run of those of `path`
// (equal paths count). Whole components: /a/b2 is not inside /a/b.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& prefix);

// "/"-rooted.
bool is_absolute_path_text(std::string_view path);

// Answers the resolved path the caller must write, or the refusal text.
// `extension` is given without the dot ("csv"). A path with a control
// character is refused before anything else; a resolved path with a name
// longer than the file system takes (255 bytes), or longer as a whole than
// 4095 bytes, is refused with "File name too long: ...".
Result<CheckedPath> validate_export_path(std::string_view path, std::string_view extension,
                                                   const ExportRoots& roots);

// The same rules for a folder that exports will be written into (one the
// user types where no folder chooser can be shown): no control character,
// no "..", absolute, and after links are followed inside one of the user's
// own folders and outside hidden and program folders. The folder need not
// exist yet; its missing part is checked as written. Answers the resolved
// folder, or the refusal text ("Not a folder: ..." for an existing file,
// "File name too long: ..." as for a file).
Result<std::filesystem::path> validate_export_folder(std::string_view path, const ExportRoots& roots);

// A free text (business or keyword name) as a file-name part: the nine
// characters " * / : < > ? \ | become "-", white space is trimmed. May be empty.
std::string sanitize_file_name(std::string_view text);

// sanitize_file_name with control characters turned into "-" as well, for
// the default file names built from free text: they must pass
// check_path_text.
std::string file_name_part(std::string_view text);

}  // namespace korvessa::util

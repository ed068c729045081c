#pragma once
// The user's own folders (XDG user directories) and the export folder.
//
// Downloads, Desktop and Documents come from $XDG_CONFIG_HOME/user-dirs.dirs
// (else ~/.config/user-dirs.dirs), written by xdg-user-dirs; an entry that is
// missing falls back to ~/Downloads, ~/Desktop or ~/Documents when that folder
// exists. Nothing is cached: every call reads the configuration again.
#include "models/settings.hpp"
#include "util/error.hpp"
#include "util/export_paths.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::platform {

inline constexpr const char* kDefaultExportFolderName = "Korvessa Scans";

struct UserFolders {
    std::optional<std::filesystem::path> downloads;
    std::optional<std::filesystem::path> desktop;
    std::optional<std::filesystem::path> documents;
    std::optional<std::filesystem::path> home;
};

// One entry ("XDG_DOWNLOAD_DIR") of a user-dirs.dirs text: "$HOME/..." under
// `home`, or a "/"-rooted path; anything else (a control character in the
// path too) counts as missing.
std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text, std::string_view key,
                                                    const std::filesystem::path& home);

UserFolders user_folders();

// The folders a caller-named export may land in (Downloads, Desktop,
// Documents, home) and the program's data and configuration folders, which
// it may not.
util::ExportRoots export_roots();

// The export-path check against the user's folders as they are now: the
// resolved path to write, or the refusal text (see util::validate_export_path).
Result<util::CheckedPath> validate_export_path(std::string_view path, std::string_view extension);

// A typed export folder against the user's folders as they are now: the
// resolved folder, or the refusal text (see util::validate_export_folder).
Result<std::filesystem::path> validate_export_folder(std::string_view path);

// Downloads, else home, with "Korvessa Scans" appended:
// "Could not find your Downloads folder".
Result<std::filesystem::path> default_export_folder();

// The chosen folder: the setting trimmed, when it is an absolute path
// without control characters (whether or not it exists yet); else nothing.
std::optional<std::filesystem::path> custom_export_folder(const std::optional<std::string>& download_path);

// custom_export_folder, kept only while validate_export_folder accepts it:
// the folder exports may be written into; else nothing.
std::optional<std::filesystem::path> usable_export_folder(const std::optional<std::string>& download_path);

struct ExportFolder {
    std::filesystem::path path;  // as the setting or the lookup gave it; need not exist
    bool is_default = true;
};

// The usable chosen folder, else the default one.
Result<ExportFolder> resolve_export_folder(const models::AppSettings& settings);

// True when `file` exists and lies inside `folder`, both with links followed.
bool check_reveal_path(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace korvessa::platform

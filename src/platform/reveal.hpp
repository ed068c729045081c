#pragma once
// Showing folders and files in the user's file manager: over D-Bus
// (org.freedesktop.FileManager1), else by starting xdg-open on the folder.
// A file is never opened, only shown in its folder, and nothing goes
// through a shell: programs are started from an argument vector.
#include "util/error.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::platform {

class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens the folder. Error: the reason as text.
    virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
    // Opens the file's folder with the file selected (where the file manager
    // can select; else just the folder).
    virtual Result<void> show_file(const std::filesystem::path& file) = 0;
};

// The session's file manager. Safe to share between threads.
std::shared_ptr<FileManager> desktop_file_manager();

// Browser mode: the page is a tab that may be on another desktop than the
// program, or on none, so nothing is opened and each call answers why, with
// where the folder or file is.
std::shared_ptr<FileManager> browser_mode_file_manager();

// "file://" URI of an absolute path, bytes percent-encoded as needed.
Result<std::string> file_uri(const std::filesystem::path& path);

// The argument vector that opens `folder` without D-Bus: {"xdg-open", folder}.
std::vector<std::string> folder_opener_argv(const std::filesystem::path& folder);

}  // namespace korvessa::platform

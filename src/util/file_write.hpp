#pragma once
// Writing files that the user keeps: never through a symbolic link, and an
// existing file is replaced only by renaming a complete temporary file over it.
#include "util/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace korvessa::util {

// The system's message for an errno value with its code:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// A path as UTF-8 text for messages and answers; ill-formed bytes become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Creates the folder and every missing folder above it; an existing folder
// is no error. Error: the OS error text.
Result<void> create_folders(const std::filesystem::path& folder);

// Writes `bytes` to `file`, creating it or replacing an existing regular file
// (whose permission bits are kept). The bytes go to a temporary file in the
// same folder, opened with O_NOFOLLOW | O_EXCL, which is then renamed over
// the target, so a failed write leaves the old file whole and no partial
// file behind. A target that is a symbolic link, a folder or anything but a
// regular file is refused. Error: the OS error text. The folder must exist.
Result<void> write_file_replacing(const std::filesystem::path& file, std::string_view bytes);

// As write_file_replacing, but an existing entry is never touched: when
// `file` is taken, "name (2).ext", "name (3).ext", ... are tried in turn and
// the first free one is claimed atomically. Answers the path written.
Result<std::filesystem::path> write_file_new(const std::filesystem::path& file, std::string_view bytes);

// "name (n).ext" for the n-th candidate of `file` (n >= 2).
std::filesystem::path numbered_file_name(const std::filesystem::path& file, int n);

}  // namespace korvessa::util

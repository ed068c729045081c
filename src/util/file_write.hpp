#pragma once
// Writing files that the user keeps: never through a symbolic link, and an
// existing file is replaced only by renaming a complete temporary file over it.
// Reading files that a caller names: only regular files, without blocking.
// A path with a NUL in it is refused (EINVAL), never cut short at the NUL.
#include "util/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// write_file_replacing for content made as it is written: the bytes go to
// the temporary file in pieces of at most kReplacingPieceBytes held in
// memory, and commit() renames it over the target. Dropped without a commit,
// or after any failure, the temporary file goes and the target stays as it
// was. The same checks, file mode and errors as write_file_replacing.
// Thread-compatible.
inline constexpr std::size_t kReplacingPieceBytes = 128 * 1024;
class ReplacingFile {
public:
    // Refuses the target as write_file_replacing does and creates the
    // temporary file. Error: the OS error text.
    static Result<ReplacingFile> open(const std::filesystem::path& file);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Error: the OS error text; once one failed, every later call fails
    // with it.
    Result<void> append(std::string_view bytes);
    // Writes what is held, syncs and replaces the target.
    Result<void> commit();

private:
    struct State;
    explicit ReplacingFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// As write_file_replacing, but an existing entry is never touched: when
// `file` is taken, "name (2).ext", "name (3).ext", ... are tried in turn and
// the first free one is claimed atomically. Answers the path written.
Result<std::filesystem::path> write_file_new(const std::filesystem::path& file, std::string_view bytes);

// "name (n).ext" for the n-th candidate of `file` (n >= 2).
std::filesystem::path numbered_file_name(const std::filesystem::path& file, int n);

// A regular file open for reading. It is opened without blocking (a FIFO or
// a device never stalls the reader) and, unless links are followed, not
// through a link as its last component; its type and size come from the open
// descriptor, and every read uses that same descriptor.
class RegularFile {
public:
    enum class Links { refuse, follow };
    // Error: the OS error text, or "not a regular file".
    static Result<RegularFile> open(const std::filesystem::path& file, Links links = Links::refuse);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // The content from the start, at most `max_bytes` + 1 bytes: a file that
    // grew past the caller's limit since it was opened shows it. Error: the
    // OS error text.
    Result<std::string> read(std::uint64_t max_bytes);

private:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace korvessa::util

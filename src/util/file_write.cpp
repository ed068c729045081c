/*
 * Writes files so that a target name receives finished content, and reads regular files up to a
 * limit. Both ways of writing put the bytes into a temporary file in the target's own folder, sync
 * and close it, and then move it to its final name relative to one open folder descriptor.
 * ReplacingFile takes the content in pieces between open and commit and replaces what stood there;
 * write_file_new keeps existing files and looks for a free numbered name. When a step before the
 * final move fails, the temporary file's owner removes it. System failures are passed along inside
 * as errno values and become text at the public functions.
 */
#include "util/file_write.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace korvessa::util {

namespace fs = std::filesystem;

// Gives the system's message and the number, as in "No such file or directory (os error 2)" for
// ENOENT.
std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// For messages only: Linux names are plain bytes and need not be UTF-8, so the result may differ
// from the real path.
std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

// Folders that already exist are no error, so callers need not look first.
Result<void> create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error(os_error_text(ec.value()));
    return {};
}

namespace {

// Closes a descriptor on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    // The descriptor held so far is closed before the new one is taken; the self-check keeps a
    // self-move from closing the descriptor it should keep.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Hands ownership to the caller, after which the destructor closes nothing. It is also how a
    // file is closed by hand when the result of close matters.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The process id separates processes and the shared atomic counter separates calls within one. The
// generator is per thread because std::mt19937_64 has no locking. The longest result is
// 11+1+10+1+8 = 31 characters, which fits the buffer with its NUL.
std::string random_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d.%u.%08llx", static_cast<int>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(rng() & 0xffffffffULL));
    return buf;
}

// What stands at a name of the folder: nothing, a regular file (with its
// permission bits) or something that must not be replaced (the errno to answer).
struct Existing {
    bool present = false;
    mode_t mode = 0;
    int refusal = 0;
};

// Looks at the name itself without following a link. A failed lookup for whatever reason reads as
// "nothing there"; a later step then has to report the trouble.
Existing inspect(int dirfd, const std::string& name) {
    struct stat st {};
    Existing e;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return e;
    e.present = true;
    e.mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode))
        e.refusal = ELOOP;  // what O_NOFOLLOW answers for a link
    else if (S_ISDIR(st.st_mode))
        e.refusal = EISDIR;
    else if (!S_ISREG(st.st_mode))
        e.refusal = EEXIST;
    return e;
}

// A complete temporary file next to the target; removed unless committed.
class TempFile {
public:
    TempFile(int dirfd, std::string name) : dirfd_(dirfd), name_(std::move(name)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!committed_) ::unlinkat(dirfd_, name_.c_str(), 0);
    }
    const std::string& name() const { return name_; }
    void committed() { committed_ = true; }

private:
    // Borrowed, not owned: the folder's descriptor must stay open until this object is gone, or
    // the removal in the destructor has no folder to work in.
    int dirfd_;
    std::string name_;
    bool committed_ = false;
};

// Answers 0 or an errno. A write may take only part of the bytes or be interrupted by a signal, so
// the loop goes on from where the last one stopped.
int write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Members are destroyed in reverse order, so temp removes its file while dir is still open. Moving
// the struct keeps the descriptor's number, and temp's copy of it stays valid.
struct Prepared {
    Fd dir;
    std::unique_ptr<TempFile> temp;
    int error = 0;
};

Fd open_folder_of(const fs::path& file) {
    fs::path folder = file.parent_path();
    // A bare file name such as "a.csv" has no parent path and means the current folder.
    if (folder.empty()) folder = ".";
    return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A fresh temporary file beside `file` in the open folder: its descriptor,
// or -1 with errno set.
int create_temp(int dirfd, const fs::path& file, std::string& temp_name) {
    const std::string base = file.filename().native();
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The base is cut to 120 bytes so that the additions fit into a 255-byte name: at most
        // 1+120+1+31+4 = 157 bytes.
        temp_name = "." + base.substr(0, 120) + "." + random_suffix() + ".tmp";
        // O_EXCL makes the call fail rather than open a file that already has this name. The mode
        // 0666 is narrowed by the process's umask.
        fd = ::openat(dirfd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name collision is worth another try; other errors would come back each time.
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

// Opens the folder and writes the bytes into a fresh temporary file in it.
Prepared prepare(const fs::path& file, std::string_view bytes, std::optional<mode_t> keep_mode_of_existing) {
    Prepared p;
    p.dir = open_folder_of(file);
    if (p.dir.get() < 0) {
        p.error = errno;
        return p;
    }
    std::string temp_name;
    const int fd = create_temp(p.dir.get(), file, temp_name);
    if (fd < 0) {
        p.error = errno;
        return p;
    }
    Fd out(fd);
    // From here on an early return removes the file through this object's destructor.
    p.temp = std::make_unique<TempFile>(p.dir.get(), temp_name);
    if (int err = write_all(out.get(), bytes)) {
        p.error = err;
        return p;
    }
    if (keep_mode_of_existing) ::fchmod(out.get(), *keep_mode_of_existing);
    // Synced before the file gets its final name, so that a crash does not leave that name on
    // content that never reached the disk.
    if (::fsync(out.get()) != 0) {
        p.error = errno;
        return p;
    }
    // Released first so that the destructor does not close the number a second time. The result is
    // checked because some file systems report a write error only at close.
    if (::close(out.release()) != 0) {
        p.error = errno;
        return p;
    }
    return p;
}

// Claims `name` for the temporary file only when nothing stands there.
int rename_no_replace(int dirfd, const std::string& temp, const std::string& name) {
    // Answers 0 or an errno; EEXIST tells write_file_new to try its next candidate.
    if (::renameat2(dirfd, temp.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS mean that the flag or the call is not supported here, which leads to the
    // next method. Other errors are final.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails just as atomically.
    if (::linkat(dirfd, temp.c_str(), dirfd, name.c_str(), 0) == 0) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Nor hard links (FAT drives): look, then rename.
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) return errno;
    return 0;
}

// A path ending in "/" has an empty file name; that, "." and ".." name folders, which is why
// callers answer EISDIR.
bool usable_name(const fs::path& file) {
    const auto name = file.filename().native();
    return !name.empty() && name != "." && name != "..";
}

// The system calls stop at the first NUL and would work on a shorter path than the one given.
bool holds_nul(const fs::path& file) { return file.native().find('\0') != std::string::npos; }

}  // namespace

// In this order: the temporary file goes before the folder's descriptor closes.
struct ReplacingFile::State {
    Fd dir;
    Fd out;
    std::unique_ptr<TempFile> temp;
    std::string name;
    // Empty when nothing stood at the name; the new file then keeps the mode it was created with.
    std::optional<mode_t> mode;  // of the file replaced
    std::string piece;
    // Once set it stays: later calls to append and commit answer the same error and write nothing.
    int error = 0;
    bool committed = false;

    int fail(int err) {
        error = err;
        out.reset();
        temp.reset();  // removes it
        return err;
    }
    // Failures already go through fail here, so callers only pass the error on and must not call
    // fail again.
    int write_piece() {
        if (int err = write_all(out.get(), piece)) return fail(err);
        piece.clear();
        return 0;
    }
};

Result<ReplacingFile> ReplacingFile::open(const fs::path& file) {
    if (holds_nul(file)) return Error(os_error_text(EINVAL));
    if (!usable_name(file)) return Error(os_error_text(EISDIR));
    auto state = std::make_unique<State>();
    state->dir = open_folder_of(file);
    if (state->dir.get() < 0) return Error(os_error_text(errno));
    state->name = file.filename().native();
    // Checked before the temporary file is made, so a refused target leaves nothing behind in the
    // folder.
    Existing e = inspect(state->dir.get(), state->name);
    if (e.refusal) return Error(os_error_text(e.refusal));
    if (e.present) state->mode = e.mode;
    std::string temp_name;
    const int fd = create_temp(state->dir.get(), file, temp_name);
    if (fd < 0) return Error(os_error_text(errno));
    state->out = Fd(fd);
    state->temp = std::make_unique<TempFile>(state->dir.get(), temp_name);
    return ReplacingFile(std::move(state));
}

ReplacingFile::ReplacingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from object has no state left, and append and commit read it unconditionally: do not
// call them on one.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept = default;
// Defaulted here because unique_ptr needs the complete State to delete it. Destroying an object
// that was not committed removes its temporary file and leaves the target as it was.
ReplacingFile::~ReplacingFile() = default;

// Small pieces are gathered until the next one would exceed kReplacingPieceBytes. The gathered
// piece is then written first, which keeps the bytes in order, and the new text either goes
// straight to the file or starts the next piece.
Result<void> ReplacingFile::append(std::string_view bytes) {
    State& s = *state_;
    if (s.error) return Error(os_error_text(s.error));
    if (s.committed) return Error(os_error_text(EBADF));
    if (s.piece.size() + bytes.size() <= kReplacingPieceBytes) {
        if (s.piece.capacity() < kReplacingPieceBytes) s.piece.reserve(kReplacingPieceBytes);
        s.piece += bytes;
        return {};
    }
    if (!s.piece.empty())
        if (int err = s.write_piece()) return Error(os_error_text(err));
    if (bytes.size() >= kReplacingPieceBytes) {
        // Written as it is: a large text is not copied first.
        if (int err = write_all(s.out.get(), bytes)) return Error(os_error_text(s.fail(err)));
        return {};
    }
    s.piece.assign(bytes);
    return {};
}

Result<void> ReplacingFile::commit() {
    State& s = *state_;
    if (s.error) return Error(os_error_text(s.error));
    if (s.committed) return Error(os_error_text(EBADF));
    if (!s.piece.empty())
        if (int err = s.write_piece()) return Error(os_error_text(err));
    s.piece = {};
    // Applied before the rename, so the new file already has the old one's permission bits when it
    // appears. Unlike the mode given at creation, fchmod is not narrowed by the umask.
    if (s.mode) ::fchmod(s.out.get(), *s.mode);
    if (::fsync(s.out.get()) != 0) return Error(os_error_text(s.fail(errno)));
    if (::close(s.out.release()) != 0) return Error(os_error_text(s.fail(errno)));
    // Checked again just before the rename: a link put there meanwhile stays.
    if (Existing e = inspect(s.dir.get(), s.name); e.refusal) return Error(os_error_text(s.fail(e.refusal)));
    // The rename swaps the name in one step: someone opening the file gets the whole old content
    // or the whole new one.
    if (::renameat(s.dir.get(), s.temp->name().c_str(), s.dir.get(), s.name.c_str()) != 0)
        return Error(os_error_text(s.fail(errno)));
    // The temporary name is gone after the rename, so its owner must no longer try to remove it.
    s.temp->committed();
    s.committed = true;
    ::fsync(s.dir.get());
    return {};
}

// On failure the local object goes out of scope uncommitted, which cleans up the temporary file.
Result<void> write_file_replacing(const fs::path& file, std::string_view bytes) {
    auto out = ReplacingFile::open(file);
    if (!out) return out.error();
    if (auto r = out->append(bytes); !r) return r;
    return out->commit();
}

// The number goes before the last extension: "a.tar.gz" with 2 gives "a.tar (2).gz". A dot at the
// very start does not begin an extension, so ".profile" gives ".profile (2)".
fs::path numbered_file_name(const fs::path& file, int n) {
    const std::string name = file.filename().native();
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    std::string stem = has_ext ? name.substr(0, dot) : name;
    std::string ext = has_ext ? name.substr(dot) : std::string();
    return file.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
}

// The bytes are written once; only the claim on a name is repeated. Callers must use the returned
// path, which may differ from the one asked for.
Result<fs::path> write_file_new(const fs::path& file, std::string_view bytes) {
    if (holds_nul(file)) return Error(os_error_text(EINVAL));
    if (!usable_name(file)) return Error(os_error_text(EISDIR));
    Prepared p = prepare(file, bytes, std::nullopt);
    if (p.error) return Error(os_error_text(p.error));
    constexpr int kMaxCandidates = 10000;
    // Candidate 1 is the name as given, followed by " (2)" up to " (10000)". If all are taken, the
    // answer is EEXIST.
    for (int n = 1; n <= kMaxCandidates; ++n) {
        fs::path candidate = n == 1 ? file : numbered_file_name(file, n);
        int err = rename_no_replace(p.dir.get(), p.temp->name(), candidate.filename().native());
        if (err == 0) {
            p.temp->committed();
            ::fsync(p.dir.get());
            return candidate;
        }
        if (err != EEXIST) return Error(os_error_text(err));
    }
    return Error(os_error_text(EEXIST));
}

Result<RegularFile> RegularFile::open(const fs::path& file, Links links) {
    if (holds_nul(file)) return Error(os_error_text(EINVAL));
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. Both are turned away by the
    // type check below.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // Concerns only the last component; links among the folders are still followed.
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    Fd fd(::open(file.c_str(), flags));
    if (fd.get() < 0) return Error(os_error_text(errno));
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one that will be read.
    if (::fstat(fd.get(), &st) != 0) return Error(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    return RegularFile(fd.release(), static_cast<std::uint64_t>(st.st_size));
}

// The source is set to -1, so only one of the two objects closes the descriptor.
RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads from the start on each call, since pread uses its own offset and leaves the descriptor's
// position alone.
Result<std::string> RegularFile::read(std::uint64_t max_bytes) {
    if (fd_ < 0) return Error(os_error_text(EBADF));
    // One byte beyond the limit is allowed, so a result of max_bytes + 1 bytes shows that the file
    // is longer. The comparison keeps the addition from wrapping to 0 at the largest value.
    const std::uint64_t cap = max_bytes < std::numeric_limits<std::uint64_t>::max() ? max_bytes + 1 : max_bytes;
    // The extra byte leaves room to meet the end without growing: a 10-byte file with a limit of
    // 100 gets 11 bytes, reads 10, then 0. With a limit of 5 the buffer is 6 and reading stops
    // when it is full.
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(cap, size_ + 1)), '\0');
    std::size_t used = 0;
    off_t offset = 0;
    for (;;) {
        if (used == out.size()) {
            if (out.size() >= cap) break;
            // Reached when the file holds more than it did at open. An 11-byte buffer grows to
            // 11*2+4096 = 4118 bytes, or to cap if that is less.
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, out.size() * 2 + 4096)));
        }
        const ssize_t n = ::pread(fd_, out.data() + used, out.size() - used, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(os_error_text(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        offset += n;
    }
    out.resize(used);
    return Result<std::string>(boost::system::in_place_value, std::move(out));
}

}  // namespace korvessa::util

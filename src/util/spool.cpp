/*
 * Keeps text in a nameless temporary file and counts it against one total for the process. append
 * reserves room in g_spooled, writes at the end of the spool and only then grows size_, which
 * bounds what read_at returns; the destructor gives the room back. Reads and writes pass explicit
 * offsets, so the descriptor's own position plays no part.
 */
#include "util/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace korvessa::util {

namespace {

std::atomic<std::uint64_t> g_spooled{0};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// An unnamed file where the file system offers one, else a named one that is
// unlinked at once; 0600 either way.
int open_spool_file(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // mkostemp fills in the X characters in place, so the buffer must be writable and unlink sees
    // the final name.
    std::string name = (folder / "korvessa-spool-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

Result<std::shared_ptr<Spool>> Spool::create(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path where = folder.empty() ? std::filesystem::temp_directory_path(ec) : folder;
    if (ec) return Error("spool: no temporary folder: " + ec.message());
    const int fd = open_spool_file(where);
    if (fd < 0) return Error(errno_text("spool: cannot open a file"));
    return std::shared_ptr<Spool>(new Spool(fd));
}

Spool::~Spool() {
    g_spooled.fetch_sub(size_, std::memory_order_relaxed);
    if (fd_ >= 0) ::close(fd_);
}

Result<void> Spool::append(std::string_view text) {
    if (text.empty()) return {};
    // Reserving before writing keeps concurrent spools within the budget: with 10 bytes left, two
    // simultaneous appends of 6 cannot both pass, as the later one sees the earlier one's bytes in
    // before.
    const std::uint64_t before = g_spooled.fetch_add(text.size(), std::memory_order_relaxed);
    if (before + text.size() > kSpoolBudgetBytes) {
        g_spooled.fetch_sub(text.size(), std::memory_order_relaxed);
        return Error("spool: the answers waiting to be read already fill their room on disk");
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(size_ + done));
        // An interrupted call is repeated, and a short write continues from done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = errno_text("spool: write failed");
            g_spooled.fetch_sub(text.size(), std::memory_order_relaxed);
            // What went out of it stays past the end, never read.
            return Error(why);
        }
        done += static_cast<std::size_t>(n);
    }
    // Grows only after the whole text is written, so after a failure the next append starts at the
    // same offset and overwrites the partial bytes.
    size_ += text.size();
    return {};
}

Result<std::size_t> Spool::read_at(std::uint64_t offset, std::span<char> out) const {
    std::size_t done = 0;
    // An offset at or past the end gives 0 instead of wrapping around. With size_ 100, offset 90
    // and room for 32 bytes, 10 are read.
    const std::uint64_t left = offset < size_ ? size_ - offset : 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left));
    while (done < want) {
        const ssize_t n = ::pread(fd_, out.data() + done, want - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error(errno_text("spool: read failed"));
        // want never reaches past size_, so end of file here means the file is shorter than what
        // was written.
        if (n == 0) return Error("spool: the file ended early");
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::uint64_t Spool::bytes_in_use() { return g_spooled.load(std::memory_order_relaxed); }

}  // namespace korvessa::util

// Credentials in a file of this user only, for machines without a Secret Service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/node.hpp"
#include "platform/credentials_fallback.hpp"

namespace korvessa::platform {

namespace {

using Entries = std::map<std::string, std::string, std::less<>>;

// Texts name the file and the system's reason, never an entry's value.
Error file_error(const std::filesystem::path& file, std::string_view what, int err) {
    // The error number comes in as an argument because cleanup calls before this one could change
    // errno.
    return Error("Credential file " + file.string() + ": " + std::string(what) + ": " + std::strerror(err));
}

Result<std::string> read_private(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so another
    // file is not read in its place.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No file yet is not an error: the empty text parses to no entries.
        if (errno == ENOENT) return Result<std::string>(boost::system::in_place_value);
        return file_error(file, "cannot open", errno);
    }
    struct stat st {};
    // The checks use the open descriptor, not the path, so they apply to the very file that is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Error("Credential file " + file.string() + " is not a file of this user");
    }
    // Takes away group and other access before reading: mode 0644 & 077 is 044, not zero, so the
    // file becomes 0600.
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    std::string content;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data arrived; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may overwrite errno.
            int err = errno;
            ::close(fd);
            return file_error(file, "cannot read", err);
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return Result<std::string>(boost::system::in_place_value, std::move(content));
}

// Empty text means no entries, while text that is not a JSON object is an error, so set and remove
// stop before they would overwrite a damaged file. Members that are not strings are skipped.
Result<Entries> parse_entries(const std::filesystem::path& file, const std::string& content) {
    Entries out;
    if (content.empty()) return out;
    auto value = json::parse_value(content);
    if (!value || !value->is_object()) return Error("Credential file " + file.string() + " is damaged");
    for (const auto& [key, secret] : value->items())
        if (secret.is_string()) out.emplace(key, secret.get<std::string>());
    return out;
}

}  // namespace

Result<Entries> FileCredentialStore::entries() {
    std::lock_guard g(mu_);
    auto content = read_private(file_);
    if (!content) return content.error();
    return parse_entries(file_, *content);
}

Result<std::optional<std::string>> FileCredentialStore::get(std::string_view key) {
    // Takes no lock here, because entries() takes mu_ itself and std::mutex cannot be locked twice
    // by one thread.
    auto all = entries();
    if (!all) return all.error();
    auto it = all->find(key);
    if (it == all->end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

Result<void> FileCredentialStore::set(std::string_view key, std::string_view secret) {
    // Held from the read to the rename, so two writers cannot each start from the same old content
    // and lose an entry. For that reason the read is done here and not through entries(), which
    // would lock again.
    std::lock_guard g(mu_);
    auto content = read_private(file_);
    if (!content) return content.error();
    auto all = parse_entries(file_, *content);
    if (!all) return all.error();
    all->insert_or_assign(std::string(key), std::string(secret));
    return write(*all);
}

Result<void> FileCredentialStore::remove(std::string_view key) {
    std::lock_guard g(mu_);
    auto content = read_private(file_);
    if (!content) return content.error();
    auto all = parse_entries(file_, *content);
    if (!all) return all.error();
    auto it = all->find(key);
    // Nothing to delete, so the file is not rewritten.
    if (it == all->end()) return {};
    all->erase(it);
    // When that was the last entry, write() deletes the file.
    return write(*all);
}

Result<void> FileCredentialStore::remove_all() {
    std::lock_guard g(mu_);
    return write({});
}

// REQUIRES: mu_ held.
Result<void> FileCredentialStore::write(const Entries& entries) {
    if (entries.empty()) {
        // A file that is already gone is the wanted result.
        if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return file_error(file_, "cannot delete", errno);
        return {};
    }
    json::Value object = json::Value::object();
    for (const auto& [key, secret] : entries) object[key] = secret;
    const std::string text = object.dump();
    // Sits in the same folder as the real file, because rename cannot cross file systems.
    const std::filesystem::path temp = file_.string() + ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL insists on a new file, which is why a leftover from an interrupted run is unlinked
    // first; the file has mode 0600 from the start, before any secret is in it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return file_error(temp, "cannot create", errno);
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part: if 60 of 100 bytes go out, the next round starts at offset
        // 60 with 40 left.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return file_error(temp, "cannot write", err);
        }
        done += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the real name on
    // an incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return file_error(temp, "cannot write", err);
    }
    // Replaces the old file in one step, so a reader sees either the old entries or the new ones,
    // and a failure before this point leaves the old file as it was.
    if (::rename(temp.c_str(), file_.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return file_error(file_, "cannot replace", err);
    }
    return {};
}

}  // namespace korvessa::platform

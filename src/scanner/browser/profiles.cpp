#include "scanner/browser/profiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "scanner/browser/diag.hpp"
#include "util/uuid.hpp"

namespace korvessa::scanner::browser {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int e) { return {e, std::system_category()}; }

// Removes `name` inside the open folder `dirfd`; folders are entered with
// O_NOFOLLOW so a link is only ever unlinked.
std::error_code remove_at(int dirfd, const char* name) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_code(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name, 0) != 0) return errno_code(errno);
        return {};
    }
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno_code(errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        int e = errno;
        ::close(fd);
        return errno_code(e);
    }
    std::vector<std::string> names;
    while (dirent* ent = ::readdir(dir)) {
        std::string_view n = ent->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    std::error_code first;
    for (const auto& child : names) {
        auto ec = remove_at(fd, child.c_str());
        if (ec && ec != errno_code(ENOENT) && !first) first = ec;
    }
    ::closedir(dir);
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return first ? first : errno_code(errno);
    return {};
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

bool is_usable_runtime_dir(const char* raw) {
    if (raw == nullptr || raw[0] != '/') return false;
    struct stat st {};
    if (::lstat(raw, &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Creates `root` with mode 0700, or checks that an existing one is a real
// folder of this user and tightens its mode.
Result<void> ensure_private_dir(const fs::path& root) {
    if (::mkdir(root.c_str(), 0700) == 0) return {};
    int e = errno;
    if (e != EEXIST)
        return Error(fmt::format("cannot create browser profile folder {}: {}", root.string(),
                                 errno_code(e).message()));
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0)
        return Error(fmt::format("cannot read browser profile folder {}: {}", root.string(),
                                 errno_code(errno).message()));
    if (!S_ISDIR(st.st_mode))
        return Error(fmt::format("browser profile folder {} is not a folder", root.string()));
    if (st.st_uid != ::geteuid())
        return Error(fmt::format("browser profile folder {} belongs to another user", root.string()));
    if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0)
        return Error(fmt::format("cannot restrict browser profile folder {}: {}", root.string(),
                                 errno_code(errno).message()));
    return {};
}

fs::path canonical_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

}  // namespace

std::string_view pool_prefix(ProfilePool pool) {
    return pool == ProfilePool::scanner ? kScannerProfilePrefix : kPrintProfilePrefix;
}

fs::path default_profile_root() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); is_usable_runtime_dir(runtime))
        return fs::path(runtime) / std::string(kProfileRootName);
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec || !base.is_absolute()) base = "/tmp";
    return base / fmt::format("{}-{}", kProfileRootName, ::geteuid());
}

Result<ProfileStore> ProfileStore::open_default() { return open_at(default_profile_root()); }

Result<ProfileStore> ProfileStore::open_at(fs::path root) {
    if (!root.is_absolute())
        return Error(fmt::format("browser profile folder {} is not absolute", root.string()));
    auto made = ensure_private_dir(root);
    if (!made) return made.error();
    return ProfileStore(std::move(root));
}

fs::path ProfileStore::new_profile_path(ProfilePool pool) const {
    return root_ / (std::string(pool_prefix(pool)) + util::new_uuid_v4());
}

std::size_t ProfileStore::sweep(ProfilePool pool, const std::optional<fs::path>& keep) const {
    const std::string_view prefix = pool_prefix(pool);
    std::optional<fs::path> keep_key;
    if (keep) keep_key = canonical_or_self(*keep);

    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) return 0;
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        if (!name.starts_with(prefix)) continue;
        if (keep_key && canonical_or_self(entry) == *keep_key) continue;
        if (auto err = remove_path_nofollow(entry)) {
            diag_line(fmt::format("[BrowserLifecycle] sweep_stale_profile_err path={} err={}", entry.string(),
                                  error_text(err)));
            continue;
        }
        diag_line(fmt::format("[BrowserLifecycle] swept_stale_profile path={}", entry.string()));
        ++removed;
    }
    if (removed > 0)
        diag_line(fmt::format("[BrowserLifecycle] swept {} stale profile dir(s) from temp", removed));
    return removed;
}

std::error_code remove_path_nofollow(const fs::path& path) {
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return errno_code(EINVAL);
    int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return errno_code(errno);
    auto ec = remove_at(dirfd, name.c_str());
    ::close(dirfd);
    return ec;
}

void remove_browser_socket_dir(const fs::path& profile) {
    // The profile's SingletonSocket names the socket in a folder the browser
    // made in the temporary folder; a browser that was killed leaves it.
    std::error_code ec;
    const fs::path target = fs::read_symlink(profile / "SingletonSocket", ec);
    if (ec || !target.is_absolute()) return;
    const fs::path folder = target.parent_path();
    if (!folder.filename().string().starts_with("org.chromium.Chromium.") || target.filename() != "SingletonSocket")
        return;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    if (auto err = remove_path_nofollow(folder); err && err != errno_code(ENOENT))
        diag_line(fmt::format("[BrowserLifecycle] socket_dir_remove_err path={} err={}", folder.string(),
                              error_text(err)));
}

void remove_browser_socket_dirs_under(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) remove_browser_socket_dir(it->path());
}

void remove_profile_dir(const fs::path& dir, std::string_view label) {
    const std::string shown = dir.string();
    remove_browser_socket_dir(dir);
    auto ec = remove_path_nofollow(dir);
    if (!ec) {
        diag_line(fmt::format("[BrowserLifecycle] profile_removed label={} path={}", label, shown));
    } else if (ec != errno_code(ENOENT)) {
        diag_line(fmt::format("[BrowserLifecycle] profile_remove_err label={} path={} err={}", label, shown,
                              error_text(ec)));
    }
}

void remove_stale_lock_files(const fs::path& dir) {
    static constexpr std::array<const char*, 3> kLockNames = {"SingletonLock", "SingletonCookie",
                                                              "SingletonSocket"};
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    std::size_t found = 0;
    for (const fs::path& folder : {dir, dir / "Default"}) {
        struct stat fst {};
        if (::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) continue;
        for (const char* lock : kLockNames) {
            const fs::path entry = folder / lock;
            struct stat lst {};
            if (::lstat(entry.c_str(), &lst) != 0) {
                int e = errno;
                if (e != ENOENT)
                    diag_line(fmt::format("[ScanEngine] stat failed for lock file {}: {}", entry.string(),
                                          errno_code(e).message()));
                continue;
            }
            diag_line(fmt::format("[ScanEngine] Removing stale lock file: {}", entry.string()));
            if (std::string_view(lock) == "SingletonSocket") remove_browser_socket_dir(folder);
            (void)remove_path_nofollow(entry);  // counted whether or not it went
            ++found;
        }
    }
    if (found > 0) diag_line(fmt::format("[ScanEngine] Cleaned up {} stale lock file(s)", found));
}

Result<fs::path> new_scanner_profile_path() {
    auto store = ProfileStore::open_default();
    if (!store) return store.error();
    return store->new_profile_path(ProfilePool::scanner);
}

Result<fs::path> new_print_profile_path() {
    auto store = ProfileStore::open_default();
    if (!store) return store.error();
    return store->new_profile_path(ProfilePool::print);
}

namespace {
void sweep_default(ProfilePool pool, const std::optional<fs::path>& keep) {
    auto store = ProfileStore::open_default();
    if (!store) {
        diag_line("[BrowserLifecycle] sweep_stale_profile_err path=" + default_profile_root().string() +
                  " err=" + store.error().message);
        return;
    }
    store->sweep(pool, keep);
}
}  // namespace

void sweep_scanner_pool(const std::optional<fs::path>& keep) { sweep_default(ProfilePool::scanner, keep); }
void sweep_print_pool(const std::optional<fs::path>& keep) { sweep_default(ProfilePool::print, keep); }

}  // namespace korvessa::scanner::browser

/*
 * Exercises the life of browser profile folders on a real temporary directory: opening the root,
 * naming new profiles, sweeping old ones, removing a single one, and clearing lock files and
 * socket folders. The tests share a fixture whose root has a sibling folder with a file in it, so
 * a deletion that followed a symlink out of the root would show up as a lost file. The store names
 * profiles and sweeps its root, while removal and lock cleaning are free functions that take a
 * path. Log lines are captured and compared too, since they count as part of the expected
 * behaviour.
 */
#include "scanner/browser/profiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "util/uuid.hpp"

namespace korvessa::scanner::browser {
namespace {

namespace fs = std::filesystem;
using testing::LineCapture;

// The process id in the base path keeps test processes that run at the same time apart. SetUp
// creates only the base and the outside folder, so opening the store has to create the root
// itself.
struct ProfilesFixture : ::testing::Test {
    fs::path base = fs::temp_directory_path() / ("kv-prof-" + std::to_string(::getpid()));
    fs::path root = base / "korvessa-browser";
    fs::path outside = base / "outside";

    // Clearing first matters when an earlier process with the same id died before its TearDown
    // ran.
    void SetUp() override {
        fs::remove_all(base);
        fs::create_directories(outside);
        std::ofstream(outside / "precious.txt") << "do not delete";
    }
    void TearDown() override {
        // Owner rights come back before the delete, because entries cannot be removed from a
        // folder without write permission. The error-code overload keeps a missing root from
        // throwing here.
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, ec);
        fs::remove_all(base);
    }
    // Opens the fixture's root. The streamed error text is evaluated only when the expectation
    // fails, so it is not read from a successful result.
    ProfileStore store() {
        auto s = ProfileStore::open_at(root);
        EXPECT_TRUE(s) << s.error().message;
        return *s;
    }
    // Builds the smallest useful profile: a nested file makes removal recurse, and its presence
    // later shows that a profile was left whole.
    static void make_profile(const fs::path& dir) {
        fs::create_directories(dir / "Default");
        std::ofstream(dir / "Default" / "Preferences") << "{}";
    }
};

TEST_F(ProfilesFixture, RootIsPrivateAndRefusedWhenNotOurs) {
    auto s = store();
    struct stat st {};
    ASSERT_EQ(::lstat(root.c_str(), &st), 0);
    // The mask drops the file type bits, which leaves the permissions alone to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(root.c_str(), 0755);  // tightened again on open
    // The returned store is dropped; only the effect of opening an existing root is wanted.
    store();
    ASSERT_EQ(::lstat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The link leads to a real, usable folder, so a refusal can only come from the root being a
    // link. A relative path is refused as well.
    const fs::path link = base / "linked-root";
    fs::create_symlink(outside, link);
    EXPECT_FALSE(ProfileStore::open_at(link));
    EXPECT_FALSE(ProfileStore::open_at("relative/root"));
}

TEST_F(ProfilesFixture, NewPathsAreUniqueAndNotCreated) {
    auto s = store();
    const fs::path a = s.new_profile_path(ProfilePool::scanner);
    const fs::path b = s.new_profile_path(ProfilePool::scanner);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), root);
    EXPECT_TRUE(a.filename().string().starts_with("korvessa-chromium-"));
    // The prefix "korvessa-chromium-" is 18 characters long (8 + 1 + 8 + 1), so the rest of the
    // name must be the UUID.
    EXPECT_TRUE(util::is_uuid_text(a.filename().string().substr(18)));
    EXPECT_TRUE(s.new_profile_path(ProfilePool::print).filename().string().starts_with("korvessa-print-"));
    // Asking for a path only picks a name; making the folder is left to the caller.
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(ProfilesFixture, SweepRemovesThePoolButKeepsTheKeptAndNeverFollowsLinks) {
    auto s = store();
    const fs::path stale = root / "korvessa-chromium-stale";
    const fs::path keep = root / "korvessa-chromium-keep";
    make_profile(stale);
    make_profile(keep);
    // Links at two depths, one to a file and one to a folder, check that the recursive delete
    // unlinks them instead of descending into their targets.
    fs::create_symlink(outside / "precious.txt", stale / "Default" / "link-to-file");
    fs::create_symlink(outside, stale / "link-to-dir");
    fs::create_symlink(outside, root / "korvessa-chromium-link");  // the entry itself is a link
    std::ofstream(root / "korvessa-chromium-file") << "x";
    // Neither of these two may go: the prefix is compared with case, and the print folder belongs
    // to the other pool.
    make_profile(root / "KORVESSA-CHROMIUM-case");
    make_profile(root / "korvessa-print-other");

    LineCapture lines;
    // Spelled differently, same folder.
    const std::size_t removed = s.sweep(ProfilePool::scanner, root / "." / "korvessa-chromium-keep");
    // The three are the stale profile, the link and the plain file: whatever bears the pool's
    // prefix counts, not folders alone.
    EXPECT_EQ(removed, 3u);
    EXPECT_TRUE(fs::exists(keep));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(root / "korvessa-chromium-file"));
    // symlink_status looks at the entry itself, while exists would follow the link and answer for
    // its target.
    EXPECT_EQ(fs::symlink_status(root / "korvessa-chromium-link").type(), fs::file_type::not_found);
    EXPECT_TRUE(fs::exists(root / "KORVESSA-CHROMIUM-case"));
    EXPECT_TRUE(fs::exists(root / "korvessa-print-other"));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    EXPECT_TRUE(lines.contains("[BrowserLifecycle] swept_stale_profile path=" + stale.string()));
    // The summary comes after the lines for the single paths, so it has to be the last one.
    EXPECT_EQ(lines.lines().back(), "[BrowserLifecycle] swept 3 stale profile dir(s) from temp");

    // Only the kept profile still matches the pool, so this sweep removes nothing and must not
    // write even a summary of zero.
    LineCapture quiet;
    EXPECT_EQ(s.sweep(ProfilePool::scanner, keep), 0u);
    EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(ProfilesFixture, SweepReportsWhatItCannotRemoveAndCountsTheRest) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes read-only folders anyway";
    auto s = store();
    make_profile(root / "korvessa-print-a");
    make_profile(root / "korvessa-print-locked");
    // Without write permission on Default its file can be listed but not unlinked, so deleting the
    // locked profile fails while its neighbour goes.
    fs::permissions(root / "korvessa-print-locked" / "Default",
                    fs::perms::owner_read | fs::perms::owner_exec);
    LineCapture lines;
    // With no folder to keep, both print profiles are candidates. One is counted, and the failure
    // neither stops the sweep nor enters the count.
    EXPECT_EQ(s.sweep(ProfilePool::print, std::nullopt), 1u);
    EXPECT_TRUE(lines.contains("sweep_stale_profile_err path=" + (root / "korvessa-print-locked").string()));
    // TearDown restores rights on the root only, so a folder still locked further down would make
    // its remove_all throw.
    fs::permissions(root / "korvessa-print-locked" / "Default", fs::perms::owner_all);
}

TEST_F(ProfilesFixture, RemovalIsSilentWhenGoneAndUnlinksLinks) {
    auto s = store();
    const fs::path dir = s.new_profile_path(ProfilePool::scanner);
    make_profile(dir);
    fs::create_symlink(outside, dir / "escape");
    LineCapture lines;
    remove_profile_dir(dir, "scan_id=abc");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    // Comparing the whole list proves there is exactly one line; the label is written just as the
    // caller passed it.
    EXPECT_EQ(lines.lines(),
              std::vector<std::string>{"[BrowserLifecycle] profile_removed label=scan_id=abc path=" +
                                       dir.string()});
    // The folder is already gone, so the second call is no error and the log still holds the one
    // line from before.
    remove_profile_dir(dir, "scan_id=abc");
    EXPECT_EQ(lines.lines().size(), 1u);
}

TEST_F(ProfilesFixture, StaleLockFilesInTheFolderAndItsDefaultOnly) {
    auto s = store();
    const fs::path dir = s.new_profile_path(ProfilePool::scanner);
    LineCapture lines;
    remove_stale_lock_files(dir);  // missing folder: nothing at all
    EXPECT_TRUE(lines.lines().empty());

    make_profile(dir);
    // Since the target does not exist, an exists check would report this lock as absent, which is
    // why the expectations below use symlink_status.
    fs::create_symlink("host-1234", dir / "SingletonLock");  // Chromium's own form: a dangling link
    // A lock name may also be a folder with content, so cleaning has to remove it recursively.
    fs::create_directories(dir / "Default" / "SingletonSocket" / "inner");
    std::ofstream(dir / "Default" / "SingletonCookie") << "x";
    fs::create_directories(dir / "Other");
    std::ofstream(dir / "Other" / "SingletonLock") << "x";
    fs::create_symlink(outside, dir / "SingletonCookie");  // a link to a folder: only unlinked

    remove_stale_lock_files(dir);
    EXPECT_EQ(fs::symlink_status(dir / "SingletonLock").type(), fs::file_type::not_found);
    EXPECT_EQ(fs::symlink_status(dir / "SingletonCookie").type(), fs::file_type::not_found);
    EXPECT_FALSE(fs::exists(dir / "Default" / "SingletonSocket"));
    EXPECT_FALSE(fs::exists(dir / "Default" / "SingletonCookie"));
    // Only the profile folder and its Default are searched, so the same name in another subfolder
    // stays.
    EXPECT_TRUE(fs::exists(dir / "Other" / "SingletonLock"));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    auto all = lines.lines();
    // Four removals plus the summary make five lines. Only the first and the last have their text
    // checked; the order between them is left open.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], "[ScanEngine] Removing stale lock file: " + (dir / "SingletonLock").string());
    EXPECT_EQ(all[4], "[ScanEngine] Cleaned up 4 stale lock file(s)");
}

// A killed browser leaves the folder of its socket in the temporary folder:
// the profile's clean-up takes it too, and nothing else that the link names.
TEST_F(ProfilesFixture, TheBrowsersSocketFolderGoesWithItsProfile) {
    auto s = store();
    struct Case {
        const char* name;
        std::string folder;  // where the link points, under base
        bool removed;
    } cases[] = {
        {"the browser's socket folder", "org.chromium.Chromium.AbC123", true},
        {"a folder of another name", "precious-folder", false},
    };
    // Both cases have the same layout and differ only in the folder's name, so the name alone
    // decides whether the link's target folder is deleted along with the profile.
    for (const auto& c : cases) {
        const fs::path dir = s.new_profile_path(ProfilePool::scanner);
        make_profile(dir);
        const fs::path socket_dir = base / c.folder;
        fs::create_directories(socket_dir);
        std::ofstream(socket_dir / "SingletonSocket") << "";
        fs::create_symlink(socket_dir / "SingletonSocket", dir / "SingletonSocket");
        remove_profile_dir(dir, "scan_id=abc");
        EXPECT_FALSE(fs::exists(dir)) << c.name;
        EXPECT_EQ(fs::exists(socket_dir), !c.removed) << c.name;
        EXPECT_TRUE(fs::exists(outside / "precious.txt")) << c.name;
    }
    // A stale lock in a profile that stays: its socket folder goes with it.
    const fs::path kept = s.new_profile_path(ProfilePool::scanner);
    make_profile(kept);
    const fs::path socket_dir = base / "org.chromium.Chromium.XyZ789";
    fs::create_directories(socket_dir);
    // The socket file was never created, so this link dangles; the folder must be found from the
    // link's text.
    fs::create_symlink(socket_dir / "SingletonSocket", kept / "SingletonSocket");
    remove_stale_lock_files(kept);
    EXPECT_FALSE(fs::exists(socket_dir));
    EXPECT_TRUE(fs::exists(kept / "Default" / "Preferences"));
}

// At the program's exit its killed browsers' socket folders go; their
// profiles stay for the next start, and a link out of the root is not followed.
TEST_F(ProfilesFixture, AtTheExitTheSocketFoldersOfEveryProfileGoAndTheProfilesStay) {
    auto s = store();
    std::vector<fs::path> profiles, sockets;
    for (const char* tag : {"Aa1111", "Bb2222"}) {
        // One profile from each pool, as the clean-up at exit is not limited to one of them.
        const fs::path dir = s.new_profile_path(tag[0] == 'A' ? ProfilePool::scanner : ProfilePool::print);
        make_profile(dir);
        const fs::path socket_dir = base / (std::string("org.chromium.Chromium.") + tag);
        fs::create_directories(socket_dir);
        fs::create_symlink(socket_dir / "SingletonSocket", dir / "SingletonSocket");
        profiles.push_back(dir);
        sockets.push_back(socket_dir);
    }
    // A link in the root to a folder elsewhere whose own link names a socket folder.
    const fs::path elsewhere = base / "elsewhere";
    // This name has the form that gets deleted, so the folder survives only if the link named
    // "linked" is not entered.
    const fs::path kept_socket = base / "org.chromium.Chromium.Cc3333";
    fs::create_directories(elsewhere);
    fs::create_directories(kept_socket);
    fs::create_symlink(kept_socket / "SingletonSocket", elsewhere / "SingletonSocket");
    fs::create_directory_symlink(elsewhere, root / "linked");

    remove_browser_socket_dirs_under(root);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        EXPECT_FALSE(fs::exists(sockets[i])) << sockets[i];
        EXPECT_TRUE(fs::exists(profiles[i] / "Default" / "Preferences")) << profiles[i];
    }
    EXPECT_TRUE(fs::exists(kept_socket));
    remove_browser_socket_dirs_under(base / "no-such-folder");  // nothing to do, no error
}

}  // namespace
}  // namespace korvessa::scanner::browser

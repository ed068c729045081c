/*
 * Checks how the scanner tells its own browsers from others in a process list, adds up their
 * memory and chooses which ones to kill. Most tests build the list by hand with proc and
 * scan_args; the last reads it from a temporary folder shaped like /proc and passes it to the same
 * counting function. A browser counts when its user, process name, markers and profile folder all
 * match scan_filter. Kill selection begins with those and adds helpers that share their profiles.
 * No real process is inspected or signalled.
 */
#include "scanner/browser/own_processes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "scanner/browser/launch.hpp"

namespace korvessa::scanner::browser {
namespace {

namespace fs = std::filesystem;

// This number is also written into the folder names in the tests, such as korvessa-browser-1000,
// so changing it means changing those too.
constexpr uid_t kMe = 1000;
constexpr uid_t kOther = 1001;

OwnProcessFilter scan_filter() {
    // Both markers have to be present. Without a root, the profile's parent folder is judged by
    // its name instead of being compared with one fixed path.
    return OwnProcessFilter{kMe,
                            ProfilePool::scanner,
                            {std::string(kMarkerAutomationControlled), std::string(kMarkerExposeGc)},
                            std::nullopt};
}

std::vector<std::string> scan_args(const std::string& profile) {
    // The markers come from the same constants as the filter, so these lists follow a change of
    // them. The tree test at the end spells them out and has to be edited by hand.
    return {"/usr/lib/chromium/chromium", std::string(kMarkerAutomationControlled), "--disable-gpu",
            std::string(kMarkerExposeGc), "--user-data-dir=" + profile};
}

const std::string kOurProfile =
    "/run/user/1000/korvessa-browser/korvessa-chromium-0f0e0d0c-0000-4000-8000-000000000001";

ProcessInfo proc(pid_t pid, uid_t uid, std::string name, std::vector<std::string> args,
                 std::uint64_t ws = 100, std::uint64_t priv = 10) {
    return ProcessInfo{pid, uid, std::move(name), std::move(args), ws, priv};
}

TEST(OwnProcesses, CountsOnlyOurBrowsersByCommandLine) {
    struct Case {
        const char* name;
        std::vector<ProcessInfo> snapshot;
        // Tells how the count was made. Names are used only when no command line in the list could
        // be read; a single readable one keeps the stricter test, and then unreadable processes do
        // not count. An empty list also reports command_line.
        std::string filter;
        std::size_t count;
    } cases[] = {
        {"empty snapshot", {}, "command_line", 0},
        {"two of ours and the user's own chromium",
         {proc(1, kMe, "chromium", scan_args(kOurProfile)), proc(2, kMe, "chrome", scan_args(kOurProfile)),
          proc(3, kMe, "chromium", {"/usr/bin/chromium", "--user-data-dir=/home/u/.config/chromium"})},
         "command_line",
         2},
        {"three unreadable command lines fall back to names",
         {proc(1, kMe, "chrome", {}), proc(2, kMe, "chrome", {}), proc(3, kMe, "chromium", {})},
         "process_name_fallback",
         3},
        {"one unreadable and one readable without markers",
         {proc(1, kMe, "chrome", {}), proc(2, kMe, "chrome", {"/opt/google/chrome/chrome"})},
         "command_line",
         0},
        {"edge and brave names are not browsers here",
         {proc(1, kMe, "msedge.exe", scan_args(kOurProfile)),
          proc(2, kMe, "brave.exe", scan_args(kOurProfile))},
         "command_line",
         0},
        {"another tool's browser with the same markers but its own profile",
         {proc(1, kMe, "chromium", scan_args("/tmp/puppeteer_dev_profile-abc"))},
         "command_line",
         0},
        {"another user's browser with our layout",
         {proc(1, kOther, "chromium", scan_args("/tmp/korvessa-browser-1001/korvessa-chromium-x"))},
         "command_line",
         0},
        {"a print-pool browser is not a scan browser",
         {proc(1, kMe, "chromium", scan_args("/tmp/korvessa-browser-1000/korvessa-print-x"))},
         "command_line",
         0},
        {"temp-folder layout with our uid",
         {proc(1, kMe, "chromium", scan_args("/tmp/korvessa-browser-1000/korvessa-chromium-x"))},
         "command_line",
         1},
        {"only one marker",
         {proc(1, kMe, "chromium", {"/c", std::string(kMarkerExposeGc), "--user-data-dir=" + kOurProfile})},
         "command_line",
         0},
    };
    for (const auto& c : cases) {
        auto summary = find_own_chrome_processes(c.snapshot, scan_filter());
        EXPECT_EQ(summary.filter, c.filter) << c.name;
        EXPECT_EQ(summary.count, c.count) << c.name;
        // Only counted processes add to the sums: two matches give 200 and 20, and the stranger
        // beside them adds nothing.
        EXPECT_EQ(summary.working_set_bytes, c.count * 100) << c.name;
        EXPECT_EQ(summary.private_bytes, c.count * 10) << c.name;
    }
}

TEST(OwnProcesses, ARootRestrictsToOneFolder) {
    auto filter = scan_filter();
    // The parent folder of kOurProfile. The second profile below has a parent of the same name
    // elsewhere, and that is not enough.
    filter.root = "/run/user/1000/korvessa-browser";
    EXPECT_TRUE(is_own_browser(proc(1, kMe, "chromium", scan_args(kOurProfile)), filter));
    EXPECT_FALSE(is_own_browser(
        proc(1, kMe, "chromium", scan_args("/tmp/other/korvessa-browser/korvessa-chromium-x")), filter));
    // Any folder with our name is not enough once a root is given, and a
    // folder of another name is never ours without one.
    filter.root = "/tmp/elsewhere";
    // Given a root, the folder's own name no longer matters: elsewhere is accepted here and
    // refused again once the root is reset.
    EXPECT_TRUE(
        is_own_browser(proc(1, kMe, "chromium", scan_args("/tmp/elsewhere/korvessa-chromium-x")), filter));
    filter.root.reset();
    EXPECT_FALSE(
        is_own_browser(proc(1, kMe, "chromium", scan_args("/tmp/elsewhere/korvessa-chromium-x")), filter));
}

TEST(OwnProcesses, NameTestAndSaturatingSums) {
    // Names are compared without regard to case but as a whole, so a trailing space or an added
    // -bin makes a name unknown.
    for (const char* n :
         {"Google Chrome Helper (Renderer)", "chromium helper", "CHROME", "chrome_crashpad_handler"})
        EXPECT_TRUE(is_known_browser_process_name(n)) << n;
    for (const char* n : {"chrome_crashpad_handler.exe", "chromium-bin", "msedge", "brave", "chrome "})
        EXPECT_FALSE(is_known_browser_process_name(n)) << n;

    // Adding 10 to this would wrap around to 4. The sums must stop at the largest value instead,
    // so a huge total never looks tiny.
    const auto big = std::numeric_limits<std::uint64_t>::max() - 5;
    auto summary = find_own_chrome_processes({proc(1, kMe, "chromium", scan_args(kOurProfile), big, big),
                                              proc(2, kMe, "chromium", scan_args(kOurProfile), 10, 10)},
                                             scan_filter());
    EXPECT_EQ(summary.working_set_bytes, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(summary.private_bytes, std::numeric_limits<std::uint64_t>::max());

    // Arguments are joined with plain spaces and no quoting, so the result cannot be split back
    // reliably. The byte FF is not valid UTF-8 and becomes the replacement character U+FFFD.
    EXPECT_EQ(join_command_line({"a", "b c", "\xFF"}), "a b c \xEF\xBF\xBD");
    EXPECT_EQ(join_command_line({}), "");
}

TEST(OwnProcesses, KillSelectionTakesHelpersOfOurProfilesOnly) {
    const std::vector<ProcessInfo> snapshot = {
        proc(10, kMe, "chromium", scan_args(kOurProfile)),
        proc(11, kMe, "chromium",
             {"/usr/lib/chromium/chromium", "--type=zygote", "--user-data-dir=" + kOurProfile}),
        proc(12, kMe, "chromium",
             {"/usr/lib/chromium/chromium", "--type=gpu-process",
              "--user-data-dir=/run/user/1000/korvessa-browser/korvessa-chromium-orphan"}),
        proc(13, kOther, "chromium", {"/c", "--type=zygote", "--user-data-dir=" + kOurProfile}),
        proc(14, kMe, "bash", {"bash", "--user-data-dir=" + kOurProfile}),
    };
    // Process 10 matches in full, and 11 lacks the markers but shares its profile. 12 has a
    // profile that no matched browser uses, 13 belongs to another user and 14 is a shell, so these
    // three are left alone.
    EXPECT_EQ(select_own_browser_pids(snapshot, scan_filter()), (std::vector<pid_t>{10, 11}));
}

// A /proc-like tree: what read_process_snapshot reads of each process.
struct FakeProc {
    fs::path root = fs::temp_directory_path() / ("kv-proc-" + std::to_string(::getpid()));
    // Clears the folder at both ends of its life, so leftovers from an aborted run cannot add
    // processes to the snapshot.
    FakeProc() { fs::remove_all(root); }
    ~FakeProc() { fs::remove_all(root); }
    void add(pid_t pid, uid_t uid, const std::string& exe, const std::string& comm,
             const std::string& cmdline, long rss_kib, long anon_kib) {
        const fs::path dir = root / std::to_string(pid);
        fs::create_directories(dir);
        // The four columns after Uid are the real, effective, saved and file-system ids. They are
        // all equal here, so the test does not show which one the reader takes.
        std::ofstream(dir / "status")
            << "Name:\t" << comm << "\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid
            << "\nVmRSS:\t  " << rss_kib << " kB\nRssAnon:\t  " << anon_kib << " kB\n";
        std::ofstream(dir / "comm") << comm << "\n";
        // Written as raw bytes because the arguments are separated by NULs.
        std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
        // The link may point to a file that does not exist. An empty exe leaves the link out, so
        // the reader has to take the name from elsewhere.
        if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
    }
};

TEST(OwnProcesses, ReadsAProcLikeTree) {
    FakeProc fake;
    using namespace std::string_literals;
    // Linux appends " (deleted)" to the link target when the running file has been removed, and
    // the name must still come out as chromium. The s suffix on the arguments keeps their embedded
    // NULs; as a plain literal the text would end at the first one.
    fake.add(
        42, kMe, "/usr/lib/chromium/chromium (deleted)", "chromium",
        "/usr/lib/chromium/chromium\0--disable-blink-features=AutomationControlled\0--js-flags=--expose-gc\0"
        "--user-data-dir=/tmp/korvessa-browser-1000/korvessa-chromium-a\0"s,
        2048, 512);
    fake.add(43, kMe, "", "chrome_crashpad", ""s, 10, 1);  // kernel-style: no exe, no arguments
    // Folders whose names are not numbers must be skipped, leaving two processes.
    std::filesystem::create_directories(fake.root / "self");
    std::filesystem::create_directories(fake.root / "not-a-pid");

    auto snapshot = read_process_snapshot(fake.root);
    // Directory entries come in no particular order, so sort before using indexes.
    std::sort(snapshot.begin(), snapshot.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].name, "chromium");
    EXPECT_EQ(snapshot[0].uid, kMe);
    // The closing NUL ends the fourth argument and must not yield an empty fifth.
    EXPECT_EQ(snapshot[0].args.size(), 4u);
    // The status file gives sizes in units of 1024 bytes, so 2048 kB becomes 2097152 bytes.
    EXPECT_EQ(snapshot[0].working_set_bytes, 2048u * 1024);
    EXPECT_EQ(snapshot[0].private_bytes, 512u * 1024);
    // Linux cuts this name to 15 characters, which is exactly the length of chrome_crashpad.
    EXPECT_EQ(snapshot[1].name, "chrome_crashpad");  // the kernel's short name
    EXPECT_TRUE(snapshot[1].args.empty());

    auto summary = find_own_chrome_processes(snapshot, scan_filter());
    // One readable command line is enough to avoid the fallback to names, so process 43 without
    // arguments is not counted.
    EXPECT_EQ(summary.filter, "command_line");
    EXPECT_EQ(summary.count, 1u);
}

}  // namespace
}  // namespace korvessa::scanner::browser

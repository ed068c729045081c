/*
 * Checks which paths are accepted as a browser to run: the name must be a known one and the
 * resolved file must lie inside an allowed root. The fixture tests build real files and links on
 * disk, because resolving them is part of the answer, and pass their own roots to the lookup. The
 * last test needs no files and checks the path comparison, the name list and the default roots
 * directly.
 */
#include "scanner/browser/browser_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvessa::scanner::browser {
namespace {

namespace fs = std::filesystem;

// Two install roots and an outside folder, under a private temp folder.
struct BrowserPathFixture : ::testing::Test {
    // The process id keeps test programs running at the same time apart. The folders below are
    // built from this member, so it must stay declared before them.
    fs::path base = fs::temp_directory_path() / ("kv-path-" + std::to_string(::getpid()));
    fs::path usr_bin = base / "usr/bin";
    fs::path chrome_root = base / "opt/google/chrome";
    fs::path outside = base / "home/user/bin";
    std::vector<fs::path> roots;

    void SetUp() override {
        // Tests in one process share this folder name, so leftovers of an aborted run are cleared
        // first; otherwise creating a link that already exists would throw.
        fs::remove_all(base);
        for (const auto& d : {usr_bin, chrome_root, outside, base / "opt/google/chrome-evil"})
            fs::create_directories(d);
        roots = {usr_bin, chrome_root};
    }
    void TearDown() override { fs::remove_all(base); }
    static fs::path touch(const fs::path& p) {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // its path is used. It gets no execute bit, and the tests still expect acceptance.
        std::ofstream(p) << "#!/bin/sh\n";
        return p;
    }
};

TEST_F(BrowserPathFixture, AcceptsKnownNamesInsideTheRootsAsCanonicalPaths) {
    const fs::path chromium = touch(usr_bin / "chromium");
    EXPECT_EQ(find_browser_executable(chromium, roots), fs::canonical(chromium));
    // A relative part inside an absolute path resolves into the root.
    EXPECT_EQ(find_browser_executable(usr_bin / ".." / "bin" / "chromium", roots), fs::canonical(chromium));
    // The name check lower-cases; the file on disk is what the root check sees.
    const fs::path upper = touch(chrome_root / "Google-Chrome");
    EXPECT_EQ(find_browser_executable(upper, roots), fs::canonical(upper));
}

// The files made by touch exist before the loop runs, so those refusals cannot come from a missing
// file.
TEST_F(BrowserPathFixture, RefusesOtherNamesPlacesAndForms) {
    struct Case {
        const char* why;
        fs::path path;
    } cases[] = {
        {"not a browser name", touch(usr_bin / "gedit")},
        {"msedge without .exe", touch(usr_bin / "msedge")},
        {"outside every root", touch(outside / "chrome")},
        {"sibling whose name starts like a root", touch(base / "opt/google/chrome-evil/chrome")},
        {"relative path", fs::path("usr/bin/chromium")},
        {"missing file", usr_bin / "chromium-browser"},
        {"no file name", usr_bin / ""},
    };
    for (const auto& c : cases) EXPECT_EQ(find_browser_executable(c.path, roots), std::nullopt) << c.why;
}

TEST_F(BrowserPathFixture, LinksAreJudgedByTheirTarget) {
    // A link named like a browser in a root, pointing outside: refused.
    const fs::path elsewhere = touch(outside / "anything");
    fs::create_symlink(elsewhere, usr_bin / "chrome");
    EXPECT_EQ(find_browser_executable(usr_bin / "chrome", roots), std::nullopt);
    // A link outside, pointing into a root: accepted as the target.
    const fs::path real = touch(chrome_root / "chrome");
    fs::create_symlink(real, outside / "google-chrome");
    // The result is the target's own path, not the link's.
    EXPECT_EQ(find_browser_executable(outside / "google-chrome", roots), fs::canonical(real));
}

TEST(BrowserPath, ComponentComparisonAndNameList) {
    EXPECT_TRUE(path_is_within("/usr/bin/chromium", "/usr/bin"));
    // A trailing slash gives the root an empty last component, which must not count as a folder to
    // match.
    EXPECT_TRUE(path_is_within("/usr/bin/chromium", "/usr/bin/"));
    // The text starts with "/usr/bin", but the component "binx" differs from "bin", so a plain
    // prefix test would wrongly accept it.
    EXPECT_FALSE(path_is_within("/usr/binx/chromium", "/usr/bin"));
    EXPECT_FALSE(path_is_within("/usr", "/usr/bin"));
    EXPECT_FALSE(path_is_within("/USR/bin/chromium", "/usr/bin"));
    for (const char* n :
         {"chrome", "Chromium", "GOOGLE-CHROME-STABLE", "brave.exe", "google chrome", "microsoft-edge"})
        EXPECT_TRUE(is_known_browser_name(n)) << n;
    // Names must match whole: a trailing space or another extension is enough to refuse.
    for (const char* n : {"msedge", "firefox", "chrome.sh", "chromium ", ""})
        EXPECT_FALSE(is_known_browser_name(n)) << n;
    EXPECT_EQ(default_browser_roots().front(), fs::path("/usr/bin"));
}

}  // namespace
}  // namespace korvessa::scanner::browser

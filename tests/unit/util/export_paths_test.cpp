// The checks on export paths that a caller names, against a real folder tree
// with links in both directions.
#include "temp_tree.hpp"
#include "util/export_paths.hpp"

#include <gtest/gtest.h>

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;
using util::validate_export_path;

// The checks follow links and look at what exists, so every test gets a real tree of its own. The
// roots hold three user folders and the home folder, which the flag true marks. Tests pass them to
// the checks as they are or replace them first to see how the rules shift.
class ExportPathRules : public ::testing::Test {
protected:
    ExportPathRules() {
        home = tree.dir("home");
        downloads = tree.dir("home/Downloads");
        desktop = tree.dir("home/Desktop");
        documents = tree.dir("home/Documents");
        outside = tree.dir("outside");
        tree.dir("home/.config/autostart");
        // Below a hidden folder, so this is refused without being listed in roots.excluded.
        tree.dir("home/.local/share/com.korvessa.desktop");
        tree.dir("home/Downloads/.cache");
        tree.dir("home/Downloads2");
        // No part of this path is hidden, so only its entry in roots.excluded can refuse it.
        tree.dir("home/data/com.korvessa.desktop");
        tree.dir("home/Downloads/Reports");
        tree.file("home/Downloads/existing.csv");
        tree.file("outside/target.csv");
        tree.link("home/Downloads/to-outside.csv", outside / "target.csv");
        tree.link("home/Downloads/out", outside);
        // The path starts outside the allowed folders but leads into Documents, so it must be
        // accepted once it is resolved.
        tree.link("outside/in", documents);
        tree.link("outside/into.csv", downloads / "existing.csv");
        // The target is never created. The link must be recognised as a link even though following
        // it fails.
        tree.link("home/Downloads/dangling.csv", tree.root() / "nowhere" / "x.csv");
        roots.roots = {{downloads, false}, {desktop, false}, {documents, false}, {home, true}};
        roots.excluded = {home / ".config", home / "data" / "com.korvessa.desktop"};
    }

    // Refusals list the allowed folders and are compared in full, so this order has to match that
    // of roots.roots.
    std::string roots_text() const {
        return downloads.string() + ", " + desktop.string() + ", " + documents.string() + ", " + home.string();
    }

    TempTree tree;
    fs::path home, downloads, desktop, documents, outside;
    util::ExportRoots roots;
};

TEST_F(ExportPathRules, AnswersTheResolvedPathOrTheRefusal) {
    // On a failure the system's temporary folder shows up in the messages, since expected texts
    // are built from the real paths of this tree.
    const std::string h = home.string();
    const std::string hidden =
        "Export path must not be inside a hidden folder of the home directory or the program's own folders: it "
        "resolved to ";
    struct Case {
        std::string path;
        std::string ext;
        std::string answer;  // the resolved path, or the error text
        bool ok;
    };
    // "../a.csv" is relative as well, so its answer shows that traversal is checked before the
    // path must be absolute. Extensions match in any letter case on either side, and the resolved
    // path keeps the spelling it was given. ".csv" alone is a name without an extension. A file's
    // own leading dot is allowed directly in the home folder; only folders count as hidden.
    const Case cases[] = {
        // traversal, even when it would resolve inside
        {h + "/Downloads/../Desktop/a.csv", "csv", "Path traversal detected: path must not contain '..'", false},
        {"../a.csv", "csv", "Path traversal detected: path must not contain '..'", false},
        // three dots and inner dots are names, "." is ignored
        {h + "/Downloads/.../a..b.csv", "csv",
         "Failed to resolve parent directory " + h + "/Downloads/...: No such file or directory (os error 2)", false},
        {h + "/Downloads/./Reports/a..b.csv", "csv", h + "/Downloads/Reports/a..b.csv", true},
        // extensions
        {h + "/Downloads/scan.CSV", "csv", h + "/Downloads/scan.CSV", true},
        {h + "/Downloads/scan.csv.txt", "csv", "Invalid file extension: expected 'csv'", false},
        {h + "/Downloads/scan.", "csv", "Invalid file extension: expected 'csv'", false},
        {h + "/Downloads/.csv", "csv", "Invalid file extension: expected 'csv'", false},
        {h + "/Downloads/scan", "csv", "Invalid file extension: expected 'csv'", false},
        {"/", "csv", "Invalid file extension: expected 'csv'", false},
        {h + "/Downloads/map.png", "PNG", h + "/Downloads/map.png", true},
        // absolute only
        {"scan.csv", "csv",
         "Export path must be absolute and within Downloads, Desktop, Documents, or home directory (got the "
         "relative path scan.csv)",
         false},
        {"Downloads/scan.csv", "csv",
         "Export path must be absolute and within Downloads, Desktop, Documents, or home directory (got the "
         "relative path Downloads/scan.csv)",
         false},
        // new and existing files; the parent is never created
        {h + "/Downloads/New Scan.csv", "csv", h + "/Downloads/New Scan.csv", true},
        {h + "/Downloads/existing.csv", "csv", h + "/Downloads/existing.csv", true},
        {h + "/Downloads/missing/a.csv", "csv",
         "Failed to resolve parent directory " + h + "/Downloads/missing: No such file or directory (os error 2)",
         false},
        // whole components: Downloads2 is only inside home
        {h + "/Downloads2/a.csv", "csv", h + "/Downloads2/a.csv", true},
        // a link as the target: inside to outside, outside to inside, dangling
        {h + "/Downloads/to-outside.csv", "csv",
         "Export path must not be a symbolic link: " + h + "/Downloads/to-outside.csv", false},
        {outside.string() + "/into.csv", "csv", "Export path must not be a symbolic link: " + outside.string() +
                                                    "/into.csv",
         false},
        {h + "/Downloads/dangling.csv", "csv", "Export path must not be a symbolic link: " + h +
                                                   "/Downloads/dangling.csv",
         false},
        // folder links are followed: the resolved place counts
        {h + "/Downloads/out/a.csv", "csv",
         "Export path must be within Downloads, Desktop, Documents, or home directory: it resolved to " +
             outside.string() + "/a.csv (after following links), which is outside the allowed folders (" +
             roots_text() + ")",
         false},
        {outside.string() + "/in/a.csv", "csv", documents.string() + "/a.csv", true},
        {outside.string() + "/a.csv", "csv",
         "Export path must be within Downloads, Desktop, Documents, or home directory: it resolved to " +
             outside.string() + "/a.csv (after following links), which is outside the allowed folders (" +
             roots_text() + ")",
         false},
        // the home folder's hidden folders and the program's own folders
        {h + "/.config/autostart/x.csv", "csv", hidden + h + "/.config/autostart/x.csv", false},
        {h + "/.local/share/com.korvessa.desktop/x.csv", "csv",
         hidden + h + "/.local/share/com.korvessa.desktop/x.csv", false},
        {h + "/data/com.korvessa.desktop/x.csv", "csv", hidden + h + "/data/com.korvessa.desktop/x.csv", false},
        {h + "/.hidden.csv", "csv", h + "/.hidden.csv", true},
        // hidden folders under the home folder at any depth, inside Downloads too
        {h + "/Downloads/.cache/x.csv", "csv", hidden + h + "/Downloads/.cache/x.csv", false},
    };
    for (const auto& c : cases) {
        auto r = validate_export_path(c.path, c.ext, roots);
        if (c.ok) {
            // A refusal holds no path, so the test must stop here instead of reading one below.
            ASSERT_TRUE(r) << c.path << ": " << r.error().message;
            EXPECT_EQ(r->path().string(), c.answer) << c.path;
        } else {
            ASSERT_FALSE(r) << c.path << " resolved to " << r->path().string();
            EXPECT_EQ(r.error().message, c.answer) << c.path;
        }
    }
}

TEST_F(ExportPathRules, ChecksNothingWithoutRootsAndCreatesNothing) {
    util::ExportRoots none;
    // The path itself would be fine; having no allowed folders is enough to refuse it.
    auto r = validate_export_path((downloads / "a.csv").string(), "csv", none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Could not determine any allowed user directories");
    // A file needs an existing parent, and asking must not create that parent as a side effect.
    EXPECT_FALSE(validate_export_path((downloads / "new" / "a.csv").string(), "csv", roots));
    EXPECT_FALSE(fs::exists(downloads / "new"));
    EXPECT_FALSE(fs::exists(downloads / "a.csv"));
}

TEST_F(ExportPathRules, AUserFolderSetToHomeKeepsTheHomeGuards) {
    // xdg-user-dirs turns a folder off by pointing it at the home folder.
    roots.roots = {{home, false}, {home, true}};
    // This folder exists in the tree, so the refusal comes from the guards and not from a missing
    // parent.
    auto r = validate_export_path((home / ".config" / "autostart" / "x.csv").string(), "csv", roots);
    ASSERT_FALSE(r);
    auto hidden = validate_export_path((home / ".cache" / "x.csv").string(), "csv", {{{home, false}, {home, true}}, {}});
    EXPECT_FALSE(hidden);
}

// Hidden folders are looked for below the deepest user folder that holds the
// path: one set to a hidden folder is the user's own choice; hidden folders
// outside the home folder are not the home folder's.
TEST_F(ExportPathRules, HiddenFoldersCountBelowTheUserFolderThatHoldsThePath) {
    const fs::path dl = tree.dir("home/.dl");
    tree.dir("home/.dl/.inner");
    tree.dir("home/.dl/Exports");
    tree.dir("outside/.hidden");
    // Downloads and Documents are no user folders in this list. A path in Documents is therefore
    // judged from the home folder, the deepest entry that holds it.
    roots.roots = {{dl, false}, {outside, false}, {home, true}};
    struct Case {
        fs::path folder;
        bool ok;
    };
    // For .dl/Exports the search starts below .dl and finds no hidden name. For .dl/.inner it
    // finds ".inner" and refuses, although .dl itself was allowed.
    const Case cases[] = {
        {dl, true},
        {dl / "Exports", true},
        {dl / ".inner", false},
        {dl / "new" / ".deep", false},
        {outside / ".hidden", true},
        {home / "Documents" / ".hidden", false},
    };
    for (const auto& c : cases) {
        // The same table serves both checks: first the folder as an export folder, then a file
        // placed in it. Both must give the same verdict.
        EXPECT_EQ(static_cast<bool>(util::validate_export_folder(c.folder.string(), roots)), c.ok) << c.folder;
        EXPECT_EQ(static_cast<bool>(validate_export_path((c.folder / "x.csv").string(), "csv", roots)), c.ok)
            << c.folder;
    }
}

TEST_F(ExportPathRules, RefusesControlCharactersBeforeTheSystemReadsACutPath) {
    // lstat and realpath stop at a NUL: without this the first path would be
    // checked, and written, as the existing home-folder file .profile.
    tree.file("home/.profile", "keep me");
    const std::string h = home.string();
    // The lengths are given because a string built from a plain literal would end at the first
    // NUL, and the test would lose the very character it is about. The other entries cover line
    // breaks, tabs and both ends of the control range, in file and in folder names.
    const std::string paths[] = {
        h + std::string("/.profile\0/x.csv", 16),
        h + std::string("/Downloads/a\0b.csv", 18),
        h + std::string("/Downloads/a.csv\0", 17),
        h + "/Downloads/a\nb.csv",
        h + "/Downloads/a\tb.csv",
        h + "/Downloads/a\x1f.csv",
        h + "/Downloads/a\x7f.csv",
        h + "/Downloads\r/a.csv",
    };
    for (const auto& p : paths) {
        auto r = validate_export_path(p, "csv", roots);
        ASSERT_FALSE(r) << p << " resolved to " << r->path().string();
        // The third path ends in "csv" plus a NUL, which is no valid extension. It still gets this
        // text, so control characters are checked before the extension.
        EXPECT_EQ(r.error().message, "Invalid path: path must not contain control characters");
    }
    EXPECT_EQ(read_file(home / ".profile"), "keep me");
    // Other characters, outside ASCII too, are names.
    auto accented = validate_export_path(h + "/Downloads/caf\u00e9 \u0085.csv", "csv", roots);
    // U+0085 is a control character in Unicode, but its two UTF-8 bytes both lie above 0x7f, so it
    // passes here. export_file_name, by contrast, turns it into a space.
    ASSERT_TRUE(accented) << accented.error().message;
    EXPECT_EQ(accented->path(), downloads / "caf\u00e9 \u0085.csv");
}

TEST_F(ExportPathRules, AFolderFollowsTheSameRulesAndNeedNotExistYet) {
    const std::string h = home.string();
    const std::string o = outside.string();
    const std::string hidden =
        "Export path must not be inside a hidden folder of the home directory or the program's own folders: it "
        "resolved to ";
    const std::string outside_text =
        " (after following links), which is outside the allowed folders (" + roots_text() + ")";
    // As for files, the answer is compared in full, so a refusal for the wrong reason also fails
    // the test.
    struct Case {
        std::string path;
        std::string answer;  // the resolved folder, or the error text
        bool ok;
    };
    // A folder may be missing at several levels, so the existing part is resolved and the rest is
    // appended: outside/in/Exports becomes Exports in Documents. Names that do not exist yet are
    // still checked, which is why New/.deep/Exports is refused. An existing file cannot serve as
    // the folder, nor as a step on the way to it.
    const Case cases[] = {
        {h + "/Downloads/Reports", h + "/Downloads/Reports", true},
        {h + "/Downloads/New/Deeper", h + "/Downloads/New/Deeper", true},
        {h, h, true},
        {h + "/Downloads/.cache", hidden + h + "/Downloads/.cache", false},
        {h + "/Downloads/New/.deep/Exports", hidden + h + "/Downloads/New/.deep/Exports", false},
        {o + "/in/Exports", documents.string() + "/Exports", true},
        {h + "/Downloads/../Desktop", "Path traversal detected: path must not contain '..'", false},
        {"Exports",
         "Export path must be absolute and within Downloads, Desktop, Documents, or home directory (got the "
         "relative path Exports)",
         false},
        {h + std::string("/Downloads\0/x", 12), "Invalid path: path must not contain control characters", false},
        {o + "/Exports",
         "Export path must be within Downloads, Desktop, Documents, or home directory: it resolved to " + o +
             "/Exports" + outside_text,
         false},
        {h + "/Downloads/out/Exports",
         "Export path must be within Downloads, Desktop, Documents, or home directory: it resolved to " + o +
             "/Exports" + outside_text,
         false},
        // the folder's own name counts, unlike a file's
        {h + "/.secret", hidden + h + "/.secret", false},
        {h + "/.config/autostart", hidden + h + "/.config/autostart", false},
        {h + "/data/com.korvessa.desktop/new", hidden + h + "/data/com.korvessa.desktop/new", false},
        {h + "/Downloads/existing.csv", "Not a folder: " + h + "/Downloads/existing.csv", false},
        {h + "/Downloads/existing.csv/sub", "Not a folder: " + h + "/Downloads/existing.csv/sub", false},
    };
    for (const auto& c : cases) {
        auto r = util::validate_export_folder(c.path, roots);
        if (c.ok) {
            ASSERT_TRUE(r) << c.path << ": " << r.error().message;
            EXPECT_EQ(r->string(), c.answer) << c.path;
        } else {
            ASSERT_FALSE(r) << c.path << " resolved to " << r->string();
            EXPECT_EQ(r.error().message, c.answer) << c.path;
        }
    }
    // New/Deeper was accepted above, but accepting a folder must not create it.
    EXPECT_FALSE(fs::exists(downloads / "New"));
}

// This compares names only, so none of the paths needs to exist. A folder lies within itself, a
// trailing slash on the prefix changes nothing, letter case counts, and a relative path is never
// within an absolute one.
TEST(PathWithin, ComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* prefix;
        bool within;
    };
    const Case cases[] = {
        {"/home/x/Downloads/a.csv", "/home/x/Downloads", true},
        {"/home/x/Downloads", "/home/x/Downloads", true},
        {"/home/x/Downloads2/a.csv", "/home/x/Downloads", false},
        {"/home/x/Down", "/home/x/Downloads", false},
        {"/home/x/Downloads/a.csv", "/home/x/Downloads/", true},
        {"/home/x/downloads/a.csv", "/home/x/Downloads", false},
        {"home/x/a.csv", "/home/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(util::path_within(c.path, c.prefix), c.within) << c.path << " in " << c.prefix;
}

// Each forbidden character becomes one "-", and runs are not merged. Trimming also removes Unicode
// spaces such as U+00A0 and U+3000. Unlike export_file_name, this leaves control characters in
// place and returns an empty text for a blank name, so a caller has to handle both.
TEST(SanitizeFileName, ReplacesTheNineCharactersAndTrims) {
    EXPECT_EQ(util::sanitize_file_name(" Joe's: Pizza / Deli? "), "Joe's- Pizza - Deli-");
    EXPECT_EQ(util::sanitize_file_name("a\"b*c<d>e\\f|g"), "a-b-c-d-e-f-g");
    EXPECT_EQ(util::sanitize_file_name("   "), "");
    EXPECT_EQ(util::sanitize_file_name("a\tb\x01"), "a\tb\x01");
    EXPECT_EQ(util::sanitize_file_name("\u00a0Caf\u00e9\u3000"), "Caf\u00e9");
}

TEST(FileNamePart, AlsoReplacesControlCharacters) {
    // The tab and the slash are replaced one by one, which gives the two dashes after "Pizza".
    EXPECT_EQ(util::file_name_part(" Joe's: Pizza\t/ Deli? "), "Joe's- Pizza-- Deli-");
    // The line feed at the end is trimmed, not replaced: otherwise a third dash would follow. NUL,
    // 0x01 and 0x7f become one dash each.
    EXPECT_EQ(util::file_name_part(std::string("a\0b\x01\x7f\n", 6)), "a-b--");
    // Even a name made of nothing but control characters must come out as text that the path check
    // accepts.
    EXPECT_TRUE(util::check_path_text(util::file_name_part(std::string("\x1f\0\x7f", 3))));
}

}  // namespace
}  // namespace korvessa::testing

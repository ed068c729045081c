// The user's folders from xdg-user-dirs, and the export folder.
#include "unit/util/temp_tree.hpp"
#include "platform/folders.hpp"
#include "platform/reveal.hpp"
#include "scoped_env.hpp"

#include <gtest/gtest.h>

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;

// The last usable entry for exactly this key wins. A usable value is quoted, holds no control
// character, and is either absolute or starts with $HOME. Thus "/second" replaces "/first", the
// relative pictures folder gives nothing, and "XDG_DOWNLOAD" does not match the longer key
// XDG_DOWNLOAD_DIR.
TEST(ParseUserDir, ReadsHomeRelativeAndAbsoluteEntries) {
    // The entry with the NUL is built with its length, 37 bytes, because a plain literal would end
    // at the NUL after 32 and lose the closing quote. The videos line tries spaces around the key,
    // escaped quotes and a carriage return at once.
    const std::string text =
        "# This file is written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
        "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
        "XDG_MUSIC_DIR=\"$HOME\"\n"
        "XDG_PICTURES_DIR=\"relative/pics\"\n"
        "  XDG_VIDEOS_DIR = \"$HOME/My \\\"Videos\\\"\"\r\n"
        "XDG_TEMPLATES_DIR=$HOME/unquoted\n"
        "XDG_PUBLICSHARE_DIR=\"/first\"\n"
        "XDG_PUBLICSHARE_DIR=\"/second\"\n"
        // A control character (a NUL above all) makes no entry; an earlier one stays.
        "XDG_PUBLICSHARE_DIR=\"/third\x01\"\n" +
        std::string("XDG_DOWNLOAD_DIR=\"$HOME/.profile\0/x\"\n", 37) + "XDG_DESKTOP_DIR=\"/srv/a\tb\"\n";
    const fs::path home = "/home/u";
    struct Case {
        const char* key;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR", fs::path("/home/u/Desktop")},
        {"XDG_DOWNLOAD_DIR", fs::path("/home/u/Téléchargements")},
        {"XDG_DOCUMENTS_DIR", fs::path("/srv/docs")},
        {"XDG_MUSIC_DIR", home},
        {"XDG_PICTURES_DIR", std::nullopt},
        {"XDG_VIDEOS_DIR", fs::path("/home/u/My \"Videos\"")},
        {"XDG_TEMPLATES_DIR", std::nullopt},
        {"XDG_PUBLICSHARE_DIR", fs::path("/second")},
        {"XDG_DOWNLOAD", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_user_dir(text, c.key, home), c.expected) << c.key;
}

// Points HOME and the XDG configuration and data folders into a temporary tree, so the results do
// not depend on the account that runs the tests.
class UserFolders : public ::testing::Test {
protected:
    UserFolders() {
        home = tree.dir("home");
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("XDG_DATA_HOME", (home / ".local" / "share").string());
    }
    // Writes the file where XDG_CONFIG_HOME points. A test that does not call this runs without
    // any configuration.
    void write_config(const std::string& text) const { tree.file("home/.config/user-dirs.dirs", text); }

    TempTree tree;
    ScopedEnv env;
    fs::path home;
};

// A configured folder is taken as it is, while an unconfigured one counts only if its usual folder
// exists in the home folder.
TEST_F(UserFolders, ComeFromTheConfigurationWithHomeFallbacks) {
    write_config("XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    tree.dir("home/Desktop");  // unconfigured but present
    auto f = platform::user_folders();
    EXPECT_EQ(f.home, home);
    EXPECT_EQ(f.downloads, home / "Dl");  // configured: used even before it exists
    EXPECT_EQ(f.desktop, home / "Desktop");
    EXPECT_EQ(f.documents, std::nullopt);  // neither configured nor present

    // The roots are Downloads, Desktop and then home, which contains the other two and is marked
    // as such. Documents is unset and adds no root, hence three.
    auto roots = platform::export_roots();
    ASSERT_EQ(roots.roots.size(), 3u);
    EXPECT_EQ(roots.roots[0].path, home / "Dl");
    EXPECT_EQ(roots.roots[1].path, home / "Desktop");
    EXPECT_EQ(roots.roots[2].path, home);
    EXPECT_TRUE(roots.roots[2].is_home);
    // Both excluded folders lie inside the home root, so without this list allowing home would
    // allow them too.
    EXPECT_EQ(roots.excluded,
              (std::vector<fs::path>{home / ".config", home / ".local" / "share" / "com.korvessa.desktop"}));
}

TEST_F(UserFolders, GiveTheDefaultExportFolder) {
    // No Downloads at all: exports (and backups) go to the home folder.
    auto d = platform::default_export_folder();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, home / "Korvessa Scans");

    // Creating the folder between two calls changes the answer, so the result must not be cached.
    // No configuration entry is needed for it.
    tree.dir("home/Downloads");
    EXPECT_EQ(*platform::default_export_folder(), home / "Downloads" / "Korvessa Scans");

    // A relative HOME counts as no home folder, which leaves nothing to fall back on, so the call
    // fails.
    env.unset("HOME");
    env.set("HOME", "relative/home");
    auto none = platform::default_export_folder();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Could not find your Downloads folder");
}

// Two steps are tested. custom_export_folder trims the setting and accepts an absolute path
// without asking whether it exists; resolve_export_folder also requires it to lie in the user's
// folders. So "/data/exports" passes the first and is turned down by the second.
TEST_F(UserFolders, AChosenFolderMustBeAbsolute) {
    struct Case {
        std::optional<std::string> setting;
        std::optional<fs::path> chosen;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Exports", std::nullopt},
        {"D:Exports", std::nullopt},
        {"  /data/exports \t", fs::path("/data/exports")},
        {"/not/there/yet", fs::path("/not/there/yet")},
        // What the system calls would cut short at the NUL is no choice.
        {std::string("/home/u/.profile\0/x", 19), std::nullopt},
        {"/data/ex\x7fports", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::custom_export_folder(c.setting), c.chosen) << c.setting.value_or("<none>");

    models::AppSettings s;
    // The blanks around the path show that the resolving step works on the trimmed setting.
    s.download_path = " " + (home / "exports").string() + " ";
    auto f = platform::resolve_export_folder(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, home / "exports");
    EXPECT_FALSE(f->is_default);
    // Relative, or outside the user's folders: the default folder.
    for (const char* refused : {"relative", "/data/exports"}) {
        // A refused setting is not an error: the caller gets the default folder, and is_default
        // tells it so.
        s.download_path = refused;
        f = platform::resolve_export_folder(s);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->path, home / "Korvessa Scans") << refused;
        EXPECT_TRUE(f->is_default) << refused;
    }
}

// Both the folder and the file must exist, and the file is judged by where it really lies after
// links and ".." are followed.
TEST(CheckRevealPath, OnlyExistingFilesInsideTheFolder) {
    TempTree tree;
    auto folder = tree.dir("exports");
    auto inside = tree.file("exports/p/a.png");
    auto outside = tree.file("other/b.png");
    auto link = tree.link("exports/link.png", outside);
    // A sibling whose name begins like the real folder's, used in the last check below.
    tree.dir("exports2");
    EXPECT_TRUE(platform::check_reveal_path(folder, inside));
    EXPECT_FALSE(platform::check_reveal_path(folder, outside));
    EXPECT_FALSE(platform::check_reveal_path(folder, link));  // its target is elsewhere
    EXPECT_FALSE(platform::check_reveal_path(folder, folder / "p" / "gone.png"));
    // This file does exist, so only the step out of the folder can be the reason for refusing it.
    EXPECT_FALSE(platform::check_reveal_path(folder, folder / ".." / "other" / "b.png"));
    EXPECT_FALSE(platform::check_reveal_path(folder / "missing", inside));
    EXPECT_FALSE(platform::check_reveal_path(tree.root() / "exports2", inside));
}

// The slashes stay as they are, while the space, "#" and "%" are percent-encoded; a bare "#" would
// start a fragment and cut the name short. A relative path has no file URI.
TEST(Reveal, NamesFoldersByFileUriAndOpensOnlyFolders) {
    auto uri = platform::file_uri("/home/u/Korvessa Scans/a#b%.png");
    ASSERT_TRUE(uri);
    EXPECT_EQ(*uri, "file:///home/u/Korvessa%20Scans/a%23b%25.png");
    EXPECT_FALSE(platform::file_uri("relative/a.png"));
    // The path is a single argument of its own, so its blanks and semicolon remain part of the
    // folder name.
    EXPECT_EQ(platform::folder_opener_argv("/home/u/-x; rm -rf ~"),
              (std::vector<std::string>{"xdg-open", "/home/u/-x; rm -rf ~"}));
}

}  // namespace
}  // namespace korvessa::testing

// Where the program finds its modules: beside it (a build tree), else in the
// installation's lib/korvessa; never in the current folder.
#include "platform/module_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "scoped_env.hpp"
#include "util/uuid.hpp"

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

// The content does not matter; the lookup only needs a regular file at this place.
void touch_module_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// For a program in usr/bin the second place is usr/lib/korvessa, one level up from the program's
// folder. If neither place has the module, the path beside the program is returned, so the result
// always names a definite file.
TEST(ModulePath, BesideTheProgramFirstThenTheInstallationsLibFolder) {
    const fs::path root = fs::temp_directory_path() / ("korvessa-module-path-" + util::new_uuid_v4());
    const std::string name = "korvessa-desktop.so";
    struct Case {
        const char* what;
        std::vector<std::string> files;  // relative to root
        std::string program;             // relative to root
        std::string expected;            // relative to root
    };
    const Case cases[] = {
        {"build tree", {"build/korvessa-desktop.so"}, "build/korvessa", "build/korvessa-desktop.so"},
        {"installed", {"usr/lib/korvessa/korvessa-desktop.so"}, "usr/bin/korvessa",
         "usr/lib/korvessa/korvessa-desktop.so"},
        {"both: beside wins", {"usr/bin/korvessa-desktop.so", "usr/lib/korvessa/korvessa-desktop.so"},
         "usr/bin/korvessa", "usr/bin/korvessa-desktop.so"},
        {"neither: named beside the program", {}, "opt/bin/korvessa", "opt/bin/korvessa-desktop.so"},
        {"a folder of that name is no module", {"usr/bin/korvessa-desktop.so/x"}, "usr/bin/korvessa",
         "usr/bin/korvessa-desktop.so"},
    };
    for (const auto& c : cases) {
        // The tree is wiped before each case; otherwise the files of "both" would still be there
        // for "neither".
        fs::remove_all(root);
        for (const auto& f : c.files) touch_module_file(root / f);
        EXPECT_EQ(find_module(root / c.program, name), root / c.expected) << c.what;
    }

    // A module in the current folder is not taken.
    fs::remove_all(root);
    touch_module_file(root / "cwd" / name);
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // tree under it is deleted.
    const fs::path before = fs::current_path();
    fs::current_path(root / "cwd");
    // The module does exist in the current folder, yet the answer is the path beside the program,
    // as when nothing is found.
    EXPECT_EQ(find_module(root / "usr/bin/korvessa", name), root / "usr/bin" / name);
    fs::current_path(before);
    fs::remove_all(root);
}

// A path from the variable is handed back as given; the test does not create that file. An empty
// variable counts as unset.
TEST(ModulePath, TheEnvironmentNamesAnotherFileElseTheRunningProgramDecides) {
    testing::ScopedEnv env;
    env.set("KORVESSA_TEST_MODULE", "/opt/other/module.so");
    EXPECT_EQ(module_path("korvessa-images.so", "KORVESSA_TEST_MODULE").value(), "/opt/other/module.so");

    env.set("KORVESSA_TEST_MODULE", "");
    auto found = module_path("korvessa-images.so", "KORVESSA_TEST_MODULE");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_TRUE(found->is_absolute()) << *found;
    // readlink writes no terminating NUL. The zeroed buffer and the one byte held back provide it.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The test programs have the image module beside them.
    EXPECT_EQ(*found, fs::path(self).parent_path() / "korvessa-images.so");
}

}  // namespace
}  // namespace korvessa::platform

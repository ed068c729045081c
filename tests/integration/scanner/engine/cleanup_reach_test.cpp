// The program's clean-up of stale browsers, with the real Chromium: it ends
// the browsers under its own profile folder and no other copy's.
#include "integration/scanner/browser/browser_env.hpp"
#include "scanner/browser/launch.hpp"
#include "scanner/browser/shutdown.hpp"
#include "scanner/engine/browser_jobs.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace korvessa::scanner::engine {
namespace {

namespace fs = std::filesystem;
namespace it = browser::it;

// Sets XDG_RUNTIME_DIR for one scope.
class RuntimeDir {
   public:
    explicit RuntimeDir(const fs::path& dir) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~RuntimeDir() {
        if (old_)
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

   private:
    std::optional<std::string> old_;
};

TEST(BrowserCleanupReach, AnotherCopysBrowsersAreLeftAloneAndOurOwnAreEnded) {
    it::TestProfiles base("reach");
    // Another copy of the program keeps its profiles in its own runtime folder.
    const fs::path theirs = base.base() / "theirs";
    fs::create_directories(theirs);
    fs::permissions(theirs, fs::perms::owner_all, fs::perm_options::replace);
    auto store = browser::ProfileStore::open_at(theirs / std::string(browser::kProfileRootName));
    ASSERT_TRUE(store) << store.error().message;
    const fs::path dir = store->new_profile_path(browser::ProfilePool::scanner);
    auto launched = browser::launch_browser(dir, std::string(it::kChromium));
    ASSERT_TRUE(launched) << launched.error().message;
    const pid_t pid = launched->process().pid();

    const fs::path ours = base.base() / "ours";
    fs::create_directories(ours);
    fs::permissions(ours, fs::perms::owner_all, fs::perm_options::replace);
    {
        RuntimeDir runtime(ours);
        const KillCount n = browser_layer_cleanup().kill_processes(scan_browser_markers(), "scanner");
        EXPECT_EQ(n.matched, 0u);
        EXPECT_EQ(::kill(pid, 0), 0) << "another copy's browser was ended";
    }
    {
        RuntimeDir runtime(theirs);
        const KillCount n = browser_layer_cleanup().kill_processes(scan_browser_markers(), "scanner");
        EXPECT_GE(n.matched, 2u);  // the browser and at least its zygote
    }
    browser::shutdown_browser(std::move(*launched), "after kill");
    browser::remove_profile_dir(dir, "reach");
}

}  // namespace
}  // namespace korvessa::scanner::engine

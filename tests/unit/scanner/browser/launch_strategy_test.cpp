/*
 * Runs launch_browser against launchers that start nothing, with a temporary folder supplying the
 * files that path validation looks at. A configured path that passes validation is tried with the
 * default arguments, then with replaced defaults and --headless=new, and last comes the system
 * default; the first success ends the chain. A rejected path goes straight to the system default.
 * Failures are printed as they happen and, if nothing starts, gathered into the returned error.
 * The last test builds argument lists directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes.hpp"
#include "scanner/browser/launch.hpp"

namespace korvessa::scanner::browser {
namespace {

namespace fs = std::filesystem;
using testing::LineCapture;

// A launcher that records each attempt and fails the first `failures`.
struct RecordingLauncher {
    int failures = 0;
    std::vector<ChromiumLaunchOptions> attempts;
    ChromiumLauncher fn() {
        // Captures this, so the recorder must stay in place for as long as the returned launcher
        // can be called.
        return [this](const ChromiumLaunchOptions& o) -> Result<BrowserManager> {
            attempts.push_back(o);
            // The attempt is already stored, so size() is its number counted from 1: failures = 1
            // fails the first and lets the second through. The quotes and backslash in the message
            // let tests see where escaping happens.
            if (static_cast<int>(attempts.size()) <= failures)
                return Error("attempt " + std::to_string(attempts.size()) + " broke \"here\"\\");
            return BrowserManager{};
        };
    }
};

struct LaunchFixture : ::testing::Test {
    // The process id keeps test processes that run at the same time out of each other's folders.
    // The paths below build on this one, so the order of the members matters.
    fs::path base = fs::temp_directory_path() / ("kv-launch-" + std::to_string(::getpid()));
    fs::path root = base / "opt/chromium";
    fs::path browser = root / "chromium";
    fs::path profile = base / "korvessa-browser" / "korvessa-chromium-test";
    // Declared before setup, whose launcher points back at it, so it is destroyed later.
    RecordingLauncher launcher;
    LaunchSetup setup;
    LineCapture lines;

    void SetUp() override {
        // Clears what an aborted earlier run with the same process id may have left.
        fs::remove_all(base);
        fs::create_directories(root);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // validation looks at it.
        std::ofstream(browser) << "#!/bin/sh\n";
        // Makes the temporary folder the one accepted place for a browser, so the result does not
        // depend on what is installed on the machine.
        setup.roots = {root};
        setup.launcher = launcher.fn();
    }
    void TearDown() override { fs::remove_all(base); }
};

TEST_F(LaunchFixture, NoConfiguredPathRunsOnlyTheSystemDefault) {
    launcher.failures = 1;
    auto r = launch_browser(profile, std::nullopt, setup);
    ASSERT_FALSE(r);
    // The returned error lists its entries quoted and escaped, whereas the diagnostic line further
    // down carries the same text raw.
    EXPECT_EQ(
        r.error().message,
        R"(All browser launch strategies failed. Errors: ["System default failed: attempt 1 broke \"here\"\\"])");
    ASSERT_EQ(launcher.attempts.size(), 1u);
    // No executable in the options leaves it to the launcher to find a browser.
    EXPECT_FALSE(launcher.attempts[0].executable);
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                                 "[BrowserLifecycle] using scan profile_dir=" + profile.string(),
                                 R"(System default failed: attempt 1 broke "here"\)",
                             }));
}

TEST_F(LaunchFixture, ValidatedPathThatStartsUsesOnlyStrategyOne) {
    auto r = launch_browser(profile, browser.string(), setup);
    ASSERT_TRUE(r);
    ASSERT_EQ(launcher.attempts.size(), 1u);
    // Validation hands on the resolved path. Comparing with the canonical form keeps this true
    // where the temporary folder is reached through a symbolic link.
    EXPECT_EQ(launcher.attempts[0].executable, fs::canonical(browser));
    EXPECT_FALSE(launcher.attempts[0].replace_default_args);
    EXPECT_EQ(launcher.attempts[0].profile_dir, profile);
    EXPECT_EQ(lines.lines().front(),
              "BrowserManager: Using configured Chrome path: " + fs::canonical(browser).string());
    EXPECT_FALSE(lines.contains("failed"));
}

TEST_F(LaunchFixture, StrategyTwoAfterOneFailsAndAllThreeInOrder) {
    launcher.failures = 1;
    ASSERT_TRUE(launch_browser(profile, browser.string(), setup));
    ASSERT_EQ(launcher.attempts.size(), 2u);
    EXPECT_TRUE(launcher.attempts[1].replace_default_args);
    EXPECT_EQ(launcher.attempts[1].extra_args, std::vector<std::string>{"--headless=new"});
    EXPECT_TRUE(lines.contains("Configured path default failed: attempt 1"));
    // The second attempt succeeded, so the third strategy must leave no trace.
    EXPECT_FALSE(lines.contains("System default"));

    // A new recorder is needed because the fixture's already holds two attempts, and its count
    // would go on from there.
    RecordingLauncher all_fail{3, {}};
    setup.launcher = all_fail.fn();
    auto r = launch_browser(profile, browser.string(), setup);
    ASSERT_FALSE(r);
    EXPECT_EQ(all_fail.attempts.size(), 3u);
    const std::string& m = r.error().message;
    auto p1 = m.find("\"Configured path default failed: attempt 1");
    auto p2 = m.find("\"Configured path headless=new failed: attempt 2");
    auto p3 = m.find("\"System default failed: attempt 3");
    // Checking the last position is enough. npos is the largest value, so p1 < p2 < p3 with p3
    // found proves that the other two were found as well.
    ASSERT_NE(p3, std::string::npos) << m;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
}

// Without any browser the user hears what to do; the chain stays in the
// diagnostic lines. A configured browser that fails to start keeps its chain.
TEST_F(LaunchFixture, NoBrowserAnywhereSaysWhatToDo) {
    const ChromiumLauncher none_found = [](const ChromiumLaunchOptions& o) -> Result<BrowserManager> {
        // Plays a machine without an installed browser: a launch without an explicit executable
        // finds nothing, and one with a path starts but exits.
        if (!o.executable) return Error(std::string(kNoBrowserFoundText));
        return Error("exited");
    };
    setup.launcher = none_found;
    // Nothing configured and a configured file that does not exist must end in the same advice to
    // the user.
    for (const std::optional<std::string>& configured :
         {std::optional<std::string>(), std::optional<std::string>((base / "missing/chromium").string())}) {
        LineCapture local;
        auto r = launch_browser(profile, configured, setup);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, kNoBrowserInstalledText);
        EXPECT_TRUE(local.contains("System default failed: Config build failed: Could not auto detect"));
    }
    // This file exists and passes validation, so its own failure is worth reporting, even though
    // the system default found no browser either.
    auto r = launch_browser(profile, browser.string(), setup);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("All browser launch strategies failed. Errors: [\"Configured path "))
        << r.error().message;
}

TEST_F(LaunchFixture, RejectedConfiguredPathsExplainThemselvesAndFallBack) {
    fs::create_directories(base / "home");
    // One file has an accepted name but lies outside the root; the next lies inside the root under
    // a name that is not a browser's. Either is enough for rejection.
    std::ofstream(base / "home/chrome") << "x";
    std::ofstream(root / "editor") << "x";
    struct Case {
        std::string configured;
        // The complete list of lines expected before the profile line, in order, so an extra
        // message fails the case too.
        std::vector<std::string> explain;
    };
    std::vector<Case> cases = {
        {root.string(),
         {"BrowserManager: Configured path is a directory, ignoring: " + root.string(),
          "Configured Chrome path not found: " + root.string()}},
        {"   ", {"Configured Chrome path not found:    "}},
        {"", {"Configured Chrome path not found: "}},
        {(base / "missing/chrome").string(),
         {"Configured Chrome path not found: " + (base / "missing/chrome").string()}},
        {(base / "home/chrome").string(),
         {"Configured Chrome path failed validation (not a known browser executable): " +
          (base / "home/chrome").string()}},
        {(root / "editor").string(),
         {"Configured Chrome path failed validation (not a known browser executable): " +
          (root / "editor").string()}},
    };
    // A control character would let the checks read one file and the launch
    // run another (the path cut at its NUL).
    const std::string cut = browser.string() + std::string(1, '\0') + "/x";
    const std::string broken = browser.string() + "\n";
    cases.push_back({cut, {"Configured Chrome path not found: \"" + browser.string() + "\\u{0}/x\""}});
    cases.push_back({broken, {"Configured Chrome path not found: \"" + browser.string() + "\\n\""}});
    for (const auto& c : cases) {
        LineCapture local;
        RecordingLauncher once;
        // Points at a recorder that lives for this round only; the next round replaces it before
        // launching again.
        setup.launcher = once.fn();
        ASSERT_TRUE(launch_browser(profile, c.configured, setup)) << c.configured;
        auto got = local.lines();
        got.pop_back();  // the profile line
        EXPECT_EQ(got, c.explain) << c.configured;
        ASSERT_EQ(once.attempts.size(), 1u);
        EXPECT_FALSE(once.attempts[0].executable) << c.configured;
    }
}

TEST(LaunchArguments, FixedArgumentsInOrderAndSandboxOnlyForRoot) {
    ChromiumLaunchOptions o;
    o.profile_dir = "/p/korvessa-chromium-1";
    o.extra_args = {"--headless=new", "--korvessa-print-browser"};
    for (bool as_root : {false, true}) {
        const auto args = browser_arguments(o, as_root);
        // Gives the position of an argument, or args.size() when it is absent, which is why
        // presence is tested below as less than the size.
        auto at = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) - args.begin(); };
        const std::vector<std::string_view> fixed = {"--disable-blink-features=AutomationControlled",
                                                     "--disable-infobars",
                                                     "--disable-extensions",
                                                     "--disable-dev-shm-usage",
                                                     "--disable-gpu",
                                                     "--lang=en-US",
                                                     "--js-flags=--expose-gc",
                                                     "--headless=new",
                                                     "--korvessa-print-browser"};
        // Each argument must directly follow the one before it, so the caller's extra arguments
        // come right after the fixed ones with nothing in between.
        for (std::size_t i = 1; i < fixed.size(); ++i)
            EXPECT_EQ(at(fixed[i]), at(fixed[i - 1]) + 1) << fixed[i];
        for (auto needed :
             {"--no-first-run", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=/p/korvessa-chromium-1",
              "--window-size=1920,1080", "--hide-scrollbars", "--mute-audio"})
            EXPECT_LT(at(needed), static_cast<long>(args.size())) << needed;
        // Checks both directions: the flag is there for root and absent for other users.
        EXPECT_EQ(at("--no-sandbox") < static_cast<long>(args.size()), as_root);
        // The debugging connection goes over a pipe, so no port option may appear, whatever its
        // value.
        for (const auto& a : args) EXPECT_FALSE(a.starts_with("--remote-debugging-port")) << a;
        EXPECT_EQ(args.back(), "--mute-audio");
    }
    o.replace_default_args = true;
    const auto bare = browser_arguments(o, false);
    // With the defaults replaced, nothing comes ahead of the fixed arguments.
    EXPECT_EQ(bare.front(), "--disable-blink-features=AutomationControlled");
    EXPECT_EQ(debug_list({"a\nb", "c\td", "\x01"}), R"(["a\nb", "c\td", "\u{1}"])");
}

}  // namespace
}  // namespace korvessa::scanner::browser

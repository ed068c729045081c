// The program itself in browser mode: it comes up, prints its address, the
// front end loads in headless Chromium and shows the day's scan count, read
// through the bridge, and the desktop stack is never loaded; a second launch
// prints the running address; SIGTERM ends it. And desktop mode without its
// module ends at once saying why.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"
#include "scanner/browser/launch.hpp"
#include "scanner/browser/page.hpp"
#include "scanner/browser/shutdown.hpp"

namespace korvessa::e2e {
namespace {

using namespace std::chrono_literals;

// The page's document as it is now ("" while it cannot be read).
std::string document_of(scanner::browser::Page& page) {
    auto html = page.content();
    return html ? *html : std::string();
}

TEST(ServeMode, TheFrontEndLoadsInChromiumAndReadsTheSettings) {
    const fs::path program = program_path();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the korvessa target (or set KORVESSA_BIN)";
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is needed (scripts/install-deps.sh)";

    const fs::path root = fs::temp_directory_path() / ("korvessa-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const auto env = environment_with({"XDG_DATA_HOME=" + (root / "data").string(),
                                       "XDG_RUNTIME_DIR=" + (root / "run").string(), "KORVESSA_SERVE_PORT=0"});

    Child app = spawn_child({program.string(), "--serve"}, env);
    ASSERT_GT(app.pid, 0);
    std::string output;
    auto line = wait_for_line(app.out, "Korvessa is running at ", 120s, output);
    ASSERT_TRUE(line) << "no address printed; output:\n" << output;
    EXPECT_NE(output.find("Korvessa 3.9.1"), std::string::npos) << output;
    const std::string url = line->substr(std::string("Korvessa is running at ").size());
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    const std::string token = url.substr(url.find("#token=") + 7);
    ASSERT_GE(token.size(), 40u);

    {
        // The page in a headless Chromium of the test's own, read until the
        // sidebar's usage line shows: it appears once get_daily_scan_info
        // has answered over the bridge.
        scanner::browser::ChromiumLaunchOptions options;
        options.executable = "/usr/bin/chromium";
        options.profile_dir = root / "chromium";
        options.timings.startup = scanner::browser::Millis{120'000};
        auto browser = scanner::browser::launch_chromium(options);
        ASSERT_TRUE(browser) << browser.error().message;
        auto page = scanner::browser::open_page(browser->connection(), url);
        ASSERT_TRUE(page) << page.error().message;
        const std::string usage = "Local Scans: <b>0</b>";
        std::string dom;
        EXPECT_TRUE(holds_within([&] { return (dom = document_of(**page)).find(usage) != std::string::npos; }, 120s))
            << dom;
        EXPECT_NE(dom.find("<title>Korvessa - Geo Analytics</title>"), std::string::npos) << dom;
        scanner::browser::shutdown_browser(std::move(*browser), "serve_test");
    }

    // With a page served and answered, nothing of the window's libraries is
    // mapped, nor the image library, which only a report's image needs.
    const std::string maps = read_whole_file("/proc/" + std::to_string(app.pid) + "/maps");
    ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << "the program's mappings cannot be read";
    for (const char* library : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana-appindicator",
                                "korvessa-desktop", "libvips", "korvessa-images"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped in browser mode";

    auto [second, code] = run_child({program.string(), "--serve"}, env, 60s);
    EXPECT_EQ(code, 0);
    EXPECT_NE(second.find("Korvessa is already running: " + url), std::string::npos) << second;

    ::kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_child_exit(app.pid, 60s), 0);
    ::close(app.out);

    // The token is shown only in the printed address, never in a log file.
    for (const auto& f : fs::directory_iterator(root / "data" / "com.korvessa.desktop" / "logs"))
        EXPECT_EQ(read_whole_file(f.path()).find(token), std::string::npos) << f.path();
    fs::remove_all(root);
}

// A display but no usable desktop module: the program says what is wrong and
// how to run it anyway, and ends before it touches the data folder.
TEST(DesktopMode, WithoutAUsableModuleEndsWithTheReason) {
    const fs::path program = program_path();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the korvessa target (or set KORVESSA_BIN)";
    const fs::path root = fs::temp_directory_path() / ("korvessa-e2e-nomodule-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);

    struct Case {
        std::string module;
        std::string reason;
    };
    const std::vector<Case> cases{
        {(root / "missing" / "korvessa-desktop.so").string(), "cannot open shared object file"},
        // A loadable library that is not the module.
        {"/lib/x86_64-linux-gnu/libz.so.1", "it has no entry point korvessa_desktop_interface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const auto env = environment_with({"DISPLAY=:97", "KORVESSA_DESKTOP_MODULE=" + c.module,
                                           "XDG_DATA_HOME=" + (root / "data").string(),
                                           "XDG_RUNTIME_DIR=" + (root / "run").string()});
        // Standard error (the log) with standard output.
        auto [output, code] = run_child({"/bin/sh", "-c", "exec \"$0\" 2>&1", program.string()}, env, 60s);
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find("Korvessa cannot open its window: cannot load the desktop module " + c.module + ": "),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        EXPECT_NE(output.find("Start it with --serve to use it in a web browser."), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(root / "data")) << output;
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace korvessa::e2e

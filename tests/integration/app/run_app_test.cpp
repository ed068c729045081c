// The program's entry: its command line, and a way out after set-up (work
// that set-up started is still running on the runtime when run_app gives up).
#include "app/run_app.hpp"
#include "app/version.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "util/uuid.hpp"

namespace korvessa::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Holds the ten loopback ports from the returned one on, so browser mode
// finds none of its ports free.
std::uint16_t occupy_ports(asio::io_context& io, std::vector<tcp::acceptor>& held) {
    // Seeded from the system, so that test processes running side by side are unlikely to try the
    // same ports.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        held.clear();
        // The base lies between 20000 and 49999, so even the last port of the run stays far below
        // 65535 and the casts lose nothing.
        const auto base = static_cast<std::uint16_t>(20000 + random() % 30000);
        for (int i = 0; i < kServePortAttempts; ++i) {
            tcp::acceptor a(io);
            boost::system::error_code ec;
            a.open(tcp::v4(), ec);
            if (!ec)
                a.bind({asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(base + i)}, ec);
            // Each step runs only if the one before it succeeded. The first port that is taken
            // ends this attempt, and the clear at the top of the next one closes the ports already
            // held.
            if (!ec) a.listen(1, ec);
            if (ec) break;
            held.push_back(std::move(a));
        }
        if (held.size() == static_cast<std::size_t>(kServePortAttempts)) return base;
    }
    // Zero stands for failure and cannot be mistaken for a base, which is at least 20000.
    return 0;
}

// Touches the application state for as long as the runtime runs it.
asio::awaitable<void> keep_using(AppState& state, std::atomic<int>& rounds) {
    // The loop has no end of its own: it lasts until the runtime stops resuming it. Each round
    // reads the state, so a state destroyed before the runtime has stopped would be used after its
    // end.
    for (;;) {
        auto batch = state.notifications;
        if (batch && !state.data_dir.empty()) ++rounds;
        // Posting gives the thread back between rounds, so other work gets its turn and a stop of
        // the runtime can take effect here.
        co_await asio::post(state.executor, asio::use_awaitable);
    }
}

// An error, such as a missing folder, counts as not empty, so a folder that has vanished fails the
// check too.
bool folder_is_empty(const fs::path& dir) {
    std::error_code ec;
    return fs::is_empty(dir, ec) && !ec;
}

// Runs each command line through the parser, then calls run_app for the ones that should only
// print, and checks that they print to the right stream and leave no trace on disk.
TEST(RunApp, TheCommandLineIsReadBeforeAnythingStarts) {
    const std::string version_line = std::string(kProductName) + " " + std::string(kAppVersion) + "\n";
    const std::string bad = "korvessa: unrecognized argument ";
    struct Case {
        std::vector<const char*> args;
        LaunchAction action;
        bool serve = false, minimized = false;
        std::string out_start, err_start;  // what a non-starting action prints
    };
    // Arguments are read from left to right and --help ends the reading: in the row with --serve,
    // --help and --bogus, serve is already set and the bad argument is never reached. Names must
    // match exactly, so other capitals, an added value or an empty argument are refused.
    const Case cases[] = {
        {{}, LaunchAction::run, false, false, "", ""},
        {{"--minimized"}, LaunchAction::run, false, true, "", ""},
        {{"--serve"}, LaunchAction::run, true, false, "", ""},
        {{"--serve", "--minimized"}, LaunchAction::run, true, true, "", ""},
        {{"--help"}, LaunchAction::help, false, false, "Usage: korvessa ", ""},
        {{"-h"}, LaunchAction::help, false, false, "Usage: korvessa ", ""},
        {{"--serve", "--help", "--bogus"}, LaunchAction::help, true, false, "Usage: korvessa ", ""},
        {{"--version"}, LaunchAction::version, false, false, version_line, ""},
        {{"--bogus"}, LaunchAction::refuse, false, false, "", bad + "'--bogus'\n\nUsage: korvessa "},
        {{"--serve", "extra"}, LaunchAction::refuse, true, false, "", bad + "'extra'\n\nUsage: korvessa "},
        {{"--minimized=yes"}, LaunchAction::refuse, false, false, "", bad + "'--minimized=yes'\n\nUsage: korvessa "},
        {{"--Help"}, LaunchAction::refuse, false, false, "", bad + "'--Help'\n\nUsage: korvessa "},
        {{""}, LaunchAction::refuse, false, false, "", bad + "''\n\nUsage: korvessa "},
    };
    // Both folders are new and empty, and the environment points the program at them, so anything
    // a call writes there shows up in the checks below.
    const fs::path root = fs::temp_directory_path() / ("korvessa-command-line-" + util::new_uuid_v4());
    fs::create_directories(root / "data");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);

    for (const auto& c : cases) {
        // The first entry is the program's name, as in a real argv; the options start after it.
        std::vector<const char*> argv{"korvessa"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const char* a : c.args) shown += std::string(" '") + a + "'";
        SCOPED_TRACE("korvessa" + shown);

        const auto options = parse_launch_options(argv);
        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(options.serve, c.serve);
        EXPECT_EQ(options.minimized, c.minimized);
        if (c.action == LaunchAction::run) continue;  // starting is for the other tests

        // Nothing starts: the call returns at once, with no data folder, no
        // single-instance lock and so no port.
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int code = run_app(static_cast<int>(argv.size()), const_cast<char**>(argv.data()), AppWiring{});
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.action == LaunchAction::refuse ? kUsageExitCode : 0);
        EXPECT_TRUE(out.starts_with(c.out_start)) << out;
        // Every text starts with an empty prefix, so these two checks say nothing where a row has
        // an empty string. The ones below require the unused stream to be really empty.
        EXPECT_TRUE(err.starts_with(c.err_start)) << err;
        if (c.action == LaunchAction::version) EXPECT_EQ(out, version_line);
        if (c.action != LaunchAction::refuse) EXPECT_EQ(err, "");
        if (c.action == LaunchAction::refuse) EXPECT_EQ(out, "");
        EXPECT_TRUE(folder_is_empty(root / "data"));
        EXPECT_TRUE(folder_is_empty(root / "run"));
    }
    fs::remove_all(root);
}

// The usage names every option and every environment variable the program reads.
TEST(RunApp, TheUsageNamesEveryOptionAndEnvironmentVariable) {
    const std::string usage = usage_text();
    for (const char* name : {"--minimized", "--serve", "--help", "--version", "KORVESSA_MCP_PORT",
                             "KORVESSA_SERVE_PORT", "KORVESSA_MAPS_BASE_URL", "KORVESSA_CONSENT_BASE_URL",
                             "KORVESSA_DATAFORSEO_BASE_URL", "KORVESSA_GEOCODING_BASE_URL", "KORVESSA_DUMP_HTML",
                             "KORVESSA_DESKTOP_MODULE", "KORVESSA_IMAGES_MODULE", "CHROME", "TZ"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    // Walks the text line by line. For "ab\ncd\n" the breaks are at 2 and 5, so at goes 0, 3, 6
    // and stops at the size; without the final break, find returns npos and the test ends.
    for (std::size_t at = 0, next; at < usage.size(); at = next + 1) {
        next = usage.find('\n', at);
        ASSERT_NE(next, std::string::npos) << "the usage ends with a line break";
        EXPECT_LE(next - at, 80u) << usage.substr(at, next - at);
    }
}

// Makes browser mode fail late, with background work already running on the state, and expects a
// plain exit code. A wrong shutdown order would show as a crash or a sanitizer report.
TEST(RunApp, AFailedStartStopsTheRuntimeBeforeTheStateItUsesGoes) {
    // This context is never run; the acceptors keep their ports just by being open. It is declared
    // before them because they must be gone before it is.
    asio::io_context io;
    std::vector<tcp::acceptor> held;
    const auto base = occupy_ports(io, held);
    ASSERT_NE(base, 0) << "no ten free loopback ports in a row";

    const fs::path root = fs::temp_directory_path() / ("korvessa-run-app-" + util::new_uuid_v4());
    // Only the runtime folder is made in advance; the data folder is left for the program to
    // create.
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv(kServePortEnv, std::to_string(base).c_str(), 1);

    // Declared outside run_app because the coroutine adds to it from the runtime's threads until
    // the runtime stops; that is also why it is atomic.
    std::atomic<int> rounds{0};
    AppWiring wiring;
    // Starts the endless reader, then waits for its first round. Without the wait, run_app could
    // give up before the reader had run, and the test would prove nothing.
    wiring.hooks.start_mcp_server = [&rounds](AppState& state) {
        asio::co_spawn(state.executor, keep_using(state, rounds), asio::detached);
        while (rounds.load() == 0) std::this_thread::yield();
    };
    const char* argv[] = {"korvessa", "--serve"};
    // With every serve port taken, the start fails after the hook has run, and run_app returns 1.
    EXPECT_EQ(run_app(2, const_cast<char**>(argv), std::move(wiring)), 1);
    EXPECT_GT(rounds.load(), 0);

    // A reader that went away is an error to the writer, not the program's end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Writing to a pipe with no reader raises SIGPIPE, which by default ends the process. Getting
    // -1 and EPIPE shows that the signal is ignored once run_app has been called in this process.
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);

    ::unsetenv(kServePortEnv);
    fs::remove_all(root);
}

}  // namespace
}  // namespace korvessa::app

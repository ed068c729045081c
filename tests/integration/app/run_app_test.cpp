// The program's entry on a way out after set-up: work that set-up started is
// still running on the runtime when run_app gives up.
#include "app/run_app.hpp"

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
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        held.clear();
        const auto base = static_cast<std::uint16_t>(20000 + random() % 30000);
        for (int i = 0; i < kServePortAttempts; ++i) {
            tcp::acceptor a(io);
            boost::system::error_code ec;
            a.open(tcp::v4(), ec);
            if (!ec)
                a.bind({asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(base + i)}, ec);
            if (!ec) a.listen(1, ec);
            if (ec) break;
            held.push_back(std::move(a));
        }
        if (held.size() == static_cast<std::size_t>(kServePortAttempts)) return base;
    }
    return 0;
}

// Touches the application state for as long as the runtime runs it.
asio::awaitable<void> keep_using(AppState& state, std::atomic<int>& rounds) {
    for (;;) {
        auto batch = state.notifications;
        if (batch && !state.data_dir.empty()) ++rounds;
        co_await asio::post(state.executor, asio::use_awaitable);
    }
}

TEST(RunApp, AFailedStartStopsTheRuntimeBeforeTheStateItUsesGoes) {
    asio::io_context io;
    std::vector<tcp::acceptor> held;
    const auto base = occupy_ports(io, held);
    ASSERT_NE(base, 0) << "no ten free loopback ports in a row";

    const fs::path root = fs::temp_directory_path() / ("korvessa-run-app-" + util::new_uuid_v4());
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv(kServePortEnv, std::to_string(base).c_str(), 1);

    std::atomic<int> rounds{0};
    AppWiring wiring;
    wiring.hooks.start_mcp_server = [&rounds](AppState& state) {
        asio::co_spawn(state.executor, keep_using(state, rounds), asio::detached);
        while (rounds.load() == 0) std::this_thread::yield();
    };
    const char* argv[] = {"korvessa", "--serve"};
    EXPECT_EQ(run_app(2, const_cast<char**>(argv), std::move(wiring)), 1);
    EXPECT_GT(rounds.load(), 0);

    // A reader that went away is an error to the writer, not the program's end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);

    ::unsetenv(kServePortEnv);
    fs::remove_all(root);
}

}  // namespace
}  // namespace korvessa::app

/*
 * Checks that one launch at a time holds a runtime folder and that later launches learn what to
 * do. A claim tries the lock file in the folder and ends in one of three ways: an instance that
 * owns the lock and can serve requests on a socket, a hand-over with the running one's reply, or
 * no answer. The app's check turns that into an instance, an exit code or neither. An instance
 * serves on an io_context that other threads have to run, so the tests keep those threads going
 * until the instance is gone.
 */
#include "app/run_app.hpp"
#include "platform/single_instance.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

// A private runtime folder per test, removed at the end.
struct RuntimeFolder {
    fs::path dir;
    // The process id keeps parallel runs apart. Ids are reused, so whatever an earlier run left
    // under the same name is removed first.
    explicit RuntimeFolder(std::string_view name) {
        dir = fs::temp_directory_path() / ("korvessa-" + std::string(name) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Only the owner may enter, as is usual for a runtime folder.
        fs::permissions(dir, fs::perms::owner_all);
    }
    ~RuntimeFolder() { fs::remove_all(dir); }
};

// The io_context run by `threads` threads until the end of the scope.
struct Threads {
    // The order of the members counts: the guard needs io, and the threads must find the guard in
    // place or run() could return at once for lack of work.
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    explicit Threads(int n) {
        for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Threads() {
        // Stopping drops handlers that are still waiting, so the joins cannot hang on an open
        // connection.
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }
};

// Returns a connected descriptor that the caller has to close, or -1 on failure.
int connect_to(const fs::path& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, so the zeroed last byte stays as the
    // terminator.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstance, ALaunchThatFindsTheLockHeldNeverRunsEvenWithoutAnAnswer) {
    RuntimeFolder folder("instance-held");
    // A holder that took the lock but never listens (hung, or stuck in its start).
    int holder = ::open((folder.dir / "korvessa.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    // flock belongs to the open file, not to the process, so a claim that opens the lock file
    // again is refused even within this same process.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    // The lock is held but no socket answers, so the claim must give up by its limit and report
    // that, not an error.
    auto claim = SingleInstance::claim(folder.dir, "activate", std::chrono::milliseconds(100));
    ASSERT_TRUE(claim) << claim.error().message;
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Unanswered>(*claim));

    auto check = app::check_single_instance(folder.dir, std::chrono::milliseconds(100));
    EXPECT_EQ(check.instance, nullptr);
    ASSERT_TRUE(check.exit_code);
    EXPECT_EQ(*check.exit_code, 1);
    // Only the start and the end of the message are fixed; the reason in the brackets may vary.
    EXPECT_TRUE(check.message.starts_with("Korvessa is already running but does not answer (")) << check.message;
    EXPECT_TRUE(check.message.ends_with("Close it, or end its process, then start Korvessa again.")) << check.message;

    ::close(holder);
    // Closing the only descriptor released the lock, although the lock file itself still exists.
    auto after = app::check_single_instance(folder.dir, std::chrono::milliseconds(100));
    EXPECT_NE(after.instance, nullptr) << "the lock is free again";
    EXPECT_FALSE(after.exit_code);
}

// A missing folder must not keep the program from starting. A null instance alone does not mean
// stop: only a set exit code does, and here there is none.
TEST(SingleInstance, WithoutAnyLockTheLaunchRunsUnchecked) {
    auto no_folder = app::check_single_instance(Result<fs::path>(Error("XDG_RUNTIME_DIR is not usable")));
    EXPECT_EQ(no_folder.instance, nullptr);
    EXPECT_FALSE(no_folder.exit_code);

    auto missing = app::check_single_instance(fs::path("/nonexistent/korvessa-run"));
    EXPECT_EQ(missing.instance, nullptr);
    EXPECT_FALSE(missing.exit_code);
}

TEST(SingleInstance, ALaunchThatSaysNothingIsHungUpOnAndOthersStillGetAnswers) {
    RuntimeFolder folder("instance-quiet");
    // Declared after the folder and before the claim, so the instance is destroyed first, while
    // the threads still run, then the threads end, and the folder is removed last.
    Threads runtime(4);
    auto claim = SingleInstance::claim(folder.dir, "activate");
    ASSERT_TRUE(claim) << claim.error().message;
    auto& running = std::get<std::unique_ptr<SingleInstance>>(*claim);
    ASSERT_TRUE(running->listening());
    running->serve(runtime.io, [](std::string_view) { return std::string("ok"); }, std::chrono::milliseconds(0));

    // Time limits that end at once, against peers that leave at once or say
    // nothing: the limit's close must never reach a connection that is gone.
    for (int i = 0; i < 300; ++i) {
        int fd = connect_to(running->socket_path());
        ASSERT_GE(fd, 0);
        // Even rounds leave at once, so the limit may run out on a connection already closed; odd
        // rounds stay silent and wait for the server to act. That makes 150 of each.
        if (i % 2 == 0) {
            ::close(fd);
            continue;
        }
        char c = 0;
        // recv returns 0 for an orderly close; a reply byte would give 1 and a reset -1.
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "a silent peer is hung up on";
        ::close(fd);
    }
}

// Also from a runtime folder deep enough that the socket's path does not fit
// in a socket address (a long TMPDIR or XDG_RUNTIME_DIR).
TEST(SingleInstance, ASecondLaunchHandsOverAndGetsTheRunningOnesAnswer) {
    const fs::path base = fs::temp_directory_path() / ("korvessa-instance-" + std::to_string(::getpid()));
    // The two folder names, their slashes and the file name add 136 characters to the base, more
    // than the 108 bytes Linux gives a socket path.
    const fs::path deep = base / std::string(60, 'd') / std::string(60, 'e');
    ASSERT_GT((deep / "korvessa.sock").string().size(), sizeof(sockaddr_un{}.sun_path));
    for (const fs::path& dir : {base, deep}) {
        SCOPED_TRACE(dir.string());
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);

        boost::asio::io_context io;
        auto work = boost::asio::make_work_guard(io);
        std::thread runner([&] { io.run(); });

        {
            // The inner scope ends the first instance while the runner thread is still serving io,
            // so the checks after it see a finished clean-up.
            auto first = SingleInstance::claim(dir, "activate");
            ASSERT_TRUE(first) << first.error().message;
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
            auto& running = std::get<std::unique_ptr<SingleInstance>>(*first);
            EXPECT_TRUE(running->listening()) << running->listen_error();
            EXPECT_EQ(running->socket_path(), dir / "korvessa.sock");
            // Only the owner may read or write the socket, whatever the umask.
            EXPECT_EQ(fs::status(running->socket_path()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);

            std::vector<std::string> requests;
            // The handler runs on the runner thread. Its return value is the reply, so once the
            // second claim has that reply the request has already been recorded.
            running->serve(io, [&](std::string_view request) {
                requests.emplace_back(request);
                return std::string("url http://127.0.0.1:1480/#token=abc");
            });

            // Ten seconds is only the upper limit; the claim returns as soon as the reply is in.
            auto second = SingleInstance::claim(dir, "activate", std::chrono::seconds(10));
            ASSERT_TRUE(second) << second.error().message;
            ASSERT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second))
                << (std::holds_alternative<SingleInstance::Unanswered>(*second)
                        ? std::get<SingleInstance::Unanswered>(*second).reason
                        : "");
            EXPECT_EQ(std::get<SingleInstance::HandedOver>(*second).reply,
                      "url http://127.0.0.1:1480/#token=abc");
            // Exactly one request arrived, and its text is the one given to the second claim; the
            // first claim sent nothing.
            EXPECT_EQ(requests, std::vector<std::string>{"activate"});
        }
        // Clean-up reached the socket by its full path.
        EXPECT_FALSE(fs::exists(dir / "korvessa.sock"));

        // The first one ended: the next launch runs.
        auto again = SingleInstance::claim(dir, "activate");
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*again));
        std::get<std::unique_ptr<SingleInstance>>(*again).reset();  // releases the lock before clean-up

        work.reset();
        io.stop();
        runner.join();
    }
    // The deep folder lies inside the base, so one removal clears both rounds.
    fs::remove_all(base);
}

}  // namespace
}  // namespace korvessa::platform

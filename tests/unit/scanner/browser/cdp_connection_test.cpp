// The DevTools client against a small scripted peer on the far ends of its pipes.
#include "scanner/browser/cdp_connection.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "scanner/browser/page.hpp"

namespace korvessa::scanner::browser {
namespace {

using nlohmann::json;

// Answers by method name:
//   Echo      -> result {params, sessionId}
//   Big       -> result {"blob": 6 MB of text}
//   Fail      -> error {code -32000, message "Nope"}
//   Silent    -> no answer
//   Emit      -> event "Test.event" (same session) first, then an empty result
//   Later     -> answered only after the next command's answer
//   Garbage   -> a message that is not JSON, then an empty result
//   Detach    -> event Target.detachedFromTarget for params.sessionId, no answer
//   Hangup    -> closes both of its pipe ends
//   Deaf      -> closes the end it reads commands from, answers nothing more
class FakeDevTools {
   public:
    FakeDevTools() {
        int commands[2];
        int answers[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        reads_ = commands[0];
        writes_ = answers[1];
        client_writes = commands[1];
        client_reads = answers[0];
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDevTools() {
        if (thread_.joinable()) thread_.join();  // ends once the client's end is closed
        for (int fd : {reads_, writes_})
            if (fd >= 0) ::close(fd);
    }
    int client_writes = -1;  // handed to the connection
    int client_reads = -1;
    std::atomic<int> received{0};

   private:
    // One message up to its NUL; nothing once the client's end is closed.
    std::optional<std::string> read_message() {
        for (;;) {
            if (auto nul = pending_.find('\0'); nul != std::string::npos) {
                std::string msg = pending_.substr(0, nul);
                pending_.erase(0, nul + 1);
                return msg;
            }
            char chunk[65536];
            const ssize_t n = ::read(reads_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void write_text(std::string text) {
        text.push_back('\0');
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(writes_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void serve() {
        std::optional<json> held;
        while (auto text = read_message()) {
            ++received;
            json msg = json::parse(*text);
            const std::string method = msg["method"];
            json reply = {{"id", msg["id"]}};
            auto send = [&](const json& j) { write_text(j.dump()); };
            if (method == "Echo") {
                reply["result"] = {{"params", msg["params"]}, {"sessionId", msg.value("sessionId", "")}};
            } else if (method == "Big") {
                reply["result"] = {{"blob", std::string(6 * 1024 * 1024, 'x')}};
            } else if (method == "Fail") {
                reply["error"] = {{"code", -32000}, {"message", "Nope"}};
            } else if (method == "Silent" || method == "Detach") {
                if (method == "Detach")
                    send(json{{"method", "Target.detachedFromTarget"},
                              {"params", {{"sessionId", msg["params"]["sessionId"]}}}});
                continue;
            } else if (method == "Emit") {
                send(json{{"method", "Test.event"},
                          {"sessionId", msg.value("sessionId", "")},
                          {"params", {{"n", 1}}}});
                reply["result"] = json::object();
            } else if (method == "Later") {
                held = reply;
                (*held)["result"] = {{"late", true}};
                continue;
            } else if (method == "Garbage") {
                write_text("{not json");
                reply["result"] = json::object();
            } else if (method == "Hangup") {
                ::close(std::exchange(reads_, -1));
                ::close(std::exchange(writes_, -1));
                return;
            } else if (method == "Deaf") {
                ::close(std::exchange(reads_, -1));
                return;
            } else {
                reply["result"] = json::object();
            }
            send(reply);
            if (held && method != "Later") {
                send(*held);
                held.reset();
            }
        }
    }

    int reads_ = -1;
    int writes_ = -1;
    std::string pending_;
    std::thread thread_;
};

struct CdpFixture : ::testing::Test {
    FakeDevTools peer;
    std::shared_ptr<CdpConnection> conn;
    void SetUp() override {
        auto c = CdpConnection::open_pipe(peer.client_writes, peer.client_reads, Millis{2000});
        ASSERT_TRUE(c) << c.error().message;
        conn = *c;
    }
    void TearDown() override {
        if (conn) conn->stop();  // lets the peer's thread end
    }
};

TEST_F(CdpFixture, RepliesMatchTheirCommandsAcrossThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto r = conn->call("Echo", json{{"t", t}, {"i", i}}, t % 2 ? "S" + std::to_string(t) : "");
                if (r && (*r)["params"] == json{{"t", t}, {"i", i}} &&
                    (*r)["sessionId"] == (t % 2 ? "S" + std::to_string(t) : ""))
                    ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 200);
}

TEST_F(CdpFixture, ErrorsTimeoutsAndLargeMessages) {
    // Parsing 6 MB at -O0 under sanitizers takes seconds, and many more on a
    // busy machine; this call checks the size, not the clock.
    auto big = conn->call("Big", json::object(), {}, Millis{300'000});
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ((*big)["blob"].get<std::string>().size(), 6u * 1024 * 1024);

    auto fail = conn->call("Fail");
    ASSERT_FALSE(fail);
    EXPECT_EQ(fail.error().kind, CdpErrorKind::protocol);
    EXPECT_EQ(fail.error().message, "Nope (code -32000)");

    const auto before = SteadyClock::now();
    auto silent = conn->call("Silent", json::object(), {}, Millis{200});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, CdpErrorKind::timeout);
    EXPECT_GE(SteadyClock::now() - before, Millis{200});

    // An unreadable frame is dropped; the connection goes on.
    EXPECT_TRUE(conn->call("Garbage"));
    EXPECT_TRUE(conn->call("Echo"));
}

TEST_F(CdpFixture, OutOfOrderRepliesEventsAndInterruption) {
    std::thread later([&] {
        auto r = conn->call("Later");
        EXPECT_TRUE(r && (*r)["late"] == true);
    });
    while (peer.received.load() < 1) std::this_thread::sleep_for(Millis{5});
    EXPECT_TRUE(conn->call("Echo"));
    later.join();

    auto watch = conn->watch("Test.event", "S1");
    auto other = conn->watch("Test.event", "S2");
    EXPECT_TRUE(conn->call("Emit", json::object(), "S1"));
    auto event = watch->wait(Millis{1000});
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["n"], 1);
    EXPECT_EQ(other->wait(Millis{50}).error().kind, CdpErrorKind::timeout);

    std::atomic<bool> cancel{false};
    StopCondition stop([&] { return cancel.load(); }, std::nullopt);
    std::thread canceller([&] {
        std::this_thread::sleep_for(Millis{100});
        cancel = true;
    });
    auto interrupted = conn->call("Silent", json::object(), {}, Millis{5000}, stop);
    canceller.join();
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().kind, CdpErrorKind::interrupted);
}

TEST_F(CdpFixture, DetachedSessionAndClosedConnectionFailPendingCalls) {
    auto detached = conn->call("Detach", json{{"sessionId", "S9"}}, "S9", Millis{5000});
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error().kind, CdpErrorKind::closed);

    auto watch = conn->watch("Test.event", "");
    auto gone = conn->call("Hangup", json::object(), {}, Millis{5000});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, CdpErrorKind::closed);
    EXPECT_EQ(watch->wait(Millis{5000}).error().kind, CdpErrorKind::closed);
    EXPECT_FALSE(conn->is_open());
    EXPECT_EQ(conn->call("Echo").error().kind, CdpErrorKind::closed);
    conn->stop();
    conn->stop();
}

// A browser that stops reading: the write fails (EPIPE, and no SIGPIPE
// ends the program) and so does the call, at once rather than at its limit.
TEST_F(CdpFixture, APeerThatStopsReadingFailsTheCallNotTheProgram) {
    EXPECT_TRUE(conn->call("Echo"));
    (void)conn->call("Deaf", json::object(), {}, Millis{200});
    const auto before = SteadyClock::now();
    auto after = conn->call("Echo", json::object(), {}, Millis{20'000});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, CdpErrorKind::closed) << after.error().message;
    EXPECT_LT(SteadyClock::now() - before, Millis{10'000});
}

TEST(CdpPipe, OurEndsAreCloseOnExecAndBadOnesAreRefused) {
    FakeDevTools peer;
    const int writes = peer.client_writes;
    const int reads = peer.client_reads;
    for (int fd : {writes, reads}) ::fcntl(fd, F_SETFD, 0);  // as if inherited without the flag
    auto conn = CdpConnection::open_pipe(writes, reads);
    ASSERT_TRUE(conn) << conn.error().message;
    for (int fd : {writes, reads}) EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
    EXPECT_TRUE((*conn)->call("Echo"));
    (*conn)->stop();

    auto bad = CdpConnection::open_pipe(-1, -1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, CdpErrorKind::transport);
}

}  // namespace
}  // namespace korvessa::scanner::browser

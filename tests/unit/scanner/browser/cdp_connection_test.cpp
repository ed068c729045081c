// The DevTools client against a small scripted WebSocket peer on loopback.
#include "scanner/browser/cdp_connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "scanner/browser/page.hpp"

namespace korvessa::scanner::browser {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using tcp = asio::ip::tcp;

// Answers by method name:
//   Echo      -> result {params, sessionId}
//   Big       -> result {"blob": 6 MB of text}
//   Fail      -> error {code -32000, message "Nope"}
//   Silent    -> no answer
//   Emit      -> event "Test.event" (same session) first, then an empty result
//   Later     -> answered only after the next command's answer
//   Garbage   -> a frame that is not JSON, then an empty result
//   Detach    -> event Target.detachedFromTarget for params.sessionId, no answer
//   Hangup    -> closes the connection
class FakeDevTools {
   public:
    FakeDevTools() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDevTools() {
        stop_ = true;
        beast::error_code ec;
        acceptor_.close(ec);
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    std::atomic<int> received{0};
    std::string last_path;

   private:
    void serve() {
        beast::error_code ec;
        tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.read_message_max(64 * 1024 * 1024);
        ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
        websocket::request_type req;
        beast::flat_buffer hb;
        beast::http::read(ws.next_layer(), hb, req, ec);
        if (ec) return;
        last_path = std::string(req.target());
        ws.accept(req, ec);
        if (ec) return;
        std::optional<json> held;
        while (!stop_) {
            beast::flat_buffer buffer;
            ws.read(buffer, ec);
            if (ec) return;
            ++received;
            json msg = json::parse(beast::buffers_to_string(buffer.data()));
            const std::string method = msg["method"];
            json reply = {{"id", msg["id"]}};
            auto send = [&](const json& j) { ws.write(asio::buffer(j.dump()), ec); };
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
                ws.write(asio::buffer(std::string("{not json")), ec);
                reply["result"] = json::object();
            } else if (method == "Hangup") {
                ws.close(websocket::close_code::normal, ec);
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

    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

struct CdpFixture : ::testing::Test {
    FakeDevTools peer;
    std::shared_ptr<CdpConnection> conn;
    void SetUp() override {
        auto c = CdpConnection::connect("127.0.0.1", peer.port(), "/devtools/browser/abc", Millis{2000},
                                        Millis{2000});
        ASSERT_TRUE(c) << c.error().message;
        conn = *c;
        EXPECT_EQ(peer.last_path, "/devtools/browser/abc");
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
    auto big = conn->call("Big", json::object(), {}, Millis{30'000});  // slow only under sanitizers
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

TEST(CdpConnect, RefusedOrSilentEndpointsFailWithinTheLimit) {
    // A port with nobody listening.
    asio::io_context ioc;
    tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();
    auto refused = CdpConnection::connect("127.0.0.1", port, "/devtools/browser/x", Millis{1000});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CdpErrorKind::transport);

    // A listener that never completes the WebSocket handshake.
    tcp::acceptor mute(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto before = SteadyClock::now();
    auto silent = CdpConnection::connect("127.0.0.1", mute.local_endpoint().port(), "/x", Millis{300});
    ASSERT_FALSE(silent);
    EXPECT_LT(SteadyClock::now() - before, Millis{3000});
}

}  // namespace
}  // namespace korvessa::scanner::browser

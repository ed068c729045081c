// The browser-mode bridge over real sockets, with a Beast client.
#include "app/app_state.hpp"
#include "app/bridge_backend.hpp"
#include "app/dispatcher.hpp"
#include "platform/bridge_server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace korvessa::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Each test gets a fresh server on a free loopback port, run by two background threads, while the
// test body acts as the browser with blocking clients. Commands travel client, server, bridge,
// dispatcher and back; events start at state.events and come out on the same socket. The token,
// host and origin held here are the three things an upgrade has to match.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One command is enough for these tests: echo hands its text back, so an answer proves the
        // whole path, and leaving out its required key provokes an argument error.
        CommandArea area("test");
        area.async("echo", keys("text"),
                   [](AppState&, std::string text) -> asio::awaitable<Result<std::string>> {
                       co_return Result<std::string>(boost::system::in_place_value, std::move(text));
                   });
        ASSERT_TRUE(dispatcher.add_area(area));

        platform::BridgeServerOptions options;
        options.token = token;
        options.assets = platform::embedded_assets();
        server = std::make_unique<platform::BridgeServer>(io, bridge, options);
        auto port = server->start();
        // A failed start ends SetUp here, before any thread exists. GoogleTest then skips the test
        // body but still calls TearDown, which copes with an empty thread list.
        ASSERT_TRUE(port) << port.error().message;
        // The port is known only after start, so the Host and Origin values that count as the
        // server's own are built here and not in the field initialisers.
        host = "127.0.0.1:" + std::to_string(*port);
        origin = "http://" + host;
        // Two threads mean that handlers may run at the same time and that answers to separate
        // commands need not come back in the order sent.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    void TearDown() override {
        // The server goes first, while the threads can still run whatever its shutdown posts. Only
        // then is the work guard dropped and the context stopped, and the joins come last because
        // destroying a joinable std::thread ends the process.
        server.reset();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }

    tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), server->port()}; }

    // Sends one blocking request over its own connection and io_context, apart from the server's
    // threads. The connection always goes to the loopback endpoint whatever host_header says,
    // which lets a test claim a foreign Host. An empty origin_header means that no Origin is sent
    // at all.
    http::response<http::string_body> get(const std::string& target, const std::string& host_header,
                                          const std::string& origin_header = "",
                                          http::verb verb = http::verb::get) {
        asio::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(endpoint());
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, host_header);
        if (!origin_header.empty()) req.set(http::field::origin, origin_header);
        // Sets the length headers from the body; an empty POST gets a Content-Length of 0, so the
        // server need not wait for a body.
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }

    // The status of a refused upgrade, or 101 when it was accepted.
    unsigned upgrade_status(const std::string& target, const std::string& host_header,
                            const std::optional<std::string>& origin_header) {
        asio::io_context client;
        websocket::stream<beast::tcp_stream> ws(client);
        beast::get_lowest_layer(ws).connect(endpoint());
        // The decorator edits the handshake request just before it is sent, after Beast has filled
        // in its own Host, so the value under test is the one that goes out.
        ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            req.set(http::field::host, host_header);
            if (origin_header)
                req.set(http::field::origin, *origin_header);
            else
                req.erase(http::field::origin);
        }));
        websocket::response_type res;
        beast::error_code ec;
        // The error_code overload keeps a refusal from throwing. Beast still fills res with the
        // server's answer, so the status alone tells the outcome and ec is not looked at.
        ws.handshake(res, host_header, target, ec);
        return res.result_int();
    }

    // A page's end of the bridge. The stream is built on the io declared before it, so io must
    // stay the first member.
    struct Client {
        asio::io_context io;
        websocket::stream<beast::tcp_stream> ws{io};
        void send(const std::string& text) { ws.write(asio::buffer(text)); }
        // Blocks until one whole message has arrived, without a time limit, so call it only when
        // an answer or event is due.
        json::Value next() {
            beast::flat_buffer b;
            ws.read(b);
            return json::parse_value(beast::buffers_to_string(b.data())).value();
        }
    };

    // The client lives on the heap because its io_context cannot be moved. This handshake is the
    // throwing overload, so a refused upgrade fails the test at once.
    std::unique_ptr<Client> open_client() {
        auto c = std::make_unique<Client>();
        beast::get_lowest_layer(c->ws).connect(endpoint());
        c->ws.set_option(websocket::stream_base::decorator(
            [this](websocket::request_type& req) { req.set(http::field::origin, origin); }));
        c->ws.handshake(host, "/bridge?token=" + token);
        c->ws.text(true);
        return c;
    }

    // Members are destroyed in reverse order, so the order of declaration matters: io outlives the
    // guard and the server that use it, and the bridge comes after the dispatcher, state and
    // window it is given.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    AppState state;
    Dispatcher dispatcher;
    platform::BrowserWindow window;
    AppBridge bridge{dispatcher, state, &window};
    std::string token = platform::new_bridge_token();
    std::unique_ptr<platform::BridgeServer> server;
    std::string host;
    std::string origin;
};

// Starts from a valid upgrade and spoils one part per refused row, so a wrong status points at the
// check that failed.
TEST_F(BridgeTest, RefusesUpgradesWithoutTheTokenOrFromAnotherHostOrOrigin) {
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string name;
        std::string target;
        std::string host;
        std::optional<std::string> origin;
        unsigned status;
    };
    // The longer token catches a comparison that stops at the expected length, and the https row
    // differs from the good origin in scheme only. A wrong path gives 404 even with a valid token.
    // The last row changes host and origin together, since localhost is accepted as a name when
    // both agree.
    const Case cases[] = {
        {"no token", "/bridge", host, origin, 403},
        {"empty token", "/bridge?token=", host, origin, 403},
        {"wrong token", "/bridge?token=" + platform::new_bridge_token(), host, origin, 403},
        {"longer token", "/bridge?token=" + token + "x", host, origin, 403},
        {"token in another parameter", "/bridge?t=" + token, host, origin, 403},
        {"foreign origin", "/bridge?token=" + token, host, "http://evil.example", 403},
        {"origin of another port", "/bridge?token=" + token, host, "http://127.0.0.1:1", 403},
        {"https origin", "/bridge?token=" + token, host, "https://127.0.0.1:" + port, 403},
        {"no origin", "/bridge?token=" + token, host, std::nullopt, 403},
        {"foreign host", "/bridge?token=" + token, "evil.example:" + port, origin, 403},
        {"rebound name", "/bridge?token=" + token, "attacker.localhost.example:" + port, origin, 403},
        {"other path", "/socket?token=" + token, host, origin, 404},
        {"accepted", "/bridge?token=" + token, host, origin, 101},
        {"accepted as localhost", "/bridge?token=" + token, "localhost:" + port, "http://localhost:" + port, 101},
    };
    for (const auto& c : cases) EXPECT_EQ(upgrade_status(c.target, c.host, c.origin), c.status) << c.name;
}

// Checks the plain HTTP side: what the index page contains, what its policy allows, and which
// requests are turned away.
TEST_F(BridgeTest, ServesTheFrontEndWithTheBridgeScriptAndItsPolicy) {
    auto page = get("/", host);
    ASSERT_EQ(page.result_int(), 200u);
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    std::string csp(page["Content-Security-Policy"]);
    // An inline script runs under this policy only if its hash is listed, so the hash must match
    // the script as served. The semicolon in the searched text also pins the hash as the last
    // source of script-src.
    EXPECT_NE(csp.find("script-src 'self' " + platform::sha256_source(platform::bridge_client_script()) + ";"),
              std::string::npos)
        << csp;
    // The policy has to name the WebSocket address too, or the browser could block the page's own
    // connection to the bridge.
    EXPECT_NE(csp.find("ws://" + host), std::string::npos) << csp;
    EXPECT_NE(page.body().find("window.__KORVESSA__"), std::string::npos);
    EXPECT_EQ(page.body().find(token), std::string::npos) << "the page must not carry the token";

    EXPECT_EQ(get("/project/abc/scan/def", host).body(), page.body()) << "client routes get the index page";
    // Host is checked for pages as well. Origin is looser here than for an upgrade: the first
    // request sent none and got 200, but a foreign one is still refused.
    EXPECT_EQ(get("/", "evil.example:" + std::to_string(server->port())).result_int(), 403u);
    EXPECT_EQ(get("/", host, "http://evil.example").result_int(), 403u);
    EXPECT_EQ(get("/", host, "", http::verb::post).result_int(), 405u);
}

TEST_F(BridgeTest, CommandsRoundTripWithTheirAnswersOrErrorTexts) {
    auto c = open_client();
    // The accented letter and the escaped quotes show that text survives parsing and writing in
    // both directions.
    c->send(R"({"kind":"invoke","id":1,"cmd":"echo","args":{"text":"héllo \"world\""}})");
    EXPECT_EQ(c->next(), (json::Value{{"kind", "result"}, {"id", 1}, {"ok", true}, {"value", "héllo \"world\""}}));

    // The id is text here and comes back as text: the bridge returns ids in the type they were
    // sent.
    c->send(R"({"kind":"invoke","id":"two","cmd":"echo","args":{}})");
    EXPECT_EQ(c->next(), (json::Value{{"kind", "result"},
                                      {"id", "two"},
                                      {"ok", false},
                                      {"error", "command echo missing required key text"}}));

    c->send(R"({"kind":"invoke","id":3,"cmd":"nope"})");
    EXPECT_EQ(c->next()["error"], "command nope not found");

    // This gets no answer, having no id to answer to. The next message read is therefore the one
    // for id 4.
    c->send("not json at all");
    c->send(R"({"kind":"invoke","id":4,"args":{}})");
    EXPECT_EQ(c->next()["error"], "invalid invoke message: `cmd` must be a string");
}

// Sends good commands before and after a run of broken messages on one connection; the answer to
// id 6 proves that the connection outlived them all.
TEST_F(BridgeTest, MalformedMessagesNeverEndTheConnection) {
    auto c = open_client();
    c->send(R"({"kind":"invoke","id":1,"cmd":"echo","args":{"text":"before"}})");
    // Ignored: a kind that is not text, an invoke without a readable id, text that is not JSON.
    for (const char* ignored : {R"({"kind":5})", R"({"kind":["invoke"],"id":2})", R"({"kind":null})",
                                R"({"kind":"invoke","cmd":7})", R"({"kind":"invoke","id":{"n":3},"cmd":7})",
                                R"({"kind":"invoke","cmd":"echo","args":{"text":"\ud800"}})", "[1,2", "\"kind\""})
        c->send(ignored);
    // Answered: an invoke whose arguments do not parse (a lone surrogate) but whose id reads.
    c->send(R"({"kind":"invoke","id":4,"cmd":"echo","args":{"text":"\ud800"}})");
    // The spaces show that the id is found whatever the layout, and 1e999 is beyond the range of a
    // double, so the arguments fail to parse while the id can still be read.
    c->send(R"( { "kind" : "invoke" , "id" : "five", "cmd":"echo","args":{"text":1e999}})");
    c->send(R"({"kind":"invoke","id":6,"cmd":"echo","args":{"text":"after"}})");

    // Four messages are due an answer: ids 1, 4, "five" and 6. They may arrive in any order, so
    // they are filed by the id's JSON text, which keeps the quotes of a text id: 1 is filed under
    // 1, five under "five" with its quotes.
    std::map<std::string, json::Value> answers;
    for (int i = 0; i < 4; ++i) {
        auto a = c->next();
        answers[a["id"].dump()] = a;
    }
    EXPECT_EQ(answers["1"]["value"], "before");
    EXPECT_EQ(answers["6"]["value"], "after");
    EXPECT_EQ(answers["4"]["ok"], false);
    EXPECT_EQ(answers["4"]["error"], "invalid invoke message: unexpected end of hex escape at line 1 column 59");
    // rfind with position 0 matches only at the start, so the position that follows in the error
    // text is left open.
    EXPECT_EQ(answers["\"five\""]["error"].get<std::string>().rfind("invalid invoke message: number out of range", 0),
              0u)
        << answers["\"five\""];
}

TEST_F(BridgeTest, EventsReachOnlyThePagesListeningToThem) {
    auto c = open_client();
    c->send(R"({"kind":"listen","event":"scan-progress"})");
    // A round trip makes sure the listen message has been handled.
    c->send(R"({"kind":"invoke","id":1,"cmd":"echo","args":{"text":"sync"}})");
    ASSERT_EQ(c->next()["id"], 1);

    // Nobody listens to this event. It is emitted first on purpose: if it were delivered, the read
    // below would meet it before the progress event.
    ASSERT_TRUE(state.events->emit_text(events::kScanQueued, R"({"scan_id":"s0"})"));
    ASSERT_TRUE(state.events->emit_text(events::kScanProgress, R"({"scan_id":"s1","completed":3})"));
    // The payload was emitted as JSON text but arrives as a nested object, not as a quoted string.
    EXPECT_EQ(c->next(), (json::Value{{"kind", "event"},
                                      {"event", "scan-progress"},
                                      {"payload", {{"scan_id", "s1"}, {"completed", 3}}}}));

    c->send(R"({"kind":"unlisten","event":"scan-progress"})");
    c->send(R"({"kind":"invoke","id":2,"cmd":"echo","args":{"text":"sync"}})");
    ASSERT_EQ(c->next()["id"], 2);
    // Emitted before the next command is sent, so an event that still got through would be
    // expected ahead of the answer to id 3.
    ASSERT_TRUE(state.events->emit_text(events::kScanProgress, R"({"scan_id":"s2"})"));
    c->send(R"({"kind":"invoke","id":3,"cmd":"echo","args":{"text":"after"}})");
    EXPECT_EQ(c->next()["id"], 3) << "no event after unlisten";
}

// The page's own report drives the BrowserWindow, which has no other source of visibility or focus
// in this test.
TEST_F(BridgeTest, PagesReportTheWindowsVisibilityAndFocus) {
    auto c = open_client();
    c->send(R"({"kind":"window","visible":true,"focused":true})");
    c->send(R"({"kind":"invoke","id":1,"cmd":"echo","args":{"text":"sync"}})");
    ASSERT_EQ(c->next()["id"], 1);
    EXPECT_TRUE(window.is_visible());
    EXPECT_TRUE(window.is_focused());

    c->ws.close(websocket::close_code::normal);
    // The server's threads notice the close in their own time, so this polls for up to 200 times 5
    // ms, about one second, and leaves as soon as the window counts as hidden.
    for (int i = 0; i < 200 && window.is_visible(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(window.is_visible()) << "a closed page no longer counts";
}

}  // namespace
}  // namespace korvessa::app

// The browser-mode server's defences over real loopback sockets, with a
// backend that only reports what reached it: Host and Origin checks, header
// and message limits, connection slots, deadlines and running out of file
// descriptors.
#include "platform/bridge_server.hpp"

#include "json/node.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace korvessa::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Answers every command with its name and the length of its "data" text;
// one with "hold" true answers only once `release` is set.
class BridgeServerTestBackend : public BridgeBackend {
public:
    // The command and arguments are taken by value, so the coroutine owns them across its
    // suspensions. Without a "data" string the length is reported as 0.
    asio::awaitable<Result<std::string>> invoke(std::string command, json::Value args) override {
        std::size_t bytes = 0;
        if (args.is_object() && args.contains("data") && args["data"].is_string())
            bytes = args["data"].get_ref<const std::string&>().size();
        if (args.is_object() && args.value("hold", false)) {
            // Lets a test wait until commands are really inside the backend. The counter and the
            // flag are atomic because the test thread and two io threads use them.
            ++holding;
            asio::steady_timer poll(co_await asio::this_coro::executor);
            // Waiting on a timer instead of sleeping leaves the io thread free for other
            // connections. A release is noticed after about 5 ms.
            while (!release) {
                poll.expires_after(5ms);
                co_await poll.async_wait(asio::use_awaitable);
            }
            --holding;
        }
        co_return Result<std::string>(boost::system::in_place_value,
                                      json::Value{{"cmd", command}, {"bytes", bytes}}.dump());
    }
    std::function<void()> subscribe(EventListener) override {
        return [] {};
    }
    void window_state(std::uint64_t, bool, bool) override {}
    void client_closed(std::uint64_t) override {}
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
};

class BridgeServerTest : public ::testing::Test {
protected:
    // Overwrites the token and assets in the options, so tests set only limits and deadlines. The
    // socket is bound before the threads start, which makes port and host known to every later
    // helper. A failed ASSERT returns from here only, not from the test.
    void start(BridgeServerOptions options = {}) {
        options.token = token;
        options.assets = embedded_assets();
        server = std::make_unique<BridgeServer>(io, backend, options);
        auto bound = server->start();
        ASSERT_TRUE(bound) << bound.error().message;
        port = std::to_string(*bound);
        host = "127.0.0.1:" + port;
        // Two threads run the one context, so handlers of different connections can run at the
        // same time.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    // The server goes first, while the threads still run its context. Dropping the work guard and
    // stopping the context makes run() return even if a command is still held, and the threads
    // must be joined before their vector is destroyed, or the process terminates.
    void TearDown() override {
        server.reset();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }

    tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), server->port()}; }

    // The status of a GET, or 0 when the connection closed without an answer.
    unsigned get_status(const std::vector<std::pair<std::string, std::string>>& headers) {
        asio::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(endpoint());
        // Starts without a Host header; the headers come only from the caller. insert, unlike set,
        // keeps repeated names, which the duplicate cases need.
        http::request<http::string_body> req{http::verb::get, "/", 11};
        for (const auto& [k, v] : headers) req.insert(k, v);
        beast::error_code ec;
        http::write(stream, req, ec);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        if (!ec) http::read(stream, buffer, res, ec);
        // A default-constructed response already says 200, so the error has to be looked at before
        // the status.
        return ec ? 0 : res.result_int();
    }

    // The status of an upgrade with these headers (101 when accepted).
    unsigned upgrade_status(const std::vector<std::pair<std::string, std::string>>& headers) {
        asio::io_context client;
        websocket::stream<beast::tcp_stream> ws(client);
        beast::get_lowest_layer(ws).connect(endpoint());
        ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            // Beast has filled in a Host by the time the decorator runs. Removing it leaves
            // exactly the Host lines of the case, repeated ones included.
            req.erase(http::field::host);
            for (const auto& [k, v] : headers) req.insert(k, v);
        }));
        websocket::response_type res;
        beast::error_code ec;
        ws.handshake(res, host, "/bridge?token=" + token, ec);
        // The error code is not used: a refusal is an error to handshake, while the response holds
        // the status the server sent.
        return res.result_int();
    }

    // A blocking WebSocket client that stands in for a browser page. Its own context is declared
    // before the stream that uses it and never needs run(), since every call here is synchronous.
    // next() waits for one whole message and throws if the connection ends or the text is not
    // JSON.
    struct Page {
        asio::io_context io;
        websocket::stream<beast::tcp_stream> ws{io};
        void send(const std::string& text) { ws.write(asio::buffer(text)); }
        json::Value next() {
            beast::flat_buffer b;
            ws.read(b);
            return json::parse_value(beast::buffers_to_string(b.data())).value();
        }
    };

    std::unique_ptr<Page> open_page() {
        auto page = std::make_unique<Page>();
        beast::get_lowest_layer(page->ws).connect(endpoint());
        // Adds the Origin header a browser would send; the handshake throws if the server refuses
        // it, which fails the test.
        page->ws.set_option(websocket::stream_base::decorator(
            [this](websocket::request_type& req) { req.set(http::field::origin, "http://" + host); }));
        page->ws.handshake(host, "/bridge?token=" + token);
        page->ws.text(true);
        return page;
    }

    // True once the server has closed the socket (waits for it).
    static bool closed_by_server(tcp::socket& socket) {
        // Waits for one byte without a deadline of its own. A byte that does arrive gives false,
        // because only an end of stream or a reset counts as closing.
        char byte = 0;
        beast::error_code ec;
        asio::read(socket, asio::buffer(&byte, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    asio::io_context io;
    // Keeps run() from returning whenever the context has nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    BridgeServerTestBackend backend;
    std::string token = new_bridge_token();
    std::unique_ptr<BridgeServer> server;
    std::string port;
    std::string host;
};

TEST_F(BridgeServerTest, HostAndOriginMustBeSingleAndExact) {
    start();
    const std::string origin = "http://" + host;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // page is the status expected for a plain GET, upgrade the one for the WebSocket handshake
    // with the same headers.
    struct Case {
        std::string name;
        Headers headers;
        unsigned page, upgrade;
    };
    // The user info rows begin with the right address, so a prefix comparison would let them
    // through, although in a URL the real host is what follows the "@".
    const Case cases[] = {
        {"one of each", {{"Host", host}, {"Origin", origin}}, 200, 101},
        {"two hosts, foreign second", {{"Host", host}, {"Host", "evil.example"}, {"Origin", origin}}, 403, 403},
        {"two hosts, both ours", {{"Host", host}, {"Host", "localhost:" + port}, {"Origin", origin}}, 403, 403},
        {"user info in the host", {{"Host", host + "@evil.example"}, {"Origin", origin}}, 403, 403},
        {"two origins, foreign second", {{"Host", host}, {"Origin", origin}, {"Origin", "http://evil.example"}}, 403,
         403},
        {"user info in the origin", {{"Host", host}, {"Origin", origin + "@evil.example"}}, 403, 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_status(c.headers), c.page) << c.name;
        EXPECT_EQ(upgrade_status(c.headers), c.upgrade) << c.name;
    }
}

TEST_F(BridgeServerTest, HeadersOverTheLimitGet431) {
    start();
    // The padding alone is as long as the limit, so its name and the other header lines take the
    // request over it.
    EXPECT_EQ(get_status({{"Host", host}, {"X-Padding", std::string(kMaxBridgeHeaderBytes, 'a')}}), 431u);
    EXPECT_EQ(get_status({{"Host", host}, {"X-Padding", std::string(8 * 1024, 'a')}}), 200u)
        << "a long header within the limit";
}

// Builds an invoke message around data_bytes letters. The JSON around them makes the message
// longer than data_bytes, and cmd is not escaped.
std::string bridge_server_test_invoke(int id, const std::string& cmd, std::size_t data_bytes) {
    return R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{"data":")" +
           std::string(data_bytes, 'A') + R"("}})";
}

TEST_F(BridgeServerTest, TheLargestSettingsWriteFitsAndLongerMessagesAreRefused) {
    start();
    auto page = open_page();
    // The largest legal settings write: a logo data URL of 1,398,165 bytes
    // among the other settings.
    const std::string logo = "data:image/png;base64," + std::string(1'398'165 - 22, 'A');
    // The logo is not under "data", so the backend would report 0 bytes; only the success of the
    // command is checked.
    page->send(R"({"kind":"invoke","id":1,"cmd":"update_settings","args":{"settings":{"default_grid_size":5,)"
               R"("map_logo_mode":"custom","white_label_logo":")" +
               logo + R"(","report_contact_name":")" + std::string(120, 'n') + R"("}}})");
    EXPECT_EQ(page->next()["ok"], true);

    // The data alone fills the limit and the JSON around it goes past. The refusal still carries
    // id 2, so a page can match it to its request.
    page->send(bridge_server_test_invoke(2, "update_settings", kMaxBridgeMessageBytes));
    EXPECT_EQ(page->next(), (json::Value{{"kind", "result"},
                                         {"id", 2},
                                         {"ok", false},
                                         {"error", "invalid invoke message: longer than the limit of " +
                                                       std::to_string(kMaxBridgeMessageBytes) + " bytes"}}));
}

TEST_F(BridgeServerTest, FileCommandsMayCarryMoreUpToTheirOwnLimit) {
    BridgeServerOptions options;
    options.max_message_bytes = 16 * 1024;
    options.max_file_message_bytes = 64 * 1024;
    start(options);
    auto page = open_page();
    // 20 KiB lies between the two limits: too long for an ordinary command, though a file command
    // could carry it.
    page->send(bridge_server_test_invoke(1, "echo", 20 * 1024));
    EXPECT_EQ(page->next()["error"], "invalid invoke message: longer than the limit of 16384 bytes");
    // 40 KiB is over the ordinary 16 KiB and under the 64 KiB for files, so these pass only by the
    // file limit. Reusing id 2 does no harm, as each answer is read before the next send.
    for (const char* cmd : {"save_scan_image", "resolve_report_asset", "save_project_csv", "save_log_export"}) {
        page->send(bridge_server_test_invoke(2, cmd, 40 * 1024));
        EXPECT_EQ(page->next()["value"], (json::Value{{"cmd", cmd}, {"bytes", 40 * 1024}}));
    }
    // The connection survived the earlier refusal and still serves ordinary commands.
    page->send(bridge_server_test_invoke(4, "echo", 3));
    EXPECT_EQ(page->next()["value"], (json::Value{{"cmd", "echo"}, {"bytes", 3}}));

    // Past the file limit the message is not read at all: the connection
    // ends (close code 1009), which may already break the sending.
    beast::error_code ec;
    page->ws.write(asio::buffer(bridge_server_test_invoke(5, "save_scan_image", 80 * 1024)), ec);
    beast::flat_buffer buffer;
    // If the whole message could be written, the closing shows up at the next read instead, so
    // either step may set the error.
    if (!ec) page->ws.read(buffer, ec);
    EXPECT_TRUE(ec) << beast::buffers_to_string(buffer.data());
}

TEST_F(BridgeServerTest, LongMessagesOfAllConnectionsShareOneBudget) {
    BridgeServerOptions options;
    options.max_message_bytes = 16 * 1024;
    options.max_file_message_bytes = 64 * 1024;
    options.max_large_messages_bytes = 128 * 1024;  // two file messages' limits
    start(options);
    auto held_image = [](int id) {
        return R"({"kind":"invoke","id":)" + std::to_string(id) +
               R"(,"cmd":"save_scan_image","args":{"hold":true,"data":")" + std::string(40 * 1024, 'A') + R"("}})";
    };
    const std::string echo = R"({"kind":"invoke","id":9,"cmd":"echo","args":{"data":"abc"}})";
    std::vector<std::unique_ptr<Page>> pages;
    // Pages 0 and 1 will hold the budget; pages 2 and 3 run into it.
    for (int i = 0; i < 4; ++i) pages.push_back(open_page());

    // Two long messages, each on its own connection, are held by their commands.
    pages[0]->send(held_image(1));
    pages[1]->send(held_image(2));
    // Sending does not mean the command has begun, so the test waits for both to be inside the
    // backend before it tries a third.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (backend.holding < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(backend.holding, 2);

    // Within its connection's limits, but past what all of them may hold: a
    // message being read holds its command's whole limit (64 KiB).
    const std::string busy =
        "invalid invoke message: other large messages are being handled (at most 131072 bytes of them at once); "
        "send it again once they are done";
    // By real size three images would fit: 3 x 40 KiB is 120 of 128 KiB. The new one asks for 64
    // KiB on top of at least 80 KiB already held, which makes 144 KiB or more.
    for (int i : {2, 3}) {
        pages[i]->send(held_image(3));
        EXPECT_EQ(pages[i]->next(), (json::Value{{"kind", "result"}, {"id", 3}, {"ok", false}, {"error", busy}}));
    }
    // Short messages still flow, on every connection.
    for (auto& page : pages) {
        // Pages 0 and 1 still have a held command, so their echo overtakes it: answers come as
        // commands end, not in the order sent.
        page->send(echo);
        EXPECT_EQ(page->next()["value"], (json::Value{{"cmd", "echo"}, {"bytes", 3}}));
    }

    // Once the commands end, their share is free again.
    backend.release = true;
    EXPECT_EQ(pages[0]->next()["value"], (json::Value{{"cmd", "save_scan_image"}, {"bytes", 40 * 1024}}));
    EXPECT_EQ(pages[1]->next()["value"], (json::Value{{"cmd", "save_scan_image"}, {"bytes", 40 * 1024}}));
    // The release flag stays set, so these "hold" commands end at once and give back their share
    // before the next page sends.
    for (int i : {2, 3}) {
        pages[i]->send(held_image(4));
        EXPECT_EQ(pages[i]->next()["value"], (json::Value{{"cmd", "save_scan_image"}, {"bytes", 40 * 1024}})) << i;
    }
}

TEST_F(BridgeServerTest, IdleConnectionsGiveUpTheirSlotsButPagesKeepTheirs) {
    BridgeServerOptions options;
    options.max_connections = 8;
    options.http_timeout = 60s;  // only giving up slots can let a page in
    start(options);
    asio::io_context client;
    std::vector<tcp::socket> flood;
    for (int i = 0; i < 32; ++i) {
        flood.emplace_back(client).connect(endpoint());
        // Odd connections send a header block without its closing blank line, even ones send
        // nothing; neither ever completes a request.
        if (i % 2) asio::write(flood.back(), asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n")));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(closed_by_server(flood.front())) << "the oldest idle connection gave up its slot";
    // Well under the 60 s timeout, so it was the need for slots that closed the connection and not
    // the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    // Pages get in during the flood; once they hold every slot a newcomer
    // is closed at once, and the pages go on.
    std::vector<std::unique_ptr<Page>> pages;
    // Eight pages are as many as max_connections allows, so each must displace what is left of the
    // flood.
    for (int i = 0; i < 8; ++i) pages.push_back(open_page());
    tcp::socket extra(client);
    extra.connect(endpoint());
    EXPECT_TRUE(closed_by_server(extra));
    for (auto& page : pages) {
        page->send(R"({"kind":"invoke","id":1,"cmd":"echo","args":{}})");
        EXPECT_EQ(page->next()["ok"], true);
    }
}

TEST_F(BridgeServerTest, AssetConnectionsHaveTheShortDeadlineAndPagesDoNot) {
    BridgeServerOptions options;
    options.http_timeout = 300ms;
    start(options);
    auto page = open_page();
    asio::io_context client;
    tcp::socket idle(client);
    idle.connect(endpoint());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(closed_by_server(idle));
    // A wide margin over the 300 ms deadline, so that a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    std::this_thread::sleep_for(400ms);  // past the deadline, on the page's side
    page->send(R"({"kind":"invoke","id":1,"cmd":"echo","args":{}})");
    EXPECT_EQ(page->next()["ok"], true);
}

// User plus system time of all threads in the process. The calling thread uses almost none while
// it sleeps, so a difference taken around a sleep shows what the io threads burned.
std::chrono::microseconds process_cpu_time() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

TEST_F(BridgeServerTest, OutOfDescriptorsTheAcceptLoopWaitsAndThenServes) {
    start();
    asio::io_context client;
    tcp::socket queued(client);
    // Opens the socket now, as that takes a descriptor; connecting it later takes none.
    queued.open(tcp::v4());

    // Leave the process no descriptor to spare, then connect: the server
    // cannot accept until some are free again.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::size_t open_now = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
    rlimit low = saved;
    // Lowers only the soft limit. The hard limit stays, which lets an unprivileged process raise
    // the soft one again afterwards.
    low.rlim_cur = open_now + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // Takes every descriptor left and ends at the first open that fails.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    beast::error_code ec;
    // The kernel completes the connection in the listen queue without an accept. The result is
    // kept and checked only after the limits are restored.
    queued.connect(endpoint(), ec);

    const auto cpu_before = process_cpu_time();
    std::this_thread::sleep_for(300ms);
    const auto cpu_spent = process_cpu_time() - cpu_before;
    // Descriptors and limit come back before any ASSERT on the outcome, which would otherwise
    // leave the test with the process starved.
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(ec) << ec.message();
    // One thread retrying without a pause could use about 300 ms of CPU time during the sleep.
    EXPECT_LT(cpu_spent, 100ms) << "the accept loop spun while out of descriptors";

    // Goes over the connection that was queued meanwhile, so an answer proves the accept loop
    // picked it up afterwards.
    http::request<http::string_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, host);
    http::write(queued, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(queued, buffer, res);
    EXPECT_EQ(res.result_int(), 200u);
}

}  // namespace
}  // namespace korvessa::platform

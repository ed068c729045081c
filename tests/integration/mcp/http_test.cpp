// The MCP endpoint over real loopback connections: banner, bearer, Host and
// Origin refusals, the stateful transport, size, session and connection
// bounds, deadlines, and port selection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "app/answer_gate.hpp"
#include "app/app_state.hpp"
#include "commands/mcp.hpp"
#include "db/dashboard.hpp"
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "mcp/server/server.hpp"
#include "mcp/server/transport.hpp"
#include "mcp/tools/protocol.hpp"
#include "util/spool.hpp"

namespace korvessa::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Value = nlohmann::json;
using namespace std::chrono_literals;

const std::string kToken = "5f0c2a9e8b7d6c5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a19";

struct Reply {
    unsigned status = 0;
    std::string body;
    http::response<http::string_body> raw;
};

// One kept-alive connection: requests go one after another on one socket.
class McpKeptAliveClient {
   public:
    explicit McpKeptAliveClient(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    // The reply, or status 0 when the server closed the connection instead.
    Reply request(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string raw_host = "") {
        http::request<http::string_body> req{http::verb::post, "/mcp", 11};
        req.set(http::field::host, raw_host.empty() ? "127.0.0.1" : raw_host);
        req.set(http::field::authorization, "Bearer " + kToken);
        req.set(http::field::content_type, "application/json");
        for (auto& [k, v] : headers) req.insert(k, v);
        req.body() = body;
        req.prepare_payload();
        beast::error_code ec;
        http::write(socket_, req, ec);
        Reply r;
        if (!ec) http::read(socket_, buffer_, r.raw, ec);
        if (ec) return r;
        r.status = r.raw.result_int();
        r.body = r.raw.body();
        return r;
    }

    // True once the server has closed the connection (waits for it).
    bool closed_by_server() {
        char byte = 0;
        beast::error_code ec;
        asio::read(socket_, asio::buffer(&byte, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    tcp::socket& socket() { return socket_; }

   private:
    asio::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

class McpHttpTest : public ::testing::Test {
   protected:
    void start(McpServerOptions options = {}) {
        state.db = db_folder.empty() ? db::Database::open_in_memory().value()
                                     : db::Database::open(db_folder).value();
        state.executor = io.get_executor();
        if (!options.base_port) options.base_port = 0;
        server = asio::co_spawn(io, start_mcp_server(state, options), asio::use_future);
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
        for (int i = 0; i < 500 && !state.mcp_status->snapshot().running; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(state.mcp_status->snapshot().running);
        port = state.mcp_status->snapshot().port;
    }

    void TearDown() override {
        io.stop();
        for (auto& t : threads) t.join();
        if (!db_folder.empty()) {
            state.db.reset();
            std::error_code ec;
            std::filesystem::remove_all(db_folder, ec);
        }
    }

    void store_token(const std::string& token = kToken) { ASSERT_TRUE(db::set_mcp_token(*state.db, token)); }

    Reply send(http::verb method, const std::string& target, const std::string& body = {},
               std::vector<std::pair<std::string, std::string>> headers = {}, bool with_token = true,
               std::string host = "") {
        asio::io_context client;
        tcp::socket socket(client);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
        if (with_token) req.set(http::field::authorization, "Bearer " + kToken);
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = body;
        if (!body.empty() || method == http::verb::post) req.prepare_payload();
        http::write(socket, req);
        beast::flat_buffer buffer;
        Reply r;
        http::read(socket, buffer, r.raw);
        r.status = r.raw.result_int();
        r.body = r.raw.body();
        return r;
    }

    Reply post(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("Content-Type", "application/json");
        return send(http::verb::post, "/mcp", body, std::move(headers));
    }

    // A project with a scan that stays running, for get_scan to wait on.
    std::string insert_running_scan() {
        models::Project project;
        project.id = "p1";
        project.name = "Joe's";
        project.business_name = "Joe's Pizza";
        project.keywords = {"pizza"};
        project.grid_size = 3;
        project.grid_spacing_meters = 500;
        project.created_at = project.updated_at = "2024-05-01T00:00:00+00:00";
        EXPECT_TRUE(db::insert_project(*state.db, project));
        models::Scan scan;
        scan.id = "s-run";
        scan.project_id = project.id;
        scan.keyword = "pizza";
        scan.status = models::ScanStatus::running;
        scan.total_points = 9;
        scan.started_at = "2024-05-01T00:00:00+00:00";
        EXPECT_TRUE(db::insert_scan(*state.db, scan));
        return scan.id;
    }

    // Opens a session; returns its id.
    std::string initialize() {
        auto r = post(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        EXPECT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(Value::parse(r.body)["result"]["protocolVersion"], "2025-06-18");
        return std::string(r.raw["Mcp-Session-Id"]);
    }

    std::filesystem::path db_folder;  // empty: an in-memory database
    asio::io_context io;
    std::vector<std::thread> threads;
    app::AppState state;
    std::future<Result<void>> server;
    std::uint16_t port = 0;
};

TEST_F(McpHttpTest, BannerNeedsNoTokenAndOtherPathsAreNotFound) {
    start();
    auto r = send(http::verb::get, "/", {}, {}, /*with_token=*/false);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "Korvessa MCP server. Connect your MCP client to /mcp");
    EXPECT_EQ(r.raw[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(send(http::verb::post, "/", "x", {}, false).status, 405u);
    EXPECT_EQ(send(http::verb::get, "/other", {}, {}, false).status, 404u);
}

TEST_F(McpHttpTest, RefusalsInTheirOrder) {
    start();
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // No token stored: 503, whatever the request carries.
    auto r = send(http::verb::post, "/mcp", ping, {}, /*with_token=*/false);
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, "No MCP token set. Generate one in Korvessa \xE2\x86\x92 AI & MCP.");
    EXPECT_EQ(send(http::verb::post, "/mcp", ping).status, 503u);

    store_token();
    r = send(http::verb::post, "/mcp", ping, {}, false);
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(r.body, "Invalid or missing bearer token");
    EXPECT_FALSE(r.raw.count(http::field::www_authenticate));
    EXPECT_EQ(send(http::verb::post, "/mcp/below", ping, {}, false).status, 401u);

    r = send(http::verb::post, "/mcp", ping, {}, true, "evil.example:" + std::to_string(port));
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.body, "Forbidden: Host header is not allowed");
    r = send(http::verb::post, "/mcp", ping, {{"Origin", "https://evil.example"}});
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.body, "Forbidden: Origin header is not allowed");

    // A rotated token is in force from the next request on.
    const std::string session = initialize();
    store_token("another-token-of-some-length");
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", session}}).status, 401u);
}

TEST_F(McpHttpTest, StatefulSessions) {
    start();
    store_token();
    const std::string a = initialize();
    const std::string b = initialize();
    ASSERT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);

    auto r = post(
        R"({"jsonrpc":"2.0","id":"x","method":"tools/list"})",
        {{"Mcp-Session-Id", a}, {"MCP-Protocol-Version", "2025-06-18"}, {"Origin", "http://localhost:3000"}});
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.raw[http::field::content_type], "application/json");
    auto list = Value::parse(r.body);
    EXPECT_EQ(list["id"], "x");
    EXPECT_EQ(list["result"]["tools"].size(), 47u);

    r = post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {{"Mcp-Session-Id", a}});
    EXPECT_EQ(r.status, 202u);
    EXPECT_EQ(r.body, "");

    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 400u);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {{"Mcp-Session-Id", "nope"}}).status, 404u);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})",
                   {{"Mcp-Session-Id", a}, {"MCP-Protocol-Version", "1900-01-01"}})
                  .status,
              400u);

    r = post("{not json", {{"Mcp-Session-Id", a}});
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(Value::parse(r.body)["error"]["code"], -32700);
    EXPECT_EQ(Value::parse(post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", {{"Mcp-Session-Id", a}})
                               .body)["error"]["code"],
              -32600);

    EXPECT_EQ(send(http::verb::get, "/mcp", {}, {{"Mcp-Session-Id", a}}).status, 405u);
    EXPECT_EQ(send(http::verb::delete_, "/mcp", {}, {{"Mcp-Session-Id", a}}).status, 200u);
    EXPECT_EQ(send(http::verb::delete_, "/mcp", {}, {{"Mcp-Session-Id", a}}).status, 404u);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", {{"Mcp-Session-Id", a}}).status, 404u);
    r = post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", {{"Mcp-Session-Id", b}});
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST_F(McpHttpTest, BoundsOnBodiesAndSessions) {
    McpServerOptions options;
    options.max_body_bytes = 1024;
    options.max_sessions = 2;
    options.session_idle_limit = std::chrono::steady_clock::duration::zero();  // any idle one gives way
    start(options);
    store_token();
    const std::string first = initialize();
    const std::string second = initialize();
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"Mcp-Session-Id", first}}).status, 200u);
    const std::string third = initialize();  // ends the least recently used: `second`
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"Mcp-Session-Id", second}}).status, 404u);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"Mcp-Session-Id", first}}).status, 200u);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"Mcp-Session-Id", third}}).status, 200u);

    auto r = post(std::string(4096, ' ') + "{}", {{"Mcp-Session-Id", first}});
    EXPECT_EQ(r.status, 413u);
    EXPECT_EQ(r.raw[http::field::content_type], "application/json");
    EXPECT_EQ(r.body,
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Payload Too Large: the )"
              R"(request body is larger than 1024 bytes"}})");
}

TEST_F(McpHttpTest, OnlyARequestWithTheTokenMayBringALargeBody) {
    McpServerOptions options;
    options.max_body_bytes = 8192;
    options.max_unauthenticated_body_bytes = 1024;
    start(options);
    store_token();
    const std::string session = initialize();
    // Valid JSON: a ping padded with white space to the given size.
    auto padded_ping = [](std::size_t size) {
        const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
        return ping + std::string(size - ping.size(), ' ');
    };
    const std::string answered = R"({"jsonrpc":"2.0","id":5,"result":{}})";
    const std::string too_large =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Payload Too )"
        R"(Large: the request body is larger than )";

    auto r = post(padded_ping(8192), {{"Mcp-Session-Id", session}});
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, answered);
    r = post(padded_ping(8193), {{"Mcp-Session-Id", session}});
    EXPECT_EQ(r.status, 413u);
    EXPECT_EQ(r.body, too_large + R"(8192 bytes"}})");
    // Far past the limit, more than the sockets hold: the client is let send
    // it all and reads the refusal, rather than meeting a reset mid-upload.
    r = post(padded_ping(16 * 1024 * 1024), {{"Mcp-Session-Id", session}});
    EXPECT_EQ(r.status, 413u);
    EXPECT_EQ(r.body, too_large + R"(8192 bytes"}})");

    // Without the token: the bearer refusal, from the head alone.
    r = send(http::verb::post, "/mcp", padded_ping(4096), {{"Content-Type", "application/json"}}, false);
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(r.body, "Invalid or missing bearer token");
    r = send(http::verb::post, "/mcp", padded_ping(1024), {{"Content-Type", "application/json"}}, false);
    EXPECT_EQ(r.status, 401u);
    // A chunked body without the token is refused from its head too.
    McpKeptAliveClient chunked(port);
    const std::string head =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    const std::string body = padded_ping(2048);
    std::ostringstream chunk;
    chunk << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
    asio::write(chunked.socket(), asio::buffer(head + chunk.str()));
    beast::flat_buffer buffer;
    http::response<http::string_body> refused;
    http::read(chunked.socket(), buffer, refused);
    EXPECT_EQ(refused.result_int(), 401u);
    EXPECT_EQ(refused.body(), "Invalid or missing bearer token");
}

// A connection with a receive buffer of about a kilobyte that sends one
// request and reads nothing of the answer.
int unread_request(std::uint16_t port, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    return fd;
}

template <class Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(McpHttpTest, TokenlessBodiesAreRefusedFromTheirHeadsUnread) {
    McpServerOptions options;
    options.unauthenticated_timeout = 2s;  // without the refusal at the head, each would wait for its body
    start(options);
    store_token();
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<McpKeptAliveClient>> clients;
    const std::string head =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 1048576\r\n\r\n";
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<McpKeptAliveClient>(port));
        asio::write(clients.back()->socket(), asio::buffer(head + std::string(i * 1000, ' ')));
    }
    for (int i = 0; i < kClients; ++i) {
        auto& c = *clients[static_cast<std::size_t>(i)];
        beast::flat_buffer buffer;
        http::response<http::string_body> refused;
        beast::error_code ec;
        http::read(c.socket(), buffer, refused, ec);
        ASSERT_FALSE(ec) << i << ": " << ec.message();
        EXPECT_EQ(refused.result_int(), 401u) << i;
        EXPECT_EQ(refused.body(), "Invalid or missing bearer token");
        EXPECT_FALSE(refused.keep_alive());
        // Sending on gets the connection closed, not read.
        asio::write(c.socket(), asio::buffer(std::string(64 * 1024, ' ')), ec);
        EXPECT_TRUE(c.closed_by_server()) << i;
    }
    // With the token, the same head is read with its body.
    const std::string session = initialize();
    const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    auto r = post(ping + std::string((1u << 20) - ping.size(), ' '), {{"Mcp-Session-Id", session}});
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":5,"result":{}})");
}

// Reads one byte from each connection every `every` until stopped: a reader
// that takes nothing worth the name.
class Trickle {
   public:
    Trickle(std::vector<int> fds, std::chrono::milliseconds every)
        : thread_([this, fds = std::move(fds), every] {
              while (!stop_) {
                  for (int fd : fds) {
                      char byte;
                      (void)::recv(fd, &byte, 1, MSG_DONTWAIT);
                  }
                  std::this_thread::sleep_for(every);
              }
          }) {}
    ~Trickle() {
        stop_ = true;
        thread_.join();
    }

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string tool_call(const std::string& name, const Value& arguments) {
    return Value{{"jsonrpc", "2.0"},
                 {"id", 7},
                 {"method", "tools/call"},
                 {"params", {{"name", name}, {"arguments", arguments}}}}
        .dump();
}

// Sessions that leave large answers unread, or take them a byte at a time,
// hold nobody up: another agent's small dashboard and its own large answer
// come back whole, a new client gets in though every connection is taken,
// and the bytes go back once the stalled connections are cut. A list not
// yet kept is written once for all the calls that want it.
TEST_F(McpHttpTest, LargeAnswersLeftUnreadHoldNobodyUp) {
    McpServerOptions options;
    options.stall_timeout = 300ms;  // cut a reply its reader does not take in time
    options.gate_wait = 20s;
    start(options);
    store_token();

    models::Project p;
    p.business_name = "Bench Plumbing";
    p.address = std::string(600, 'a');
    p.keywords = {"plumber"};
    p.grid_size = 7;
    p.grid_spacing_meters = 500;
    p.last_scan_ranks = std::vector<std::optional<std::int32_t>>(49, 12);
    p.created_at = p.updated_at = "2024-05-01T00:00:00+00:00";
    for (int i = 0; i < 300; ++i) {
        p.id = "project-" + std::to_string(i);
        p.name = "Location " + std::to_string(i);
        ASSERT_TRUE(db::insert_project(*state.db, p));
    }
    // Answers just past the size that never waits: project-0 with 650 scans,
    // one of them with 30 points of 20 businesses; project-1 with one scan.
    models::Scan scan;
    scan.project_id = "project-0";
    scan.keyword = "plumber";
    scan.status = models::ScanStatus::completed;
    scan.total_points = 30;
    scan.started_at = "2024-05-01T00:00:00+00:00";
    scan.completed_at = "2024-05-01T00:10:00+00:00";
    for (int i = 0; i < 650; ++i) {
        scan.id = "scan-" + std::to_string(i);
        ASSERT_TRUE(db::insert_scan(*state.db, scan));
    }
    scan.id = "small-scan";
    scan.project_id = "project-1";
    ASSERT_TRUE(db::insert_scan(*state.db, scan));
    std::vector<models::ScanResult> points;
    for (int i = 0; i < 30; ++i) {
        models::ScanResult r;
        r.id = "pt-" + std::to_string(i);
        r.scan_id = "scan-0";
        r.rank = 3;
        r.found = true;
        r.scanned_at = scan.completed_at.value();
        for (int k = 0; k < 20; ++k)
            r.top_results.push_back(
                models::TopResult{"Rival " + std::to_string(k), 4.5, 120, "place-" + std::to_string(k),
                                  "https://maps.example/" + std::string(200, 'u'), "rival.example",
                                  std::string(120, 'd'), 1.0, 2.0, "Plumber"});
        points.push_back(std::move(r));
    }
    ASSERT_TRUE(db::insert_scan_results(*state.db, points));

    struct Kind {
        const char* name;
        std::string call;
        bool a_list;
    };
    const Kind kinds[] = {
        {"dashboard", tool_call("get_project_dashboard", {{"project_id", "project-0"}}), false},
        {"scan results", tool_call("get_scan_results", {{"id", "scan-0"}}), false},
        {"list not yet kept", tool_call("get_projects", Value::object()), true},
    };
    const std::string small_dashboard = tool_call("get_project_dashboard", {{"project_id", "project-1"}});
    const std::string agent = initialize();
    std::map<std::string, std::string> whole;
    for (const auto& k : kinds) {
        auto r = post(k.call, {{"Mcp-Session-Id", agent}});
        ASSERT_EQ(r.status, 200u);
        ASSERT_GT(r.body.size(), app::kSmallAnswerBytes) << k.name;
        ASSERT_LT(r.body.size(), 4u << 20) << k.name;
        whole[k.name] = r.body;
    }
    const std::string small_whole = post(small_dashboard, {{"Mcp-Session-Id", agent}}).body;
    ASSERT_LT(small_whole.size(), app::kSmallAnswerBytes);

    for (std::size_t sessions : {1u, 3u, 256u})
        for (const auto& k : kinds)
            for (bool trickled : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(sessions) + " sessions, " +
                             (trickled ? "1 byte at a time" : "unread"));
                // A write drops the kept lists: the next calls find none.
                ASSERT_TRUE(db::set_mcp_token(*state.db, kToken));
                std::vector<std::string> ids;
                for (std::size_t i = 0; i < sessions; ++i) ids.push_back(initialize());
                std::vector<int> fds;
                for (const auto& id : ids)
                    fds.push_back(unread_request(
                        port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                                  "\r\nContent-Type: application/json\r\nMcp-Session-Id: " + id +
                                  "\r\nContent-Length: " + std::to_string(k.call.size()) + "\r\n\r\n" +
                                  k.call));
                std::optional<Trickle> trickle;
                if (trickled) trickle.emplace(fds, 100ms);
                // Most of an answer this size fits in the sockets' buffers: only some stay held.
                for (int i = 0; i < 100 && app::large_answers().in_use() == 0; ++i)
                    std::this_thread::sleep_for(5ms);
                if (k.a_list)
                    EXPECT_LE(app::large_answers().in_use(), 2 * whole[k.name].size())
                        << "the calls share the list one of them wrote";

                // Every connection is taken: the agent's own still gets in.
                auto small = post(small_dashboard, {{"Mcp-Session-Id", agent}});
                EXPECT_EQ(small.status, 200u);
                EXPECT_EQ(small.body, small_whole);
                auto large = post(k.call, {{"Mcp-Session-Id", agent}});
                EXPECT_EQ(large.status, 200u);
                EXPECT_EQ(large.body, whole[k.name]);
                const std::string newcomer = initialize();
                EXPECT_FALSE(newcomer.empty());

                EXPECT_TRUE(eventually([&] {
                    return app::large_answers().in_use() == 0 && app::large_answers().waiting() == 0;
                })) << "stalled replies give their bytes back; in use "
                    << app::large_answers().in_use();
                trickle.reset();
                for (int fd : fds) ::close(fd);
                ids.push_back(newcomer);
                for (const auto& id : ids) send(http::verb::delete_, "/mcp", {}, {{"Mcp-Session-Id", id}});
            }
}

// A project with `count` completed scans: its dashboard is past the size that
// never waits for room.
models::Project insert_project_with_scans(db::Database& database, int count) {
    models::Project p;
    p.id = "project-0";
    p.business_name = "Bench Plumbing";
    p.keywords = {"plumber"};
    p.created_at = p.updated_at = "2024-05-01T00:00:00+00:00";
    EXPECT_TRUE(db::insert_project(database, p));
    models::Scan scan;
    scan.project_id = p.id;
    scan.keyword = "plumber";
    scan.status = models::ScanStatus::completed;
    scan.started_at = "2024-05-01T00:00:00+00:00";
    for (int i = 0; i < count; ++i) {
        scan.id = "scan-" + std::to_string(i);
        EXPECT_TRUE(db::insert_scan(database, scan));
    }
    return p;
}

// A connection whose client resets it (closes with unread data, or with
// SO_LINGER 0) rather than ending its stream.
void reset_connection(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// A call that waits for room among the large answers ends when its client
// resets its connection, reading nothing; one that outwaits its deadline is
// answered busy, with the code of its own that says a retry will do.
TEST_F(McpHttpTest, AWaitingCallEndsWithItsClientOrItsDeadline) {
    McpServerOptions options;
    options.gate_wait = 2s;
    start(options);
    store_token();
    const models::Project p = insert_project_with_scans(*state.db, 650);
    const std::string call = tool_call("get_project_dashboard", {{"project_id", p.id}});
    const std::string session = initialize();
    auto everything = app::large_answers().enter_now(app::large_answers().budget());  // no room for anyone

    const int fd =
        unread_request(port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                                 "\r\nContent-Type: application/json\r\nMcp-Session-Id: " + session +
                                 "\r\nContent-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call);
    EXPECT_TRUE(eventually([] { return app::large_answers().waiting() == 1; }));
    reset_connection(fd);
    EXPECT_TRUE(eventually([] { return app::large_answers().waiting() == 0; })) << "the call left the line";
    EXPECT_EQ(app::large_answers().in_use(), app::large_answers().budget());

    auto busy = post(call, {{"Mcp-Session-Id", session}});
    EXPECT_EQ(busy.status, 200u);
    const auto error = Value::parse(busy.body)["error"];
    EXPECT_EQ(error["code"], -32010);
    EXPECT_TRUE(
        error["message"].get<std::string>().starts_with("Busy, retry: this get_project_dashboard answer"))
        << busy.body;
    everything = app::AnswerGate::Place();
    auto answered = post(call, {{"Mcp-Session-Id", session}});
    EXPECT_EQ(answered.status, 200u);
    EXPECT_NE(answered.body.find(R"(\"total_scans\":650)"), std::string::npos)
        << answered.body.substr(0, 300);
}

// A scan whose stored cards sit at the outside-text bounds: 20 of them a
// point make about 145 KB of answer, though the dashboard's estimate of a
// card is 450 bytes.
void insert_long_card_scan(db::Database& database, const std::string& project_id, const std::string& scan_id,
                           int points) {
    models::Scan scan;
    scan.id = scan_id;
    scan.project_id = project_id;
    scan.keyword = "plumber";
    scan.status = models::ScanStatus::completed;
    scan.total_points = points;
    scan.started_at = "2024-05-01T00:00:00+00:00";
    scan.completed_at = "2024-05-01T00:10:00+00:00";
    ASSERT_TRUE(db::insert_scan(database, scan));
    std::vector<models::ScanResult> batch;
    for (int i = 0; i < points; ++i) {
        models::ScanResult r;
        r.id = scan_id + "-pt-" + std::to_string(i);
        r.scan_id = scan_id;
        r.rank = 3;
        r.found = true;
        r.scanned_at = scan.completed_at.value();
        for (int k = 0; k < 20; ++k)
            r.top_results.push_back(models::TopResult{
                std::string(200, 'n'), 4.5, 120, std::string(2048, 'p'), std::string(2048, 'u'),
                std::string(2048, 'd'), std::string(500, 'a'), 1.0, 2.0, std::string(200, 'c')});
        batch.push_back(std::move(r));
        if (batch.size() == 50 || i + 1 == points) {
            ASSERT_TRUE(db::insert_scan_results(database, batch));
            batch.clear();
        }
    }
}

std::string raw_post(const std::string& session, const std::string& call) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Type: application/json\r\nMcp-Session-Id: " + session +
           "\r\nContent-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call;
}

// Sends one request on a connection of its own and takes the answer at
// `rate` bytes a second (0: as fast as it comes), on a thread of its own,
// until the answer is whole, the server ends the connection, or `give_up`.
class PacedReader {
   public:
    PacedReader(std::uint16_t port, std::string request, double rate, std::chrono::seconds give_up = 300s)
        : thread_([this, port, request = std::move(request), rate, give_up] {
              run(port, request, rate, give_up);
          }) {}
    ~PacedReader() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // After join(): the answer's body, when it came whole.
    const std::optional<std::string>& body() const { return body_; }
    std::size_t received() const { return received_; }

   private:
    void run(std::uint16_t port, const std::string& request, double rate, std::chrono::seconds give_up) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval patience{60, 0};  // a large answer is written whole before its first byte
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        // A paced reader keeps a receive buffer of its own size: the kernel
        // would grow it, and the steps its window opens in, far past what
        // the stall period a thirtieth of the real one allows for.
        int buffer = 256 * 1024;
        if (rate > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
            ::close(fd);
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> first_byte;  // the pace counts from it
        std::string in;
        std::vector<char> buf(256 * 1024);
        std::size_t expected = 0;  // head and body, once the head is in
        while (std::chrono::steady_clock::now() - start < give_up) {
            std::size_t want = buf.size();
            if (rate > 0 && first_byte) {
                const double allowed =
                    rate *
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - *first_byte).count();
                if (allowed < static_cast<double>(in.size()) + 1) {
                    if (ended_by_server(fd)) break;  // what is left in our buffer is all there will be
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                want = std::min(want, static_cast<std::size_t>(allowed - static_cast<double>(in.size())));
            }
            if (rate > 0 && !first_byte) want = 1;
            const ssize_t n = ::recv(fd, buf.data(), want, 0);
            if (n <= 0) break;  // ended, reset, or nothing for a minute
            if (!first_byte) first_byte = std::chrono::steady_clock::now();
            in.append(buf.data(), static_cast<std::size_t>(n));
            if (expected == 0)
                if (auto end = in.find("\r\n\r\n"); end != std::string::npos) {
                    auto at = in.find("Content-Length: ");
                    if (at == std::string::npos || at > end) break;
                    expected = end + 4 + std::stoull(in.substr(at + 16));
                }
            if (expected != 0 && in.size() >= expected) {
                if (in.starts_with("HTTP/1.1 200")) body_ = in.substr(in.find("\r\n\r\n") + 4);
                break;
            }
        }
        received_ = in.size();
        ::close(fd);
    }

    // The server ended the connection (its FIN or a reset has come); a
    // kept-alive connection is not ended after a whole answer.
    static bool ended_by_server(int fd) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
        return info.tcpi_state != TCP_ESTABLISHED;
    }

    std::optional<std::string> body_;
    std::size_t received_ = 0;
    std::thread thread_;
};

// Honest readers get whole answers at every rate from the documented one (64
// KiB per stall period) up, however far the answer outgrows the kernel's
// buffers (3 and 6 MB) and the budget of every large answer (70 MB); a
// reader far below it is cut. The stall period is a thirtieth of the real
// one and the rates thirty times theirs: 3 s is 100 ms, 64 KiB per 3 s is 64
// KiB per 100 ms. Beside two sessions reading the largest answer as fast as they can,
// a new agent's own large call finds room at once.
TEST_F(McpHttpTest, HonestReadersGetWholeAnswersAtEveryRateFromTheDocumentedOneUp) {
    McpServerOptions options;
    options.stall_timeout = 100ms;
    options.gate_wait = 2s;  // what "at once" allows here: the new agent is not kept waiting for a turn
    start(options);
    store_token();
    const models::Project p = insert_project_with_scans(*state.db, 0);

    constexpr double kScale = 30;  // real seconds to test seconds
    struct Rate {
        const char* name;
        double bytes_per_second;
        bool whole;
    };
    const Rate rates[] = {{"1 B/s", 1 * kScale, false},
                          {"64 KiB per 3 s", 64 * 1024 / 3.0 * kScale, true},
                          {"200 KiB/s", 200 * 1024 * kScale, true},
                          {"2 MB/s", 2e6 * kScale, true}};
    struct Answer {
        const char* name;
        int points;
        std::size_t at_least;
    };
    const Answer answers[] = {{"3 MB", 21, 3'000'000}, {"6 MB", 42, 6'000'000}, {"70 MB", 485, 70'000'000}};
    std::string largest_call;
    std::string largest;
    for (const auto& a : answers) {
        const std::string scan_id = std::string("scan-") + a.name;
        insert_long_card_scan(*state.db, p.id, scan_id, a.points);
        const std::string call = tool_call("get_scan_results", {{"id", scan_id}});
        std::optional<std::string> expected;
        {
            PacedReader fast(port, raw_post(initialize(), call), 0);
            fast.join();
            expected = fast.body();
        }
        ASSERT_TRUE(expected) << a.name;
        ASSERT_GE(expected->size(), a.at_least) << a.name;
        ASSERT_LT(expected->size(), a.at_least * 5 / 4) << a.name;
        std::vector<std::unique_ptr<PacedReader>> readers;
        for (const auto& r : rates)
            readers.push_back(
                std::make_unique<PacedReader>(port, raw_post(initialize(), call), r.bytes_per_second));
        for (std::size_t i = 0; i < readers.size(); ++i) {
            readers[i]->join();
            SCOPED_TRACE(std::string(a.name) + " at " + rates[i].name);
            if (rates[i].whole) {
                ASSERT_TRUE(readers[i]->body()) << "cut after " << readers[i]->received() << " bytes";
                EXPECT_TRUE(*readers[i]->body() == *expected);
            } else {
                EXPECT_FALSE(readers[i]->body()) << "a reader far below the rate is cut";
            }
        }
        EXPECT_TRUE(eventually([] { return app::large_answers().in_use() == 0; }));
        EXPECT_TRUE(eventually([] { return util::Spool::bytes_in_use() == 0; }))
            << "spools go with their replies";
        largest_call = call;
        largest = *expected;
    }

    // Two sessions read the 70 MB answer over and over as fast as they can.
    std::atomic<bool> stop{false};
    std::vector<std::thread> fast;
    for (int i = 0; i < 2; ++i)
        fast.emplace_back([&, session = initialize()] {
            while (!stop) {
                PacedReader r(port, raw_post(session, largest_call), 0);
                r.join();
            }
        });
    EXPECT_TRUE(eventually([] { return app::large_answers().in_use() >= 2 * app::kAnswerShareBytes; }));
    PacedReader newcomer(port, raw_post(initialize(), largest_call), 0);
    newcomer.join();
    stop = true;
    for (auto& t : fast) t.join();
    ASSERT_TRUE(newcomer.body());
    EXPECT_TRUE(*newcomer.body() == largest) << newcomer.body()->substr(0, 300);
}

// An answer of stored cards at the outside-text bounds is many times what
// its estimate says; written out to its spool it holds one share in the
// program all the same, and its spool goes when its unread reply is cut.
TEST_F(McpHttpTest, LongStoredCardsHoldOneShareEachWhileTheirRepliesWait) {
    McpServerOptions options;
    options.stall_timeout = 1s;  // all ten are written and held before the first is cut
    start(options);
    store_token();
    const models::Project p = insert_project_with_scans(*state.db, 0);
    insert_long_card_scan(*state.db, p.id, "long-cards", 42);
    const std::string call = tool_call("get_scan_results", {{"id", "long-cards"}});
    constexpr std::size_t kUnread = 10;
    std::vector<int> fds;
    for (std::size_t i = 0; i < kUnread; ++i)
        fds.push_back(unread_request(port, raw_post(initialize(), call)));
    // Every answer is written: about 6 MB each, all but a little of it on
    // disk, and never more than a share each in memory.
    std::size_t most_held = 0;
    EXPECT_TRUE(eventually([&] {
        most_held = std::max(most_held, app::large_answers().in_use());
        return util::Spool::bytes_in_use() >= kUnread * 5'000'000;
    })) << util::Spool::bytes_in_use();
    EXPECT_LE(most_held, kUnread * app::kAnswerShareBytes);
    EXPECT_TRUE(eventually([] { return util::Spool::bytes_in_use() == 0; })) << "cut, and their spools gone";
    EXPECT_TRUE(eventually([] { return app::large_answers().in_use() == 0; }));
    for (int fd : fds) ::close(fd);
}

// A client that closes its sending side after its request has not gone: its
// call runs, also when it waits for room, and it reads the answer. A reset
// is what ends a call (AWaitingCallEndsWithItsClientOrItsDeadline).
TEST_F(McpHttpTest, AHalfClosedClientReadsItsAnswer) {
    McpServerOptions options;
    options.gate_wait = 20s;
    start(options);
    store_token();
    const models::Project p = insert_project_with_scans(*state.db, 650);
    const std::string session = initialize();
    auto half_closed = [&](const std::string& call) {
        const int fd = unread_request(port, raw_post(session, call));
        ::shutdown(fd, SHUT_WR);
        return fd;
    };
    auto read_all = [](int fd) {
        std::string in;
        char buf[64 * 1024];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            in.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return in.substr(std::min(in.size(), in.find("\r\n\r\n") + 4));
    };
    struct Case {
        const char* name;
        std::string call;
        std::string_view expect;
    };
    const Case cases[] = {
        {"an answer kept", tool_call("get_settings", Value::object()), R"(\"default_grid_size\")"},
        {"an answer read", tool_call("get_project", {{"id", p.id}}),
         R"(\"business_name\":\"Bench Plumbing\")"},
    };
    for (const auto& k : cases) {
        const std::string body = read_all(half_closed(k.call));
        EXPECT_NE(body.find(k.expect), std::string::npos) << k.name << ": " << body.substr(0, 300);
    }
    // Waiting for room when its stream ends, it goes on waiting.
    auto everything = app::large_answers().enter_now(app::large_answers().budget());
    const int fd = half_closed(tool_call("get_project_dashboard", {{"project_id", p.id}}));
    EXPECT_TRUE(eventually([] { return app::large_answers().waiting() == 1; }));
    everything = app::AnswerGate::Place();
    const std::string body = read_all(fd);
    EXPECT_NE(body.find(R"(\"total_scans\":650)"), std::string::npos) << body.substr(0, 300);
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const std::string kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

// Sessions that never made a call past "initialize" give way to new ones, the
// oldest first: a flood of them keeps no agent out, and a session in use
// stays.
TEST_F(McpHttpTest, BareSessionsGiveWayToANewAgent) {
    start();  // the real limits
    store_token();
    const std::string active = initialize();
    ASSERT_EQ(post(kPing, {{"Mcp-Session-Id", active}}).status, 200u);
    std::vector<std::string> bare;
    for (int i = 0; i < 1024; ++i) {
        auto r = post(kInitialize);
        ASSERT_EQ(r.status, 200u) << i << ": " << r.body;
        bare.emplace_back(r.raw["Mcp-Session-Id"]);
    }
    EXPECT_EQ(post(kPing, {{"Mcp-Session-Id", bare.front()}}).status, 404u) << "the oldest bare one gave way";
    EXPECT_EQ(post(kPing, {{"Mcp-Session-Id", active}}).status, 200u);

    const std::string agent = initialize();
    auto listed = post(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})", {{"Mcp-Session-Id", agent}});
    EXPECT_EQ(listed.status, 200u);
    EXPECT_EQ(Value::parse(listed.body)["result"]["tools"].size(), 47u);
    EXPECT_EQ(post(kPing, {{"Mcp-Session-Id", bare.back()}}).status, 200u) << "the newest bare one stays";
}

// With every session in use, a new one is refused and told when a place
// frees: when the least recently used will have been idle the idle limit.
TEST_F(McpHttpTest, AFullTableOfSessionsInUseSaysWhenToRetry) {
    McpServerOptions options;
    options.max_sessions = 3;
    std::atomic<std::int64_t> seconds{0};
    options.now = [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); };
    start(options);
    store_token();
    auto ping = [&](const std::string& id) { return post(kPing, {{"Mcp-Session-Id", id}}).status; };
    const std::string a = initialize();
    ASSERT_EQ(ping(a), 200u);
    seconds = 1;
    const std::string b = initialize();
    ASSERT_EQ(ping(b), 200u);
    seconds = 2;
    const std::string bare = initialize();
    seconds = 3;
    // A notification is no call: the session is still bare.
    const std::string notified = initialize();
    EXPECT_EQ(ping(bare), 404u) << "the bare one went before the older sessions in use";
    EXPECT_EQ(
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {{"Mcp-Session-Id", notified}})
            .status,
        202u);
    const std::string c = initialize();
    EXPECT_EQ(ping(notified), 404u);
    ASSERT_EQ(ping(c), 200u);

    seconds = 4;
    auto refused = post(kInitialize);
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.raw[http::field::retry_after], "596") << "a was used at 0 s; the idle limit is 600 s";
    EXPECT_EQ(Value::parse(refused.body)["error"]["message"],
              "Too many sessions: 3 are open and each had a call lately; end one you no longer use (DELETE "
              "/mcp with its Mcp-Session-Id) or retry later");
    EXPECT_FALSE(refused.raw.count("Mcp-Session-Id"));

    seconds = 600;
    EXPECT_EQ(post(kInitialize).status, 200u);
    EXPECT_EQ(ping(a), 404u) << "the least recently used gave way";
    EXPECT_EQ(ping(b), 200u);
    EXPECT_EQ(ping(c), 200u);
}

// A call waiting for its turn to write the project list ends when its client
// leaves, and counts as waiting: a newcomer may take its slot, which ends it.
TEST_F(McpHttpTest, ACallWaitingForTheProjectListWriterEndsWithItsClient) {
    McpServerOptions options;
    options.max_connections = 2;
    options.gate_wait = 60s;  // past the test's own deadlines: only the client's leaving ends a wait
    start(options);
    store_token();
    models::Project p;
    p.business_name = "Bench Plumbing";
    p.keywords = {"plumber"};
    p.created_at = p.updated_at = "2024-05-01T00:00:00+00:00";
    for (int i = 0; i < 400; ++i) {  // a list estimated past the size that never waits
        p.id = "project-" + std::to_string(i);
        p.name = "Location " + std::to_string(i);
        ASSERT_TRUE(db::insert_project(*state.db, p));
    }
    const std::string scan = insert_running_scan();
    const std::string session = initialize();
    auto everything = app::large_answers().enter_now(app::large_answers().budget());  // no room for anyone
    // A call of our own takes the writer's turn and waits for room while it holds it.
    McpSession writer_session(std::make_shared<const McpServer>(state));
    auto writer =
        asio::co_spawn(io,
                       handle_mcp_request(writer_session, "tools/call",
                                          Value{{"name", "get_projects"}, {"arguments", Value::object()}}),
                       asio::use_future);
    ASSERT_TRUE(eventually([] { return app::large_answers().waiting() == 1; }));

    const std::string list_call = tool_call("get_projects", Value::object());
    auto request = [&](const std::string& call) {
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
               "\r\nContent-Type: application/json\r\nMcp-Session-Id: " + session +
               "\r\nContent-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call;
    };
    auto in_flight = [&] { return state.mcp_requests_in_flight.load(); };

    const int leaving = unread_request(port, request(list_call));
    ASSERT_TRUE(eventually([&] { return in_flight() == 1; }));
    reset_connection(leaving);  // a client that leaves resets its connection
    EXPECT_TRUE(eventually([&] { return in_flight() == 0; })) << "the call ended with its client";

    // A slot held by a call being worked on, the other by one waiting for the writer.
    const int worked_on =
        unread_request(port, request(tool_call("get_scan", {{"id", scan}, {"wait_seconds", 60}})));
    ASSERT_TRUE(eventually([&] { return in_flight() == 1; }));
    const int waiting = unread_request(port, request(list_call));
    ASSERT_TRUE(eventually([&] { return in_flight() == 2; }));
    // Refused while the waiting call is taken for work; let in once it is seen waiting.
    EXPECT_TRUE(eventually([&] {
        McpKeptAliveClient newcomer(port);
        return newcomer.request(kPing).status == 400u;  // no session id: answered, not closed
    })) << "a newcomer took the waiting call's slot";
    EXPECT_TRUE(eventually([&] { return in_flight() == 1; })) << "the evicted call ended";
    char byte = 0;
    EXPECT_LE(::recv(waiting, &byte, 1, 0), 0) << "its connection was closed";

    everything = app::AnswerGate::Place();
    EXPECT_EQ(writer.wait_for(20s), std::future_status::ready);
    ::close(waiting);
    ::close(worked_on);
}

TEST_F(McpHttpTest, TheLargestLegalLogoMakesTheRoundTrip) {
    start();  // the real limits
    store_token();
    const std::string session = initialize();
    auto call = [&](const std::string& name, const std::string& arguments) {
        auto r = post(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" + name +
                          R"(","arguments":)" + arguments + "}}",
                      {{"Mcp-Session-Id", session}});
        EXPECT_EQ(r.status, 200u) << r.body.substr(0, 300);
        auto result = Value::parse(r.body)["result"];
        EXPECT_EQ(result["isError"], false) << r.body.substr(0, 300);
        return Value::parse(result["content"][0]["text"].get<std::string>());
    };
    Value settings = call("get_settings", "{}");
    const std::string logo = "data:image/png;base64," + std::string(app::kWhiteLabelLogoMaxBytes - 22, 'A');
    settings["white_label_logo"] = "LOGO";
    settings["map_logo_mode"] = "custom";
    // Every byte of the logo written as a six-byte escape: the longest form
    // of the largest legal request.
    std::string escaped;
    escaped.reserve(6 * logo.size());
    for (unsigned char c : logo) {
        escaped += "\\u00";
        escaped += "0123456789abcdef"[c >> 4];
        escaped += "0123456789abcdef"[c & 15];
    }
    std::string arguments = Value{{"settings", settings}}.dump();
    arguments.replace(arguments.find("LOGO"), 4, escaped);
    ASSERT_GT(arguments.size(), 6 * app::kWhiteLabelLogoMaxBytes);

    Value stored = call("update_settings", arguments);
    EXPECT_EQ(stored["map_logo_mode"], "custom");
    EXPECT_TRUE(stored["white_label_logo"] == logo);
    EXPECT_TRUE(call("get_settings", "{}")["white_label_logo"] == logo);
}

TEST_F(McpHttpTest, BodiesNestedBeyondTheLimitAreParseErrors) {
    start();
    store_token();
    const std::string session = initialize();
    // The message, its params and the arguments are three of the 128 levels.
    auto call = [&](const char* method, const char* name, std::size_t depth) {
        std::string body = std::string(R"({"jsonrpc":"2.0","id":7,"method":")") + method +
                           R"(","params":{"name":")" + name + R"(","arguments":{"x":)";
        body += std::string(depth, '[') + std::string(depth, ']') + "}}}";
        return post(body, {{"Mcp-Session-Id", session}});
    };
    const Reply not_json = post("{not json", {{"Mcp-Session-Id", session}});
    for (const auto& [method, name] :
         {std::pair{"tools/call", "get_projects"}, std::pair{"prompts/get", "x"}}) {
        auto r = call(method, name, 100'000);
        EXPECT_EQ(r.status, 400u) << method;
        // A parse error that names the bound it passed.
        EXPECT_EQ(r.body,
                  R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: nested more )"
                  R"(than 128 levels deep"}})")
            << method;
        EXPECT_EQ(call(method, name, 126).status, 400u) << method;
    }
    EXPECT_EQ(Value::parse(not_json.body)["error"]["code"], -32700);
    auto r = call("tools/call", "get_projects", 125);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(Value::parse(r.body)["id"], 7);
    // The server still answers afterwards.
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":8,"method":"ping"})", {{"Mcp-Session-Id", session}}).body,
              R"({"jsonrpc":"2.0","id":8,"result":{}})");
}

const std::string kInitializeRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

TEST_F(McpHttpTest, ToolCallsThatOutliveTheIdleLimitAreAnsweredOnKeptAliveConnections) {
    McpServerOptions options;
    // The limits leave each client more than a second between an answer and
    // its next request: twelve clients share a loaded machine.
    options.idle_timeout = 1500ms;
    options.unauthenticated_timeout = 10s;  // the first request is never late
    start(options);
    store_token();
    const std::string scan = insert_running_scan();
    // get_scan waits its whole three seconds on a running scan, twice the
    // idle limit, on many connections at once.
    constexpr int kClients = 12;
    std::vector<std::future<std::string>> outcomes;
    for (int i = 0; i < kClients; ++i) {
        outcomes.push_back(std::async(std::launch::async, [this, scan, i]() -> std::string {
            McpKeptAliveClient client(port);
            auto init = client.request(kInitializeRequest);
            if (init.status != 200) return "initialize: " + std::to_string(init.status);
            const std::string session(init.raw["Mcp-Session-Id"]);
            auto waited = client.request(
                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_scan","arguments":{"id":")" +
                    scan + R"(","wait_seconds":3}}})",
                {{"Mcp-Session-Id", session}});
            if (waited.status != 200) return "get_scan on client " + std::to_string(i) + ": no answer";
            auto text =
                Value::parse(Value::parse(waited.body)["result"]["content"][0]["text"].get<std::string>());
            if (text["status"] != "running") return "get_scan: " + waited.body;
            // The connection is still good for the next request.
            auto ping =
                client.request(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", {{"Mcp-Session-Id", session}});
            if (ping.status != 200) return "ping after get_scan: " + std::to_string(ping.status);
            return "";
        }));
    }
    for (auto& o : outcomes) EXPECT_EQ(o.get(), "");
}

TEST_F(McpHttpTest, ToolCallsStuckInTheirHandlersLeaveTheEndpointAnswering) {
    // Four tool calls wait on the database's write lock, held here as a long
    // transaction holds it; the endpoint's threads must stay free for pings
    // and reads on other sessions.
    db_folder = std::filesystem::temp_directory_path() /
                ("korvessa-mcp-blocking-" + std::to_string(std::random_device{}()));
    asio::thread_pool blocking(8);
    state.blocking = blocking.get_executor();
    start();
    store_token();
    std::optional<db::LockedConnection> writer(state.db->lock_connection());
    std::atomic<int> sent{0};
    std::vector<std::future<unsigned>> stuck;
    for (int i = 0; i < 4; ++i) {
        stuck.push_back(std::async(std::launch::async, [this, &sent] {
            McpKeptAliveClient client(port);
            auto init = client.request(kInitializeRequest);
            const std::string session(init.raw["Mcp-Session-Id"]);
            ++sent;
            return client
                .request(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"clear_logs"}})",
                         {{"Mcp-Session-Id", session}})
                .status;
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sent < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // the four calls reach their handlers

    auto answered = std::async(std::launch::async, [this] {
        McpKeptAliveClient client(port);
        auto init = client.request(kInitializeRequest);
        const std::string session(init.raw["Mcp-Session-Id"]);
        auto ping =
            client.request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {{"Mcp-Session-Id", session}});
        auto read = client.request(
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_settings","arguments":{}}})",
            {{"Mcp-Session-Id", session}});
        return ping.body + " " + std::to_string(read.status);
    });
    const bool in_time = sent == 4 && answered.wait_until(deadline + 30s) == std::future_status::ready;
    writer.reset();
    EXPECT_TRUE(in_time) << "the endpoint stopped answering while four tool calls were stuck";
    EXPECT_EQ(answered.get(), R"({"jsonrpc":"2.0","id":2,"result":{}} 200)");
    for (auto& s : stuck) EXPECT_EQ(s.get(), 200u);
}

TEST_F(McpHttpTest, ConnectionsWithoutTheTokenGetTheShortDeadline) {
    McpServerOptions options;
    options.idle_timeout = 20s;
    options.unauthenticated_timeout = 300ms;
    start(options);
    store_token();
    McpKeptAliveClient agent(port);
    ASSERT_EQ(agent.request(kInitializeRequest).status, 200u);

    McpKeptAliveClient idle(port);
    McpKeptAliveClient wrong_token(port);
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer nope");
    req.prepare_payload();
    http::write(wrong_token.socket(), req);
    McpKeptAliveClient half_sent(port);
    asio::write(half_sent.socket(),
                asio::buffer(std::string_view("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n")));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_TRUE(half_sent.closed_by_server());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    beast::flat_buffer buffer;
    http::response<http::string_body> refused;
    http::read(wrong_token.socket(), buffer, refused);
    EXPECT_EQ(refused.result_int(), 401u);
    EXPECT_TRUE(wrong_token.closed_by_server()) << "a refused token does not earn the long deadline";

    // The agent's connection, idle as long, is still open.
    EXPECT_EQ(agent.request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 400u)
        << "answered (without a session id), not closed";
}

TEST_F(McpHttpTest, IdleConnectionsWithoutTheTokenGiveUpTheirSlots) {
    McpServerOptions options;
    options.max_connections = 8;
    options.unauthenticated_timeout = 60s;  // only giving up slots can let the agent in
    start(options);
    store_token();
    McpKeptAliveClient agent(port);
    ASSERT_EQ(agent.request(kInitializeRequest).status, 200u);

    // A flood: idle connections and half-sent requests, four times the slots.
    std::vector<std::unique_ptr<McpKeptAliveClient>> flood;
    for (int i = 0; i < 32; ++i) {
        flood.push_back(std::make_unique<McpKeptAliveClient>(port));
        if (i % 2)
            asio::write(flood.back()->socket(),
                        asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n")));
    }
    // A new agent gets its answer, and so does the one that was there before.
    McpKeptAliveClient late(port);
    auto r = late.request(kInitializeRequest);
    EXPECT_EQ(r.status, 200u) << "a valid request during the flood";
    EXPECT_EQ(agent.request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 400u);
    EXPECT_TRUE(flood.front()->closed_by_server()) << "the oldest idle connection gave up its slot";

    // Once every slot is held by a connection that presented the token, the
    // one idle the longest gives way to a newcomer.
    std::vector<std::unique_ptr<McpKeptAliveClient>> agents;
    for (int i = 0; i < 6; ++i) {
        agents.push_back(std::make_unique<McpKeptAliveClient>(port));
        ASSERT_EQ(agents.back()->request(kInitializeRequest).status, 200u) << i;
    }
    McpKeptAliveClient extra(port);
    EXPECT_EQ(extra.request(kInitializeRequest).status, 200u);
    int gone = 0;
    for (auto* a : {&agent, &late})
        gone += a->request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status == 0;
    for (auto& a : agents) gone += a->request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status == 0;
    EXPECT_EQ(gone, 1) << "one connection, idle the longest, gave way";
}

// Every slot held by an agent that presented the token and then went idle,
// kept alive: a new client is answered, and only the connection idle the
// longest gives way.
TEST_F(McpHttpTest, IdleAgentsHoldingEverySlotGiveWayToANewClient) {
    McpServerOptions options;
    options.idle_timeout = 600s;  // only giving up slots can let the newcomer in
    start(options);
    store_token();
    asio::io_context client;  // one for all: a context per socket would cost descriptors
    auto ping = [this](tcp::socket& socket, bool with_token) {
        http::request<http::string_body> req{http::verb::post, "/mcp", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        if (with_token) req.set(http::field::authorization, "Bearer " + kToken);
        req.set(http::field::content_type, "application/json");
        req.body() = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
        req.prepare_payload();
        beast::error_code ec;
        http::write(socket, req, ec);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        if (!ec) http::read(socket, buffer, res, ec);
        return ec ? 0u : res.result_int();
    };
    auto connect = [&] {
        tcp::socket socket(client);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        return socket;
    };
    std::vector<tcp::socket> idle;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        idle.push_back(connect());
        // Without a session id: 400, after the token and Host checks passed.
        ASSERT_EQ(ping(idle.back(), true), 400u) << i;
    }
    std::vector<tcp::socket> newcomers;  // kept open: a closed one would free its slot
    for (bool with_token : {true, false}) {
        newcomers.push_back(connect());
        EXPECT_EQ(ping(newcomers.back(), with_token), with_token ? 400u : 401u) << "answered, not reset";
    }
    // Two agents gave way (the two idle the longest, which among the first
    // few depends on when each answer's writing ended: the slot tests pin
    // the order), the others are still served.
    std::vector<std::size_t> closed;
    for (std::size_t i = 0; i < idle.size(); ++i) {
        const unsigned status = ping(idle[i], true);
        if (status == 0)
            closed.push_back(i);
        else
            EXPECT_EQ(status, 400u) << i;
    }
    EXPECT_EQ(closed.size(), 2u);
}

TEST_F(McpHttpTest, HostAndOriginMustBeSingleAndNameOnlyALoopbackHost) {
    start();
    store_token();
    const std::string p = std::to_string(port);
    struct Case {
        std::string name;
        std::string host;
        std::vector<std::pair<std::string, std::string>> headers;
        unsigned status;
        std::string body;
    };
    const std::string host_refusal = "Forbidden: Host header is not allowed";
    const std::string origin_refusal = "Forbidden: Origin header is not allowed";
    const Case cases[] = {
        {"plain", "127.0.0.1:" + p, {}, 200, ""},
        {"localhost in capitals", "LOCALHOST:" + p, {}, 200, ""},
        {"two hosts, foreign second", "127.0.0.1:" + p, {{"Host", "evil.example"}}, 403, host_refusal},
        {"two hosts, both loopback", "127.0.0.1:" + p, {{"Host", "localhost:" + p}}, 403, host_refusal},
        {"user info after the port", "127.0.0.1:" + p + "@evil.example", {}, 403, host_refusal},
        {"user info before the name", "evil@127.0.0.1:" + p, {}, 403, host_refusal},
        {"origin with user info",
         "127.0.0.1:" + p,
         {{"Origin", "http://127.0.0.1:" + p + "@evil.example"}},
         403,
         origin_refusal},
        {"two origins",
         "127.0.0.1:" + p,
         {{"Origin", "http://localhost"}, {"Origin", "http://evil.example"}},
         403,
         origin_refusal},
    };
    for (const auto& c : cases) {
        McpKeptAliveClient client(port);
        auto r = client.request(kInitializeRequest, c.headers, c.host);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
    }
}

TEST_F(McpHttpTest, AFailedInitializeIsAnsweredAndGivesItsSlotBack) {
    McpServerOptions options;
    options.max_connections = 1;
    std::atomic<bool> fail{true};
    options.new_session = [&fail](app::AppState& s) -> std::shared_ptr<const McpServer> {
        if (fail) throw std::runtime_error("out of sessions");
        return std::make_shared<const McpServer>(s);
    };
    start(options);
    store_token();
    {
        McpKeptAliveClient client(port);
        auto r = client.request(kInitializeRequest);
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal error"}})");
        EXPECT_EQ(r.raw.count("Mcp-Session-Id"), 0u);
    }
    // The one slot is free again once that client has gone.
    fail = false;
    unsigned status = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (status != 200 && std::chrono::steady_clock::now() < until) {
        McpKeptAliveClient client(port);
        status = client.request(kInitializeRequest).status;
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200u);
}

TEST_F(McpHttpTest, HeadersOverTheLimitGet431) {
    start();
    store_token();
    McpKeptAliveClient client(port);
    auto r = client.request(kInitializeRequest, {{"X-Padding", std::string(kMaxHeaderBytes, 'a')}});
    EXPECT_EQ(r.status, 431u);
    EXPECT_EQ(r.body, "Request Header Fields Too Large");
    EXPECT_TRUE(client.closed_by_server());
}

TEST(McpPortSelection, NextCandidateAndAllInUse) {
    // Ten free neighbouring ports, held by listeners of our own.
    asio::io_context io;
    std::vector<tcp::acceptor> held;
    std::uint16_t base = 0;
    for (std::uint16_t b = 41000; b < 60000 && held.size() < 10; b += 17) {
        held.clear();
        for (std::uint16_t p = b; p < b + 10; ++p) {
            tcp::acceptor a(io);
            beast::error_code ec;
            a.open(tcp::v4(), ec);
            if (!ec) a.bind(tcp::endpoint(asio::ip::address_v4::loopback(), p), ec);
            if (!ec) a.listen(1, ec);
            if (ec) break;
            held.push_back(std::move(a));
        }
        base = b;
    }
    ASSERT_EQ(held.size(), 10u);

    app::AppState state;
    McpServerOptions options;
    options.base_port = base;
    auto done = asio::co_spawn(io, start_mcp_server(state, options), asio::use_future);
    io.run();
    auto result = done.get();
    ASSERT_FALSE(result);
    auto status = state.mcp_status->snapshot();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.port, 0);
    EXPECT_EQ(status.last_error, "all MCP candidate ports (" + std::to_string(base) + ".." +
                                     std::to_string(base + 9) + ") in use");

    // With the first two free again... no: free the third, keep the first two.
    held[2].close();
    io.restart();
    auto second = asio::co_spawn(io, start_mcp_server(state, options), asio::use_future);
    for (int i = 0; i < 200 && !state.mcp_status->snapshot().running; ++i) io.run_for(10ms);
    status = state.mcp_status->snapshot();
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.port, base + 2);
    EXPECT_EQ(status.last_error, std::nullopt);
    io.stop();
}

TEST(McpInfoCommand, ShowsTheBasePortUntilListeningAndTheTokenAsStored) {
    app::AppState state;
    state.db = db::Database::open_in_memory().value();
    auto info = commands::mcp_info(state).value();
    EXPECT_EQ(info.token, std::nullopt);
    EXPECT_EQ(info.port, commands::mcp_port());
    EXPECT_EQ(info.endpoint, "http://127.0.0.1:" + std::to_string(info.port) + "/mcp");
    EXPECT_FALSE(info.running);

    auto first = commands::rotate_mcp_token(state).value();
    auto second = commands::rotate_mcp_token(state).value();
    EXPECT_NE(first, second);
    state.mcp_status->set(app::McpStatusSnapshot{1425, true, std::nullopt});
    info = commands::mcp_info(state).value();
    EXPECT_EQ(info.token, second);
    EXPECT_EQ(
        json::to_json(info),
        R"({"token":")" + second +
            R"(","endpoint":"http://127.0.0.1:1425/mcp","port":1425,"running":true,"last_error":null})");
}

// A body that would swell into a tree many times its size is refused before
// any tree is built, and the refusal names the bound.
TEST_F(McpHttpTest, ABodyOfTooManyValuesIsRefusedByName) {
    start({});
    store_token();
    const std::string session = initialize();
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":[)";
    for (std::size_t i = 0; i < json::kMaxBodyValues; ++i) body += "[],";
    body += "[]]}}";
    auto r = post(body, {{"Mcp-Session-Id", session}});
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body,
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: more than 100000 )"
              R"(JSON values"}})");
    EXPECT_EQ(post("{not json", {{"Mcp-Session-Id", session}}).body,
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
}

}  // namespace
}  // namespace korvessa::mcp

// The MCP endpoint over real loopback connections: banner, bearer, Host and
// Origin refusals, the stateful transport, size and session bounds, and
// port selection.
#include "app/app_state.hpp"
#include "commands/mcp.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "mcp/transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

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

class McpHttpTest : public ::testing::Test {
protected:
    void start(McpServerOptions options = {}) {
        state.db = db::Database::open_in_memory().value();
        state.executor = io.get_executor();
        if (!options.base_port) options.base_port = 0;
        server = asio::co_spawn(io, start_mcp_server(state, options), asio::use_future);
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
        for (int i = 0; i < 500 && !state.mcp_status->snapshot().running; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(state.mcp_status->snapshot().running);
        port = state.mcp_status->snapshot().port;
    }

    void TearDown() override {
        io.stop();
        for (auto& t : threads) t.join();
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

    // Opens a session; returns its id.
    std::string initialize() {
        auto r = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        EXPECT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(Value::parse(r.body)["result"]["protocolVersion"], "2025-06-18");
        return std::string(r.raw["Mcp-Session-Id"]);
    }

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

    auto r = post(R"({"jsonrpc":"2.0","id":"x","method":"tools/list"})",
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
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {{"Mcp-Session-Id", a}, {"MCP-Protocol-Version", "1900-01-01"}}).status,
              400u);

    r = post("{not json", {{"Mcp-Session-Id", a}});
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(Value::parse(r.body)["error"]["code"], -32700);
    EXPECT_EQ(Value::parse(post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", {{"Mcp-Session-Id", a}}).body)["error"]["code"],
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
    for (const auto& [method, name] : {std::pair{"tools/call", "get_projects"}, std::pair{"prompts/get", "x"}}) {
        auto r = call(method, name, 100'000);
        EXPECT_EQ(r.status, 400u) << method;
        EXPECT_EQ(r.body, not_json.body) << method;  // the answer to a body that is not JSON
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

TEST_F(McpHttpTest, ConnectionsBeyondTheLimitAreClosed) {
    McpServerOptions options;
    options.max_connections = 1;
    start(options);
    asio::io_context client;
    tcp::socket held(client);
    held.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    tcp::socket extra(client);
    extra.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    char byte = 0;
    beast::error_code ec;
    asio::read(extra, asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
    held.close();
    // The slot is free again once the first connection has gone.
    Reply r;
    for (int i = 0; i < 100 && r.status != 200; ++i) {
        std::this_thread::sleep_for(10ms);
        try {
            r = send(http::verb::get, "/", {}, {}, false);
        } catch (const std::exception&) {
        }
    }
    EXPECT_EQ(r.status, 200u);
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
    EXPECT_EQ(status.last_error, "all MCP candidate ports (" + std::to_string(base) + ".." + std::to_string(base + 9) +
                                     ") in use");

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
    EXPECT_EQ(json::to_json(info), R"({"token":")" + second +
                                       R"(","endpoint":"http://127.0.0.1:1425/mcp","port":1425,"running":true,"last_error":null})");
}

}  // namespace
}  // namespace korvessa::mcp

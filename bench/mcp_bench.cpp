// MCP tool latency under concurrent clients: a small load driver of our own.
//
// A child process runs the MCP server (4 runtime threads, like the program)
// over a database in a temporary folder; the parent opens N sessions, each on
// its own keep-alive connection and thread, and calls a cheap read tool
// (get_settings) as fast as it can for a bounded time and count. Printed:
// requests per second, p50/p99 latency, errors, and the server's resident
// memory (peak, and sampled once a second to show whether it stays flat).
//
//   mcp_bench [seconds per run = 10] [long run seconds = 0]
#include "app/app_state.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "mcp/transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::uint64_t kMaxRequestsPerSession = 5'000'000;

[[noreturn]] void run_server(const std::filesystem::path& dir, std::uint16_t port) {
    using namespace korvessa;
    asio::io_context io;
    app::AppState state;
    state.db = db::Database::open(dir).value();
    (void)db::set_mcp_token(*state.db, kToken);
    state.executor = io.get_executor();
    mcp::McpServerOptions options;
    options.base_port = port;
    asio::co_spawn(io, mcp::start_mcp_server(state, options), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
    io.run();
    std::_Exit(0);
}

std::size_t kib_of(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stoul(line.substr(std::string(field).size()));
    return 0;
}

// The process's CPU time (user + system) in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoul(f);
        if (i == 15) stime = std::stoul(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Totals {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> errors{0};
};

class Session {
public:
    Session(asio::io_context& io, std::uint16_t port) : socket_(io), port_(port) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        socket_.set_option(tcp::no_delay(true));
    }

    // One request; returns the reply status and body.
    std::pair<unsigned, std::string> post(const std::string& body) {
        http::request<http::string_body> req{http::verb::post, "/mcp", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        req.set(http::field::authorization, "Bearer " + kToken);
        req.set(http::field::content_type, "application/json");
        req.set(http::field::accept, "application/json, text/event-stream");
        if (!id_.empty()) req.set("Mcp-Session-Id", id_);
        req.body() = body;
        req.prepare_payload();
        http::write(socket_, req);
        http::response<http::string_body> res;
        http::read(socket_, buffer_, res);
        if (id_.empty() && res.count("Mcp-Session-Id")) id_ = std::string(res["Mcp-Session-Id"]);
        return {res.result_int(), std::move(res.body())};
    }

private:
    tcp::socket socket_;
    std::uint16_t port_;
    beast::flat_buffer buffer_;
    std::string id_;
};

struct RunResult {
    double seconds = 0;
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    std::size_t peak_kib = 0;
    double server_cpu_seconds = 0;
    std::vector<std::size_t> rss_kib;  // once a second
};

RunResult run_load(pid_t server, std::uint16_t port, int sessions, std::chrono::seconds duration) {
    Totals totals;
    std::vector<std::vector<float>> latencies(static_cast<std::size_t>(sessions));
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> clients;
    const std::string init =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
    const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_settings","arguments":{}}})";
    for (int s = 0; s < sessions; ++s) {
        clients.emplace_back([&, s] {
            asio::io_context io;
            Session session(io, port);
            if (session.post(init).first != 200 || session.post(initialized).first != 202) totals.errors++;
            ready++;
            auto& mine = latencies[static_cast<std::size_t>(s)];
            mine.reserve(1 << 20);
            for (std::uint64_t n = 0; !stop.load(std::memory_order_relaxed) && n < kMaxRequestsPerSession; ++n) {
                auto t0 = Clock::now();
                auto [status, body] = session.post(call);
                auto t1 = Clock::now();
                if (status != 200 || body.find(R"("isError":false)") == std::string::npos) totals.errors++;
                totals.requests.fetch_add(1, std::memory_order_relaxed);
                mine.push_back(std::chrono::duration<float, std::milli>(t1 - t0).count());
            }
        });
    }
    while (ready.load() < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RunResult r;
    const auto start = Clock::now();
    const auto first = totals.requests.load();
    const double cpu_before = cpu_seconds(server);
    for (auto t = start + std::chrono::seconds(1); t <= start + duration; t += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(t);
        r.rss_kib.push_back(kib_of(server, "VmRSS:"));
    }
    stop = true;
    r.server_cpu_seconds = cpu_seconds(server) - cpu_before;
    for (auto& c : clients) c.join();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.requests = totals.requests.load() - first;
    r.errors = totals.errors.load();
    std::vector<float> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        r.p50_ms = all[all.size() / 2];
        r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    r.peak_kib = kib_of(server, "VmHWM:");
    return r;
}

void print(const char* label, int sessions, const RunResult& r) {
    std::printf(
        "%-6s sessions=%-3d %8.0f req/s  p50 %.3f ms  p99 %.3f ms  errors %llu  server peak %.1f MiB  server CPU "
        "%.1f us/request\n",
        label, sessions, static_cast<double>(r.requests) / r.seconds, r.p50_ms, r.p99_ms,
        static_cast<unsigned long long>(r.errors), static_cast<double>(r.peak_kib) / 1024.0,
        r.requests ? r.server_cpu_seconds * 1e6 / static_cast<double>(r.requests) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int long_seconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;

    const auto dir = std::filesystem::temp_directory_path() / ("korvessa-mcp-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::uint16_t port = 0;
    {
        asio::io_context io;
        tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = a.local_endpoint().port();
    }
    const pid_t server = ::fork();
    if (server == 0) run_server(dir, port);

    for (int i = 0; i < 500; ++i) {
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("MCP tools/call get_settings over loopback, %d s per run\n", seconds);
    std::printf("server idle: %.1f MiB\n", static_cast<double>(kib_of(server, "VmRSS:")) / 1024.0);
    for (int sessions : {1, 32}) print("run", sessions, run_load(server, port, sessions, std::chrono::seconds(seconds)));
    if (long_seconds > 0) {
        auto r = run_load(server, port, 32, std::chrono::seconds(long_seconds));
        print("long", 32, r);
        std::printf("server RSS per second (MiB):");
        for (auto k : r.rss_kib) std::printf(" %.1f", static_cast<double>(k) / 1024.0);
        std::printf("\n");
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}

/*
 * Runs the real program as a child process and speaks MCP to it over loopback. The port is chosen
 * before the fork and handed to the child in its environment, a connect loop then waits until the
 * child listens, and a session posts JSON bodies over one kept connection. The child's pid links
 * the process helpers: the memory readers look it up in /proc, and stopping signals and reaps it.
 * A session must come after the wait has succeeded, because its constructor throws when nothing
 * accepts.
 */
#include "bench_support.hpp"

#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// An unset and an empty variable both select the fallback. "2-4,7" sets cores 2, 3, 4 and 7.
cpu_set_t parse_cpus(const char* env, const char* fallback) {
    const char* v = std::getenv(env);
    std::string text = v && *v ? v : fallback;
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        auto dash = part.find('-');
        int lo = std::atoi(part.substr(0, dash).c_str());
        // Without a dash the first substr takes the whole part, so "7" gives lo = hi = 7. A
        // reversed range such as "4-2" adds no core.
        int hi = dash == std::string::npos ? lo : std::atoi(part.substr(dash + 1).c_str());
        for (int c = lo; c <= hi; ++c) CPU_SET(c, &set);
    }
    return set;
}

// Port 0 lets the kernel choose. The acceptor closes on return, which frees the number for the
// program to bind but does not reserve it.
std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

bool connect_loopback(int fd, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// The parent leaves at the first return with fork's result; the rest runs in the child, which ends
// in the exec or in _Exit and so never returns to the caller.
pid_t start_program(const std::filesystem::path& root, std::uint16_t mcp_port, const cpu_set_t* cpus) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Set before the exec, since the core list is inherited across it and by the threads the
    // program then starts.
    if (cpus) ::sched_setaffinity(0, sizeof *cpus, cpus);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) ::unsetenv(name);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("KORVESSA_MCP_PORT", std::to_string(mcp_port).c_str(), 1);
    ::setenv("KORVESSA_SERVE_PORT", "0", 1);
    // Truncated at each start, so the log holds the latest run. If it cannot be opened, the output
    // stays on the caller's streams.
    const int log = ::open((root / "program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
    }
    // An empty override counts as unset. execl does not search PATH, so the value has to be a
    // path.
    const char* other = std::getenv("KORVESSA_BENCH_PROGRAM");
    const char* program = other && *other ? other : KORVESSA_PROGRAM;
    ::execl(program, program, "--serve", static_cast<char*>(nullptr));
    // Reached when the exec failed. _Exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise run or be written twice.
    std::_Exit(127);
}

// 5,000 tries 2 ms apart allow at least ten seconds. After a false return the child is already
// reaped, so the caller must not stop it again.
bool wait_for_program(pid_t server, const std::filesystem::path& root, std::uint16_t port, int tries) {
    for (int i = 0; i < tries; ++i) {
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "the program did not open its MCP port; see %s\n", (root / "program.log").c_str());
    stop_program(server);
    return false;
}

// The wait has no time limit: it blocks until the program has gone, which also leaves no zombie
// behind.
void stop_program(pid_t server) {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
}

// The field needs its colon, since stoul reads what follows it: "VmRSS:   1234 kB" gives 1234. A
// vanished process or an absent field gives 0.
std::size_t kib_of(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stoul(line.substr(std::string(field).size()));
    return 0;
}

// Linux takes "5" as setting the peak back to the current resident size, so call this before the
// work whose peak is to be read.
void reset_peak(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
}

McpSession::McpSession(asio::io_context& io, std::uint16_t port, std::uint64_t body_limit)
    : socket_(io), port_(port), body_limit_(body_limit) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // With Nagle's algorithm on, a small request could wait for an earlier acknowledgement and add
    // that delay to the timings.
    socket_.set_option(tcp::no_delay(true));
    // Reads of up to 64 KiB, as HTTP clients make them: the buffer's
    // first size (about a kilobyte, from the first small answers) made
    // a 5 MB answer thousands of reads.
    buffer_.reserve(64 * 1024);
}

std::pair<unsigned, std::string> McpSession::post(const std::string& body) {
    // A keep-alive connection the program closed while it was idle (to make
    // room for a newcomer at its connection limit) is opened again once, as
    // HTTP clients do; the request had not reached it.
    for (int attempt = 0;; ++attempt) {
        try {
            return exchange(body);
        } catch (const boost::system::system_error& e) {
            const auto ec = e.code();
            // A close by the peer shows up differently depending on whether the read or the write
            // meets it first. Other errors, and a second failure, go to the caller.
            const bool closed = ec == http::error::end_of_stream || ec == asio::error::eof ||
                                ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
            if (attempt > 0 || !closed) throw;
            ++reopened_;
            boost::system::error_code ignored;
            socket_.close(ignored);
            socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
            socket_.set_option(tcp::no_delay(true));
            // Leftover bytes belong to the old connection and would be parsed as the start of the
            // next answer. The session id is kept, so the repeated request continues the same
            // session.
            buffer_.clear();
        }
    }
}

std::pair<unsigned, std::string> McpSession::exchange(const std::string& body) {
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::authorization, "Bearer " + kToken);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
    if (!id_.empty()) req.set("Mcp-Session-Id", id_);
    req.body() = body;
    // Derives Content-Length from the body, so the body must be set first.
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    // Must precede the read: the parser's default limit would otherwise apply to large answers.
    parser.body_limit(body_limit_);
    http::read(socket_, buffer_, parser);
    auto res = parser.release();
    // The first id wins. The initialize request goes out without the header, and later requests
    // carry it.
    if (id_.empty() && res.count("Mcp-Session-Id")) id_ = std::string(res["Mcp-Session-Id"]);
    return {res.result_int(), std::move(res.body())};
}

}  // namespace bench

// What the benchmarks that drive the real program share: failing on a
// setup error, core lists, starting `korvessa --serve` over a prepared data
// folder, its memory figures from /proc and an MCP client session.
#pragma once

#include "util/error.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace bench {

// The MCP token the prepared databases hold and the clients send.
inline const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline void check(const korvessa::Result<void>& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
        std::exit(1);
    }
}

template <class T>
T check(korvessa::Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
        std::exit(1);
    }
    return std::move(*r);
}

// The cores in `env` ("2,3,4" or "2-4"), else those in `fallback`.
cpu_set_t parse_cpus(const char* env, const char* fallback);

// A loopback port that was free a moment ago.
std::uint16_t free_port();

// Connects the TCP socket `fd` to `port` on the loopback address.
bool connect_loopback(int fd, std::uint16_t port);

// Forks `korvessa --serve` (or KORVESSA_BENCH_PROGRAM) with its home, data,
// config and runtime folders under `root`, no display, its output in
// root/program.log; on `cpus` when given, else on the caller's.
pid_t start_program(const std::filesystem::path& root, std::uint16_t mcp_port, const cpu_set_t* cpus = nullptr);

// Waits (2 ms apart, `tries` times) for the MCP port to accept; when it does
// not, says so, stops the program and returns false.
bool wait_for_program(pid_t server, const std::filesystem::path& root, std::uint16_t port, int tries = 5000);

void stop_program(pid_t server);

// A field of /proc/<pid>/status ("VmRSS:", "VmHWM:") in KiB.
std::size_t kib_of(pid_t pid, const char* field);

inline double mib(std::size_t kib) { return static_cast<double>(kib) / 1024.0; }

// Starts a new peak (VmHWM) for the process.
void reset_peak(pid_t pid);

inline std::string tool_call(const std::string& name, const std::string& arguments, int id = 1) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           name + R"(","arguments":)" + arguments + "}}";
}

inline const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
inline const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// One keep-alive connection to the MCP endpoint that keeps the session id
// of the first answer that gives one.
class McpSession {
public:
    McpSession(boost::asio::io_context& io, std::uint16_t port, std::uint64_t body_limit);

    // One request; returns the reply status and body.
    std::pair<unsigned, std::string> post(const std::string& body);
    const std::string& id() const { return id_; }
    // How often post() found its idle connection closed and opened another.
    int reopened() const { return reopened_; }

private:
    std::pair<unsigned, std::string> exchange(const std::string& body);
    boost::asio::ip::tcp::socket socket_;
    std::uint16_t port_;
    std::uint64_t body_limit_;
    boost::beast::flat_buffer buffer_;
    std::string id_;
    int reopened_ = 0;
};

}  // namespace bench

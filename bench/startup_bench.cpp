// Start-up cost of the program in browser mode: `korvessa --serve` over an
// empty data folder, started afresh each run. Printed per run: start to the
// first answer of the MCP endpoint (any HTTP reply: a request without the
// token is refused, which takes the whole server path) and the CPU time the
// program spent until then (all threads; less at the mercy of a busy
// machine than the wall time), the resident memory
// at idle a settle time later (all, anonymous, file-backed), and the mapped
// shared libraries (count, whether the desktop stack is among them). After
// the runs: the medians, and the libraries of the last run that keep the
// most memory resident.
//
//   startup_bench [runs = 7] [settle seconds = 3]
//
// Run it on quiet cores (taskset -c 0,1 startup_bench): the program inherits
// the affinity. KORVESSA_BENCH_PROGRAM runs another build (a comparison).
#include "bench_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::free_port;
using bench::mib;
using bench::start_program;

// One POST to /mcp; true once a status line came back.
bool answered(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    bool ok = false;
    if (bench::connect_loopback(fd, port)) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string req = "POST /mcp HTTP/1.1\r\nHost: " + host +
                                "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
                                "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            pollfd p{fd, POLLIN, 0};
            char buf[16] = {};
            if (::poll(&p, 1, 5000) == 1 && ::recv(fd, buf, sizeof buf - 1, 0) >= 9)
                ok = std::string_view(buf).starts_with("HTTP/1.1 ");
        }
    }
    ::close(fd);
    return ok;
}

// On-CPU time of all the process's threads so far (schedstat, nanoseconds).
double cpu_ms(pid_t pid) {
    double ns = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double t = 0;
        if (in >> t) ns += t;
    }
    return ns / 1e6;
}

std::map<std::string, std::size_t> status_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::map<std::string, std::size_t> out;
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos || !line.ends_with(" kB")) continue;
        out[line.substr(0, colon)] = std::stoul(line.substr(colon + 1));
    }
    return out;
}

bool is_shared_library(const std::string& path) {
    auto name = fs::path(path).filename().string();
    return name.ends_with(".so") || name.find(".so.") != std::string::npos;
}

// Resident KiB per mapped shared library (smaps).
std::map<std::string, std::size_t> library_rss(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, std::size_t> out;
    std::string current;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Rss:")) {
            if (!current.empty()) out[current] += std::stoul(line.substr(4));
            continue;
        }
        // A mapping's first line: "start-end perms offset dev inode   path".
        std::istringstream f(line);
        std::string range, perms, offset, dev, inode, path;
        if (!(f >> range >> perms >> offset >> dev >> inode) || range.find('-') == std::string::npos) continue;
        std::getline(f >> std::ws, path);
        current = is_shared_library(path) ? path : std::string();
        if (!current.empty()) out.try_emplace(current, 0);
    }
    return out;
}

struct Run {
    double first_answer_ms = 0;
    double cpu_to_answer_ms = 0;
    std::size_t rss_kib = 0, anon_kib = 0, file_kib = 0;
    std::size_t libraries = 0;
    bool desktop_stack = false;
    std::map<std::string, std::size_t> by_library;
};

std::optional<Run> run_once(int settle_seconds) {
    const fs::path root = fs::temp_directory_path() / ("korvessa-startup-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* sub : {"data", "config", "run"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all);
    const std::uint16_t port = free_port();

    Run r;
    const auto launched = Clock::now();
    const pid_t pid = start_program(root, port);
    bool up = false;
    while (!up && Clock::now() < launched + std::chrono::seconds(30)) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        up = answered(port);
        if (!up) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    r.first_answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
    r.cpu_to_answer_ms = cpu_ms(pid);
    if (up) {
        std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
        auto status = status_kib(pid);
        r.rss_kib = status["VmRSS"];
        r.anon_kib = status["RssAnon"];
        r.file_kib = status["RssFile"];
        r.by_library = library_rss(pid);
        r.libraries = r.by_library.size();
        for (const auto& [path, _] : r.by_library) {
            auto name = fs::path(path).filename().string();
            if (name.starts_with("libgtk-3") || name.starts_with("libwebkit2gtk")) r.desktop_stack = true;
        }
    } else {
        std::fprintf(stderr, "the program gave no answer; see %s\n", (root / "program.log").c_str());
    }
    bench::stop_program(pid);
    if (up) fs::remove_all(root);
    if (!up) return std::nullopt;
    return r;
}

template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int settle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
    const char* other = std::getenv("KORVESSA_BENCH_PROGRAM");
    std::printf("`%s --serve` over an empty data folder, %d runs, idle read %d s after the first answer\n",
                other && *other ? other : KORVESSA_PROGRAM, runs, settle);

    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) {
        auto r = run_once(settle);
        if (!r) return 1;
        std::printf("run %d: first MCP answer %6.1f ms (CPU %6.1f ms)  idle RSS %5.1f MiB (anon %5.1f, file %5.1f)  "
                    "%3zu shared libraries, desktop stack %s\n",
                    i + 1, r->first_answer_ms, r->cpu_to_answer_ms, mib(r->rss_kib), mib(r->anon_kib), mib(r->file_kib), r->libraries,
                    r->desktop_stack ? "mapped" : "not mapped");
        std::fflush(stdout);
        all.push_back(std::move(*r));
    }
    auto pick = [&](auto field) {
        std::vector<double> v;
        for (const auto& r : all) v.push_back(field(r));
        return median(v);
    };
    std::printf(
        "median: first MCP answer %.1f ms (CPU %.1f ms), idle RSS %.1f MiB (anon %.1f, file %.1f), %.0f shared "
        "libraries\n",
        pick([](const Run& r) { return r.first_answer_ms; }), pick([](const Run& r) { return r.cpu_to_answer_ms; }),
        pick([](const Run& r) { return mib(r.rss_kib); }), pick([](const Run& r) { return mib(r.anon_kib); }),
        pick([](const Run& r) { return mib(r.file_kib); }),
        pick([](const Run& r) { return static_cast<double>(r.libraries); }));

    std::vector<std::pair<std::size_t, std::string>> top;
    for (const auto& [path, kib] : all.back().by_library) top.emplace_back(kib, path);
    std::sort(top.rbegin(), top.rend());
    std::size_t libs_kib = 0;
    for (const auto& [kib, _] : top) libs_kib += kib;
    std::printf("resident in shared libraries (last run): %.1f MiB; the largest:\n", mib(libs_kib));
    for (std::size_t i = 0; i < std::min<std::size_t>(15, top.size()); ++i)
        std::printf("  %7.1f MiB  %s\n", mib(top[i].first), top[i].second.c_str());
    return 0;
}

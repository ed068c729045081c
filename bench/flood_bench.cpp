// What clients that misbehave cost the real program: a child runs
// `korvessa --serve` over a data folder prepared here (5,000 projects, one
// of them with 10,000 scans of 49 points and one 99x99 scan whose points
// hold 20 businesses each), and the parent floods it. Printed per case: the
// program's peak resident memory (sampled from /proc every 20 ms and its
// VmHWM), its memory a few seconds after, and the latency of a well-behaved
// agent that calls get_project_dashboard in a loop beside the flood.
//
//   flood_bench [case] [seconds = 60]
//
// Cases (all when none is named):
//   projects   255 connections of one session, each with a 1 KB receive
//              buffer, ask for the full project list and never read it
//   dashboards one session asks for ten dashboards every 5 s on new
//              connections with a 1 KB receive buffer and never reads them
//   tokenless  256 connections each POST /mcp with a 1 MiB body and no token
//   scan       8 sessions each read a 99x99 scan's results (and export its
//              CSV) once at the same time
//   sessions   3, 10 and 255 sessions each keep a 5.6 MB dashboard unread
//              (1 KB receive buffers, sent again whenever the program cuts
//              it off), while another agent reads a small dashboard and its
//              own large one, the window exports a small scan's CSV over the
//              bridge, new clients connect and new sessions make their
//              first large call
//   answers    honest readers at 40-600 KiB/s of the 5.6 MB dashboard; two
//              sessions reading the 70 MB scan at 3 MB/s beside a new
//              agent's large dashboard; 10 and 17 unread answers of a 57 MB
//              scan of stored cards at their bounds; half-closed clients
//   cards      only the unread answers of stored cards
//   export     the window exports the 99x99 scan's CSV (about 70 MB of
//              points) over the bridge, alone
//
// The cases of unread answers also print the kernel's TCP memory (the "mem"
// of /proc/net/sockstat, for the whole network namespace) before, at the
// peak and after.
//
// Cores: KORVESSA_BENCH_SERVER_CPUS (default "2,3,4") for the program,
// KORVESSA_BENCH_CLIENT_CPUS (default "5,6,7") for the driver.
// KORVESSA_BENCH_PROGRAM runs another build of the program.
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "models/scan.hpp"

#include "bench_support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace korvessa;
using bench::check;
using bench::kib_of;
using bench::kInit;
using bench::kInitialized;
using bench::kToken;
using bench::mib;
using bench::parse_cpus;
using bench::stop_program;
using bench::tool_call;

constexpr int kProjects = 5000;
constexpr int kScans = 10'000;
constexpr int kPoints = 49;
constexpr int kGrid = 99;
const std::string kBigProject = "project-big";
const std::string kBigScan = "scan-99x99";
const std::string kSmallProject = "project-1";
const std::string kSmallScan = "scan-small";
const std::string kLongCardScan = "scan-long-cards";
constexpr int kLongCardPoints = 400;

// ---------------------------------------------------------------- the data

void add_projects(db::Database& database) {
    std::mt19937 rng(7);
    for (int i = 0; i < kProjects; ++i) {
        models::Project p;
        p.id = i == 0 ? kBigProject : "project-" + std::to_string(i);
        p.name = "Location " + std::to_string(i);
        p.business_name = "Bench Plumbing & Heating \"" + std::to_string(i) + "\" GmbH";
        p.address = "Hauptstra\u00DFe " + std::to_string(i) + ", 10115 Berlin";
        p.latitude = 52.5 + i * 0.0001;
        p.longitude = 13.4 + i * 0.0001;
        p.keywords = {"plumber", "emergency plumber", "boiler repair", "drain cleaning", "plumber near me"};
        p.grid_size = 7;
        p.grid_spacing_meters = 500;
        std::vector<std::optional<std::int32_t>> ranks;
        for (int k = 0; k < kPoints; ++k) {
            int r = static_cast<int>(rng() % 30) + 1;
            ranks.push_back(r <= 20 ? std::optional<std::int32_t>(r) : std::nullopt);
        }
        p.last_scan_ranks = std::move(ranks);
        p.kind = i % 3 == 0 ? models::ProjectKind::prospect : models::ProjectKind::client;
        char when[40];
        std::snprintf(when, sizeof when, "2025-03-%02dT10:%02d:00+00:00", 1 + i % 28, i % 60);
        p.created_at = when;
        p.updated_at = when;
        check(db::insert_project(database, p), "insert project");
    }
}

void add_scans(db::Database& database) {
    auto conn = database.lock_connection();
    auto tx = check(conn.begin(), "begin");
    auto scan =
        check(conn.prepare("INSERT INTO scans (id, project_id, keyword, status, total_points, "
                           "completed_points, started_at, completed_at, grid_spacing_meters, cost_usd) "
                           "VALUES (?1, ?2, ?3, 'completed', ?4, ?4, ?5, ?6, 500.0, NULL)"),
              "prepare scan");
    auto result =
        check(conn.prepare("INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, "
                           "top_results, scanned_at, is_center) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
              "prepare result");
    std::mt19937 rng(12345);
    const char* keywords[] = {"plumber", "emergency plumber", "boiler repair", "drain cleaning", "plumber near me"};
    char when[40];
    for (int i = 0; i < kScans; ++i) {
        const std::string id = kBigProject + "-scan-" + std::to_string(i);
        std::snprintf(when, sizeof when, "2025-%02d-%02dT%02d:%02d:00+00:00", 1 + i / 2000 % 12, 1 + i / 80 % 28,
                      i / 4 % 24, i % 60);
        scan.reset();
        check(scan.bind_all(id, kBigProject, keywords[i % 5], kPoints, when, when), "bind scan");
        check(scan.exec(), "insert scan");
        for (int p = 0; p < kPoints; ++p) {
            const int r = static_cast<int>(rng() % 30) + 1;
            const std::optional<std::int64_t> rank = r <= 20 ? std::optional<std::int64_t>(r) : std::nullopt;
            result.reset();
            check(result.bind_all(id + "-" + std::to_string(p), id, 52.5, 13.4, rank, rank.has_value(), "[]", when,
                                  p == 0),
                  "bind result");
            check(result.exec(), "insert result");
        }
    }
    // The large scan: 9,801 points, each with 20 businesses of the shape a
    // scan stores, drawn from 60 rivals.
    std::vector<models::TopResult> rivals;
    for (int r = 0; r < 60; ++r) {
        models::TopResult t;
        t.name = "Rival Plumbing " + std::to_string(r);
        t.rating = 3.5 + (r % 15) * 0.1;
        t.review_count = 10 + r * 7;
        t.place_id = "ChIJ" + std::string(23, static_cast<char>('a' + r % 26));
        t.place_url = "https://www.google.com/maps/place/?q=place_id:" + *t.place_id;
        t.domain = "rival" + std::to_string(r) + ".example.com";
        t.address = std::to_string(r + 1) + " Hauptstra\u00DFe, 10115 Berlin";
        t.latitude = 52.5 + r * 0.001;
        t.longitude = 13.4 + r * 0.001;
        t.category = "Plumber";
        rivals.push_back(std::move(t));
    }
    std::snprintf(when, sizeof when, "2025-12-01T10:00:00+00:00");
    scan.reset();
    check(scan.bind_all(kBigScan, kBigProject, "plumber", kGrid * kGrid, when, when), "bind scan");
    check(scan.exec(), "insert scan");
    for (int p = 0; p < kGrid * kGrid; ++p) {
        std::vector<models::TopResult> top;
        for (int k = 0; k < 20; ++k) top.push_back(rivals[(p + k * 7) % rivals.size()]);
        const int r = static_cast<int>(rng() % 30) + 1;
        const std::optional<std::int64_t> rank = r <= 20 ? std::optional<std::int64_t>(r) : std::nullopt;
        result.reset();
        check(result.bind_all(kBigScan + "-" + std::to_string(p), kBigScan, 52.4 + (p / kGrid) * 0.002,
                              13.3 + (p % kGrid) * 0.003, rank, rank.has_value(), models::serialize_top_results(top),
                              when, p == kGrid * kGrid / 2),
              "bind result");
        check(result.exec(), "insert result");
    }
    // A scan whose stored cards sit at the outside-text bounds: 400 points of
    // 20 such cards, about 57 MB of answer.
    {
        models::TopResult t;
        t.name = std::string(200, 'n');
        t.rating = 4.5;
        t.review_count = 120;
        t.place_id = std::string(2048, 'p');
        t.place_url = std::string(2048, 'u');
        t.domain = std::string(2048, 'd');
        t.address = std::string(500, 'a');
        t.latitude = 52.5;
        t.longitude = 13.4;
        t.category = std::string(200, 'c');
        const std::string cards = models::serialize_top_results(std::vector<models::TopResult>(20, t));
        scan.reset();
        check(scan.bind_all(kLongCardScan, kSmallProject, "plumber", kLongCardPoints, when, when),
              "bind scan");
        check(scan.exec(), "insert scan");
        for (int p = 0; p < kLongCardPoints; ++p) {
            result.reset();
            check(result.bind_all(kLongCardScan + "-" + std::to_string(p), kLongCardScan, 52.5, 13.4, 3, true,
                                  cards, when, p == 0),
                  "bind result");
            check(result.exec(), "insert result");
        }
    }
    // A small scan of a small project: the window's export and the agent's small dashboard.
    scan.reset();
    check(scan.bind_all(kSmallScan, kSmallProject, "plumber", 1, when, when), "bind scan");
    check(scan.exec(), "insert scan");
    result.reset();
    check(result.bind_all(kSmallScan + "-0", kSmallScan, 52.5, 13.4, 3, true, "[]", when, true),
          "bind result");
    check(result.exec(), "insert result");
    check(tx.commit(), "commit");
    check(conn.execute_batch("ANALYZE"), "analyze");
}

// ---------------------------------------------------------------- the program

pid_t start_program(const std::filesystem::path& root, std::uint16_t mcp_port) {
    const cpu_set_t cpus = parse_cpus("KORVESSA_BENCH_SERVER_CPUS", "2,3,4");
    return bench::start_program(root, mcp_port, &cpus);
}

// What the kernel's TCP sockets hold now, in KiB ("mem" is in pages).
std::size_t tcp_memory_kib() {
    std::ifstream in("/proc/net/sockstat");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("TCP:")) continue;
        const auto at = line.find(" mem ");
        if (at == std::string::npos) return 0;
        return std::stoull(line.substr(at + 5)) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
    }
    return 0;
}

// Samples the program's resident memory (and the kernel's TCP memory) until
// stopped; the peak is the larger of the samples and the kernel's
// high-water mark.
class MemoryWatch {
public:
    explicit MemoryWatch(pid_t pid) : pid_(pid), tcp_before_(tcp_memory_kib()) {
        bench::reset_peak(pid);
        thread_ = std::thread([this] {
            while (!stop_) {
                peak_ = std::max(peak_.load(), kib_of(pid_, "VmRSS:"));
                tcp_peak_ = std::max(tcp_peak_.load(), tcp_memory_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    std::size_t tcp_before() const { return tcp_before_; }
    std::size_t tcp_peak() const { return tcp_peak_; }
    ~MemoryWatch() { finish(); }
    std::size_t finish() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return std::max(peak_.load(), kib_of(pid_, "VmHWM:"));
    }

private:
    pid_t pid_;
    std::size_t tcp_before_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> peak_{0};
    std::atomic<std::size_t> tcp_peak_{0};
    std::thread thread_;
};

// The kernel's TCP memory before, at the peak and `after` (taken once the
// connections closed and the program settled).
void print_tcp_memory(const MemoryWatch& watch, std::size_t after) {
    std::printf("  kernel TCP memory: before %.1f MiB, peak %.1f MiB, after %.1f MiB\n",
                mib(watch.tcp_before()), mib(watch.tcp_peak()), mib(after));
}

// ---------------------------------------------------------------- clients

std::uint16_t g_port = 0;

const std::string kDashboard = tool_call("get_project_dashboard", R"({"project_id":")" + kBigProject + "\"}");
const std::string kProjectsCall = tool_call("get_projects", "{}");

std::string request_text(const std::string& body, const std::string& session, bool token = true) {
    std::string out = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g_port) +
                      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    if (token) out += "Authorization: Bearer " + kToken + "\r\n";
    if (!session.empty()) out += "Mcp-Session-Id: " + session + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return out + body;
}

// A well-behaved agent: one keep-alive connection, reads every answer.
class Agent {
public:
    Agent() : session_(io_, g_port, 512u << 20) {
        post(kInit);
        post(kInitialized);
    }
    std::pair<unsigned, std::string> post(const std::string& body) { return session_.post(body); }
    const std::string& session() const { return session_.id(); }
    int reopened() const { return session_.reopened(); }

private:
    asio::io_context io_;
    bench::McpSession session_;
};

// A connection with a 1 KB receive buffer that sends one request and never reads.
int unread_request(const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!bench::connect_loopback(fd, g_port)) {
        ::close(fd);
        return -1;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

struct Latencies {
    std::vector<double> ms;
    double p(double q) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * q))];
    }
};

// The agent's dashboard in a loop until `stop`.
std::thread agent_loop(std::atomic<bool>& stop, Latencies& out, std::atomic<int>& errors) {
    return std::thread([&] {
        Agent agent;
        while (!stop) {
            const auto t0 = Clock::now();
            auto [status, body] = agent.post(kDashboard);
            out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (status != 200 || body.find(R"("isError":false)") == std::string::npos) errors++;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

void print_agent(Latencies& l, int errors) {
    std::printf("  agent dashboard: %zu calls, p50 %.0f ms, p99 %.0f ms, max %.0f ms, errors %d\n", l.ms.size(),
                l.p(0.5), l.p(0.99), l.p(1.0), errors);
}

void settle(pid_t server, std::size_t idle_kib, int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::size_t after = kib_of(server, "VmRSS:");
    std::printf("  %d s after: %.1f MiB (idle %.1f MiB, %+.1f MiB)\n", seconds, mib(after), mib(idle_kib),
                mib(after) - mib(idle_kib));
}

// A flood of unread requests on one session, the agent's dashboard loop
// beside it and the program's memory watched from the start.
class Flood {
public:
    Flood(pid_t server, std::size_t idle_kib)
        : server_(server), idle_kib_(idle_kib), watch_(server), agent_(agent_loop(stop_, lat_, errors_)) {
        Agent opener;
        session = opener.session();
    }
    // Stops the agent; the peak so far.
    std::size_t stop() {
        stop_ = true;
        agent_.join();
        return watch_.finish();
    }
    // The agent's figures; then the connections close and the memory settles.
    void finish() {
        print_agent(lat_, errors_);
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        settle(server_, idle_kib_, 5);
    }

    std::string session;
    std::vector<int> fds;

private:
    pid_t server_;
    std::size_t idle_kib_;
    std::atomic<bool> stop_{false};
    std::atomic<int> errors_{0};
    Latencies lat_;
    MemoryWatch watch_;
    std::thread agent_;
};

void case_projects(pid_t server, std::size_t idle_kib, int seconds) {
    std::printf("255 unread get_projects (1 KB receive buffers), agent's dashboard beside them, %d s\n", seconds);
    Flood flood(server, idle_kib);
    const std::string text = request_text(kProjectsCall, flood.session);
    for (int i = 0; i < 255; ++i) flood.fds.push_back(unread_request(text));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::size_t peak = flood.stop();
    std::printf("  peak %.1f MiB, %zu connections opened\n", mib(peak),
                static_cast<std::size_t>(
                    std::count_if(flood.fds.begin(), flood.fds.end(), [](int fd) { return fd >= 0; })));
    flood.finish();
}

void case_dashboards(pid_t server, std::size_t idle_kib, int seconds) {
    std::printf("ten unread dashboards every 5 s (1 KB receive buffers), agent's dashboard beside them, %d s\n",
                seconds);
    Flood flood(server, idle_kib);
    const std::string text = request_text(kDashboard, flood.session);
    const auto start = Clock::now();
    while (Clock::now() < start + std::chrono::seconds(seconds)) {
        for (int i = 0; i < 10; ++i) flood.fds.push_back(unread_request(text));
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    const std::size_t peak = flood.stop();
    std::printf("  peak %.1f MiB, %zu unread dashboards\n", mib(peak), flood.fds.size());
    flood.finish();
}

// All 256 at once: each sends its head and all of its body but the last
// byte, and only once every one has done so sends that byte and reads the
// answer (a body the program reads is held whole until then).
void case_tokenless(pid_t server, std::size_t idle_kib) {
    constexpr int kClients = 256;
    std::printf("%d tokenless POST /mcp with 1 MiB bodies, at once\n", kClients);
    MemoryWatch watch(server);
    const std::string body(1u << 20, ' ');
    const std::string all = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g_port) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
    std::atomic<int> refused{0}, other{0}, sent{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int t = 0; t < kClients; ++t)
        threads.emplace_back([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (!bench::connect_loopback(fd, g_port)) {
                ::close(fd);
                other++;
                sent++;
                return;
            }
            timeval tv{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::size_t done = 0;
            while (done + 1 < all.size()) {
                const auto n = ::send(fd, all.data() + done, all.size() - 1 - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            sent++;
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::send(fd, all.data() + all.size() - 1, 1, MSG_NOSIGNAL);
            char reply[256] = {};
            const auto n = ::recv(fd, reply, sizeof reply - 1, 0);
            if (n > 0 && std::string_view(reply).starts_with("HTTP/1.1 401")) refused++;
            else other++;
            ::close(fd);
        });
    while (sent < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t held = kib_of(server, "VmRSS:");
    go = true;
    for (auto& t : threads) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::size_t peak = watch.finish();
    std::printf("  all sent: %.1f MiB; peak %.1f MiB, %d answered 401, %d other, %.1f s\n", mib(held), mib(peak),
                refused.load(), other.load(), took);
    settle(server, idle_kib, 5);
}

void case_scan(pid_t server, std::size_t idle_kib, const std::filesystem::path& root) {
    std::printf("one session alone, then 8 sessions at once: a 99x99 scan's results, then its CSV export\n");
    for (const std::string& which : {std::string("get_scan_results"), std::string("export_csv")}) {
        {
            Agent alone;
            const std::string call =
                which == "get_scan_results"
                    ? tool_call("get_scan_results", R"({"id":")" + kBigScan + "\"}")
                    : tool_call("export_csv", R"({"scan_id":")" + kBigScan + R"(","path":")" +
                                                  (root / "Downloads" / "alone.csv").string() + "\"}");
            MemoryWatch one(server);
            const auto t0 = Clock::now();
            auto [status, body] = alone.post(call);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            const std::size_t peak = one.finish();
            std::printf("  %s alone: %.0f ms, peak %.1f MiB, status %u\n", which.c_str(), ms, mib(peak), status);
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        MemoryWatch watch(server);
        std::vector<std::thread> threads;
        std::vector<double> ms(8);
        std::vector<std::size_t> bytes(8);
        std::atomic<int> errors{0};
        for (int s = 0; s < 8; ++s)
            threads.emplace_back([&, s] {
                Agent agent;
                const std::string call =
                    which == "get_scan_results"
                        ? tool_call("get_scan_results", R"({"id":")" + kBigScan + "\"}")
                        : tool_call("export_csv", R"({"scan_id":")" + kBigScan + R"(","path":")" +
                                                      (root / "Downloads" / ("scan" + std::to_string(s) + ".csv"))
                                                          .string() +
                                                      "\"}");
                const auto t0 = Clock::now();
                auto [status, body] = agent.post(call);
                ms[s] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                bytes[s] = body.size();
                if (status != 200 || body.find(R"("isError":false)") == std::string::npos) {
                    if (errors++ == 0) std::printf("  error: %.300s\n", body.c_str());
                }
            });
        for (auto& t : threads) t.join();
        const std::size_t peak = watch.finish();
        std::sort(ms.begin(), ms.end());
        std::printf("  %s: peak %.1f MiB, fastest %.0f ms, slowest %.0f ms, answer %zu B, errors %d\n", which.c_str(),
                    mib(peak), ms.front(), ms.back(), bytes[0], errors.load());
        settle(server, idle_kib, 5);
    }
}

// The window's side: the bridge's WebSocket, with the address the program
// printed at its start (in program.log).
class Window {
   public:
    explicit Window(const std::filesystem::path& root) : ws_(io_) {
        std::ifstream log(root / "program.log");
        std::string line, address;
        while (std::getline(log, line))
            if (auto at = line.find("running at "); at != std::string::npos) address = line.substr(at + 11);
        const auto colon = address.find(':', 7);
        const auto slash = address.find('/', colon);
        port_ = address.substr(colon + 1, slash - colon - 1);
        const std::string token = address.substr(address.find("#token=") + 7);
        tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port_));
        ws_.set_option(beast::websocket::stream_base::decorator([this](beast::websocket::request_type& req) {
            req.set(http::field::origin, "http://127.0.0.1:" + port_);
        }));
        ws_.handshake("127.0.0.1:" + port_, "/bridge?token=" + token);
    }
    // One command's answer text.
    std::string invoke(const std::string& cmd, const std::string& args) {
        const std::string id = std::to_string(++id_);
        ws_.write(asio::buffer(R"({"kind":"invoke","id":)" + id + R"(,"cmd":")" + cmd + R"(","args":)" +
                               args + "}"));
        for (;;) {
            beast::flat_buffer buffer;
            ws_.read(buffer);
            std::string text = beast::buffers_to_string(buffer.data());
            if (text.find(R"("id":)" + id) != std::string::npos) return text;
        }
    }

   private:
    asio::io_context io_;
    beast::websocket::stream<tcp::socket> ws_;
    std::string port_;
    int id_ = 0;
};

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sends one request and takes the answer at `rate` bytes a second (0: as
// fast as it comes) until it is whole, the program ends the connection, or
// `give_up`. Optionally half-closes after sending.
struct PacedRead {
    std::size_t received = 0;
    std::size_t expected = 0;  // head and body, once the head is in
    bool whole = false;
    double first_byte_ms = -1;
    double ms = 0;
    std::string head;  // the answer's first 64 KiB
};

PacedRead paced_read(const std::string& text, double rate, std::chrono::seconds give_up,
                     bool half_close = false) {
    PacedRead out;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval patience{60, 0};  // a large answer is written whole before its first byte
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (fd < 0 || !bench::connect_loopback(fd, g_port)) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    const auto t0 = Clock::now();
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return out;
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::vector<char> buf(256 * 1024);
    std::string in;
    while (Clock::now() - t0 < give_up) {
        std::size_t want = buf.size();
        if (rate > 0 && out.first_byte_ms >= 0) {  // the pace counts from the first byte
            const double allowed =
                rate * (std::chrono::duration<double>(Clock::now() - t0).count() - out.first_byte_ms / 1000);
            if (allowed < static_cast<double>(out.received) + 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            want = std::min(want, static_cast<std::size_t>(allowed - static_cast<double>(out.received)));
        }
        if (rate > 0 && out.first_byte_ms < 0) want = 1;
        const auto n = ::recv(fd, buf.data(), want, 0);
        if (n <= 0) break;
        if (out.first_byte_ms < 0) out.first_byte_ms = ms_since(t0);
        out.received += static_cast<std::size_t>(n);
        if (in.size() < 64 * 1024)
            in.append(buf.data(), static_cast<std::size_t>(std::min<ssize_t>(n, 64 * 1024)));
        if (out.expected == 0)
            if (auto end = in.find("\r\n\r\n"); end != std::string::npos) {
                auto at = in.find("Content-Length: ");
                if (at == std::string::npos || at > end) break;
                out.expected = end + 4 + std::stoull(in.substr(at + 16));
            }
        if (out.expected != 0 && out.received >= out.expected) {
            out.whole = true;
            break;
        }
    }
    out.ms = ms_since(t0);
    out.head = std::move(in);  // the first 64 KiB
    ::close(fd);
    return out;
}

void case_sessions(pid_t server, std::size_t idle_kib, int seconds, const std::filesystem::path& root) {
    const std::string small_dashboard =
        tool_call("get_project_dashboard", R"({"project_id":")" + kSmallProject + "\"}");
    const std::string csv_args = R"({"scanId":")" + kSmallScan + R"(","path":")" +
                                 (root / "Downloads" / "window.csv").string() + "\"}";
    // The agent's own large dashboard, unhindered: its write time. The
    // same agent (one session, as a client keeps it) then works beside the
    // attackers.
    Agent agent;
    double alone_ms = 0;
    {
        const auto t0 = Clock::now();
        agent.post(kDashboard);
        alone_ms = ms_since(t0);
    }
    const std::string big_scan = tool_call("get_scan_results", R"({"id":")" + kBigScan + "\"}");
    const double scan_alone_ms =
        paced_read(request_text(big_scan, Agent().session()), 0, std::chrono::seconds(60)).first_byte_ms;
    for (int sessions : {3, 10, 255}) {
        std::printf(
            "%d sessions each keep an unread dashboard (1 KB receive buffers, sent again when cut), %d s\n",
            sessions, seconds);
        MemoryWatch watch(server);
        std::vector<std::string> ids;
        for (int i = 0; i < sessions; ++i) ids.push_back(Agent().session());
        std::vector<int> fds(ids.size(), -1);
        std::atomic<bool> stop{false};
        // The attackers send again as soon as the program has cut one off.
        std::thread attack([&] {
            while (!stop) {
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    char byte;
                    const auto n = fds[i] < 0 ? 0 : ::recv(fds[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                    if (fds[i] >= 0 && !(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)))
                        continue;
                    if (fds[i] >= 0) ::close(fds[i]);
                    fds[i] = unread_request(request_text(kDashboard, ids[i]));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Latencies small, large, csv, newcomer, first_large, first_scan;
        std::atomic<int> errors{0};
        Window window(root);
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) try {
            auto t0 = Clock::now();
            auto [s1, b1] = agent.post(small_dashboard);
            small.ms.push_back(ms_since(t0));
            if (s1 != 200 || b1.find(R"("isError":false)") == std::string::npos) errors++;
            t0 = Clock::now();
            auto [s2, b2] = agent.post(kDashboard);
            large.ms.push_back(ms_since(t0) - alone_ms);
            if (s2 != 200 || b2.find(R"("isError":false)") == std::string::npos) {
                if (errors++ < 3) std::printf("  error: %.200s\n", b2.c_str());
            }
            t0 = Clock::now();
            const std::string exported = window.invoke("export_csv", csv_args);
            csv.ms.push_back(ms_since(t0));
            if (csv.ms.size() == 1) std::printf("  the window's first export answer: %.160s\n", exported.c_str());
            if (exported.find(R"("ok":true)") == std::string::npos &&
                exported.find("error") != std::string::npos)
                errors++;
            t0 = Clock::now();
            {
                Agent fresh;  // connects, initializes
            }
            newcomer.ms.push_back(ms_since(t0));
            // A new session's first large call: how long until its answer starts.
            const auto first =
                paced_read(request_text(kDashboard, Agent().session()), 0, std::chrono::seconds(60));
            first_large.ms.push_back(first.first_byte_ms);
            if (!first.whole || !first.head.starts_with("HTTP/1.1 200") ||
                first.head.find("\"isError\":true") != std::string::npos) {
                if (errors++ < 3) std::printf("  new session's large call: %.200s\n", first.head.c_str());
            }
            // ... and one that is not a kept text: the 70 MB scan's results, spooled.
            const auto scan =
                paced_read(request_text(big_scan, Agent().session()), 0, std::chrono::seconds(60));
            first_scan.ms.push_back(scan.first_byte_ms);
            if (!scan.whole || !scan.head.starts_with("HTTP/1.1 200") ||
                scan.head.find("\"isError\":true") != std::string::npos) {
                if (errors++ < 3) std::printf("  new session's scan results: %.200s\n", scan.head.c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } catch (const std::exception& e) {
            // A program that resets the agent's connection ends the case.
            std::printf("  the agent's connection failed: %s\n", e.what());
            errors++;
            break;
        }
        stop = true;
        attack.join();
        const std::size_t peak = watch.finish();
        std::printf("  agent's small dashboard: p50 %.0f ms, p99 %.0f ms, max %.0f ms (%zu calls)\n",
                    small.p(0.5), small.p(0.99), small.p(1.0), small.ms.size());
        std::printf(
            "  agent's large dashboard beyond its %.0f ms alone: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
            alone_ms, large.p(0.5), large.p(0.99), large.p(1.0));
        std::printf("  window's CSV export: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", csv.p(0.5), csv.p(0.99),
                    csv.p(1.0));
        std::printf("  a new client answered: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", newcomer.p(0.5),
                    newcomer.p(0.99), newcomer.p(1.0));
        std::printf("  a new session's first large dashboard started: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
                    first_large.p(0.5), first_large.p(0.99), first_large.p(1.0));
        std::printf(
            "  a new session's first 70 MB scan results started: p50 %.0f ms, max %.0f ms (alone %.0f ms)\n",
            first_scan.p(0.5), first_scan.p(1.0), scan_alone_ms);
        std::printf("  peak %.1f MiB, errors %d, the agent's idle connection closed for a newcomer %d times\n",
                    mib(peak), errors.load(), agent.reopened());
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        settle(server, idle_kib, 5);
        print_tcp_memory(watch, tcp_memory_kib());
        std::fflush(stdout);
    }
}

void case_half_closed();
void case_long_cards(pid_t server, std::size_t idle_kib);

// The places where large answers rested on estimates and write completions:
// honest slow readers of an answer past the kernel's buffers, two sessions
// reading the 70 MB answer fast beside a new agent, unread answers of
// stored cards at their bounds, and clients that half-close after sending.
void case_answers(pid_t server, std::size_t idle_kib) {
    const std::string big_scan = tool_call("get_scan_results", R"({"id":")" + kBigScan + "\"}");

    std::printf("honest readers of the 5.6 MB dashboard, each on its own session\n");
    {
        const double rates[] = {40 * 1024.0, 60 * 1024.0, 150 * 1024.0, 600 * 1024.0};
        std::vector<PacedRead> reads(std::size(rates));
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < std::size(rates); ++i)
            readers.emplace_back([&, i, session = Agent().session()] {
                reads[i] = paced_read(request_text(kDashboard, session), rates[i], std::chrono::seconds(200));
            });
        for (auto& t : readers) t.join();
        for (std::size_t i = 0; i < std::size(rates); ++i)
            std::printf("  %4.0f KiB/s: %s, %zu of %zu bytes in %.1f s\n", rates[i] / 1024,
                        reads[i].whole ? "whole" : "CUT", reads[i].received, reads[i].expected,
                        reads[i].ms / 1000);
        std::fflush(stdout);
    }

    std::printf(
        "two sessions read the 70 MB scan results at 3 MB/s; a new agent asks for its large dashboard\n");
    {
        std::atomic<bool> stop{false};
        std::vector<std::thread> fast;
        for (int i = 0; i < 2; ++i)
            fast.emplace_back([&, session = Agent().session()] {
                while (!stop) paced_read(request_text(big_scan, session), 3e6, std::chrono::seconds(60));
            });
        std::this_thread::sleep_for(std::chrono::seconds(5));
        Latencies started, whole;
        int busy = 0;
        for (int i = 0; i < 3; ++i) {
            const auto r =
                paced_read(request_text(kDashboard, Agent().session()), 0, std::chrono::seconds(60));
            started.ms.push_back(r.first_byte_ms);
            whole.ms.push_back(r.ms);
            if (!r.whole || r.head.find("Busy, retry") != std::string::npos) busy++;
        }
        stop = true;
        for (auto& t : fast) t.join();
        std::printf(
            "  new agent's large dashboard: answer started max %.0f ms, whole max %.0f ms, busy or cut %d of "
            "3\n",
            started.p(1.0), whole.p(1.0), busy);
        std::fflush(stdout);
    }

    case_long_cards(server, idle_kib);
    case_half_closed();
}

void case_long_cards(pid_t server, std::size_t idle_kib) {
    const std::string long_cards = tool_call("get_scan_results", R"({"id":")" + kLongCardScan + "\"}");
    for (int unread : {10, 17}) {
        std::printf("%d unread get_scan_results of the 57 MB scan of stored cards at their bounds\n", unread);
        MemoryWatch watch(server);
        std::vector<int> fds;
        for (int i = 0; i < unread; ++i)
            fds.push_back(unread_request(request_text(long_cards, Agent().session())));
        std::this_thread::sleep_for(std::chrono::seconds(15));
        const std::size_t peak = watch.finish();
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        std::printf("  peak %.1f MiB\n", mib(peak));
        settle(server, idle_kib, 5);
        print_tcp_memory(watch, tcp_memory_kib());
        std::fflush(stdout);
    }
}

// The window's export of the large scan: what the program holds while it
// writes the file.
void case_export(pid_t server, std::size_t idle_kib, const std::filesystem::path& root) {
    std::printf("the window exports the 99x99 scan's CSV, alone\n");
    const auto file = root / "Downloads" / "large.csv";
    const std::string args = R"({"scanId":")" + kBigScan + R"(","path":")" + file.string() + "\"}";
    Window window(root);
    for (int run = 0; run < 3; ++run) {
        MemoryWatch watch(server);
        const auto t0 = Clock::now();
        const std::string answer = window.invoke("export_csv", args);
        const double ms = ms_since(t0);
        const std::size_t peak = watch.finish();
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file, ec);
        std::printf("  %.0f ms, peak %.1f MiB (%+.1f MiB over idle), file %.1f MiB%s\n", ms, mib(peak),
                    mib(peak) - mib(idle_kib), static_cast<double>(ec ? 0 : bytes) / 1048576.0,
                    answer.find("\"ok\":true") == std::string::npos ? ", FAILED" : "");
        if (answer.find("\"ok\":true") == std::string::npos)
            std::printf("  answer: %.200s\n", answer.c_str());
        settle(server, idle_kib, 3);
        std::fflush(stdout);
    }
}

void case_half_closed() {
    std::printf("half-closed clients (send, then shut their sending side)\n");
    {
        const std::string session = Agent().session();
        const std::pair<const char*, std::string> calls[] = {
            {"get_settings", tool_call("get_settings", "{}")},
            {"get_project", tool_call("get_project", R"({"id":")" + kSmallProject + "\"}")},
            {"get_project_dashboard",
             tool_call("get_project_dashboard", R"({"project_id":")" + kSmallProject + "\"}")}};
        for (const auto& [name, call] : calls) {
            int answered = 0, gone = 0;
            for (int i = 0; i < 20; ++i) {
                const auto r = paced_read(request_text(call, session), 0, std::chrono::seconds(10), true);
                if (r.head.find("the client has gone") != std::string::npos)
                    gone++;
                else if (r.whole && r.head.find("\"isError\":false") != std::string::npos)
                    answered++;
            }
            std::printf("  %-22s answered %d of 20, \"the client has gone\" %d\n", name, answered, gone);
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view only = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 60;
    auto runs = [only](std::string_view name) { return only.empty() || only == name; };
    const auto root = std::filesystem::temp_directory_path() / ("korvessa-flood-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    for (const char* sub : {"data", "config", "run", "Downloads"}) std::filesystem::create_directories(root / sub);
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    {
        auto database = check(db::Database::open(root / "data" / "com.korvessa.desktop"), "open database");
        check(db::set_mcp_token(*database, kToken), "set token");
        add_projects(*database);
        add_scans(*database);
    }
    g_port = bench::free_port();
    const pid_t server = start_program(root, g_port);
    const cpu_set_t client_cpus = parse_cpus("KORVESSA_BENCH_CLIENT_CPUS", "5,6,7");
    ::sched_setaffinity(0, sizeof client_cpus, &client_cpus);
    if (!bench::wait_for_program(server, root, g_port)) return 1;
    {
        // One answer of each first, so the kept lists are there and idle is idle.
        Agent warm;
        auto [s1, projects] = warm.post(kProjectsCall);
        auto [s2, dashboard] = warm.post(kDashboard);
        std::printf("get_projects %zu B, dashboard %zu B\n", projects.size(), dashboard.size());
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::size_t idle_kib = kib_of(server, "VmRSS:");
    std::printf("program idle: %.1f MiB\n", mib(idle_kib));
    std::fflush(stdout);
    if (runs("tokenless")) case_tokenless(server, idle_kib);
    std::fflush(stdout);
    if (runs("projects")) case_projects(server, idle_kib, seconds);
    std::fflush(stdout);
    if (runs("dashboards")) case_dashboards(server, idle_kib, seconds);
    std::fflush(stdout);
    if (runs("scan")) case_scan(server, idle_kib, root);
    std::fflush(stdout);
    if (runs("sessions")) case_sessions(server, idle_kib, seconds, root);
    std::fflush(stdout);
    if (runs("answers")) case_answers(server, idle_kib);
    if (only == "cards") case_long_cards(server, idle_kib);
    if (runs("export")) case_export(server, idle_kib, root);
    if (only == "half-closed") case_half_closed();
    std::fflush(stdout);
    int status = 0;
    if (::waitpid(server, &status, WNOHANG) == server) {
        std::printf("the program ended during the run (status %d); see %s\n", status, (root / "program.log").c_str());
        return 1;
    }
    stop_program(server);
    std::filesystem::remove_all(root);
    return 0;
}

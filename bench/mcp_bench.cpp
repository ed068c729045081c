// MCP tool latency under concurrent clients, measured on the real program: a
// child runs `korvessa --serve` (browser mode, no display) over a data folder
// prepared here, with its database of 50 projects, one of them with 10,000
// scans of 49 points. The parent, pinned to other cores, opens N sessions,
// each on its own keep-alive connection and thread, and calls tools as fast
// as it can for a bounded time and count. Printed per run: requests per
// second, p50/p99 latency, errors, the program's peak resident memory during
// the run and its CPU per request; after a dashboard burst, its memory a
// settle time later.
//
//   mcp_bench [seconds per run = 5] [settle seconds = 60] [phase]
//
// A phase runs that part alone (for a profiler): "main" (all but the
// reads), "settings", "projects",
// "dashboard", "mixed" (short calls beside a dashboard), "burst" (the
// dashboard burst and the memory after it), or "reads" (the keyword history,
// the period summary, competitor trends, client audits and the brief project
// list on databases of 50, 500 and 5,000 projects with 1,000, 10,000 and
// 100,000 scans of one project, each at 9, 25, 49 and 81 points a scan (3x3
// to 9x9 grids), with each figure's growth; the databases are generated once
// and kept in KORVESSA_BENCH_CACHE, default the build's bench-data folder).
// KORVESSA_BENCH_READS_POINTS ("49" or "9,49") runs only those grid sizes.
//
// Cores: KORVESSA_BENCH_SERVER_CPUS (default "2,3,4") for the program,
// KORVESSA_BENCH_CLIENT_CPUS (default "5,6,7") for the driver, and
// KORVESSA_BENCH_LONG_CLIENT_CPUS (default "8") for the client of the
// dashboard that runs beside the short calls.
// KORVESSA_BENCH_PROGRAM runs another build of the program (a comparison):
// the size and FNV-1a hash of each tool's answer, printed first, must be the
// same for both (the data here is the same on every run).
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/settings.hpp"
#include "models/project.hpp"

#include "bench_support.hpp"
#include "real_rows.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <string_view>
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
using namespace korvessa;
using bench::check;
using bench::kib_of;
using bench::kInit;
using bench::kInitialized;
using bench::kToken;
using bench::mib;
using bench::parse_cpus;
using bench::reset_peak;
using bench::stop_program;
using bench::tool_call;

constexpr std::uint64_t kMaxRequestsPerSession = 5'000'000;
constexpr int kProjects = 50;
constexpr int kScans = 10'000;
constexpr int kPoints = 49;
const std::string kBigProject = "project-big";
const std::string kOddProject = "project-z";

// ---------------------------------------------------------------- the data

void add_projects(db::Database& database) {
    std::mt19937 rng(7);
    for (int i = 0; i < kProjects; ++i) {
        models::Project p;
        p.id = i == 0 ? kBigProject : "project-" + std::to_string(i);
        p.name = "Location " + std::to_string(i);
        p.business_name = "Bench Plumbing & Heating \"" + std::to_string(i) + "\" GmbH";
        p.address = "Hauptstra\u00DFe " + std::to_string(i) + ", 10115 Berlin";
        p.latitude = 52.5 + i * 0.001;
        p.longitude = 13.4 + i * 0.001;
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
        std::snprintf(when, sizeof when, "2025-03-%02dT10:00:00+00:00", 1 + i % 28);
        p.created_at = when;
        p.updated_at = when;
        check(db::insert_project(database, p), "insert project");
    }
}

// Scans of the big project with kPoints results each; about a third not found.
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
                           "top_results, scanned_at, is_center) VALUES (?1, ?2, 52.5, 13.4, ?3, ?4, "
                           "?5, ?6, ?7)"),
              "prepare result");
    const auto texts =
        bench_rows::point_texts(bench_rows::own_card("Bench Plumbing & Heating \"0\" GmbH", "own-place-0"));
    auto usage = check(conn.prepare("INSERT INTO scan_usage (created_at, scan_date, scan_id, origin) "
                                    "VALUES (?1, '2025-01-01', ?2, 'schedule')"),
                       "prepare usage");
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
            const auto& top = bench_rows::pick(texts, static_cast<unsigned>(i * 3 + p), rank);
            check(result.bind_all(id + "-" + std::to_string(p), id, rank, rank.has_value(), top, when, p == 0),
                  "bind result");
            check(result.exec(), "insert result");
        }
        usage.reset();
        check(usage.bind_all(when, id), "bind usage");
        check(usage.exec(), "insert usage");
    }
    check(tx.commit(), "commit");
    check(conn.execute_batch("ANALYZE"), "analyze");
}

// ---------------------------------------------------------------- the reads databases

struct ReadsSize {
    int projects;
    int scans;  // of the big project; every other project has two
};
constexpr ReadsSize kReadsSizes[] = {{50, 1'000}, {500, 10'000}, {5'000, 100'000}};
// Points a scan: 3x3, then the grids users scan (5x5 is the default).
constexpr int kReadsPoints[] = {9, 25, 49, 81};
// The newest scans of each of the two measured projects whose points store
// their whole lists: every read here opens at most the newest few hundred
// (June is 720 scans an hour apart). Older points and the other projects'
// points keep their ranks with an empty list, which keeps a 100,000-scan file
// of 81-point scans near 2.5 GB instead of 50 GB.
constexpr int kListedScans = 1'000;
const char* const kReadsKeywords[] = {"plumber", "emergency plumber", "boiler repair", "drain cleaning",
                                      "plumber near me"};

std::filesystem::path reads_cache_dir() {
    const char* v = std::getenv("KORVESSA_BENCH_CACHE");
    return v && *v ? std::filesystem::path(v) : std::filesystem::path(KORVESSA_BENCH_CACHE_DIR);
}

// "2025-06-30T23:00:00+00:00" minus `hours`.
std::string hours_before_end(int hours) {
    using namespace std::chrono;
    const sys_seconds end = sys_days{year{2025} / 6 / 30} + 23h;
    const auto t = end - std::chrono::hours(hours);
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02ld:%02ld:00+00:00", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()));
    return out;
}

// One transaction of prepared inserts: the big project's scans an hour
// apart, newest at the end of June 2025, a third of them with a cost.
void generate_reads_database(const std::filesystem::path& folder, const ReadsSize& size, int points) {
    auto database = check(db::Database::open(folder), "open reads database");
    check(db::set_mcp_token(*database, kToken), "set token");
    auto conn = database->lock_connection();
    auto tx = check(conn.begin(), "begin");
    auto project = check(
        conn.prepare("INSERT INTO projects (id, name, business_name, address, latitude, longitude, keywords, grid_size, "
                     "grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, kind) VALUES (?1, ?2, ?3, "
                     "?4, 52.5, 13.4, ?5, 3, 500.0, 'square', ?6, ?7, ?7, ?8)"),
        "prepare project");
    auto scan =
        check(conn.prepare("INSERT INTO scans (id, project_id, keyword, status, total_points, completed_points, "
                           "started_at, completed_at, grid_spacing_meters, cost_usd) VALUES (?1, ?2, ?3, ?4, ?5, ?5, "
                           "?6, ?6, 500.0, ?7)"),
              "prepare scan");
    auto result = check(conn.prepare("INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, "
                                     "top_results, scanned_at, is_center) VALUES (?1, ?2, 52.5, 13.4, ?3, ?4, ?5, ?6, ?7)"),
                        "prepare result");
    std::mt19937 rng(99);
    const std::string keywords =
        R"(["plumber","emergency plumber","boiler repair","drain cleaning","plumber near me"])";
    // The big project's own listing is in its lists where it was found;
    // every other project's business is in none (the audit refuses).
    const auto own_texts = bench_rows::point_texts(bench_rows::own_card("Bench Plumbing 0", "own-place-0"));
    const auto rival_texts = bench_rows::point_texts(std::nullopt);
    const std::string unlisted = "[]";
    unsigned variant = 0;
    auto add_scan = [&](const std::string& id, const std::string& project_id, const char* keyword,
                        const std::string& when, bool failed, bool own, bool listed) {
        scan.reset();
        const std::optional<double> cost =
            rng() % 3 == 0 ? std::optional<double>(0.0012 * (1 + rng() % 10)) : std::nullopt;
        check(scan.bind_all(id, project_id, keyword, failed ? "failed" : "completed", points, when, cost),
              "bind scan");
        check(scan.exec(), "insert scan");
        for (int p = 0; p < points; ++p) {
            const int r = static_cast<int>(rng() % 30) + 1;
            const std::optional<std::int64_t> rank = r <= 20 ? std::optional<std::int64_t>(r) : std::nullopt;
            const std::string& top = !listed ? unlisted
                                             : bench_rows::pick(own ? own_texts : rival_texts, variant++,
                                                                own ? rank : std::nullopt);
            result.reset();
            check(result.bind_all(id + "-" + std::to_string(p), id, rank, rank.has_value(), top, when, p == 0),
                  "bind result");
            check(result.exec(), "insert result");
        }
    };
    for (int i = 0; i < size.projects; ++i) {
        const std::string id = i == 0 ? kBigProject : "project-" + std::to_string(i);
        char when[40];
        std::snprintf(when, sizeof when, "2025-0%d-%02dT10:00:00+00:00", 1 + i % 6, 1 + i % 28);
        project.reset();
        check(project.bind_all(id, "Location " + std::to_string(i), "Bench Plumbing " + std::to_string(i),
                               "Hauptstra\u00DFe " + std::to_string(i), keywords, "[3,null,5,1,2,20,null,4,7]",
                               std::string(when), i % 3 == 0 ? "prospect" : "client"),
              "bind project");
        check(project.exec(), "insert project");
        if (i > 0)
            for (int k = 0; k < 2; ++k)
                add_scan(id + "-scan-" + std::to_string(k), id, kReadsKeywords[k],
                         hours_before_end((i * 7 + k) % 5000), false, false, false);
    }
    for (int i = 0; i < size.scans; ++i)
        add_scan(kBigProject + "-scan-" + std::to_string(i), kBigProject, kReadsKeywords[i % 5],
                 hours_before_end(i), i % 17 == 5, true, i < kListedScans);
    // A project with a tenth of that history, one of whose times another
    // program wrote with "Z" for its offset (the same instant).
    project.reset();
    check(project.bind_all(kOddProject, "Location Z", "Zeta Heating", "Zossener Stra\u00DFe 1", keywords,
                           "[3,null,5,1,2,20,null,4,7]", std::string("2025-01-05T10:00:00+00:00"), "client"),
          "bind project");
    check(project.exec(), "insert project");
    const int odd_scans = std::max(10, size.scans / 10);
    for (int i = 0; i < odd_scans; ++i) {
        std::string when = hours_before_end(i);
        if (i == odd_scans / 2) when = when.substr(0, 19) + "Z";
        add_scan(kOddProject + "-scan-" + std::to_string(i), kOddProject, kReadsKeywords[i % 5], when,
                 i % 17 == 5, false, i < kListedScans);
    }
    check(tx.commit(), "commit");
    // The file as a build without the history's indexes made it: each
    // program makes what it needs when it opens the file.
    check(conn.execute_batch("DROP INDEX IF EXISTS idx_scans_history; DROP INDEX IF EXISTS idx_scans_odd_time;"),
          "drop indexes");
}

// The cached database of that size, generated when missing.
std::filesystem::path reads_database(const ReadsSize& size, int points) {
    const auto dir = reads_cache_dir() / ("mcp-reads-v3-" + std::to_string(size.projects) + "-" +
                                          std::to_string(size.scans) + "-" + std::to_string(points));
    const auto file = dir / "korvessa.db";
    if (std::filesystem::exists(dir / "complete")) return file;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto t0 = Clock::now();
    generate_reads_database(dir, size, points);
    std::ofstream(dir / "complete") << "1\n";
    std::printf("generated %d projects, %d scans of %d points in %.1f s: %s\n", size.projects, size.scans,
                points, std::chrono::duration<double>(Clock::now() - t0).count(), file.c_str());
    return file;
}

// ---------------------------------------------------------------- the program

pid_t start_program(const std::filesystem::path& root, std::uint16_t mcp_port) {
    const cpu_set_t cpus = parse_cpus("KORVESSA_BENCH_SERVER_CPUS", "2,3,4");
    return bench::start_program(root, mcp_port, &cpus);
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

// ---------------------------------------------------------------- the driver

// Answers of up to 256 MiB.
struct Session : bench::McpSession {
    Session(asio::io_context& io, std::uint16_t port) : McpSession(io, port, 256u << 20) {}
};

const std::string kSettings = tool_call("get_settings", "{}");
const std::string kProjectsCall = tool_call("get_projects", "{}");
const std::string kDashboard = tool_call("get_project_dashboard", R"({"project_id":")" + kBigProject + "\"}");

struct Latencies {
    std::vector<float> ms;
    double p(double q) const {
        if (ms.empty()) return 0;
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * q))];
    }
    double mean() const {
        double sum = 0;
        for (float v : ms) sum += v;
        return ms.empty() ? 0 : sum / static_cast<double>(ms.size());
    }
};

struct RunResult {
    double seconds = 0;
    std::vector<std::uint64_t> requests;  // per call kind
    std::vector<Latencies> latency;       // per call kind, sorted
    std::uint64_t errors = 0;
    std::size_t peak_kib = 0;
    std::size_t end_kib = 0;
    double server_cpu_seconds = 0;
    std::size_t answer_bytes = 0;  // the last answer of the first session
};

// Session s calls calls[kind_of(s)]; at most max_per_session calls each.
// With `first_cpus`, session 0's client runs there (a long call's client on
// a core of its own: its reading of megabytes does not slow the other clients).
RunResult run_load(pid_t server, std::uint16_t port, int sessions, std::chrono::seconds duration,
                   const std::vector<std::string>& calls, const std::function<std::size_t(int)>& kind_of,
                   std::uint64_t max_per_session = kMaxRequestsPerSession, const cpu_set_t* first_cpus = nullptr) {
    std::atomic<std::uint64_t> errors{0};
    std::vector<std::vector<float>> latencies(static_cast<std::size_t>(sessions));
    std::vector<std::uint64_t> counted(static_cast<std::size_t>(sessions), 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::atomic<int> finished{0};
    std::size_t answer_bytes = 0;
    std::vector<std::thread> clients;
    for (int s = 0; s < sessions; ++s) {
        clients.emplace_back([&, s] {
            if (s == 0 && first_cpus) ::sched_setaffinity(0, sizeof *first_cpus, first_cpus);
            asio::io_context io;
            Session session(io, port);
            if (session.post(kInit).first != 200 || session.post(kInitialized).first != 202) errors++;
            ready++;
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::string& call = calls[kind_of(s)];
            auto& mine = latencies[static_cast<std::size_t>(s)];
            mine.reserve(1 << 16);
            std::uint64_t n = 0;
            for (; !stop.load(std::memory_order_relaxed) && n < max_per_session; ++n) {
                auto t0 = Clock::now();
                auto [status, body] = session.post(call);
                auto t1 = Clock::now();
                if (status != 200 || body.rfind(R"("isError":false)") == std::string::npos) errors++;  // at the end
                mine.push_back(std::chrono::duration<float, std::milli>(t1 - t0).count());
                if (s == 0) answer_bytes = body.size();
            }
            counted[static_cast<std::size_t>(s)] = n;
            finished++;
        });
    }
    while (ready.load() < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RunResult r;
    reset_peak(server);
    const double cpu_before = cpu_seconds(server);
    const auto start = Clock::now();
    go = true;
    while (Clock::now() < start + duration && finished.load() < sessions)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    r.server_cpu_seconds = cpu_seconds(server) - cpu_before;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& c : clients) c.join();
    r.requests.assign(calls.size(), 0);
    r.latency.assign(calls.size(), {});
    for (int s = 0; s < sessions; ++s) {
        auto kind = kind_of(s);
        r.requests[kind] += counted[static_cast<std::size_t>(s)];
        auto& l = latencies[static_cast<std::size_t>(s)];
        r.latency[kind].ms.insert(r.latency[kind].ms.end(), l.begin(), l.end());
    }
    for (auto& l : r.latency) std::sort(l.ms.begin(), l.ms.end());
    r.errors = errors.load();
    r.peak_kib = kib_of(server, "VmHWM:");
    r.end_kib = kib_of(server, "VmRSS:");
    r.answer_bytes = answer_bytes;
    return r;
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// One answer of each call, whole, on a session of its own.
void print_answers(std::uint16_t port, const std::vector<std::pair<std::string, std::string>>& calls) {
    asio::io_context io;
    Session session(io, port);
    session.post(kInit);
    session.post(kInitialized);
    for (const auto& [label, call] : calls) {
        auto [status, body] = session.post(call);
        std::printf("answer %-28s status %u  %zu B  fnv1a %016llx\n", label.c_str(), status, body.size(),
                    static_cast<unsigned long long>(fnv1a(body)));
    }
    std::fflush(stdout);
}

void print(const char* label, int sessions, const RunResult& r, std::size_t kind = 0) {
    std::uint64_t all = 0;
    for (auto n : r.requests) all += n;
    const auto& l = r.latency[kind];
    std::printf(
        "%-30s sessions=%-3d %8.0f req/s  p50 %7.3f ms  p99 %7.3f ms  mean %7.3f ms  errors %llu  peak %.1f MiB  "
        "CPU %.0f us/request  answer %zu B\n",
        label, sessions, static_cast<double>(r.requests[kind]) / r.seconds, l.p(0.5), l.p(0.99), l.mean(),
        static_cast<unsigned long long>(r.errors), mib(r.peak_kib),
        all ? r.server_cpu_seconds * 1e6 / static_cast<double>(all) : 0.0, r.answer_bytes);
    std::fflush(stdout);
}

// An edit of a project of the reads databases (its name toggled): the whole
// record, as update_project takes it.
std::string project_edit_call(int edit) {
    models::Project p;
    p.id = "project-1";
    p.name = edit % 2 ? "Location 1 (edited)" : "Location 1";
    p.business_name = "Bench Plumbing 1";
    p.address = "Hauptstra\u00DFe 1";
    p.latitude = 52.5;
    p.longitude = 13.4;
    p.keywords = {"plumber", "emergency plumber", "boiler repair", "drain cleaning", "plumber near me"};
    p.grid_size = 3;
    p.grid_spacing_meters = 500;
    p.last_scan_ranks =
        std::vector<std::optional<std::int32_t>>{3, std::nullopt, 5, 1, 2, 20, std::nullopt, 4, 7};
    p.kind = models::ProjectKind::client;
    p.created_at = p.updated_at = "2025-02-02T10:00:00+00:00";
    return tool_call("update_project", R"({"project":)" + models::serialize_project(p) + "}");
}

std::vector<int> reads_points() {
    const char* v = std::getenv("KORVESSA_BENCH_READS_POINTS");
    std::vector<int> out;
    if (v && *v) {
        std::stringstream in(v);
        for (std::string item; std::getline(in, item, ',');)
            if (std::find(std::begin(kReadsPoints), std::end(kReadsPoints), std::atoi(item.c_str())) !=
                std::end(kReadsPoints))
                out.push_back(std::atoi(item.c_str()));
    }
    if (out.empty()) out.assign(std::begin(kReadsPoints), std::end(kReadsPoints));
    return out;
}

// The reads on each database of scans of `points` points, one session
// calling one of them for the run's time; each figure with its growth over
// the smallest database.
void run_reads_phase(std::chrono::seconds run, int points) {
    struct Call {
        std::string label;
        std::string text;
        std::uint64_t max = 20'000;  // calls per run
    };
    const std::string big = R"({"project_id":")" + kBigProject + "\"";
    const std::string odd = R"({"project_id":")" + kOddProject + "\"";
    const std::string june = R"(,"from":"2025-06-01","to":"2025-06-30"})";
    const std::vector<Call> calls{
        {"get_keyword_history (one keyword)", tool_call("get_keyword_history", big + R"(,"keyword":"plumber"})")},
        {"get_keyword_history (all)", tool_call("get_keyword_history", big + "}")},
        {"get_project_period_summary", tool_call("get_project_period_summary", big + june)},
        {"get_projects (brief)", tool_call("get_projects", R"({"brief":true})")},
        {"get_projects", kProjectsCall},
        {"get_competitor_trends", tool_call("get_competitor_trends", big + "}")},
        {"get_keyword_history (Z time)", tool_call("get_keyword_history", odd + "}")},
        {"get_project_period_summary (Z)", tool_call("get_project_period_summary", odd + june)},
        // Refused: the project's business is in none of its scans.
        {"client_audit_create (no name)", tool_call("client_audit_create", odd + "}"), 50},
        // Queues a report each: few calls, last.
        {"client_audit_create (newest)", tool_call("client_audit_create", big + "}"), 20},
    };
    const std::size_t kBrief = 3, kFull = 4;
    const std::string log_write = tool_call("clear_logs", "{}");
    std::vector<std::string> texts;
    for (const auto& c : calls) texts.push_back(c.text);
    std::vector<std::vector<double>> p50(calls.size()), mean(calls.size());
    std::vector<double> after_log_write, after_edit;
    // KORVESSA_BENCH_READS_SIZES=1 or 2 runs only the smaller databases.
    const char* sizes_env = std::getenv("KORVESSA_BENCH_READS_SIZES");
    const int sizes = sizes_env && *sizes_env ? std::clamp(std::atoi(sizes_env), 1, 3) : 3;
    for (const auto& size : kReadsSizes) {
        if (&size - kReadsSizes >= sizes) break;
        const auto file = reads_database(size, points);
        const auto root =
            std::filesystem::temp_directory_path() / ("korvessa-mcp-reads-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        for (const char* sub : {"data/com.korvessa.desktop", "config", "run"})
            std::filesystem::create_directories(root / sub);
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
        std::filesystem::copy_file(file, root / "data/com.korvessa.desktop/korvessa.db");
        const std::uint16_t port = bench::free_port();
        const auto launched = Clock::now();
        const pid_t server = start_program(root, port);
        if (!bench::wait_for_program(server, root, port)) std::exit(1);
        std::printf("reads: %d projects, %d scans of %s, %d points a scan (start to port open %.0f ms)\n",
                    size.projects, size.scans, kBigProject.c_str(), points,
                    std::chrono::duration<double, std::milli>(Clock::now() - launched).count());
        asio::io_context io;
        Session session(io, port);
        session.post(kInit);
        session.post(kInitialized);
        // The first call of each project list, before any is kept.
        for (std::size_t k : {kBrief, kFull}) {
            const auto t0 = Clock::now();
            session.post(calls[k].text);
            std::printf("  first %-28s %8.3f ms\n", calls[k].label.c_str(),
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::vector<std::pair<std::string, std::string>> answered;
        for (std::size_t k = 0; k + 2 < calls.size(); ++k) answered.emplace_back(calls[k].label, calls[k].text);
        print_answers(port, answered);
        // The brief list's first call after each write (a write is any
        // commit: every stored scan point is one).
        const auto brief_after = [&](const char* label, const std::function<std::string(int)>& write) {
            Latencies l;
            for (int i = 0; i < 20; ++i) {
                session.post(write(i));
                const auto t0 = Clock::now();
                session.post(calls[kBrief].text);
                l.ms.push_back(std::chrono::duration<float, std::milli>(Clock::now() - t0).count());
            }
            std::sort(l.ms.begin(), l.ms.end());
            std::printf("  %-34s p50 %7.3f ms  mean %7.3f ms\n", label, l.p(0.5), l.mean());
            return l.mean();
        };
        after_log_write.push_back(
            brief_after("get_projects (brief) after a log", [&](int) { return log_write; }));
        after_edit.push_back(brief_after("get_projects (brief) after an edit", project_edit_call));
        for (std::size_t k = 0; k < calls.size(); ++k) {
            auto r = run_load(server, port, 1, run, texts, [k](int) { return k; }, calls[k].max);
            char label[64];
            std::snprintf(label, sizeof label, "  %s", calls[k].label.c_str());
            print(label, 1, r, k);
            p50[k].push_back(r.latency[k].p(0.5));
            mean[k].push_back(r.latency[k].mean());
        }
        stop_program(server);
        std::filesystem::remove_all(root);
    }
    std::printf("growth of the mean (p50) over the databases, 50/1k -> 500/10k -> 5,000/100k, %d points:\n",
                points);
    auto growth = [](const std::string& label, const std::vector<double>& m, const std::vector<double>* p) {
        std::printf("  %-34s", label.c_str());
        for (std::size_t i = 0; i < m.size(); ++i)
            std::printf(" %9.3f ms (%7.3f)%s", m[i], p ? (*p)[i] : m[i], i + 1 < m.size() ? " ->" : "");
        if (m.size() == 3 && m[0] > 0) std::printf("   x%.1f, x%.1f", m[1] / m[0], m[2] / m[0]);
        std::printf("\n");
    };
    for (std::size_t k = 0; k < calls.size(); ++k) growth(calls[k].label, mean[k], &p50[k]);
    growth("get_projects (brief) after a log", after_log_write, nullptr);
    growth("get_projects (brief) after an edit", after_edit, nullptr);
    std::fflush(stdout);
}

void run_reads_phase(std::chrono::seconds run) {
    for (const int points : reads_points()) run_reads_phase(run, points);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int settle_seconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 60;
    const std::string_view phase = argc > 3 ? std::string_view(argv[3]) : std::string_view();
    // "main": every phase but the reads.
    auto runs = [phase](std::string_view name) {
        return phase.empty() || phase == name || (phase == "main" && name != "reads");
    };
    const std::chrono::seconds run{seconds};
    if (phase == "reads") {  // without the first database (millions of points) it does not use
        run_reads_phase(run);
        return 0;
    }

    const auto root = std::filesystem::temp_directory_path() / ("korvessa-mcp-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    for (const char* sub : {"data", "config", "run"}) std::filesystem::create_directories(root / sub);
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    {
        auto database = check(db::Database::open(root / "data" / "com.korvessa.desktop"), "open database");
        check(db::set_mcp_token(*database, kToken), "set token");
        add_projects(*database);
        add_scans(*database);
    }

    const std::uint16_t port = bench::free_port();
    const auto launched = Clock::now();
    const pid_t server = start_program(root, port);
    const cpu_set_t client_cpus = parse_cpus("KORVESSA_BENCH_CLIENT_CPUS", "5,6,7");
    ::sched_setaffinity(0, sizeof client_cpus, &client_cpus);

    if (!bench::wait_for_program(server, root, port, 3000)) return 1;
    std::printf("MCP tools/call on the program (`korvessa --serve`), %d s per run\n", seconds);
    std::printf("start to MCP port open: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - launched).count());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t idle_kib = kib_of(server, "VmRSS:");
    std::printf("program idle: %.1f MiB\n", mib(idle_kib));

    print_answers(port, {{"get_settings", kSettings},
                         {"get_projects", kProjectsCall},
                         {"get_projects (prospect)", tool_call("get_projects", R"({"kind":"prospect"})")},
                         {"get_projects (brief)", tool_call("get_projects", R"({"brief":true})")},
                         {"get_project_dashboard", kDashboard},
                         {"get_project_dashboard (none)",
                          tool_call("get_project_dashboard", R"({"project_id":"x"})")}});
    const std::vector<std::string> calls{kSettings, kProjectsCall, kDashboard};
    auto only = [](std::size_t kind) { return [kind](int) { return kind; }; };
    if (runs("settings")) {
        print("get_settings", 1, run_load(server, port, 1, run, calls, only(0)));
        print("get_settings", 32, run_load(server, port, 32, run, calls, only(0)));
    }
    if (runs("projects")) print("get_projects (50)", 32, run_load(server, port, 32, run, calls, only(1)), 1);
    if (runs("dashboard"))
        print("get_project_dashboard (10k)", 1, run_load(server, port, 1, run, calls, only(2), 50), 2);
    if (runs("mixed")) {
        // Short calls beside one long one: 31 sessions alone, then beside a
        // session that calls the dashboard in a loop.
        print("get_settings alone", 31, run_load(server, port, 31, run, calls, only(0)));
        const cpu_set_t long_client = parse_cpus("KORVESSA_BENCH_LONG_CLIENT_CPUS", "8");
        auto mixed = run_load(server, port, 32, run, calls, [](int s) -> std::size_t { return s == 0 ? 2 : 0; },
                              kMaxRequestsPerSession, &long_client);
        print("get_settings beside dashboard", 31, mixed, 0);
        print("  the dashboard beside them", 1, mixed, 2);
    }
    if (runs("burst")) {
        const std::size_t before_kib = kib_of(server, "VmRSS:");
        auto burst = run_load(server, port, 32, run, calls, only(2), 20);
        print("get_project_dashboard burst", 32, burst, 2);
        std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
        const std::size_t after_kib = kib_of(server, "VmRSS:");
        std::printf("memory: before the burst %.1f MiB, peak %.1f MiB, %d s after it %.1f MiB (%+.1f MiB)\n",
                    mib(before_kib), mib(burst.peak_kib), settle_seconds, mib(after_kib),
                    mib(after_kib) - mib(before_kib));
    }

    stop_program(server);
    std::filesystem::remove_all(root);
    if (runs("reads")) run_reads_phase(run);
    return 0;
}

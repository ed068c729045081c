// The program itself in browser mode: it comes up, prints its address, the
// front end loads in headless Chromium and shows the day's scan count, read
// through the bridge; a second launch prints the running address; SIGTERM ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, bool quiet = false) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        if (quiet) {
            int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, STDERR_FILENO);
        }
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// Reads the child's output until a line starts with `prefix` (or the time is up).
std::optional<std::string> wait_for_line(int fd, std::string_view prefix, std::chrono::seconds limit,
                                         std::string& seen) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string buffer;
    while (std::chrono::steady_clock::now() < deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 100'000};
        if (::select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
        seen.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
            std::string line = buffer.substr(0, nl);
            if (line.starts_with(prefix)) return line;
        }
    }
    return std::nullopt;
}

// Runs a program to its end (killed after `limit`), returning its output and exit code.
std::pair<std::string, int> run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                std::chrono::seconds limit, bool quiet = false) {
    Child c = spawn(args, env, quiet);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(c.pid, SIGKILL);
            break;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(c.out, &set);
        timeval tv{0, 100'000};
        if (::select(c.out + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        char chunk[8192];
        ssize_t n = ::read(c.out, chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

fs::path program_path() {
    if (const char* p = std::getenv("KORVESSA_BIN"); p && *p) return p;
    // build/<preset>/tests/e2e_app_tests -> build/<preset>/korvessa
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "korvessa";
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        auto name = v.substr(0, v.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") continue;
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.starts_with(std::string(name) + "=");
        if (!replaced) env.emplace_back(v);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ServeMode, TheFrontEndLoadsInChromiumAndReadsTheSettings) {
    const fs::path program = program_path();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the korvessa target (or set KORVESSA_BIN)";
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is needed (scripts/install-deps.sh)";

    const fs::path root = fs::temp_directory_path() / ("korvessa-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const auto env = environment_with({"XDG_DATA_HOME=" + (root / "data").string(),
                                       "XDG_RUNTIME_DIR=" + (root / "run").string(), "KORVESSA_SERVE_PORT=0"});

    Child app = spawn({program.string(), "--serve"}, env);
    ASSERT_GT(app.pid, 0);
    std::string output;
    auto line = wait_for_line(app.out, "Korvessa is running at ", 120s, output);
    ASSERT_TRUE(line) << "no address printed; output:\n" << output;
    EXPECT_NE(output.find("Korvessa 3.9.1"), std::string::npos) << output;
    const std::string url = line->substr(std::string("Korvessa is running at ").size());
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    const std::string token = url.substr(url.find("#token=") + 7);
    ASSERT_GE(token.size(), 40u);

    std::vector<std::string> chromium = {"/usr/bin/chromium",  "--headless",
                                         "--disable-gpu",      "--no-first-run",
                                         "--user-data-dir=" + (root / "chromium").string(),
                                         "--virtual-time-budget=10000", "--dump-dom"};
    if (::geteuid() == 0) chromium.insert(chromium.begin() + 1, "--no-sandbox");
    chromium.push_back(url);
    std::string dom;
    // The sidebar's usage line appears only once get_daily_scan_info answered.
    const std::string usage = "Local Scans: <b>0</b>";
    for (int attempt = 0; attempt < 3 && dom.find(usage) == std::string::npos; ++attempt)
        dom = run(chromium, env, 90s, /*quiet=*/true).first;
    EXPECT_NE(dom.find("<title>Korvessa - Geo Analytics</title>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(usage), std::string::npos) << dom;

    auto [second, code] = run({program.string(), "--serve"}, env, 60s);
    EXPECT_EQ(code, 0);
    EXPECT_NE(second.find("Korvessa is already running: " + url), std::string::npos) << second;

    ::kill(app.pid, SIGTERM);
    int status = 0;
    ::waitpid(app.pid, &status, 0);
    ::close(app.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // The token is shown only in the printed address, never in a log file.
    for (const auto& f : fs::directory_iterator(root / "data" / "com.korvessa.desktop" / "logs"))
        EXPECT_EQ(read_all(f.path()).find(token), std::string::npos) << f.path();
    fs::remove_all(root);
}

}  // namespace

// The official TypeScript MCP SDK client (tests/e2e/mcp/sdk) against the
// program itself: it starts with a temporary data folder holding a token and
// a free KORVESSA_MCP_PORT, and node's test runner drives the client.
// The SDK is installed by `npm ci` in tests/e2e/mcp/sdk (scripts/test.sh).
#include "db/database.hpp"
#include "db/settings.hpp"
#include "support/maps_fixture_server.hpp"
#include "support/paths.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
using tcp = boost::asio::ip::tcp;

const std::string kToken = "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc";

fs::path program_path() {
    if (const char* p = std::getenv("KORVESSA_BIN"); p && *p) return p;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "korvessa";
}

fs::path sdk_dir() { return korvessa::testing::fixtures_dir().parent_path() / "e2e" / "mcp" / "sdk"; }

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

// Starts a program with its output going to `log`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log,
            const fs::path& cwd = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            ::dup2(::fileno(out), STDOUT_FILENO);
            ::dup2(::fileno(out), STDERR_FILENO);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the child's exit (killed after `limit`); returns its exit code.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint16_t free_port() {
    boost::asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

bool accepts_connections(std::uint16_t port) {
    boost::asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
    return !ec;
}

std::string find_node() {
    for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"})
        if (fs::exists(p)) return p;
    return {};
}

TEST(McpSdk, TheOfficialClientTalksToTheProgram) {
    const fs::path program = program_path();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the korvessa target (or set KORVESSA_BIN)";
    const std::string node = find_node();
    ASSERT_FALSE(node.empty()) << "node is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(fs::exists(sdk_dir() / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "run `npm ci` in " << sdk_dir() << " (scripts/test.sh does)";

    const fs::path root = fs::temp_directory_path() / ("korvessa-mcp-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data" / "com.korvessa.desktop");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    {
        auto db = korvessa::db::Database::open(root / "data" / "com.korvessa.desktop");
        ASSERT_TRUE(db) << db.error().message;
        ASSERT_TRUE(korvessa::db::set_mcp_token(**db, kToken));
        // Agent-started scans run in the local browser against the fixture
        // Maps site, as fast as the settings allow.
        auto settings = korvessa::db::load_settings(**db);
        ASSERT_TRUE(settings) << settings.error().message;
        settings->chrome_path = "/usr/bin/chromium";
        settings->concurrency = 3;
        settings->min_delay_ms = 0;
        settings->max_delay_ms = 0;
        ASSERT_TRUE(korvessa::db::save_settings(**db, *settings));
    }
    korvessa::testsupport::MapsFixtureServer maps;

    const std::uint16_t port = free_port();
    const auto env = environment_with({"XDG_DATA_HOME=" + (root / "data").string(),
                                       "XDG_RUNTIME_DIR=" + (root / "run").string(), "KORVESSA_SERVE_PORT=0",
                                       "KORVESSA_MCP_PORT=" + std::to_string(port),
                                       "KORVESSA_MAPS_BASE_URL=" + maps.base_url(),
                                       "KORVESSA_CONSENT_BASE_URL=" + maps.consent_base_url()});
    const pid_t app = spawn({program.string(), "--serve"}, env, root / "app.log");
    ASSERT_GT(app, 0);
    bool up = false;
    for (int i = 0; i < 1200 && !up; ++i) {
        up = accepts_connections(port);
        if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << "the MCP port never opened; program output:\n" << read_all(root / "app.log");

    const auto node_env = environment_with({"KORVESSA_MCP_URL=http://127.0.0.1:" + std::to_string(port) + "/mcp",
                                            "KORVESSA_MCP_TOKEN=" + kToken,
                                            "KORVESSA_E2E_BUSINESS=" +
                                                korvessa::testsupport::MapsFixtureServer::organic_cards()[2].name});
    const pid_t client = spawn({node, "--test", "--test-reporter=spec", "sdk_client.test.mjs"}, node_env,
                               root / "node.log", sdk_dir());
    const int code = wait_exit(client, 420s);
    const std::string node_output = read_all(root / "node.log");
    EXPECT_EQ(code, 0) << node_output;
    EXPECT_NE(node_output.find("pass 4"), std::string::npos) << node_output;
    EXPECT_NE(node_output.find("fail 0"), std::string::npos) << node_output;

    ::kill(app, SIGTERM);
    EXPECT_EQ(wait_exit(app, 60s), 0);
    const std::string output = read_all(root / "app.log");
    EXPECT_NE(output.find("[MCP] listening on http://127.0.0.1:" + std::to_string(port) + "/mcp"), std::string::npos)
        << output;
    // The token never reaches a log line.
    EXPECT_EQ(output.find(kToken), std::string::npos);
    for (const auto& f : fs::directory_iterator(root / "data" / "com.korvessa.desktop" / "logs"))
        EXPECT_EQ(read_all(f.path()).find(kToken), std::string::npos) << f.path();
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace

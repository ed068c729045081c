// The official TypeScript MCP SDK client (tests/e2e/mcp/sdk) against the
// program itself: it starts with a temporary data folder holding a token and
// a free KORVESSA_MCP_PORT, and node's test runner drives the client.
// The SDK is installed by `npm ci` in tests/e2e/mcp/sdk (scripts/test.sh).
//
// The report road runs offline in the namespace of main.cpp: the business's
// place page names a fake website on a public address of the namespace, the
// DNS stub answers its mail records, and a stand-in front end on the bridge
// answers the grid-image requests as the real one would.
#include "db/database.hpp"
#include "db/settings.hpp"
#include "offline_network.hpp"
#include "support/dns_stub_server.hpp"
#include "support/maps_fixture_server.hpp"
#include "support/paths.hpp"
#include "support/pdf_checks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; environment_with() reads it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// Stored in the database before the program starts, handed to the node client, and searched for in
// the logs at the end.
const std::string kToken = "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc";

// KORVESSA_BIN wins when it is set and not empty. Otherwise the program is expected one folder
// above the test binary's own: /build/tests/sdk leads to /build/korvessa.
fs::path program_path() {
    if (const char* p = std::getenv("KORVESSA_BIN"); p && *p) return p;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "korvessa";
}

// Relies on the fixtures folder and e2e having the same parent.
fs::path sdk_dir() { return korvessa::testing::fixtures_dir().parent_path() / "e2e" / "mcp" / "sdk"; }

// Builds a child's environment from this process's own. Inherited entries that an override names
// are left out and the overrides are appended, so a child does not see an old and a new value for
// one name.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        auto name = v.substr(0, v.find('='));
        // Without these two names the children do not pick up the desktop session the tests were
        // started from.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") continue;
        bool replaced = false;
        // The "=" is part of the comparison, so an override of HOMEPAGE does not remove HOME.
        for (const auto& o : overrides) replaced = replaced || o.starts_with(std::string(name) + "=");
        if (!replaced) env.emplace_back(v);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// Starts a program with its output going to `log`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log,
            const fs::path& cwd = {}) {
    // args[0] has to be a path, since execve does not search PATH. The parent gets the child's
    // pid, or -1 when fork fails.
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            ::dup2(::fileno(out), STDOUT_FILENO);
            ::dup2(::fileno(out), STDERR_FILENO);
        }
        // The log is opened before the directory changes, so a relative log path still refers to
        // the caller's directory. Exit code 126 marks a failed chdir and 127 a failed exec.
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
    // With WNOHANG, waitpid returns 0 while the child is still running, and the loop ends once it
    // has been reaped.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // A timeout and a death by signal both give -1, so neither can pass for the exit code
            // 0 the test expects.
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that does not exist yet reads as an empty string, which lets callers poll a log before
// the child has created it.
std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binding to port 0 lets the system choose. The acceptor closes on return, which frees the number
// for the program to bind.
std::uint16_t free_port() {
    boost::asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

// Polls `check` until it holds or `limit` passes.
template <class F>
bool holds_within(F check, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. The check may run many times and must tolerate that.
    return check();
}

// Uses the error code overload, because a refused connection is the normal answer while the
// program is still starting.
bool accepts_connections(std::uint16_t port) {
    boost::asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
    return !ec;
}

// A 4x4 PNG, as the front end's map renderer would send it.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEklEQVR4nGP4z8DAwMDAwMAAAA0QAQCB5R3KAAAAAElFTkSuQmCC";

// Stands in for the front end on the browser-mode bridge: listens for
// "report-asset-request" and answers each with a PNG through
// resolve_report_asset, the way the grid renderer does.
class GridImageFrontEnd {
   public:
    // `address` is the program's "http://127.0.0.1:{port}/#token={token}".
    explicit GridImageFrontEnd(const std::string& address) {
        const auto port_at = address.find(':', address.find("//")) + 1;
        port_ = address.substr(port_at, address.find('/', port_at) - port_at);
        // Seven is the length of "#token=", so the rest of the address is the token.
        token_ = address.substr(address.find("#token=") + 7);
        // The coroutine is queued before the thread starts; with no work waiting, io_.run() would
        // return at once and the thread would end.
        boost::asio::co_spawn(io_, run(), boost::asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~GridImageFrontEnd() {
        // Stopping the context makes run() return even when a read is pending, so the join cannot
        // hang on a quiet bridge. The join must come before the members are destroyed.
        io_.stop();
        thread_.join();
    }
    int answered() const { return answered_; }
    bool connected() const { return connected_; }

   private:
    // Runs wholly on thread_: connects, subscribes, then answers requests until the connection
    // ends. An exception from a closed socket is the usual way out of the loop.
    boost::asio::awaitable<void> run() {
        namespace beast = boost::beast;
        namespace websocket = beast::websocket;
        using boost::asio::use_awaitable;
        try {
            websocket::stream<beast::tcp_stream> ws(io_);
            co_await beast::get_lowest_layer(ws).async_connect(
                tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(port_))),
                use_awaitable);
            // Sends the Origin header a page loaded from the program's own address would send.
            ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
                req.set(beast::http::field::origin, "http://127.0.0.1:" + port_);
            }));
            co_await ws.async_handshake("127.0.0.1:" + port_, "/bridge?token=" + token_, use_awaitable);
            ws.text(true);
            // The temporary string lives until the whole co_await expression is done, so the
            // buffer stays valid during the write.
            co_await ws.async_write(boost::asio::buffer(std::string(
                                        R"({"kind":"listen","event":"report-asset-request"})")),
                                    use_awaitable);
            // Set only after the subscription has been written; the test waits for it before
            // starting the client that causes the requests.
            connected_ = true;
            // The id grows with each message read, not with each request, so ids are unique but
            // have gaps: an event read as 1 is answered with id 1, its result is read as 2, and
            // the next event gets 3.
            for (int id = 1;; ++id) {
                beast::flat_buffer buffer;
                co_await ws.async_read(buffer, use_awaitable);
                auto msg = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
                if (msg.is_discarded() || msg.value("kind", "") != "event") {
                    // Counts an image only when the program reports success, not when it is sent.
                    // A text that failed to parse is no object and is skipped.
                    if (msg.is_object() && msg.value("kind", "") == "result" && msg.value("ok", false)) ++answered_;
                    continue;
                }
                // The request_id from the event goes back as requestId, which ties the image to
                // the request that is waiting for it.
                const nlohmann::json invoke = {
                    {"kind", "invoke"},
                    {"id", id},
                    {"cmd", "resolve_report_asset"},
                    {"args",
                     {{"requestId", msg["payload"]["request_id"]},
                      {"pngBase64", std::string("data:image/png;base64,") + kPngBase64},
                      {"tiles", "ok"},
                      {"theme", "light"},
                      {"zoom", "close"}}}};
                co_await ws.async_write(boost::asio::buffer(invoke.dump()), use_awaitable);
            }
        } catch (const std::exception&) {
            // The program closed the bridge.
        }
    }

    boost::asio::io_context io_;
    std::string port_;
    std::string token_;
    // Written on thread_ and polled by the test's thread, hence atomic, like the flag below.
    std::atomic<int> answered_{0};
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

// The business's website as the audit and the speed test see it.
constexpr const char* kHomePage = R"HTML(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<title>Grand Street Roasters | Coffee roastery and cafe</title>
<meta name="description" content="Coffee roasted on Grand Street every morning, espresso bar and beans to take home.">
<meta name="viewport" content="width=device-width, initial-scale=1">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"CafeOrCoffeeShop",
"name":"Grand Street Roasters","telephone":"+1-212-555-0142"}</script>
</head><body><h1>Grand Street Roasters</h1><p>Coffee roasted on Grand Street every morning since 2011. Call
<a href="tel:+12125550142">(212) 555-0142</a> or stop by the espresso bar; our roasters are happy to help you
pick beans to take home and to tell you where each lot comes from.</p></body></html>)HTML";

// Looks in two fixed places and not in PATH, and returns a full path as spawn() needs.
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

    // As root (CI) the report road runs; elsewhere it is skipped.
    const bool offline = korvessa::e2e::offline_network_ready();
    // For root a failed namespace setup is an error, so that CI cannot quietly lose the report
    // part. Other users go on without it.
    if (::geteuid() == 0) {
        ASSERT_TRUE(offline) << "could not enter the test's network namespace";
    }

    // The process id keeps parallel runs apart, and the removal clears what an earlier process
    // with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("korvessa-mcp-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data" / "com.korvessa.desktop");
    fs::create_directories(root / "home" / "Documents");
    fs::create_directories(root / "run");
    // The XDG rules ask for a runtime folder that only its owner can access.
    fs::permissions(root / "run", fs::perms::owner_all);
    {
        // The inner block ends the test's use of the database before the program opens the same
        // folder.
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
    const std::string site_url = std::string("http://") + korvessa::e2e::kSiteAddress + "/";
    std::unique_ptr<korvessa::testing::DnsStubServer> dns;
    std::unique_ptr<korvessa::reports::netns::Site> site;
    if (offline) {
        using Stub = korvessa::testing::DnsStubServer;
        // A nameserver line in the resolver configuration carries no port, so the stub must take
        // the standard DNS port 53.
        dns = std::make_unique<Stub>(53);
        dns->set(korvessa::e2e::kSiteAddress, {Stub::Kind::txt, {{"v=spf1 -all"}}});
        // DMARC policies are looked up under the "_dmarc." prefix, so this record needs its own
        // name. The test later checks that this very question was asked.
        dns->set(std::string("_dmarc.") + korvessa::e2e::kSiteAddress, {Stub::Kind::txt, {{"v=DMARC1; p=none"}}});
        site = std::make_unique<korvessa::reports::netns::Site>(korvessa::e2e::kSiteAddress);
        site->server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
            // Counted by hand because the check after the client run needs proof that the audit
            // fetched the page.
            ++site->hits;
            res.set_content(kHomePage, "text/html; charset=utf-8");
        });
        maps.set_place_website(site_url);
    }

    // Chosen up front because both the program and the node client have to be told the same
    // number.
    const std::uint16_t port = free_port();
    const auto env = environment_with({"XDG_DATA_HOME=" + (root / "data").string(),
                                       "HOME=" + (root / "home").string(),
                                       "XDG_RUNTIME_DIR=" + (root / "run").string(), "KORVESSA_SERVE_PORT=0",
                                       "KORVESSA_MCP_PORT=" + std::to_string(port),
                                       "KORVESSA_MAPS_BASE_URL=" + maps.base_url(),
                                       "KORVESSA_CONSENT_BASE_URL=" + maps.consent_base_url()});
    const pid_t app = spawn({program.string(), "--serve"}, env, root / "app.log");
    ASSERT_GT(app, 0);
    // Connecting is the readiness test for the MCP side; the log is printed on failure because the
    // program's output goes nowhere else.
    ASSERT_TRUE(holds_within([&] { return accepts_connections(port); }, 120s))
        << "the MCP port never opened; program output:\n" << read_all(root / "app.log");

    std::unique_ptr<GridImageFrontEnd> front_end;
    if (offline) {
        const std::string marker = "Korvessa is running at ";
        std::string log;
        ASSERT_TRUE(holds_within([&] { return (log = read_all(root / "app.log")).find(marker) != std::string::npos; }, 120s))
            << log;
        const auto at = log.find(marker);
        // The address runs from the end of the marker to the end of its line. With the marker at 0
        // and 23 characters long, and the newline at 54, the result is 31 characters starting at
        // 23.
        const auto line = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
        front_end = std::make_unique<GridImageFrontEnd>(line);
        // The client must not start earlier: a grid image requested with nobody subscribed would
        // get no answer.
        ASSERT_TRUE(holds_within([&] { return front_end->connected(); }, 60s))
            << "the bridge refused the stand-in front end: " << line;
    }

    const auto node_env = environment_with({"KORVESSA_MCP_URL=http://127.0.0.1:" + std::to_string(port) + "/mcp",
                                            "KORVESSA_MCP_TOKEN=" + kToken,
                                            "KORVESSA_E2E_HOME=" + (root / "home").string(),
                                            std::string("KORVESSA_E2E_REPORTS=") + (offline ? "1" : ""),
                                            "KORVESSA_E2E_SITE=" + site_url,
                                            "KORVESSA_E2E_BUSINESS=" +
                                                korvessa::testsupport::MapsFixtureServer::organic_cards()[2].name});
    // Runs in the SDK folder, so the script's relative name and its node_modules are found.
    const pid_t client = spawn({node, "--test", "--test-reporter=spec", "sdk_client.test.mjs"}, node_env,
                               root / "node.log", sdk_dir());
    const int code = wait_exit(client, 540s);
    const std::string node_output = read_all(root / "node.log");
    // Expectations from here on mostly do not abort, so that the program is still told to stop at
    // the end.
    EXPECT_EQ(code, 0) << node_output;
    // The exit code alone would not reveal a test that was skipped or never loaded. Adding or
    // removing a test in the script means changing both numbers.
    EXPECT_NE(node_output.find(offline ? "pass 5" : "pass 4"), std::string::npos) << node_output;
    EXPECT_NE(node_output.find("fail 0"), std::string::npos) << node_output;

    if (offline) {
        // Two collections, two grid images each; the website audited and its
        // mail records looked up through the stub. The bridge's answer to the
        // stand-in may trail the collection that the image unblocked.
        EXPECT_TRUE(holds_within([&] { return front_end->answered() == 4; }, 30s)) << front_end->answered();
        EXPECT_GT(site->hits, 0);
        // The stub's list of received questions shows that the lookup really went through it.
        const auto questions = dns->questions();
        EXPECT_NE(std::find(questions.begin(), questions.end(), std::string("_dmarc.") + korvessa::e2e::kSiteAddress),
                  questions.end());

        // The PDF the agent rendered: as many pages as the tool said, the
        // first one kept for a look.
        const fs::path pdf = root / "home" / "Documents" / "grand-street-leave-behind.pdf";
        // Stops the test here when the file is missing, as the checks below need a real PDF.
        ASSERT_TRUE(fs::is_regular_file(pdf)) << node_output;
        const auto rendered = nlohmann::json::parse(read_all(root / "home" / "Documents" / "render.json"));
        const std::string info = korvessa::testing::command_output("pdfinfo '" + pdf.string() + "'");
        ASSERT_NE(info.find("Pages:"), std::string::npos) << info;
        // Skips the six characters of "Pages:"; stoi ignores the blanks that follow, so "Pages:
        // 3" gives 3.
        EXPECT_EQ(std::stoi(info.substr(info.find("Pages:") + 6)), rendered["pages"].get<int>()) << info;
        // PDF points are 1/72 inch, so this is US Letter: 612 / 72 = 8.5 and 792 / 72 = 11 inches.
        EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
        // Stored beside the program and not under the temporary root, so it outlives the cleanup
        // at the end.
        const fs::path page1 =
            korvessa::testing::keep_first_page_png(pdf, program.parent_path() / "artifacts", "report-sdk-page1");
        ASSERT_TRUE(fs::exists(page1));
        EXPECT_GT(fs::file_size(page1), 1000u);
    }

    ::kill(app, SIGTERM);
    // Zero requires an orderly shutdown: a program killed by the signal itself would give -1.
    // Waiting also means the log is complete when it is read next.
    EXPECT_EQ(wait_exit(app, 120s), 0);
    const std::string output = read_all(root / "app.log");
    EXPECT_NE(output.find("[MCP] listening on http://127.0.0.1:" + std::to_string(port) + "/mcp"), std::string::npos)
        << output;
    // The token never reaches a log line.
    EXPECT_EQ(output.find(kToken), std::string::npos);
    // The iterator throws when the folder is absent, so the program must have created its logs
    // folder for this to pass.
    for (const auto& f : fs::directory_iterator(root / "data" / "com.korvessa.desktop" / "logs"))
        EXPECT_EQ(read_all(f.path()).find(kToken), std::string::npos) << f.path();
    // After a failure the folder stays, with both logs and the database, for a closer look.
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace

// Stopping the program: its browsers (a scan's Chromium with every helper)
// end with it, and its database file is left whole on its own (the log
// checkpointed into it), whether it is stopped by SIGTERM, SIGINT or by the
// quit_app command that the window's close, the tray's Quit and the front
// end's "quit" answer all come to.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "db/database.hpp"
#include "db/settings.hpp"
#include "program.hpp"
#include "support/maps_fixture_server.hpp"

namespace korvessa::e2e {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// The front end's side of the browser-mode bridge, one command at a time.
class BridgeClient {
   public:
    // `address`: the printed "http://127.0.0.1:{port}/#token={token}".
    explicit BridgeClient(const std::string& address) : ws_(io_) {
        const auto port_at = address.find(':', address.find("//")) + 1;
        const std::string port = address.substr(port_at, address.find('/', port_at) - port_at);
        const std::string token = address.substr(address.find("#token=") + 7);
        auto& stream = beast::get_lowest_layer(ws_);
        stream.expires_after(60s);
        stream.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(port))));
        ws_.set_option(websocket::stream_base::decorator(
            [port](websocket::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1:" + port); }));
        ws_.handshake("127.0.0.1:" + port, "/bridge?token=" + token);
        ws_.text(true);
    }

    // The command's answer ({"ok":...,"value"|"error":...}); events that come meanwhile are skipped.
    nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args) {
        const int id = ++next_id_;
        beast::get_lowest_layer(ws_).expires_after(120s);
        ws_.write(boost::asio::buffer(nlohmann::json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
        for (;;) {
            beast::flat_buffer buffer;
            ws_.read(buffer);
            auto msg = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            if (msg.is_object() && msg.value("kind", "") == "result" && msg.value("id", 0) == id) return msg;
        }
    }

    // Sends a command without waiting for an answer (quit_app gives none).
    void send(const std::string& cmd) {
        ws_.write(boost::asio::buffer(nlohmann::json{{"kind", "invoke"}, {"id", ++next_id_}, {"cmd", cmd}, {"args", nlohmann::json::object()}}.dump()));
    }

   private:
    boost::asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    int next_id_ = 0;
};

enum class StopBy { sigterm, sigint, quit_app };

const char* stop_name(StopBy by) {
    return by == StopBy::sigterm ? "Sigterm" : by == StopBy::sigint ? "Sigint" : "QuitApp";
}

void PrintTo(StopBy by, std::ostream* os) { *os << stop_name(by); }

void stop(const Child& app, BridgeClient& bridge, StopBy by) {
    if (by == StopBy::quit_app)
        bridge.send("quit_app");
    else
        ::kill(app.pid, by == StopBy::sigterm ? SIGTERM : SIGINT);
}

// korvessa.db copied alone (no -wal, no -shm beside it), as a user backs it
// up: whether it reads whole, and its count of `table` rows (-1: unreadable).
struct CopiedDatabase {
    std::string integrity;
    long long rows = -1;
    std::uintmax_t bytes = 0;
};

CopiedDatabase read_copied_database(const fs::path& data_dir, const fs::path& scratch, const char* table) {
    CopiedDatabase out;
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const fs::path copy = scratch / "korvessa.db";
    fs::copy_file(data_dir / "korvessa.db", copy);
    out.bytes = fs::file_size(copy);
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        auto single = [conn](const std::string& sql) -> std::optional<std::string> {
            sqlite3_stmt* st = nullptr;
            std::optional<std::string> v;
            if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
            return v;
        };
        out.integrity = single("PRAGMA integrity_check").value_or("unreadable");
        if (auto n = single(std::string("SELECT COUNT(*) FROM ") + table)) out.rows = std::stoll(*n);
    }
    sqlite3_close(conn);
    fs::remove_all(scratch);
    return out;
}

class StopMidScan : public ::testing::TestWithParam<StopBy> {};

TEST_P(StopMidScan, EndsTheScanBrowsersWithTheProgram) {
    const fs::path program = program_path();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the korvessa target (or set KORVESSA_BIN)";
    const fs::path root = fs::temp_directory_path() /
                          ("korvessa-stop-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<int>(GetParam())));
    fs::remove_all(root);
    fs::create_directories(root / "data" / "com.korvessa.desktop");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    {
        auto db = db::Database::open(root / "data" / "com.korvessa.desktop");
        ASSERT_TRUE(db) << db.error().message;
        auto settings = db::load_settings(**db);
        ASSERT_TRUE(settings) << settings.error().message;
        settings->chrome_path = "/usr/bin/chromium";
        settings->concurrency = 3;
        settings->min_delay_ms = 0;
        settings->max_delay_ms = 0;
        ASSERT_TRUE(db::save_settings(**db, *settings));
    }
    // Every search of "hang" waits on a page that never answers: the scan
    // stays in the middle of its grid, with its browser up.
    testsupport::MapsFixtureServer maps;
    const auto env = environment_with({"XDG_DATA_HOME=" + (root / "data").string(), "HOME=" + root.string(),
                                       "XDG_RUNTIME_DIR=" + (root / "run").string(), "KORVESSA_SERVE_PORT=0",
                                       "KORVESSA_MCP_PORT=0", "KORVESSA_MAPS_BASE_URL=" + maps.base_url(),
                                       "KORVESSA_CONSENT_BASE_URL=" + maps.consent_base_url()});
    Child app = spawn_child({program.string(), "--serve"}, env);
    ASSERT_GT(app.pid, 0);
    std::string output;
    auto line = wait_for_line(app.out, "Korvessa is running at ", 120s, output);
    ASSERT_TRUE(line) << "no address printed; output:\n" << output;
    BridgeClient bridge(line->substr(std::string("Korvessa is running at ").size()));

    auto project = bridge.invoke("create_project",
                                 {{"input",
                                   {{"name", "Stop Test"}, {"business_name", "Joe's Corner Cafe"}, {"latitude", 40.7128},
                                    {"longitude", -74.006}, {"keywords", {"hang"}}, {"grid_size", 3}}}});
    ASSERT_TRUE(project.value("ok", false)) << project.dump();
    auto started = bridge.invoke("start_scan", {{"projectId", project["value"]["id"]}, {"keyword", "hang"}});
    ASSERT_TRUE(started.value("ok", false)) << started.dump();

    // The browsers live under the program's own profile folder.
    const std::string profiles = (root / "run" / "korvessa-browser").string();
    ASSERT_TRUE(holds_within([&] { return maps.hanging() > 0; }, 180s)) << "no search reached the fixture page";
    const std::size_t running = processes_naming(profiles);
    ASSERT_GT(running, 0u);

    stop(app, bridge, GetParam());
    EXPECT_EQ(wait_child_exit(app.pid, 60s), 0);
    ::close(app.out);
    // The scan's row was written while its browser ran.
    auto copied = read_copied_database(root / "data" / "com.korvessa.desktop", root / "copy", "scans");
    EXPECT_EQ(copied.integrity, "ok");
    EXPECT_EQ(copied.rows, 1) << "korvessa.db alone does not hold the running scan";
    // Gone with the program, not at its next start. (Killed processes take
    // a moment to leave the process table on a busy machine.)
    EXPECT_TRUE(holds_within([&] { return processes_naming(profiles) == 0; }, 10s))
        << processes_naming(profiles) << " of " << running << " browser processes are left";
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Stop, StopMidScan, ::testing::Values(StopBy::sigterm, StopBy::quit_app),
                         [](const auto& info) { return stop_name(info.param); });

// What was written before the end is in korvessa.db itself: a copy of that
// one file opens whole and holds it, and no write-ahead log is left beside it.
class StopLeavesWholeDatabase : public ::testing::TestWithParam<StopBy> {};

TEST_P(StopLeavesWholeDatabase, TheDatabaseFileAloneHoldsEveryWrite) {
    const fs::path program = program_path();
    ASSERT_TRUE(fs::exists(program)) << program << " is missing: build the korvessa target (or set KORVESSA_BIN)";
    const fs::path root = fs::temp_directory_path() / ("korvessa-exit-e2e-" + std::to_string(::getpid()) + "-" +
                                                       stop_name(GetParam()));
    fs::remove_all(root);
    const fs::path data = root / "data" / "com.korvessa.desktop";
    fs::create_directories(data);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const auto env = environment_with({"XDG_DATA_HOME=" + (root / "data").string(), "HOME=" + root.string(),
                                       "XDG_RUNTIME_DIR=" + (root / "run").string(), "KORVESSA_SERVE_PORT=0",
                                       "KORVESSA_MCP_PORT=0"});
    Child app = spawn_child({program.string(), "--serve"}, env);
    ASSERT_GT(app.pid, 0);
    std::string output;
    auto line = wait_for_line(app.out, "Korvessa is running at ", 120s, output);
    ASSERT_TRUE(line) << "no address printed; output:\n" << output;
    BridgeClient bridge(line->substr(std::string("Korvessa is running at ").size()));
    constexpr int kProjects = 3;
    for (int i = 0; i < kProjects; ++i) {
        auto project = bridge.invoke(
            "create_project", {{"input",
                                {{"name", "Exit " + std::to_string(i)}, {"business_name", "Joe's Corner Cafe"},
                                 {"latitude", 40.7128}, {"longitude", -74.006}, {"keywords", {"coffee"}},
                                 {"grid_size", 3}}}});
        ASSERT_TRUE(project.value("ok", false)) << project.dump();
    }

    stop(app, bridge, GetParam());
    EXPECT_EQ(wait_child_exit(app.pid, 60s), 0);
    ::close(app.out);
    std::error_code ec;
    const auto wal = fs::file_size(data / "korvessa.db-wal", ec);
    EXPECT_TRUE(ec || wal == 0) << "a write-ahead log of " << wal << " bytes is left";
    auto copied = read_copied_database(data, root / "copy", "projects");
    RecordProperty("korvessa_db_bytes", std::to_string(copied.bytes));
    EXPECT_EQ(copied.integrity, "ok");
    EXPECT_EQ(copied.rows, kProjects) << "korvessa.db alone (" << copied.bytes << " bytes) lacks the projects";
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Stop, StopLeavesWholeDatabase,
                         ::testing::Values(StopBy::sigterm, StopBy::sigint, StopBy::quit_app),
                         [](const auto& info) { return stop_name(info.param); });

}  // namespace
}  // namespace korvessa::e2e

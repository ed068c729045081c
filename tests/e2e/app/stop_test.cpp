// Stopping the program while a scan runs: its browsers (a scan's Chromium
// with every helper) end with it, whether it is stopped by SIGTERM or by the
// quit_app command that the window's close, the tray's Quit and the front
// end's "quit" answer all come to.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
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

enum class StopBy { sigterm, quit_app };

void PrintTo(StopBy by, std::ostream* os) { *os << (by == StopBy::sigterm ? "SIGTERM" : "quit_app"); }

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

    if (GetParam() == StopBy::sigterm)
        ::kill(app.pid, SIGTERM);
    else
        bridge.send("quit_app");
    EXPECT_EQ(wait_child_exit(app.pid, 60s), 0);
    ::close(app.out);
    // Gone with the program, not at its next start. (Killed processes take
    // a moment to leave the process table on a busy machine.)
    EXPECT_TRUE(holds_within([&] { return processes_naming(profiles) == 0; }, 10s))
        << processes_naming(profiles) << " of " << running << " browser processes are left";
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Stop, StopMidScan, ::testing::Values(StopBy::sigterm, StopBy::quit_app),
                         [](const auto& info) { return info.param == StopBy::sigterm ? "Sigterm" : "QuitApp"; });

}  // namespace
}  // namespace korvessa::e2e

// A user's main road as the front end walks it: project and scan commands by
// name and JSON over the browser-mode WebSocket bridge, against an in-memory
// database and a running scan engine whose browser searches are faked.
#include "app/app_state.hpp"
#include "app/bridge_backend.hpp"
#include "app/dispatcher.hpp"
#include "commands/projects.hpp"
#include "commands/scans.hpp"
#include "platform/bridge_server.hpp"
#include "platform/credentials_memory.hpp"
#include "scanner/engine/store.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/scanner/engine/fakes.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvessa::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace engine = scanner::engine;
using namespace std::chrono_literals;
using json::Value;
using tcp = asio::ip::tcp;

// The page's side of the bridge: numbered invokes, events kept as they come.
class Page {
public:
    Page(std::uint16_t port, const std::string& token) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // The decorator edits the upgrade request, so it has to be set before handshake(). The
        // Origin it adds names the same loopback host and port as the Host header.
        ws_.set_option(websocket::stream_base::decorator(
            [host](websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
        ws_.handshake(host, "/bridge?token=" + token);
        ws_.text(true);
    }

    // Carries no id and waits for nothing. Subscribe before starting the work whose events matter,
    // since wait_event() can only find what was sent to this page.
    void listen(const std::string& event) { send(Value{{"kind", "listen"}, {"event", event}}); }

    // The command's answer: {"ok":true,"value":...} or {"ok":false,"error":...}.
    Value call(const std::string& cmd, Value args = Value::object()) {
        const int id = ++last_id_;
        send(Value{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        // Events may arrive ahead of the answer, so they are put in events_ for wait_event() to
        // find later. A result with another id is dropped, which means only one invoke may be
        // outstanding at a time.
        for (;;) {
            Value m = next();
            if (m["kind"] == "event") {
                events_.push_back(std::move(m));
                continue;
            }
            if (m["kind"] == "result" && m["id"] == id) return m;
        }
    }
    // Uses EXPECT, so a refused command is recorded as a failure and the test goes on with a null
    // value. Callers that index into the answer depend on the command having succeeded.
    Value ok(const std::string& cmd, Value args = Value::object()) {
        Value r = call(cmd, std::move(args));
        EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
        return r.value("value", Value());
    }
    std::string error(const std::string& cmd, Value args = Value::object()) {
        Value r = call(cmd, std::move(args));
        EXPECT_EQ(r["ok"], false) << cmd << " answered " << r.dump();
        return r.value("error", std::string());
    }

    // Waits for the first event (kept or still to come) that `match` accepts.
    Value wait_event(const std::function<bool(const Value&)>& match) {
        // Each round searches from the oldest kept event, and a match is copied out but not
        // removed, so a later wait with the same condition gets the same event again.
        for (;;) {
            for (const auto& e : events_)
                if (match(e)) return e;
            events_.push_back(next());
        }
    }
    // Asks `cmd` again until `done` holds for its answer; each round trip
    // lets the engine move on.
    Value poll(const std::string& cmd, const Value& args, const std::function<bool(const Value&)>& done) {
        // When the time is up the last answer is returned without a failure of its own. The
        // expectations after the call must therefore check the state that was waited for.
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            Value v = ok(cmd, args);
            if (done(v) || std::chrono::steady_clock::now() > until) return v;
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    void send(const Value& v) { ws_.write(asio::buffer(v.dump())); }
    Value next() {
        // A broken flow fails here instead of hanging the suite.
        beast::get_lowest_layer(ws_).expires_after(60s);
        beast::flat_buffer b;
        ws_.read(b);
        return json::parse_value(beast::buffers_to_string(b.data())).value();
    }

    // Never run: the page uses only blocking calls. It stands before ws_ because the stream is
    // built on it and must be destroyed first.
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_{io_};
    int last_id_ = 0;
    std::vector<Value> events_;
};

class BridgeFlow : public ::testing::Test {
protected:
    void SetUp() override {
        state.db = db::Database::open_in_memory().value();
        state.credentials = std::make_shared<platform::MemoryCredentialStore>();
        // Commands and engine share the io context, while blocking work goes to the separate pool,
        // so it does not take up the threads that serve the socket.
        state.executor = io.get_executor();
        state.blocking = pool.get_executor();
        state.data_dir = data_dir.path();

        // "slow" searches never finish on their own: that scan runs until cancelled.
        searcher->behaviour = [](const engine::PointSearch& req, std::size_t call) {
            engine::testing::FakeSearcher::Reply r;
            r.takes = req.keyword == "slow" ? 3'600'000ms : 0ms;
            // Ranks cycle through 1 to 5 by call number: calls 0 to 8 of a nine-point scan give 1,
            // 2, 3, 4, 5, 1, 2, 3, 4. The rank and average checks in the test rest on this.
            r.rank = static_cast<std::int32_t>(call % 5) + 1;
            return r;
        };
        engine::EngineServices services;
        services.store = std::make_shared<engine::DbScanStore>(state.db);
        services.events = state.events;
        services.browsers = std::make_shared<engine::testing::FakeBrowsers>(timers);
        services.searcher = searcher;
        services.timers = timers;
        services.blocking = pool.get_executor();
        // Answers zero whatever bounds it is given, so a pause drawn from it adds no time to the
        // test.
        services.random_ms = [](std::uint64_t, std::uint64_t) { return std::uint64_t{0}; };
        engine::EngineConfig config;
        config.cancel_poll = 10ms;
        state.engine = engine::ScanEngine::create(io.get_executor(), std::move(services), config);
        state.engine->start();

        ASSERT_TRUE(commands::register_project_commands(dispatcher));
        ASSERT_TRUE(commands::register_scan_commands(dispatcher));
        platform::BridgeServerOptions options;
        options.token = token;
        options.assets = platform::embedded_assets();
        server = std::make_unique<platform::BridgeServer>(io, bridge, options);
        auto port = server->start();
        ASSERT_TRUE(port) << port.error().message;
        // The threads start last, when state, commands and server are complete, so no handler sees
        // a half-built fixture. With two of them, handlers on io can run at the same time.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    void TearDown() override {
        // Engine and server are shut down while the io threads still run. Only then is the work
        // guard dropped and the context stopped, so that run() returns and the joins can finish
        // before the members those threads use are destroyed.
        state.engine->close();
        server.reset();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
        pool.join();
    }

    db::testing::TempDir data_dir;
    asio::io_context io;
    // Keeps io.run() from returning whenever the context has nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::thread_pool pool{2};
    std::vector<std::thread> threads;
    std::shared_ptr<engine::Timers> timers = std::make_shared<engine::SteadyTimers>();
    // Built from timers, which must therefore be declared above it. In the same way bridge refers
    // to dispatcher and state and has to follow both.
    std::shared_ptr<engine::testing::FakeSearcher> searcher = std::make_shared<engine::testing::FakeSearcher>(timers);
    app::AppState state;
    app::Dispatcher dispatcher;
    app::AppBridge bridge{dispatcher, state, nullptr};
    std::string token = platform::new_bridge_token();
    std::unique_ptr<platform::BridgeServer> server;
};

// get_scan answers null for a scan that has no row, so the type is checked before the member is
// looked up.
bool has_status(const Value& scan, const char* status) { return scan.is_object() && scan["status"] == status; }

TEST_F(BridgeFlow, CreateScanCancelDeleteAndReadTheDashboard) {
    Page page(server->port(), token);
    // Comes before start_scan: the searches take no time, and a late subscription could miss the
    // final event.
    page.listen("scan-progress");

    // A grid size of 3 means 3 x 3 = 9 points, the count expected below for results, totals and
    // result points.
    const Value project = page.ok("create_project", {{"input",
                                                      {{"name", "Acme"},
                                                       {"business_name", "Acme Plumbing"},
                                                       {"latitude", 40.7128},
                                                       {"longitude", -74.006},
                                                       {"keywords", {"plumber", "slow"}},
                                                       {"grid_size", 3},
                                                       {"grid_spacing_meters", 1000}}}});
    const std::string pid = project["id"].get<std::string>();
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(page.ok("get_projects").size(), 1u);

    // A scan that runs to the end; its progress reaches the page as events.
    const std::string done = page.ok("start_scan", {{"projectId", pid}, {"keyword", "plumber"}}).get<std::string>();
    // Accepts any status but "running", so a scan that fails also ends the wait and the next line
    // shows its status.
    const Value finished = page.wait_event([&](const Value& e) {
        return e["payload"]["scan_id"] == done && e["payload"]["status"] != "running";
    });
    EXPECT_EQ(finished["payload"]["status"], "completed");
    EXPECT_TRUE(has_status(page.ok("get_scan", {{"scanId", done}}), "completed"));
    const Value results = page.ok("get_scan_results", {{"scanId", done}});
    ASSERT_EQ(results.size(), 9u);
    std::vector<int> ranks;
    for (const auto& r : results) ranks.push_back(r["rank"].get<int>());
    // The points may be stored in another order than they were searched, so only the set of ranks
    // is compared: nine calls give each of 1 to 4 twice and 5 once.
    std::sort(ranks.begin(), ranks.end());
    EXPECT_EQ(ranks, (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4, 5}));

    // A scan that keeps running, and one queued behind it.
    const std::string running = page.ok("start_scan", {{"projectId", pid}, {"keyword", "slow"}}).get<std::string>();
    // Without this wait the queue could be read before the slow scan has been taken up, and
    // "running" would not yet name it.
    page.poll("get_scan", {{"scanId", running}}, [](const Value& s) { return has_status(s, "running"); });
    const std::string queued = page.ok("start_scan", {{"projectId", pid}, {"keyword", "plumber"}}).get<std::string>();
    // What a page loaded now is told: the running scan with its grid, and the one behind it.
    const Value now = page.ok("get_scan_queue");
    EXPECT_EQ(now["running"]["scan_id"], running);
    EXPECT_EQ(now["running"]["project_id"], pid);
    EXPECT_EQ(now["running"]["keyword"], "slow");
    EXPECT_EQ(now["running"]["total"], 9);
    ASSERT_EQ(now["queued"].size(), 1u);
    EXPECT_EQ(now["queued"][0]["scan_id"], queued);
    EXPECT_EQ(now["queued"][0]["keyword"], "plumber");

    EXPECT_EQ(page.error("delete_scan", {{"scanId", queued}}), "This scan is running or queued. Cancel it before deleting.");
    EXPECT_EQ(page.error("delete_project", {{"id", pid}}),
              "This project has a scan running or queued. Cancel the active scan(s) before deleting the project.");
    // The queued scan goes first. Were the running one cancelled before it, the queued scan could
    // start and leave a row, which the check further down rules out.
    EXPECT_TRUE(page.ok("cancel_scan", {{"scanId", queued}}).is_null());
    EXPECT_TRUE(page.ok("cancel_scan", {{"scanId", running}}).is_null());
    EXPECT_TRUE(has_status(page.ok("get_scan", {{"scanId", running}}), "cancelled"));
    // The answer is ignored here. The condition asks the engine directly, and the round trips only
    // pace the waiting.
    page.poll("get_project_scans", {{"projectId", pid}}, [&](const Value&) { return state.engine->idle(); });
    EXPECT_TRUE(page.ok("get_scan", {{"scanId", queued}}).is_null()) << "a scan cancelled while queued leaves no row";
    // Asked again now that the engine is idle, to show that the scan's winding down did not
    // overwrite the cancelled status.
    EXPECT_TRUE(has_status(page.ok("get_scan", {{"scanId", running}}), "cancelled"));
    const Value idle = page.ok("get_scan_queue");
    EXPECT_TRUE(idle["running"].is_null());
    EXPECT_TRUE(idle["queued"].empty());

    // The dashboard holds both scans (their order is the database's to test:
    // here both may end within the same second).
    const Value dash = page.ok("get_project_dashboard", {{"projectId", pid}});
    EXPECT_EQ(dash["stats"]["total_scans"], 2);
    ASSERT_EQ(dash["scans"].size(), 2u);
    // Finds which of the two entries is the finished scan, so the checks below hold in either
    // order.
    const bool done_first = dash["scans"][0]["id"] == done;
    const Value& first = dash["scans"][done_first ? 0 : 1];
    const Value& other = dash["scans"][done_first ? 1 : 0];
    EXPECT_EQ(first["id"], done);
    EXPECT_EQ(other["id"], running);
    EXPECT_EQ(other["status"], "cancelled");
    EXPECT_EQ(first["source"], "native");
    EXPECT_EQ(first["origin"], "gui");
    EXPECT_EQ(first["result_points"], 9);
    EXPECT_EQ(first["found_pct"], 100.0);
    EXPECT_EQ(first["best_rank"], 1);
    // The ranks add up to 2 x (1 + 2 + 3 + 4) + 5 = 25 over nine points, about 2.78.
    EXPECT_NEAR(first["avg_rank"].get<double>(), 25.0 / 9.0, 1e-9);
    // Three scans were started, but the one cancelled in the queue has no row and is not counted.
    EXPECT_EQ(page.ok("get_daily_scan_info")["today_count"], 2);

    // Deleting the cancelled scan leaves the finished one; then the project goes.
    EXPECT_TRUE(page.ok("delete_scan", {{"scanId", running}}).is_null());
    EXPECT_TRUE(page.ok("get_scan", {{"scanId", running}}).is_null());
    // Deleting twice is an error, whereas get_scan just above answers null for the same missing
    // scan.
    EXPECT_EQ(page.error("delete_scan", {{"scanId", running}}), "Scan not found");
    const Value left = page.ok("get_project_scans", {{"projectId", pid}});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], done);
    EXPECT_EQ(page.ok("get_project_dashboard", {{"projectId", pid}})["stats"]["total_scans"], 1);

    // The finished scan is still there and does not stand in the way: only running or queued scans
    // made the earlier attempt fail.
    EXPECT_TRUE(page.ok("delete_project", {{"id", pid}}).is_null());
    EXPECT_TRUE(page.ok("get_projects").empty());
    EXPECT_EQ(page.error("get_project_dashboard", {{"projectId", pid}}), "Project not found");
}

}  // namespace
}  // namespace korvessa::testing

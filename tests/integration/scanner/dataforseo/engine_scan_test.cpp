// Whole scans through the scan engine with the DataForSEO provider plugged
// in, against the loopback fake API and a real (in-memory) database: live
// mode, queue mode, the fallback to the local browser path, and a run in
// which no point succeeds.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/system_log.hpp"
#include "db/usage.hpp"
#include "harness.hpp"
#include "scanner/dataforseo/db_sinks.hpp"
#include "scanner/dataforseo/provider.hpp"
#include "scanner/engine/store.hpp"
#include "unit/scanner/engine/fakes.hpp"

namespace korvessa::scanner::dataforseo::test {
namespace {

using namespace std::chrono_literals;
using engine::testing::FakeBrowsers;
using engine::testing::FakeSearcher;
using engine::testing::RecordingEvents;
using models::ScanStatus;
using testing::FakeReply;

constexpr const char* kLive = "/v3/serp/google/maps/live/advanced";
constexpr const char* kPost = "/v3/serp/google/maps/task_post";
constexpr const char* kGet = "/v3/serp/google/maps/task_get/advanced";

// The engine on real steady timers and its own io_context, driven from the
// test's thread; the provider's blocking work runs on its own threads and
// hops back onto the engine's strand.
class EngineWithApi {
   public:
    asio::io_context ctx;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
    testing::FakeDataForSeoServer server;
    std::unique_ptr<util::HttpClient> http = util::make_curl_http_client();
    SimulatedRunClock run_clock{10s};
    platform::MemoryCredentialStore credentials;
    Lines diag;
    std::shared_ptr<db::Database> database = db::Database::open_in_memory().value();
    std::shared_ptr<engine::Timers> timers = std::make_shared<engine::SteadyTimers>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<FakeBrowsers> browsers = std::make_shared<FakeBrowsers>(timers);
    std::shared_ptr<FakeSearcher> searcher = std::make_shared<FakeSearcher>(timers);
    std::shared_ptr<engine::ScanEngine> scan_engine;

    explicit EngineWithApi(bool with_credentials = true) {
        if (with_credentials) {
            EXPECT_TRUE(credentials.set(platform::kDataForSeoLoginKey, testing::FakeDataForSeoServer::kLogin));
            EXPECT_TRUE(
                credentials.set(platform::kDataForSeoPasswordKey, testing::FakeDataForSeoServer::kPassword));
        }
        EXPECT_TRUE(db::insert_project(*database, engine::testing::stored_project()));
        searcher->behaviour = [](const engine::PointSearch&, std::size_t) {
            FakeSearcher::Reply r;
            r.takes = 0ms;
            r.rank = 5;
            return r;
        };
    }

    void start() {
        auto provider = std::make_shared<DataForSeoProvider>(
            ProviderDeps{*http, credentials, std::make_shared<DatabaseUsageStore>(database),
                         std::make_shared<DatabaseSystemLog>(database), ApiConfig{server.base_url(), "google.com"},
                         &run_clock, Timings{}, diag.writer()});
        engine::EngineServices s;
        s.store = std::make_shared<engine::DbScanStore>(database);
        s.events = events;
        s.browsers = browsers;
        s.searcher = searcher;
        s.timers = timers;
        s.dataforseo = provider;
        s.blocking = ctx.get_executor();
        s.random_ms = [](std::uint64_t lo, std::uint64_t) { return lo; };
        scan_engine = engine::ScanEngine::create(ctx.get_executor(), std::move(s));
        scan_engine->start();
    }

    // Enqueues the project's scan and runs the engine until it is idle again.
    // The bound only ends a broken test; a healthy scan takes moments.
    bool scan(const std::string& scan_id, const std::string& mode) {
        auto job = engine::testing::make_job(scan_id);
        auto settings = engine::testing::local_settings();
        settings.dataforseo_enabled = true;
        settings.dataforseo_mode = mode;
        if (!scan_engine->enqueue_scan(std::move(job), settings, models::ScanOrigin::gui)) return false;
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (!scan_engine->idle() && std::chrono::steady_clock::now() < until) ctx.run_for(10ms);
        return scan_engine->idle();
    }

    models::Scan row(const std::string& id) { return db::get_scan_row(*database, id).value().value(); }
    std::vector<std::string> log_types() {
        db::LogQuery q;
        std::vector<std::string> out;
        for (const auto& e : db::query_system_logs(*database, q).value()) out.insert(out.begin(), e.event_type);
        return out;  // oldest first
    }

    ~EngineWithApi() {
        if (scan_engine) {
            scan_engine->close();
            ctx.run_for(50ms);
            scan_engine.reset();
        }
        work.reset();
        ctx.restart();
        ctx.poll();
    }
};

TEST(EngineWithDataForSeo, LiveAndQueueScansCompleteOnTheApi) {
    struct Case {
        const char* mode;
        std::int32_t rank;  // the fake's default items put the business there
        double cost;        // per point
        const char* endpoint;
    };
    const Case cases[] = {
        {"live", 1, 0.002, kLive},
        {"standard", 2, 0.0006, kPost},
        {"priority", 2, 0.0006, kPost},  // the fake charges every queued task alike
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EngineWithApi h;
        h.start();
        ASSERT_TRUE(h.scan("scan-1", c.mode));

        const auto row = h.row("scan-1");
        EXPECT_EQ(row.status, ScanStatus::completed);
        EXPECT_EQ(row.total_points, 9);
        EXPECT_EQ(row.completed_points, 9);
        const auto results = db::list_scan_result_rows(*h.database, "scan-1").value();
        ASSERT_EQ(results.size(), 9u);
        for (const auto& r : results) {
            EXPECT_EQ(r.rank, c.rank);
            EXPECT_TRUE(r.found);
            EXPECT_FALSE(r.error);
        }
        EXPECT_EQ(std::count_if(results.begin(), results.end(), [](const auto& r) { return r.is_center; }), 1);
        auto project = db::get_project_row(*h.database, "project-1").value();
        ASSERT_TRUE(project && project->last_scan_ranks);
        EXPECT_EQ(project->last_scan_ranks->size(), 9u);

        // Paid on the API: nothing on the browser, charged in the ledger, not
        // counted against the daily local-scan guardrail.
        EXPECT_EQ(h.searcher->calls, 0u);
        EXPECT_EQ(h.browsers->launches, 0);
        EXPECT_FALSE(h.server.requests_to(c.endpoint).empty());
        if (std::string_view(c.endpoint) == kPost) {
            EXPECT_EQ(h.server.count(kGet), 9u);
        }
        const auto spend = db::load_spend_summary(*h.database).value();
        EXPECT_EQ(spend.scan_count, 1);
        EXPECT_NEAR(spend.total_usd, 9 * c.cost, 1e-9);
        EXPECT_EQ(db::count_scans_today(*h.database).value(), 0);

        EXPECT_TRUE(h.events->named(engine::event::kScanNotice).empty());
        const auto progress = h.events->named(engine::event::kScanProgress);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back()["status"], "completed");
        EXPECT_EQ(h.log_types().front(), "scan_started");
        EXPECT_EQ(h.log_types().back(), "scan_completed");
    }
}

TEST(EngineWithDataForSeo, FallsBackToTheBrowserWhenThePreflightSaysSo) {
    struct Case {
        const char* name;
        bool credentials;
        std::optional<double> balance;
        std::string reason_starts;
    };
    const Case cases[] = {
        {"no credentials", false, 100.0, "DataForSEO credentials not configured"},
        {"empty account", true, 0.0, "insufficient DataForSEO account balance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineWithApi h(c.credentials);
        const auto balance = c.balance;
        h.server.on_user_data([balance](std::size_t) { return FakeReply::json(testing::user_data_reply(balance)); });
        h.start();
        ASSERT_TRUE(h.scan("scan-fb", "live"));

        EXPECT_EQ(h.row("scan-fb").status, ScanStatus::completed);
        EXPECT_EQ(h.searcher->calls, 9u);
        EXPECT_EQ(h.browsers->launches, 1);
        for (const auto& r : db::list_scan_result_rows(*h.database, "scan-fb").value()) EXPECT_EQ(r.rank, 5);
        EXPECT_EQ(h.server.count(kLive), 0u);
        EXPECT_EQ(h.server.count(kPost), 0u);
        EXPECT_EQ(db::load_spend_summary(*h.database).value().scan_count, 0);
        EXPECT_EQ(db::count_scans_today(*h.database).value(), 1);

        const auto notices = h.events->named(engine::event::kScanNotice);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0]["scan_id"], "scan-fb");
        EXPECT_EQ(notices[0]["project_id"], "project-1");
        EXPECT_EQ(notices[0]["reason"].get<std::string>().rfind(c.reason_starts, 0), 0u)
            << notices[0]["reason"].get<std::string>();
        EXPECT_EQ(h.log_types(), (std::vector<std::string>{"scan_started", "api_scan_fallback", "scan_completed"}));
    }
}

TEST(EngineWithDataForSeo, ARunWhereNoPointSucceedsFailsWithoutARank) {
    EngineWithApi h;
    h.server.on_live([](const std::string&, std::size_t) { return FakeReply::json("oops", 500); });
    h.start();
    ASSERT_TRUE(h.scan("scan-0", "live"));

    EXPECT_EQ(h.row("scan-0").status, ScanStatus::failed);
    EXPECT_EQ(h.searcher->calls, 0u);  // no second fallback once the API run has begun
    auto project = db::get_project_row(*h.database, "project-1").value();
    ASSERT_TRUE(project);
    EXPECT_FALSE(project->last_scan_ranks);
    const auto progress = h.events->named(engine::event::kScanProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["status"], "failed");
    EXPECT_EQ(h.log_types().back(), "scan_failed");
}

// A service that answers every point with a message of megabytes, full of
// control and direction characters, costs each point a bounded, cleaned
// error: nothing of it reaches the database, the log or the diagnostics raw.
TEST(EngineWithDataForSeo, HugeHostileErrorMessagesAreStoredCleanedAndBounded) {
    EngineWithApi h;
    const std::string hostile =
        std::string("\0\x1b[2J\r\n[ERROR] forged\xE2\x80\xAE", 24) + std::string(3u << 20, 'x');
    const std::string reply = nlohmann::json{{"status_code", 40501}, {"status_message", hostile}}.dump();
    h.server.on_live([reply](const std::string&, std::size_t) { return FakeReply::json(reply, 200); });
    h.start();
    ASSERT_TRUE(h.scan("scan-0", "live"));
    EXPECT_EQ(h.row("scan-0").status, ScanStatus::failed);

    auto conn = h.database->read_connection();
    auto texts = conn.prepare(
        "SELECT error FROM scan_results WHERE scan_id = 'scan-0' AND error IS NOT NULL "
        "UNION ALL SELECT description || coalesce(details, '') FROM system_logs");
    ASSERT_TRUE(texts);
    std::size_t rows = 0, bytes = 0;
    for (;;) {
        auto row = texts->step();
        ASSERT_TRUE(row);
        if (!*row) break;
        const std::string text = texts->get<std::string>(0).value();
        ++rows;
        bytes += text.size();
        EXPECT_LT(text.size(), 2048u);
        for (char c : {'\0', '\x1b', '\r', '\n'})
            EXPECT_EQ(text.find(c), std::string::npos) << text.substr(0, 80);
        EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos);
    }
    EXPECT_GT(rows, 1u);
    EXPECT_LT(bytes, 64u * 1024) << "the points' errors and the log together";
    for (const auto& line : h.diag.all()) EXPECT_LT(line.size(), 4096u);
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo::test

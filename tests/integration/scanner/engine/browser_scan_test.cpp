// Whole local scans through the engine with the real Chromium, the real
// parser and the real database, against the loopback Maps fixture.
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/system_log.hpp"
#include "db/usage.hpp"
#include "json/writer.hpp"
#include "scanner/browser/launch.hpp"
#include "integration/scanner/browser/browser_env.hpp"
#include "scanner/engine/browser_adapter.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/store.hpp"
#include "support/maps_fixture_server.hpp"
#include "unit/scanner/engine/fakes.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::scanner::engine {
namespace {

using models::ScanStatus;
using testsupport::MapsFixtureServer;
using namespace std::chrono_literals;

// A name as the page markup spells it: the browser escapes "&" when it
// serialises the page.
std::string as_in_markup(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// The fixture page is quick: shorter feed waits than the real ones.
browser::SearchTimings quick_timings() {
    browser::SearchTimings t;
    t.feed.consent_pause = Millis{1500};
    t.feed.second_wait = Millis{5000};
    t.feed.settle_limit = Millis{1500};
    t.feed.scroll_window = Millis{400};
    t.feed.scroll_poll = Millis{100};
    t.feed.final_pause = Millis{200};
    t.point_deadline = Millis{60'000};  // only the engine's cancel may end a search early
    return t;
}

class BrowserScan : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(browser::kMapsBaseUrlEnv, server.base_url().c_str(), 1);
        ::setenv(browser::kConsentBaseUrlEnv, server.consent_base_url().c_str(), 1);
        const auto endpoints = browser::Endpoints::from_environment();
        ::unsetenv(browser::kMapsBaseUrlEnv);
        ::unsetenv(browser::kConsentBaseUrlEnv);

        database = db::Database::open_in_memory().value();
        project = testing::stored_project();
        project.name = "Roasters";
        project.business_name = MapsFixtureServer::organic_cards()[2].name;
        project.keywords = {"coffee shop"};
        ASSERT_TRUE(db::insert_project(*database, project));

        LocalBrowserOptions options;
        if (launch_startup) options.launch.timings.startup = *launch_startup;
        options.blocking = browser_pool.get_executor();
        options.endpoints = endpoints;
        options.timings = quick_timings();
        options.dump_dir = profiles.base();
        auto local = make_local_browser(std::move(options));

        EngineServices services;
        services.store = std::make_shared<DbScanStore>(database);
        services.events = events;
        services.browsers = local.browsers;
        services.searcher = local.searcher;
        services.blocking = browser_pool.get_executor();
        // The real clean-up, on the test's own profile folder.
        services.cleanup = browser_layer_cleanup(profiles.store());
        engine = ScanEngine::create(ctx.get_executor(), std::move(services));
        engine->start();
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
    }

    void TearDown() override {
        if (engine) engine->close();
        guard.reset();
        ctx.stop();
        for (auto& t : threads) t.join();
        browser_pool.join();
        engine.reset();
    }

    struct Started {
        std::string id;
        std::future<ScanOutcome> done;
    };

    Started start_scan(const std::string& keyword, std::int32_t concurrency, bool ignore_sponsored) {
        auto promise = std::make_shared<std::promise<ScanOutcome>>();
        auto done = promise->get_future();
        auto settings = testing::local_settings(concurrency);
        settings.chrome_path = std::string(browser::it::kChromium);
        settings.ignore_sponsored = ignore_sponsored;
        auto id = engine->enqueue_scan(make_scan_job(project, keyword, "scan-" + keyword), settings,
                                       models::ScanOrigin::gui,
                                       [promise](const ScanOutcome& outcome) { promise->set_value(outcome); });
        EXPECT_TRUE(id) << id.error().message;
        return {id ? *id : std::string(), std::move(done)};
    }

    // Nothing of ours may outlive a scan: no browser on the test's profile
    // folder and no profile folder in it.
    void expect_nothing_left_behind() {
        EXPECT_TRUE(browser::it::processes_mentioning(profiles.base().string()).empty());
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(profiles.store().root())) ++entries;
        EXPECT_EQ(entries, 0u);
    }

    // How long a browser may take to come up; none: the program's own limit.
    std::optional<Millis> launch_startup;
    MapsFixtureServer server;
    browser::it::TestProfiles profiles{"engine"};
    std::shared_ptr<db::Database> database;
    models::Project project;
    std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
    asio::io_context ctx;
    asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
    asio::thread_pool browser_pool{4};
    std::vector<std::thread> threads;
    std::shared_ptr<ScanEngine> engine;
};

TEST_F(BrowserScan, GridScanStoresParsedRanksAndEndsItsBrowser) {
    auto scan = start_scan("coffee shop", 3, true);
    // Half a minute on two loaded cores; far more room than that.
    ASSERT_EQ(scan.done.wait_for(300s), std::future_status::ready) << "the scan did not finish";
    const auto outcome = scan.done.get();
    EXPECT_EQ(outcome.status, ScanStatus::completed) << outcome.message.value_or("");
    EXPECT_EQ(outcome.completed_points, 9);

    auto row = db::get_scan_row(*database, scan.id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, ScanStatus::completed);
    EXPECT_EQ(row->completed_points, 9);
    const auto results = db::list_scan_result_rows(*database, scan.id).value();
    ASSERT_EQ(results.size(), 9u);
    std::size_t centres = 0;
    // The page carries all three sponsored forms; the reverse form is only
    // consulted when the other two find nothing, so with the first two
    // detected, the reverse-marked listing counts as position 1 and the
    // business (third organic card) lands at 4.
    const auto& ads = MapsFixtureServer::sponsored_names();
    const auto& cards = MapsFixtureServer::organic_cards();
    for (const auto& r : results) {
        ASSERT_FALSE(r.error) << *r.error;
        EXPECT_EQ(r.rank, 4);
        EXPECT_TRUE(r.found);
        ASSERT_GE(r.top_results.size(), 4u);
        EXPECT_EQ(r.top_results[0].name, ads[2]);
        EXPECT_EQ(r.top_results[3].name, project.business_name);
        for (const auto& t : r.top_results)
            EXPECT_TRUE(t.name != ads[0] && t.name != ads[1]) << t.name << " should have been skipped";
        // The organic cards in page order, names as they stand in the markup
        // (references are not decoded); the feed was scrolled for more.
        std::vector<std::string> organic(r.top_results.size() - 1);
        std::transform(r.top_results.begin() + 1, r.top_results.end(), organic.begin(),
                       [](const auto& t) { return t.name; });
        ASSERT_GT(organic.size(), MapsFixtureServer::kInitialOrganic);
        for (std::size_t i = 0; i < organic.size(); ++i)
            EXPECT_EQ(organic[i], as_in_markup(cards[i].name)) << "organic card " << i;
        if (r.is_center) ++centres;
    }
    EXPECT_EQ(centres, 1u);
    auto stored = db::get_project_row(*database, project.id).value();
    ASSERT_TRUE(stored && stored->last_scan_ranks);
    EXPECT_EQ(*stored->last_scan_ranks, RankList(9, results[0].rank));
    expect_nothing_left_behind();
}

class BrowserThatWillNotComeUp : public BrowserScan {
protected:
    void SetUp() override {
        launch_startup = Millis{500};
        BrowserScan::SetUp();
    }
};

// Real programs in the browser's place: the scan fails with one sentence of
// what to do, the launcher's own errors go to the log entry only, and a scan
// that never had a browser does not count toward the day's local scans.
TEST_F(BrowserThatWillNotComeUp, TheScanSaysWhatToDoAndIsNotCounted) {
    const std::string logs = " (the launcher's messages are in Logs)";
    struct Case {
        const char* name;
        const char* script;  // the "browser" CHROME names; none: no browser at all
        std::string reason;
        const char* detail;  // part of the logged launcher errors; none: no detail logged
    };
    const Case cases[] = {
        {"not found", nullptr,
         "Chromium is not installed: install the chromium package, set its path in Settings, or use the "
         "DataForSEO provider",
         nullptr},
        {"exits at once", "exit 1",
         "The browser could not be started: reinstall the chromium package or set another browser's path in "
         "Settings, then scan again" + logs,
         "Browser process exited during start-up (exit status: 1)"},
        {"crashes", "kill -SEGV $$",
         "The browser closed while it was starting: update or reinstall the chromium package, or set another "
         "browser's path in Settings, then scan again" + logs,
         "Browser process exited during start-up (signal: 11)"},
        {"times out", "exec /bin/sleep 30",
         "The browser took too long to start: close some programs to free up the computer, then scan "
         "again" + logs,
         "Browser did not answer on its DevTools pipe within 0.5s"},
    };
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* saved_chrome = std::getenv("CHROME");
    const std::string chrome = saved_chrome ? saved_chrome : "";
    const auto empty = profiles.base() / "empty-bin";
    std::filesystem::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "scan-" + std::to_string(++n);
        if (c.script) {
            const auto program = profiles.base() / ("browser-" + std::to_string(n));
            std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
            ::setenv("CHROME", program.c_str(), 1);
        } else {
            ::unsetenv("CHROME");
        }
        auto promise = std::make_shared<std::promise<ScanOutcome>>();
        auto done = promise->get_future();
        auto finished = [promise](const ScanOutcome& outcome) { promise->set_value(outcome); };
        const auto settings = testing::local_settings(1);
        ASSERT_TRUE(engine->enqueue_scan(make_scan_job(project, "coffee shop", id), settings,
                                         models::ScanOrigin::gui, finished));
        ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "the scan did not finish";

        EXPECT_EQ(done.get().message, c.reason);
        auto row = db::get_scan_row(*database, id).value();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, ScanStatus::failed);
        EXPECT_EQ(row->failure_reason, c.reason);
        EXPECT_EQ(db::count_scans_today(*database).value(), 0);
        std::optional<db::SystemLogEntry> failed;
        for (const auto& entry : db::query_system_logs(*database, db::LogQuery{}).value())
            if (entry.event_type == "scan_failed" && entry.details &&
                entry.details->find(id) != std::string::npos)
                failed = entry;
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->description.ends_with(": " + c.reason)) << failed->description;
        const auto details = json::Value::parse(*failed->details);
        EXPECT_EQ(details["error"], c.reason);
        if (c.detail) {
            ASSERT_TRUE(details.contains("detail"));
            EXPECT_NE(details["detail"].get<std::string>().find(c.detail), std::string::npos)
                << details.dump();
        } else {
            EXPECT_FALSE(details.contains("detail"));
        }
    }
    ::setenv("PATH", saved_path.c_str(), 1);
    if (saved_chrome)
        ::setenv("CHROME", chrome.c_str(), 1);
    else
        ::unsetenv("CHROME");
    expect_nothing_left_behind();
}

TEST_F(BrowserScan, CancelStopsASearchWaitingOnThePage) {
    // The "hang" page never answers: only the cancel can end the search.
    auto scan = start_scan("hang", 1, false);
    // Generous: a loaded machine may take long to start Chromium and load the page.
    for (int i = 0; i < 1200 && server.hanging() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GT(server.hanging(), 0u) << "the search never reached the page";
    ASSERT_TRUE(engine->set_cancel_flag(scan.id));

    // It ends once its browser is shut down, which may take the close and
    // wait limits (8 s each) and a kill on a busy machine.
    ASSERT_EQ(scan.done.wait_for(60s), std::future_status::ready) << "the cancelled scan did not end";
    EXPECT_EQ(scan.done.get().status, ScanStatus::cancelled);
    auto row = db::get_scan_row(*database, scan.id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, ScanStatus::cancelled);
    EXPECT_TRUE(db::list_scan_result_rows(*database, scan.id).value().empty());
    expect_nothing_left_behind();
}

}  // namespace
}  // namespace korvessa::scanner::engine

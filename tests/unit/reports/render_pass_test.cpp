// The print-browser pass with a fake launcher and recorded housekeeping: the
// launch failure text, a step dropped at its limit with the browser still
// closed and the profile removed, and passes that queue on the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "reports/print_pass.hpp"
#include "support/run_awaitable.hpp"

namespace korvessa::reports {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// None of the steps in these tests opens a tab, so the closed error goes unseen. The pass only
// needs a browser object to own and hand to its step.
class NoBrowser final : public PrintBrowser {
   public:
    scanner::browser::CdpResult<std::unique_ptr<PrintTab>> open_tab(const std::string&) override {
        return scanner::browser::CdpError{scanner::browser::CdpErrorKind::closed, "closed"};
    }
};

// Fixture that swaps the side effects of a pass for recorders, so the order of its housekeeping
// can be compared as a list of strings. The callbacks capture this fixture, so it must outlive
// whatever still runs on the pool.
struct PassTest : ::testing::Test {
    boost::asio::io_context io;
    boost::asio::thread_pool pool{2};
    scanner::engine::AsyncMutex lock;
    std::mutex mu;
    std::vector<std::string> events;
    PrintPassServices services;
    bool launch_fails = false;

    // The housekeeping callbacks are given the pool's executor and may run on either of its two
    // threads, so appending is guarded. The tests read the list without the mutex, which works
    // because they do so only after the passes have delivered their results.
    void record(std::string e) {
        std::lock_guard g(mu);
        events.push_back(std::move(e));
    }
    void SetUp() override {
        auto& c = services.housekeeping.cleanup;
        c.new_profile_path = [](scanner::browser::ProfilePool) {
            return fs::path("/nonexistent/korvessa-print-x");
        };
        c.sweep_pool = [this](scanner::browser::ProfilePool, const std::optional<fs::path>&) {
            record("sweep");
        };
        c.kill_processes = [this](const std::vector<std::string>& markers, const std::string& pool) {
            // Only the first marker goes into the event, and at(0) throws if the pass gives none,
            // so an empty marker list can't go unnoticed.
            record("kill " + markers.at(0) + " " + pool);
            return scanner::engine::KillCount{};
        };
        c.remove_profile_dir = [this](const fs::path&, const std::string& label) {
            record("remove " + label);
        };
        services.housekeeping.blocking = pool.get_executor();
        services.blocking = pool.get_executor();
        services.lock = &lock;
        services.launch = [this](const fs::path&,
                                 const std::optional<std::string>&) -> Result<LaunchedPrintBrowser> {
            // Recorded before the failure switch is looked at, so an attempt that fails still
            // shows up in the events.
            record("launch");
            if (launch_fails) return make_error("no chrome here");
            return LaunchedPrintBrowser{std::make_unique<NoBrowser>(), [this] { record("close"); }};
        };
    }
    // Waits for the pool's threads while the fixture's members still exist, since the work there
    // writes to events.
    void TearDown() override { pool.join(); }
};

TEST_F(PassTest, LaunchFailureRemovesTheProfile) {
    launch_fails = true;
    bool ran = false;
    auto r = korvessa::testing::run_awaitable(
        io, run_print_pass(services, std::nullopt, [&](PrintBrowser&, const fs::path&) { ran = true; }));
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().message,
        "Chrome is required to export a PDF report, but the browser could not be launched: no chrome here. "
        "Install Google Chrome (or set its location in Settings) and try again.");
    EXPECT_FALSE(ran);
    // There is no close and no second kill here, because no browser came up. The profile is still
    // removed, as its path was chosen before the launch.
    EXPECT_EQ(events, (std::vector<std::string>{"sweep", "kill --korvessa-print-browser print", "launch",
                                                "remove report_print"}));
    EXPECT_FALSE(lock.locked());
}

// An abandoned step goes on running on its own thread after its test has
// returned, so what it waits on is shared, never on the test's stack.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool opened = false;
    void wait() {
        std::unique_lock l(m);
        cv.wait(l, [this] { return opened; });
    }
    void open() {
        {
            std::lock_guard l(m);
            opened = true;
        }
        cv.notify_all();
    }
};

TEST_F(PassTest, HungStepIsDroppedAndTheBrowserStillCloses) {
    // Only the step limit is shortened. At 30 ms it is under one second, which is why the message
    // below speaks of 0s.
    services.timings.step = 30ms;
    auto gate = std::make_shared<Gate>();
    auto r = korvessa::testing::run_awaitable(
        io, run_print_pass(services, std::nullopt, [gate](PrintBrowser&, const fs::path&) { gate->wait(); }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "report export timed out after 0s; the print browser did not finish \u2014 try again");
    EXPECT_EQ(events,
              (std::vector<std::string>{"sweep", "kill --korvessa-print-browser print", "launch", "close",
                                        "kill --korvessa-print-browser print", "remove report_print"}));
    // Opened only after the events are compared, so close, the second kill and the removal are
    // shown to happen while the step is still stuck. Without it the abandoned thread would wait
    // for ever.
    gate->open();
    EXPECT_FALSE(lock.locked());
}

TEST_F(PassTest, PassLimitAbandonsThePassAndReleasesTheLock) {
    services.timings.pass = 30ms;
    auto gate = std::make_shared<Gate>();
    auto r = korvessa::testing::run_awaitable(
        io, run_print_pass(services, std::nullopt, [gate](PrintBrowser&, const fs::path&) { gate->wait(); }));
    gate->open();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("report export timed out after 0s"), std::string::npos);
    EXPECT_FALSE(lock.locked());
    // The abandoned body still resumes on this test's context once its step
    // returns: let it end here, before the context goes with the test.
    io.restart();
    // The loop ends as soon as the context runs out of work. The 60 s are only a cap, so a body
    // that never finishes fails the check below and does not hang the test run.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!io.stopped() && std::chrono::steady_clock::now() < until) io.run_for(50ms);
    EXPECT_TRUE(io.stopped());
}

TEST_F(PassTest, PassesRunOneAfterAnother) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    PrintPassStep step = [&](PrintBrowser&, const fs::path&) {
        // A step running alone sees inside go from 0 to 1, so most stays 1. A second step entering
        // during the 5 ms sleep would raise it to 2.
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(5ms);
        --inside;
    };
    auto a = boost::asio::co_spawn(io, run_print_pass(services, std::nullopt, step), boost::asio::use_future);
    auto b = boost::asio::co_spawn(io, run_print_pass(services, std::nullopt, step), boost::asio::use_future);
    while (a.wait_for(0s) != std::future_status::ready || b.wait_for(0s) != std::future_status::ready) {
        // A context that has run out of work stays stopped, and run_for would then return at once.
        // The restart lets each round make progress until both futures are ready.
        io.restart();
        io.run_for(5ms);
    }
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_EQ(most.load(), 1);
    // Two launches prove that both passes really ran, so the maximum of 1 above does not come from
    // one of them being skipped.
    EXPECT_EQ(std::count(events.begin(), events.end(), "launch"), 2);
}

}  // namespace
}  // namespace korvessa::reports

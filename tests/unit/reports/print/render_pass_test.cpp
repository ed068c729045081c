// The print-browser pass with a fake launcher and recorded housekeeping: the
// launch failure text, a step dropped at its limit with the browser still
// closed and the profile removed, passes that queue on the lock, and a pass
// abandoned at its limit wherever it stands: nothing of it follows the lock's
// release, and a step past its limit writes no PDF.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "reports/print/print_pass.hpp"
#include "reports/print/print_pdf.hpp"
#include "support/checked_path.hpp"
#include "support/run_awaitable.hpp"
#include "util/base64.hpp"

namespace korvessa::reports {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An abandoned step or housekeeping call goes on on its own thread after the
// pass has returned, so what it waits on is shared, never on a test's stack.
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

class NoBrowser final : public PrintBrowser {
   public:
    scanner::browser::CdpResult<std::unique_ptr<PrintTab>> open_tab(const std::string&) override {
        return scanner::browser::CdpError{scanner::browser::CdpErrorKind::closed, "closed"};
    }
};

// A browser whose PDF comes only once `hold` opens.
class SlowPdfBrowser final : public PrintBrowser {
    class Tab final : public PrintTab {
       public:
        explicit Tab(std::shared_ptr<Gate> hold) : hold_(std::move(hold)) {}
        scanner::browser::CdpResult<nlohmann::json> send(std::string_view method, nlohmann::json) override {
            if (method != "Page.printToPDF") return scanner::browser::json_result(nlohmann::json::object());
            hold_->wait();
            return scanner::browser::json_result({{"data", util::encode_base64("%PDF-1.4 /Type /Page\n")}});
        }
        scanner::browser::CdpResult<void> navigate(const std::string&) override { return {}; }
        scanner::browser::CdpResult<void> close() override { return {}; }

       private:
        std::shared_ptr<Gate> hold_;
    };

   public:
    explicit SlowPdfBrowser(std::shared_ptr<Gate> hold) : hold_(std::move(hold)) {}
    scanner::browser::CdpResult<std::unique_ptr<PrintTab>> open_tab(const std::string&) override {
        return std::unique_ptr<PrintTab>(std::make_unique<Tab>(hold_));
    }

   private:
    std::shared_ptr<Gate> hold_;
};

// What the fakes saw, shared with threads that may outlive the test body.
struct Record {
    std::mutex mu;
    std::vector<std::string> events;
    std::string hold_at;  // "name#n": the n-th call of that name waits for `hold`
    std::shared_ptr<Gate> hold = std::make_shared<Gate>();

    void add(std::string e) {
        std::lock_guard g(mu);
        events.push_back(std::move(e));
    }
    int count(const std::string& name) {
        std::lock_guard g(mu);
        return static_cast<int>(std::count(events.begin(), events.end(), name));
    }
    // Records one call and, at the hold point, waits there.
    void op(const std::string& name) {
        std::string key;
        {
            std::lock_guard g(mu);
            events.push_back(name);
            key = name + "#" + std::to_string(std::count(events.begin(), events.end(), name));
        }
        if (key != hold_at) return;
        hold->wait();
        add(name + " done");
    }
    std::vector<std::string> seen() {
        std::lock_guard g(mu);
        return events;
    }
    bool saw(const std::string& e) {
        auto all = seen();
        return std::find(all.begin(), all.end(), e) != all.end();
    }
};

// Limits that pass only when the test says so.
struct ManualLimits {
    std::mutex mu;
    std::map<std::chrono::milliseconds, std::function<void()>> armed;

    LimitArmer armer() {
        return [this](boost::asio::any_io_executor ex, std::chrono::milliseconds limit,
                      std::function<void()> expire) {
            std::lock_guard g(mu);
            armed[limit] = [ex, expire = std::move(expire)] { boost::asio::post(ex, expire); };
            return std::function<void()>([] {});
        };
    }
    void pass(std::chrono::milliseconds limit) {
        std::function<void()> expire;
        {
            std::lock_guard g(mu);
            expire = armed.at(limit);
        }
        expire();
    }
};

struct PassTest : ::testing::Test {
    boost::asio::io_context io;
    boost::asio::thread_pool pool{3};
    scanner::engine::AsyncMutex lock;
    std::shared_ptr<Record> rec = std::make_shared<Record>();
    PrintPassServices services;
    bool launch_fails = false;
    std::function<std::unique_ptr<PrintBrowser>()> make_browser = [] { return std::make_unique<NoBrowser>(); };

    void SetUp() override {
        auto& c = services.housekeeping.cleanup;
        c.new_profile_path = [](scanner::browser::ProfilePool) {
            return fs::path("/nonexistent/korvessa-print-x");
        };
        c.sweep_pool = [r = rec](scanner::browser::ProfilePool, const std::optional<fs::path>&) { r->op("sweep"); };
        c.kill_processes = [r = rec](const std::vector<std::string>& markers, const std::string& pool) {
            r->op(markers.at(0) == "--korvessa-print-browser" && pool == "print" ? "kill" : "kill (wrong pool)");
            return scanner::engine::KillCount{};
        };
        c.remove_profile_dir = [r = rec](const fs::path&, const std::string& label) {
            r->op(label == "report_print" ? "remove" : "remove (wrong label)");
        };
        services.housekeeping.blocking = pool.get_executor();
        services.blocking = pool.get_executor();
        services.lock = &lock;
        services.launch = [this, r = rec](const fs::path&,
                                          const std::optional<std::string>&) -> Result<LaunchedPrintBrowser> {
            r->op("launch");
            if (launch_fails) return make_error("no chrome here");
            return LaunchedPrintBrowser{make_browser(), [r] { r->op("close"); }};
        };
    }
    void TearDown() override {
        rec->hold->open();
        pool.join();
    }

    // Runs the io_context, with a deadline, until `done` holds.
    template <class Pred>
    bool run_until(Pred done, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io.restart();
            io.run_for(2ms);
        }
        return true;
    }
};

TEST_F(PassTest, LaunchFailureRemovesTheProfile) {
    launch_fails = true;
    bool ran = false;
    auto r = korvessa::testing::run_awaitable(
        io, run_print_pass(services, std::nullopt,
                           [&](PrintBrowser&, const fs::path&, PrintGate&) { ran = true; }));
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().message,
        "Chrome is required to export a PDF report, but the browser could not be launched: it would not start. "
        "Install Google Chrome (or set its location in Settings) and try again.");
    EXPECT_FALSE(ran);
    EXPECT_EQ(rec->seen(), (std::vector<std::string>{"sweep", "kill", "launch", "remove"}));
    EXPECT_FALSE(lock.locked());
}

TEST_F(PassTest, HungStepIsDroppedAndTheBrowserStillCloses) {
    services.timings.step = 30ms;
    auto hold = rec->hold;
    auto r = korvessa::testing::run_awaitable(
        io, run_print_pass(services, std::nullopt,
                           [hold](PrintBrowser&, const fs::path&, PrintGate&) { hold->wait(); }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "report export timed out after 0s; the print browser did not finish \u2014 try again");
    EXPECT_EQ(rec->seen(), (std::vector<std::string>{"sweep", "kill", "launch", "close", "kill", "remove"}));
    EXPECT_FALSE(lock.locked());
    // The abandoned body still resumes on this test's context once its step
    // returns: let it end here, before the context goes with the test.
    io.restart();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!io.stopped() && std::chrono::steady_clock::now() < until) io.run_for(50ms);
    EXPECT_TRUE(io.stopped());
}

// The pass limit passes while the pass stands at one step; that step may
// finish, but nothing else of the pass happens, and the lock is released
// only after it (except for the step, which runs on its own and is never
// waited for).
TEST_F(PassTest, NothingOfAnAbandonedPassFollowsTheRelease) {
    const std::vector<std::string> all = {"sweep", "kill", "launch", "step", "wrote", "close", "kill", "remove"};
    struct Case {
        std::string hold_at;
        std::size_t reached;  // calls of `all` made up to the held one
    };
    for (const Case& c : std::vector<Case>{{"sweep#1", 1},
                                           {"kill#1", 2},
                                           {"launch#1", 3},
                                           {"step#1", 4},
                                           {"close#1", 6},
                                           {"kill#2", 7},
                                           {"remove#1", 8}}) {
        SCOPED_TRACE(c.hold_at);
        rec = std::make_shared<Record>();
        rec->hold_at = c.hold_at;
        SetUp();
        ManualLimits limits;
        services.arm_limit = limits.armer();
        services.timings.pass = 3s;
        services.timings.step = 2s;
        const std::string held = c.hold_at.substr(0, c.hold_at.find('#'));
        const int nth = std::stoi(c.hold_at.substr(c.hold_at.find('#') + 1));
        PrintPassStep step = [r = rec](PrintBrowser&, const fs::path&, PrintGate& gate) {
            r->op("step");
            if (gate.run([] {})) r->add("wrote");
        };
        auto pass = boost::asio::co_spawn(io, run_print_pass(services, std::nullopt, step), boost::asio::use_future);
        ASSERT_TRUE(run_until([&] { return rec->count(held) == nth; }));
        limits.pass(3s);
        ASSERT_TRUE(run_until([&] { return pass.wait_for(0s) == std::future_status::ready; }));
        auto r = pass.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  "report export timed out after 3s; the print browser did not finish \u2014 try again");

        const bool still_locked = lock.locked();
        boost::asio::co_spawn(
            io,
            [this]() -> boost::asio::awaitable<void> {
                auto next = co_await lock.lock();
                rec->add("released");
            },
            boost::asio::detached);
        std::vector<std::string> expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.reached));
        if (c.hold_at == "step#1") {
            // A hung step never keeps the lock.
            ASSERT_TRUE(run_until([&] { return rec->saw("released"); }));
            expected.insert(expected.end(), {"released", "step done"});
        } else {
            EXPECT_TRUE(still_locked);  // the call under way still has it
            expected.insert(expected.end(), {all[c.reached - 1] + " done", "released"});
        }
        rec->hold->open();
        io.restart();
        io.run_for(20s);  // returns once nothing of the pass is left
        EXPECT_EQ(rec->seen(), expected);
        EXPECT_FALSE(lock.locked());
    }
}

TEST_F(PassTest, StepPastItsLimitWritesNoPdf) {
    const fs::path dir = fs::temp_directory_path() / ("korvessa-pass-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path dest = dir / "late.pdf";
    services.housekeeping.cleanup.new_profile_path = [dir](scanner::browser::ProfilePool) {
        return dir / "profile";
    };
    auto hold = rec->hold;
    make_browser = [hold] { return std::make_unique<SlowPdfBrowser>(hold); };
    services.timings.step = 30ms;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto printed = std::make_shared<std::optional<Result<ExportOutcome>>>();
    PrintPassStep step = [checked = korvessa::testing::checked_test_destination(dest), finished, printed](
                             PrintBrowser& browser, const fs::path& profile, PrintGate& gate) {
        CompactRenderer unused = [](const std::vector<std::uint8_t>&) { return RenderResult<std::string>(""); };
        *printed = print_report_pdf(browser, profile, PdfPrintJob{false, "<p>late</p>", checked}, unused, gate);
        *finished = true;
    };
    auto r = korvessa::testing::run_awaitable(io, run_print_pass(services, std::nullopt, step));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "report export timed out after 0s; the print browser did not finish \u2014 try again");
    hold->open();  // the print answers only now, after the time-out was reported
    ASSERT_TRUE(run_until([&] { return finished->load(); }));
    EXPECT_FALSE(fs::exists(dest));
    ASSERT_TRUE(printed->has_value());
    ASSERT_FALSE(**printed);
    EXPECT_EQ((*printed)->error().message, "report export timed out; no PDF was written");
    fs::remove_all(dir);
}

TEST_F(PassTest, PassesRunOneAfterAnother) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    PrintPassStep step = [&](PrintBrowser&, const fs::path&, PrintGate&) {
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(5ms);
        --inside;
    };
    auto a = boost::asio::co_spawn(io, run_print_pass(services, std::nullopt, step), boost::asio::use_future);
    auto b = boost::asio::co_spawn(io, run_print_pass(services, std::nullopt, step), boost::asio::use_future);
    ASSERT_TRUE(run_until([&] {
        return a.wait_for(0s) == std::future_status::ready && b.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_EQ(most.load(), 1);
    auto seen = rec->seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "launch"), 2);
}

}  // namespace
}  // namespace korvessa::reports

// Blocking work handed to the pool and answered back on the caller's executor.
#include "app/runtime.hpp"
#include "support/run_awaitable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace korvessa::app {
namespace {

TEST(BlockingTask, AThrowingTaskIsAnsweredWithTheCommandsOwnText) {
    boost::asio::io_context io;
    boost::asio::thread_pool pool(1);
    // Two kinds of failure are told apart: an exception gets the caller's prefix in front of its
    // text, while an Error returned by the task passes through unchanged.
    auto fails = []() -> Result<int> { throw std::runtime_error("worker lost"); };
    auto works = []() -> Result<int> { return 7; };
    auto refuses = []() -> Result<int> { return Error("database is locked"); };

    auto failed = testing::run_awaitable(io, run_blocking_task(pool.get_executor(), fails, "DB task join error: "));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "DB task join error: worker lost");

    auto value = testing::run_awaitable(io, run_blocking_task(pool.get_executor(), works, "Summary task failed: "));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);

    auto refused = testing::run_awaitable(io, run_blocking_task(pool.get_executor(), refuses, "DB task join error: "));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "database is locked") << "the task's own error stays as it is";
    pool.join();
}

TEST(Runtime, KeptObjectsOutliveTheWorkThatUsesThem) {
    std::mutex mu;
    std::vector<std::string> order;
    auto record = [&](std::string what) {
        std::lock_guard g(mu);
        order.push_back(std::move(what));
    };
    std::atomic<bool> destroyed{false};
    struct Used {
        explicit Used(std::function<void()> f) : on_destroy(std::move(f)) {}
        // A copy would run on_destroy a second time and record a release that did not happen.
        Used(const Used&) = delete;
        ~Used() { on_destroy(); }
        std::function<void()> on_destroy;
    };
    std::atomic<bool> entered{false};
    {
        // The inner scope makes the runtime's destructor run while the posted work is still
        // looping, and lets the order be checked once it has finished.
        Runtime runtime(2, 1);
        runtime.start();
        runtime.keep(std::make_shared<Used>([&] {
            destroyed = true;
            record("object released");
        }));
        auto& io = runtime.io();
        // The work holds its thread until the runtime stops the io_context or the kept object
        // goes. If the object were released first, the loop would end through destroyed and record
        // the wrong text.
        boost::asio::post(io, [&] {
            entered = true;
            while (!io.stopped() && !destroyed) std::this_thread::yield();
            record(destroyed ? "work ran on a released object" : "work done");
        });
        while (!entered) std::this_thread::yield();
    }
    // The runtime has to stop, wait for its threads, and only then drop what it keeps.
    EXPECT_EQ(order, (std::vector<std::string>{"work done", "object released"}));
}

// The small thread sets for tool calls stop with the runtime too: a call
// still running when the program ends finishes before what it reads goes.
TEST(Runtime, WorkOnTheSmallThreadSetsEndsBeforeKeptObjectsGo) {
    // The same check runs for both sets, because each has threads of its own that must be waited
    // for.
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "quick");
        std::atomic<bool> destroyed{false};
        std::atomic<bool> entered{false};
        // A plain string written by the worker and read after the runtime's scope closes; that is
        // sound only because the destructor waits for the worker.
        std::string seen;
        struct Used {
            explicit Used(std::atomic<bool>& d) : flag(d) {}
            ~Used() { flag = true; }
            std::atomic<bool>& flag;
        };
        {
            Runtime runtime(1, 1);
            runtime.start();
            runtime.keep(std::make_shared<Used>(destroyed));
            // The caller waits for entered before leaving the scope, so the work has begun and
            // cannot simply be discarded with the queue.
            boost::asio::post((bulk ? runtime.bulk() : runtime.quick()).executor(), [&] {
                entered = true;
                // Long enough for the runtime's end to overtake work it does not wait for.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                seen = destroyed ? "work ran on a released object" : "work done";
            });
            while (!entered) std::this_thread::yield();
        }
        EXPECT_EQ(seen, "work done");
    }
}

TEST(ThreadSet, RunsItsWorkAtItsOwnNiceValue) {
    // On Linux the nice value belongs to a thread, so a thread id is passed where a process id
    // would usually go.
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ThreadSet set(1, 5);
    set.start();
    std::promise<int> seen;
    boost::asio::post(set.executor(), [&] { seen.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
    // The kernel stops at 19: from a base of 16, adding 5 gives 19 and not 21.
    EXPECT_EQ(seen.get_future().get(), std::min(base + 5, 19));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), base) << "the caller's own priority is untouched";
}

}  // namespace
}  // namespace korvessa::app

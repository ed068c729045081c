// Blocking work handed to the pool and answered back on the caller's executor.
#include "app/runtime.hpp"
#include "support/run_awaitable.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::app {
namespace {

TEST(BlockingTask, AThrowingTaskIsAnsweredWithTheCommandsOwnText) {
    boost::asio::io_context io;
    boost::asio::thread_pool pool(1);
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
        Used(const Used&) = delete;
        ~Used() { on_destroy(); }
        std::function<void()> on_destroy;
    };
    std::atomic<bool> entered{false};
    {
        Runtime runtime(2, 1);
        runtime.start();
        runtime.keep(std::make_shared<Used>([&] {
            destroyed = true;
            record("object released");
        }));
        auto& io = runtime.io();
        boost::asio::post(io, [&] {
            entered = true;
            while (!io.stopped() && !destroyed) std::this_thread::yield();
            record(destroyed ? "work ran on a released object" : "work done");
        });
        while (!entered) std::this_thread::yield();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"work done", "object released"}));
}

}  // namespace
}  // namespace korvessa::app

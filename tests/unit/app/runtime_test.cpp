// Blocking work handed to the pool and answered back on the caller's executor.
#include "app/runtime.hpp"
#include "support/run_awaitable.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace korvessa::app

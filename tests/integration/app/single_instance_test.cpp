#include "platform/single_instance.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace korvessa::platform {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, ASecondLaunchHandsOverAndGetsTheRunningOnesAnswer) {
    fs::path dir = fs::temp_directory_path() / ("korvessa-instance-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });

    {
        auto first = SingleInstance::claim(dir, "activate");
        ASSERT_TRUE(first) << first.error().message;
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
        auto& running = std::get<std::unique_ptr<SingleInstance>>(*first);
        EXPECT_EQ(fs::status(running->socket_path()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);

        std::vector<std::string> requests;
        running->serve(io, [&](std::string_view request) {
            requests.emplace_back(request);
            return std::string("url http://127.0.0.1:1480/#token=abc");
        });

        auto second = SingleInstance::claim(dir, "activate", std::chrono::seconds(10));
        ASSERT_TRUE(second) << second.error().message;
        ASSERT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
        EXPECT_EQ(std::get<SingleInstance::HandedOver>(*second).reply, "url http://127.0.0.1:1480/#token=abc");
        EXPECT_EQ(requests, std::vector<std::string>{"activate"});
    }

    // The first one ended: the next launch runs.
    auto again = SingleInstance::claim(dir, "activate");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*again));
    std::get<std::unique_ptr<SingleInstance>>(*again).reset();  // releases the lock before clean-up

    work.reset();
    io.stop();
    runner.join();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvessa::platform

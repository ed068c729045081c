#pragma once
// Runs one coroutine to completion on a test's io_context, also when it
// hops to another pool and back.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace korvessa::testing {

template <class T>
T run_awaitable(boost::asio::io_context& io, boost::asio::awaitable<T> task,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("coroutine did not finish");
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return future.get();
}

}  // namespace korvessa::testing

#pragma once
// Waiting for a place in an answer gate (db/dashboard.hpp) from a coroutine.
#include "db/dashboard.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace korvessa::app {

// A place behind those that asked first. The wait holds no thread: the
// coroutine is resumed on its own executor once a place is handed to it
// (never on the thread that gave the place back, which may be sending).
// An answer of `weight` counts as that many (see AnswerGate::wait).
inline boost::asio::awaitable<db::AnswerGate::Place> enter_gate(db::AnswerGate& gate, std::size_t weight = 1) {
    namespace asio = boost::asio;
    if (auto place = gate.try_enter(weight)) co_return std::move(*place);
    auto slot = std::make_shared<db::AnswerGate::Place>();
    auto initiation = [&gate, slot, weight](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        gate.wait([executor, resume, slot](db::AnswerGate::Place place) {
            *slot = std::move(place);
            asio::post(executor, [resume] { std::move (*resume)(); });
        }, weight);
    };
    // Named, not temporaries inside the co_await: g++ 12 mishandles those.
    auto granted = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                               asio::use_awaitable);
    co_await std::move(granted);
    co_return std::move(*slot);
}

}  // namespace korvessa::app

#pragma once
// Waiting for room in an answer gate (db/dashboard.hpp) from a coroutine.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "db/dashboard.hpp"

namespace korvessa::app {

// How long a call waits for room before it is answered "busy".
inline constexpr std::chrono::seconds kGateWaitDeadline{30};

struct GateWait {
    db::AnswerGate::Session session = nullptr;
    std::chrono::steady_clock::duration deadline = kGateWaitDeadline;
    // Handed the way to end the wait at once (its caller has gone), while
    // the call waits; handed an empty function once it no longer does.
    std::function<void(std::function<void()>)> abandon_with;
};

// The bytes in the session's turn, or none when the deadline passed or the
// wait was abandoned first. The wait holds no thread: the coroutine is
// resumed on its own executor once room is handed to it (never on the
// thread that gave the room back, which may be sending).
inline boost::asio::awaitable<std::optional<db::AnswerGate::Place>> enter_gate(db::AnswerGate& gate,
                                                                               std::size_t bytes,
                                                                               GateWait how = {}) {
    namespace asio = boost::asio;
    if (auto place = gate.try_enter(bytes, how.session)) co_return std::move(*place);

    struct State {
        std::mutex mu;
        bool finished = false;  // GUARDED_BY(mu)
        std::uint64_t ticket = 0;
        std::optional<db::AnswerGate::Place> place;
        std::function<void()> resume;
    };
    auto state = std::make_shared<State>();
    auto finish = [state](std::optional<db::AnswerGate::Place> place) {
        std::function<void()> resume;
        {
            std::lock_guard lock(state->mu);
            if (state->finished) return;
            state->finished = true;
            state->place = std::move(place);
            resume = std::move(state->resume);
        }
        resume();
    };
    // Out of line first (a grant may be on its way), and only then done.
    auto give_up = [&gate, state, finish] {
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(state->mu);
            if (state->finished) return;
            ticket = state->ticket;
        }
        if (ticket != 0 && gate.cancel(ticket)) finish(std::nullopt);
    };
    auto initiation = [&](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto resumer = std::make_shared<decltype(handler)>(std::move(handler));
        state->resume = [executor, resumer] { asio::post(executor, [resumer] { std::move (*resumer)(); }); };
        const std::uint64_t ticket = gate.wait(
            [finish](db::AnswerGate::Place place) { finish(std::move(place)); }, bytes, how.session);
        {
            std::lock_guard lock(state->mu);
            state->ticket = ticket;
        }
        if (ticket == 0) return;
        auto timer = std::make_shared<asio::steady_timer>(executor, how.deadline);
        timer->async_wait([timer, give_up](const boost::system::error_code&) { give_up(); });
        if (how.abandon_with) how.abandon_with(give_up);
    };
    // Named, not temporaries inside the co_await: g++ 12 mishandles those.
    auto granted = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                               asio::use_awaitable);
    co_await std::move(granted);
    if (how.abandon_with) how.abandon_with({});
    co_return std::move(state->place);
}

}  // namespace korvessa::app

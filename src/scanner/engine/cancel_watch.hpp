#pragma once
// Waiting on something slow while a scan's cancel flag may be set: the
// flag is read at least every `poll`, whatever the awaited operation does.
//
//   unless_cancelled(op, flag, timers, poll, late)
//       Runs op() beside a watch of the flag. Gives op's value, or nothing
//       once the flag is seen first. The abandoned op then runs on by
//       itself; a value it still produces goes to `late` (for example a
//       browser that finished starting after the cancel, to be shut down).
//       An exception of op reaches the caller, or is dropped when late.
//   pause_unless_cancelled(timers, d, flag, poll)
//       Waits `d` in slices of `poll`; false as soon as the flag is seen.
//
// A null flag never cancels. REQUIRES: the awaiting coroutine and op run on
// one strand (the engine's), so the race's bookkeeping needs no lock.
#include "scanner/engine/async.hpp"
#include "scanner/engine/timers.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace korvessa::scanner::engine {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

template <class T>
asio::awaitable<std::optional<T>> unless_cancelled(std::function<asio::awaitable<T>()> op, CancelFlag flag,
                                                   std::shared_ptr<Timers> timers, Millis poll,
                                                   std::function<asio::awaitable<void>(T)> late = {}) {
    if (!flag) co_return co_await op();
    if (flag->load()) co_return std::nullopt;

    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool cancelled = false;
    };
    struct State {
        OneShot<Outcome> shot;
        asio::cancellation_signal watch_sig;
        bool watch_running = true;
    };
    auto state = std::make_shared<State>();
    auto executor = co_await asio::this_coro::executor;

    // co_spawn keeps each function object alive for its whole coroutine.
    asio::co_spawn(
        executor,
        [state, op = std::move(op), late = std::move(late)]() -> asio::awaitable<void> {
            Outcome o;
            try {
                o.value.emplace(co_await op());
            } catch (...) {
                o.error = std::current_exception();
            }
            if (!state->shot.is_set()) {
                state->shot.set(std::move(o));
                co_return;
            }
            if (o.value && late) co_await late(std::move(*o.value));
        },
        asio::detached);
    asio::co_spawn(
        executor,
        [state, flag, timers, poll]() -> asio::awaitable<void> {
            const Millis step = std::max(Millis(1), poll);
            try {
                while (!flag->load()) co_await timers->sleep(step);
            } catch (...) {
                state->watch_running = false;
                co_return;
            }
            state->watch_running = false;
            Outcome o;
            o.cancelled = true;
            state->shot.set(std::move(o));
        },
        asio::bind_cancellation_slot(state->watch_sig.slot(), asio::detached));

    Outcome o = co_await state->shot.async_wait(asio::use_awaitable);
    if (state->watch_running) state->watch_sig.emit(asio::cancellation_type::terminal);
    if (o.cancelled) co_return std::nullopt;
    if (o.error) std::rethrow_exception(o.error);
    co_return std::move(o.value);
}

inline asio::awaitable<bool> pause_unless_cancelled(std::shared_ptr<Timers> timers, Millis d, CancelFlag flag,
                                                    Millis poll) {
    const Millis step = std::max(Millis(1), poll);
    while (d.count() > 0) {
        if (flag && flag->load()) co_return false;
        const Millis slice = std::min(d, step);
        co_await timers->sleep(slice);
        d -= slice;
    }
    co_return !(flag && flag->load());
}

}  // namespace korvessa::scanner::engine

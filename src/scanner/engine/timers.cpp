/*
 * Implements a real wait on a steady_timer and a simulated one that parks each sleeper in an
 * ordered map until the clock is moved. A simulated sleep wraps its coroutine handler in a
 * heap-allocated waiter keyed by deadline and sequence number. Whoever removes the map entry under
 * the mutex owns the waiter from then on, so firing, cancelling and dropping cannot complete or
 * delete the same one twice. Completion is posted, so the sleeper's executor has to run after the
 * clock moves before the coroutine resumes.
 */
#include "scanner/engine/timers.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvessa::scanner::engine {

asio::awaitable<void> SteadyTimers::sleep(Millis d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

struct VirtualTimers::Waiter {
    asio::any_io_executor executor;
    Handler handler;
    asio::cancellation_slot slot;

    // Posts instead of calling, so the coroutine does not resume inside fire_due() or
    // cancel_wait(). The handler is moved out, which makes this a one-shot call.
    void complete(boost::system::error_code ec) {
        asio::post(executor, asio::append(std::move(handler), ec));
    }
};

VirtualTimers::~VirtualTimers() { drop_all(); }

void VirtualTimers::drop_all() {
    std::map<Key, Waiter*> dropped;
    {
        // Swapped out so the handlers are destroyed without the mutex: that may run a coroutine's
        // destructors, and one calling back into this object would deadlock on the non-recursive
        // mutex.
        std::lock_guard lock(mu_);
        dropped.swap(waiters_);
    }
    for (auto& [key, w] : dropped) {
        if (w->slot.is_connected()) w->slot.clear();
        delete w;
    }
}

SteadyTime VirtualTimers::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

std::size_t VirtualTimers::pending() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
}

asio::awaitable<void> VirtualTimers::sleep(Millis d) {
    const SteadyTime at = now() + d;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [this, at](auto handler) {
            asio::any_io_executor ex = asio::get_associated_executor(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            start_wait(at, std::move(ex), slot, Handler(std::move(handler)));
        },
        asio::use_awaitable);
}

void VirtualTimers::start_wait(SteadyTime at, asio::any_io_executor executor, asio::cancellation_slot slot,
                               Handler handler) {
    Key key;
    {
        std::lock_guard lock(mu_);
        // The sequence number keeps equal deadlines apart and fires them in registration order:
        // two sleeps until t get (t, 0) and (t, 1).
        key = {at, next_seq_++};
        waiters_.emplace(key, new Waiter{std::move(executor), std::move(handler), slot});
    }
    if (slot.is_connected()) {
        // Captures the key rather than the waiter pointer, so a cancellation arriving after the
        // waiter has fired finds no entry and does nothing.
        slot.assign([this, key](asio::cancellation_type type) {
            if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                         asio::cancellation_type::total)) != asio::cancellation_type::none)
                cancel_wait(key);
        });
    }
}

void VirtualTimers::cancel_wait(Key key) {
    Waiter* w = nullptr;
    {
        std::lock_guard lock(mu_);
        auto it = waiters_.find(key);
        if (it == waiters_.end()) return;
        w = it->second;
        waiters_.erase(it);
    }
    // Runs inside the slot's own handler: leave the slot alone.
    w->complete(asio::error::operation_aborted);
    delete w;
}

void VirtualTimers::fire_due() {
    for (;;) {
        Waiter* w = nullptr;
        {
            std::lock_guard lock(mu_);
            if (waiters_.empty() || waiters_.begin()->first.first > now_) return;
            w = waiters_.begin()->second;
            waiters_.erase(waiters_.begin());
        }
        if (w->slot.is_connected()) w->slot.clear();
        w->complete({});
        delete w;
    }
}

bool VirtualTimers::advance_to_next() {
    {
        std::lock_guard lock(mu_);
        if (waiters_.empty()) return false;
        // max() stops the clock from running backwards when a sleep was given a negative duration
        // and its deadline is already past.
        now_ = std::max(now_, waiters_.begin()->first.first);
    }
    fire_due();
    return true;
}

void VirtualTimers::advance(Millis d) {
    SteadyTime target;
    {
        std::lock_guard lock(mu_);
        target = now_ + d;
    }
    // Stops at each deadline on the way: with sleeps due in 30 and 70 ms, advance(100) sets the
    // clock to +30, fires, then +70, fires, then +100.
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (waiters_.empty() || waiters_.begin()->first.first > target) {
                now_ = std::max(now_, target);
                break;
            }
            now_ = std::max(now_, waiters_.begin()->first.first);
        }
        fire_due();
    }
    fire_due();
}

bool run_in_virtual_time(asio::io_context& ctx, VirtualTimers& timers, const std::function<bool()>& done,
                         std::size_t max_steps) {
    std::size_t steps = 0;
    for (;;) {
        if (done()) return true;
        // A context that ran out of work is stopped, and poll() would run nothing until it is
        // restarted.
        if (ctx.stopped()) ctx.restart();
        if (ctx.poll() > 0) continue;
        if (done()) return true;
        if (steps++ >= max_steps) return false;
        if (!timers.advance_to_next()) return false;
    }
}

}  // namespace korvessa::scanner::engine

#pragma once
// Small asynchronous building blocks of the engine.
//
// OneShot<T>: a value set once (the first set wins, later ones are ignored)
// and awaited once. Any thread may set it; the waiter resumes on its own
// executor. It is how a point's race (search, deadline, cancel) reports the
// first finisher without waiting for the losers.
//
// AsyncMutex: a lock that coroutines wait for without blocking a thread;
// waiters get it in arrival order.
//
// on_blocking(executor, work): runs blocking work elsewhere and resumes the
// awaiting coroutine on its own executor with the work's value.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvessa::scanner::engine {

namespace asio = boost::asio;

template <class T>
class OneShot {
public:
    // True when this call set the value.
    bool set(T value) {
        std::unique_lock lock(mu_);
        if (done_) return false;
        done_ = true;
        if (waiter_) {
            auto w = std::move(*waiter_);
            waiter_.reset();
            lock.unlock();
            deliver(std::move(w), std::move(value));
        } else {
            value_ = std::move(value);
        }
        return true;
    }

    [[nodiscard]] bool is_set() const {
        std::lock_guard lock(mu_);
        return done_;
    }

    // Completes with the value once it is set. Await it at most once.
    template <class Token>
    auto async_wait(Token&& token) {
        return asio::async_initiate<Token, void(T)>(
            [this](auto handler) {
                std::unique_lock lock(mu_);
                Waiter w{asio::get_associated_executor(handler), Handler(std::move(handler))};
                if (value_) {
                    T v = std::move(*value_);
                    value_.reset();
                    lock.unlock();
                    deliver(std::move(w), std::move(v));
                } else {
                    waiter_.emplace(std::move(w));
                }
            },
            token);
    }

private:
    using Handler = asio::any_completion_handler<void(T)>;
    struct Waiter {
        asio::any_io_executor executor;
        Handler handler;
    };

    static void deliver(Waiter w, T value) {
        asio::post(w.executor, asio::append(std::move(w.handler), std::move(value)));
    }

    mutable std::mutex mu_;
    bool done_ = false;               // GUARDED_BY(mu_)
    std::optional<T> value_;          // GUARDED_BY(mu_)
    std::optional<Waiter> waiter_;    // GUARDED_BY(mu_)
};

class AsyncMutex {
public:
    // Releases the lock when it goes.
    class Guard {
    public:
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_ != nullptr) m_->unlock();
        }

    private:
        AsyncMutex* m_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits, without a limit, until the lock is this caller's.
    asio::awaitable<Guard> lock() {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                Waiter w{asio::get_associated_executor(handler), Handler(std::move(handler))};
                std::unique_lock lock(mu_);
                if (locked_) {
                    waiters_.push_back(std::move(w));
                    return;
                }
                locked_ = true;
                lock.unlock();
                asio::post(w.executor, std::move(w.handler));
            },
            asio::use_awaitable);
        co_return Guard(this);
    }

    // The lock when it is free at once, else nothing.
    std::optional<Guard> try_lock() {
        std::lock_guard lock(mu_);
        if (locked_) return std::nullopt;
        locked_ = true;
        return std::optional<Guard>(std::in_place, this);
    }

    [[nodiscard]] bool locked() const {
        std::lock_guard lock(mu_);
        return locked_;
    }

private:
    using Handler = asio::any_completion_handler<void()>;
    struct Waiter {
        asio::any_io_executor executor;
        Handler handler;
    };

    // Hands the lock straight to the next waiter, if any.
    void unlock() {
        std::unique_lock lock(mu_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        Waiter next = std::move(waiters_.front());
        waiters_.pop_front();
        lock.unlock();
        asio::post(next.executor, std::move(next.handler));
    }

    mutable std::mutex mu_;
    bool locked_ = false;          // GUARDED_BY(mu_)
    std::deque<Waiter> waiters_;   // GUARDED_BY(mu_)
};

// Runs `work` on `blocking`; the awaiting coroutine resumes on its own
// executor with the value. `work` must not throw. A terminal cancellation of
// the awaiting coroutine sets `cancelled` (when given) and still waits for
// `work`: the slot is assigned here, because a wrapper handler would claim it.
template <class R>
asio::awaitable<R> on_blocking(asio::any_io_executor blocking, std::function<R()> work,
                               std::shared_ptr<std::atomic<bool>> cancelled = nullptr) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [blocking, cancelled](auto handler, std::function<R()> fn) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (cancelled && slot.is_connected())
                slot.assign([cancelled](asio::cancellation_type type) {
                    if (type != asio::cancellation_type::none) cancelled->store(true);
                });
            auto resume = asio::get_associated_executor(handler);
            auto job = [handler = std::move(handler), fn = std::move(fn), resume]() mutable {
                R result = fn();
                asio::post(resume, asio::append(std::move(handler), std::move(result)));
            };
            asio::post(blocking, std::move(job));
        },
        asio::use_awaitable, std::move(work));
}

}  // namespace korvessa::scanner::engine

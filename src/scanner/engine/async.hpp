#pragma once
// Small asynchronous building blocks of the engine.
//
// OneShot<T>: a value set once (the first set wins, later ones are ignored)
// and awaited once. Any thread may set it; the waiter resumes on its own
// executor. It is how a point's race (search, deadline, cancel) reports the
// first finisher without waiting for the losers.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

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

}  // namespace korvessa::scanner::engine

#pragma once
// Waiting in the scan engine. The engine never sleeps on its own: every
// pause (random delays, the per-point deadline, cancel polling, retries) goes
// through Timers, so tests run minutes of scan time in virtual time.
//
//   SteadyTimers   real waits on asio::steady_timer (production).
//   VirtualTimers  waits that complete only when advance() moves the virtual
//                  clock past them; run_in_virtual_time() drives an
//                  io_context and jumps to the next deadline whenever nothing
//                  else is ready, so tests are instant and deterministic.
//
// Cancellation: a sleep honours terminal cancellation of the awaiting
// coroutine (for example the loser of a race) and then throws
// boost::system::system_error with operation_aborted.
//
// Thread-safety: SteadyTimers is stateless. VirtualTimers may be used from
// several threads, but its handlers run on the executors of the awaiting
// coroutines; tests drive it from one thread.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace korvessa::scanner::engine {

namespace asio = boost::asio;
using Millis = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

class Timers {
public:
    virtual ~Timers() = default;
    [[nodiscard]] virtual SteadyTime now() const = 0;
    // Completes after `d` on the awaiting coroutine's executor.
    virtual asio::awaitable<void> sleep(Millis d) = 0;
};

class SteadyTimers final : public Timers {
public:
    [[nodiscard]] SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    asio::awaitable<void> sleep(Millis d) override;
};

class VirtualTimers final : public Timers {
public:
    explicit VirtualTimers(SteadyTime start = SteadyTime{} + std::chrono::hours(1)) : now_(start) {}
    ~VirtualTimers() override;

    [[nodiscard]] SteadyTime now() const override;
    asio::awaitable<void> sleep(Millis d) override;

    // Moves the clock to the earliest pending wake-up and completes every
    // sleep due by then. False when nothing is waiting.
    bool advance_to_next();
    // Moves the clock by `d`, completing due sleeps in deadline order.
    void advance(Millis d);
    [[nodiscard]] std::size_t pending() const;
    // Destroys every pending sleep without completing it (test teardown,
    // while the io_context the sleepers belong to still exists).
    void drop_all();

private:
    using Handler = asio::any_completion_handler<void(boost::system::error_code)>;
    using Key = std::pair<SteadyTime, std::uint64_t>;
    struct Waiter;

    void start_wait(SteadyTime at, asio::any_io_executor executor, asio::cancellation_slot slot, Handler handler);
    void cancel_wait(Key key);
    void fire_due();

    mutable std::mutex mu_;
    SteadyTime now_;                  // GUARDED_BY(mu_)
    std::uint64_t next_seq_ = 0;      // GUARDED_BY(mu_)
    std::map<Key, Waiter*> waiters_;  // GUARDED_BY(mu_); owned
};

// Runs `ctx` until `done()` holds: polls ready handlers and, whenever none
// is ready, advances `timers` to the next wake-up. Returns false when
// nothing is ready and nothing is waiting before `done()` holds (a stuck
// test), or after `max_steps` time jumps.
bool run_in_virtual_time(asio::io_context& ctx, VirtualTimers& timers, const std::function<bool()>& done,
                         std::size_t max_steps = 1'000'000);

}  // namespace korvessa::scanner::engine

#pragma once
// The asynchronous runtime: one io_context run by a small pool of threads
// (commands, servers, timers, the queue worker) and a separate pool for
// blocking work (credential store, heavy database reads, files).
#include "util/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <thread>
#include <vector>

namespace korvessa::app {

// Blocking threads: agent tool calls can each hold one for a long time (a
// Maps-link walk, an export); with this many, a few such calls still leave
// room for the front end's commands. Idle threads cost only their stacks.
inline constexpr unsigned kBlockingThreads = 16;

// Two small sets of threads beside the blocking pool, for agent tool calls
// that gain from their own (see mcp/server/tool_threads.hpp): short reads,
// on threads that stay awake under load, and answers of megabytes, below the
// normal priority so that the short calls of other sessions go first (one
// such answer is written by as many of these as are free and cores allow).
inline constexpr unsigned kQuickThreads = 2;
inline constexpr unsigned kBulkThreads = 3;
// Added to the bulk threads' nice value: while the cores are busy they get
// about a third of the time a normal thread gets; when not, all they ask for.
inline constexpr int kBulkNiceness = 5;

// Threads running one io_context, at a nice value of their own (Linux keeps
// one per thread).
class ThreadSet {
public:
    ThreadSet(unsigned threads, int niceness) : threads_wanted_(threads == 0 ? 1 : threads), niceness_(niceness) {}
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    ~ThreadSet() { stop(); }

    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    void start();
    // Abandons queued work, lets running work end and joins the threads.
    void stop();

private:
    unsigned threads_wanted_;
    int niceness_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

class Runtime {
public:
    explicit Runtime(unsigned async_threads = 4, unsigned blocking_threads = kBlockingThreads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return async_.io(); }
    boost::asio::thread_pool& blocking() { return blocking_; }
    ThreadSet& quick() { return quick_; }
    ThreadSet& bulk() { return bulk_; }

    // Starts the async threads and the two small sets (idempotent).
    void start();
    // Stops every pool and joins its threads.
    void stop();

    // Keeps an object that work on the runtime uses (and that may point into
    // objects kept before it) until the threads have stopped: the destructor
    // stops them first, then releases the kept objects newest first, before
    // the io_context goes. Not thread-safe: call it from the owning thread.
    template <class T>
    T& keep(std::shared_ptr<T> object) {
        T& ref = *object;
        kept_.push_back(std::move(object));
        return ref;
    }

private:
    std::vector<std::shared_ptr<void>> kept_;
    ThreadSet async_;
    boost::asio::thread_pool blocking_;
    ThreadSet quick_{kQuickThreads, 0};
    ThreadSet bulk_{kBulkThreads, kBulkNiceness};
};

// Runs f() on a blocking pool thread and resumes the awaiting coroutine on
// its own executor. Pass a named closure (`auto job = [..]{..};
// co_await run_blocking(ex, std::move(job))`): g++ 12 corrupts a closure
// temporary with captured strings that is created inside a co_await expression.
template <class Executor, class F>
auto run_blocking(Executor blocking, F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        [blocking](auto handler, F fn) {
            boost::asio::post(blocking, [handler = std::move(handler), fn = std::move(fn)]() mutable {
                std::exception_ptr failure;
                R result{};
                try {
                    result = fn();
                } catch (...) {
                    failure = std::current_exception();
                }
                auto home = boost::asio::get_associated_executor(handler);
                boost::asio::post(home, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                    std::move(handler)(failure, std::move(result));
                });
            });
        },
        boost::asio::use_awaitable, std::move(f));
}

// A Result-returning task whose throw becomes an error text: `failure`
// followed by the exception's description.
template <class F>
struct CaughtTask {
    F fn;
    std::string_view failure;  // static text
    auto operator()() -> std::invoke_result_t<F&> {
        try {
            return fn();
        } catch (const std::exception& e) {
            return Error(std::string(failure) + e.what());
        } catch (...) {
            return Error(std::string(failure) + "unknown failure");
        }
    }
};

// run_blocking for a Result-returning f whose failed task is answered with
// a command's own text ("DB task join error: ", "Summary task failed: ").
template <class Executor, class F>
auto run_blocking_task(Executor blocking, F f, std::string_view failure)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    return run_blocking(std::move(blocking), CaughtTask<F>{std::move(f), failure});
}

}  // namespace korvessa::app

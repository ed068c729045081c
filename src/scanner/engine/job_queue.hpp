#pragma once
// The one bounded job queue: scan and report jobs in arrival order.
// Putting a job never waits; taking one is an asynchronous wait.
//
// Thread-safety: try_push and close may be called from any thread; one
// consumer awaits pop. The lock is held only to move a job in or out (and
// while the enqueuer's `accepted` callback runs), never while a job runs.
#include "scanner/engine/job.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace korvessa::scanner::engine {

namespace asio = boost::asio;

class JobQueue {
public:
    explicit JobQueue(std::size_t capacity) : capacity_(capacity) {}
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Takes the job when a slot is free (or the consumer is waiting) and the
    // queue is open; `accepted` runs under the lock just before the job can
    // be taken, so whatever it announces comes before the job's dequeue.
    // On refusal the job is left with the caller and false is returned.
    bool try_push(QueueJob& job, const std::function<void()>& accepted = {});

    // No further jobs; a waiting consumer gets nothing. Returns the jobs
    // still queued, for the caller to drop.
    std::deque<QueueJob> close();

    // The next job in order, or nothing once the queue is closed.
    asio::awaitable<std::optional<QueueJob>> pop();

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] bool closed() const;

private:
    struct Waiter {
        asio::any_io_executor executor;
        asio::any_completion_handler<void(std::optional<QueueJob>)> handler;
    };
    void start_pop(Waiter waiter);

    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::deque<QueueJob> jobs_;      // GUARDED_BY(mu_)
    std::optional<Waiter> waiter_;   // GUARDED_BY(mu_)
    bool closed_ = false;            // GUARDED_BY(mu_)
};

}  // namespace korvessa::scanner::engine

/*
 * Passes jobs from enqueuers to one awaiting consumer. A job is buffered in jobs_ or, when pop()
 * is already suspended, handed straight to the stored waiter, so a waiter exists only while the
 * buffer is empty. The consumer's handler is posted after the lock is released, so it never
 * resumes inside a producer's call.
 */
#include "scanner/engine/job_queue.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvessa::scanner::engine {
namespace {

template <class W>
void deliver(W waiter, std::optional<QueueJob> job) {
    asio::post(waiter.executor, asio::append(std::move(waiter.handler), std::move(job)));
}

}  // namespace

JobQueue::~JobQueue() = default;

bool JobQueue::try_push(QueueJob& job, const std::function<void()>& accepted) {
    std::unique_lock lock(mu_);
    if (closed_) return false;
    // A stored waiter implies an empty buffer, so this direct hand-over cannot overtake an older
    // job, and it needs no free slot.
    if (waiter_) {
        auto h = std::move(*waiter_);
        waiter_.reset();
        if (accepted) accepted();
        lock.unlock();
        deliver(std::move(h), std::move(job));
        return true;
    }
    if (jobs_.size() >= capacity_) return false;
    if (accepted) accepted();
    jobs_.push_back(std::move(job));
    return true;
}

std::deque<QueueJob> JobQueue::close() {
    std::deque<QueueJob> dropped;
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        // Swapping the jobs out leaves their destruction to the caller, outside the lock.
        dropped.swap(jobs_);
        waiter.swap(waiter_);
    }
    if (waiter) deliver(std::move(*waiter), std::nullopt);
    return dropped;
}

asio::awaitable<std::optional<QueueJob>> JobQueue::pop() {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<QueueJob>)>(
        [this](auto handler) {
            asio::any_io_executor ex = asio::get_associated_executor(handler);
            start_pop(Waiter{std::move(ex), std::move(handler)});
        },
        asio::use_awaitable);
}

void JobQueue::start_pop(Waiter handler) {
    std::unique_lock lock(mu_);
    if (!jobs_.empty()) {
        QueueJob job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        deliver(std::move(handler), std::move(job));
        return;
    }
    if (closed_) {
        lock.unlock();
        deliver(std::move(handler), std::nullopt);
        return;
    }
    // The checks above and this store share one lock, so a push cannot slip in between unseen. A
    // second pop() while one is waiting would replace its handler, hence the single consumer.
    waiter_.emplace(std::move(handler));
}

std::size_t JobQueue::size() const {
    std::lock_guard lock(mu_);
    return jobs_.size();
}

bool JobQueue::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

}  // namespace korvessa::scanner::engine

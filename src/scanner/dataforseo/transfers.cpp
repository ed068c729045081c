/*
 * Carries HTTP results from the client's threads to the one thread that calls `next`. `start`
 * enters the tag in `in_flight_`, the callback pushes the result into the mutex-guarded shared
 * queue, and `next` pops it and drops the tag. The callback never touches `in_flight_`, so that
 * map needs no lock and decides which queued results still count.
 */
#include "scanner/dataforseo/transfers.hpp"

namespace korvessa::scanner::dataforseo {

TransferSet::TransferSet(util::HttpClient& http, RunClock& clock) : http_(http), clock_(clock) {}

TransferSet::~TransferSet() { abandon(); }

void TransferSet::start(std::uint64_t tag, util::HttpRequest request) {
    // Entered before starting: a refused request reports at once.
    in_flight_[tag] = 0;
    // A weak pointer, since the callback may run after the set is destroyed and must not reach it
    // through `this`.
    std::weak_ptr<Shared> weak = shared_;
    util::TransferId id = http_.start(std::move(request), [weak, tag](util::HttpResult r) {
        auto shared = weak.lock();
        if (!shared) return;  // the set is gone; nobody wants the result
        std::lock_guard lock(shared->mu);
        shared->done.push_back(Finished{tag, std::move(r)});
        shared->cv.notify_all();
    });
    // Replaces the placeholder 0 with the real id, which `abandon` needs to cancel the transfer.
    auto it = in_flight_.find(tag);
    if (it != in_flight_.end()) it->second = id;
}

std::optional<TransferSet::Finished> TransferSet::next(RunClock::TimePoint deadline) {
    std::unique_lock lock(shared_->mu);
    for (;;) {
        // Results of abandoned transfers may still arrive: skip them.
        while (!shared_->done.empty() && in_flight_.count(shared_->done.front().tag) == 0)
            shared_->done.pop_front();
        if (!shared_->done.empty()) {
            Finished f = std::move(shared_->done.front());
            shared_->done.pop_front();
            in_flight_.erase(f.tag);
            return f;
        }
        if (in_flight_.empty()) return std::nullopt;
        // The wake may be for an abandoned transfer's result, so the loop filters the queue again
        // before returning anything.
        bool ready = clock_.wait_until(lock, shared_->cv, deadline, [&] { return !shared_->done.empty(); });
        if (!ready) return std::nullopt;
    }
}

std::vector<std::uint64_t> TransferSet::abandon() {
    std::vector<std::uint64_t> tags;
    tags.reserve(in_flight_.size());
    auto ids = std::move(in_flight_);
    in_flight_.clear();
    // Runs without the queue mutex, which the callback takes itself.
    for (const auto& [tag, id] : ids) {
        tags.push_back(tag);
        http_.cancel(id);
    }
    return tags;
}

}  // namespace korvessa::scanner::dataforseo

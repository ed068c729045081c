#include "util/memory.hpp"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace korvessa::util {

namespace {

constexpr auto kQuietTime = std::chrono::seconds(1);

struct TrimSteps {
    std::mutex mu;
    std::list<std::function<void()>> steps;  // GUARDED_BY(mu)
};

// Never destroyed: a handle may be dropped during exit, after statics went.
TrimSteps& trim_steps() {
    static auto* steps = new TrimSteps;
    return *steps;
}

// One thread that trims once the large buffers have stopped coming.
class Trimmer {
public:
    void note() {
        {
            std::lock_guard lock(mu_);
            due_ = std::chrono::steady_clock::now() + kQuietTime;
            pending_ = true;
            if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        }
        cv_.notify_one();
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mu_);
        while (!stop.stop_requested()) {
            if (!pending_) {
                cv_.wait(lock, stop, [this] { return pending_; });
                continue;
            }
            if (cv_.wait_until(lock, stop, due_, [] { return false; }) || stop.stop_requested()) continue;
            if (std::chrono::steady_clock::now() < due_) continue;  // another buffer came meanwhile
            pending_ = false;
            lock.unlock();
            trim_now();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable_any cv_;
    std::chrono::steady_clock::time_point due_;  // GUARDED_BY(mu_)
    bool pending_ = false;                       // GUARDED_BY(mu_)
    std::jthread thread_;                        // last: stopped and joined first
};

}  // namespace

void configure_allocator() { mallopt(M_ARENA_MAX, 1); }

std::shared_ptr<void> on_trim(std::function<void()> step) {
    auto& all = trim_steps();
    std::lock_guard lock(all.mu);
    all.steps.push_front(std::move(step));
    auto it = all.steps.begin();
    return std::shared_ptr<void>(nullptr, [it](void*) {
        auto& steps = trim_steps();
        std::lock_guard lock(steps.mu);
        steps.steps.erase(it);
    });
}

void trim_now() {
    {
        auto& all = trim_steps();
        std::lock_guard lock(all.mu);
        for (auto& step : all.steps) step();
    }
    malloc_trim(0);
}

void large_buffer_freed() {
    static Trimmer trimmer;
    trimmer.note();
}

}  // namespace korvessa::util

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
// Between trims the heap keeps what it has (see configure_allocator); this
// often it is trimmed anyway when it grew by kGrowth since the last trim, for
// memory freed by other large work than answers (a scan, a report).
constexpr auto kCheckEvery = std::chrono::seconds(30);
constexpr std::size_t kGrowth = std::size_t{8} << 20;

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
    // The heap's size as the allocator holds it (not what is resident).
    static std::size_t heap_bytes() { return mallinfo2().arena; }

    void start() {
        std::lock_guard lock(mu_);
        if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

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
        std::size_t trimmed_at = heap_bytes();
        while (!stop.stop_requested()) {
            if (!pending_) {
                if (cv_.wait_for(lock, stop, kCheckEvery, [this] { return pending_; }) || stop.stop_requested())
                    continue;
                if (heap_bytes() > trimmed_at + kGrowth) {
                    lock.unlock();
                    trim_now();
                    trimmed_at = heap_bytes();
                    lock.lock();
                }
                continue;
            }
            if (cv_.wait_until(lock, stop, due_, [] { return false; }) || stop.stop_requested()) continue;
            if (std::chrono::steady_clock::now() < due_) continue;  // another buffer came meanwhile
            pending_ = false;
            lock.unlock();
            trim_now();
            trimmed_at = heap_bytes();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable_any cv_;
    std::chrono::steady_clock::time_point due_;  // GUARDED_BY(mu_)
    bool pending_ = false;                       // GUARDED_BY(mu_)
    std::jthread thread_;                        // last: stopped and joined first
};

Trimmer& trimmer() {
    static Trimmer t;
    return t;
}

}  // namespace

void configure_allocator() {
    mallopt(M_ARENA_MAX, 1);
    // Fixed, so that the heap neither gives back its top after each large
    // free nor maps each large buffer afresh (both fault the pages in again
    // for the next answer): it keeps its memory for reuse, and the trim
    // below gives it back once the large work has stopped.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    trimmer().start();
}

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

void large_buffer_freed() { trimmer().note(); }

}  // namespace korvessa::util

/*
 * Implements waiting on real time and on simulated time behind one interface. Both clocks treat
 * never() as a wait with no deadline; for other deadlines the simulated one gives the condition a
 * short real wait and then moves its own time instead of sleeping.
 */
#include "scanner/dataforseo/run_clock.hpp"

#include <thread>

namespace korvessa::scanner::dataforseo {

void SteadyRunClock::sleep_for(Duration d) {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

bool SteadyRunClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                TimePoint deadline, const std::function<bool()>& ready) {
    if (deadline == never()) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_until(lock, deadline, ready);
}

SteadyRunClock& SteadyRunClock::instance() {
    static SteadyRunClock clock;
    return clock;
}

SimulatedRunClock::SimulatedRunClock(std::chrono::milliseconds grace)
    : grace_(grace), start_(std::chrono::steady_clock::now()), now_(start_) {}

RunClock::TimePoint SimulatedRunClock::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

void SimulatedRunClock::sleep_for(Duration d) {
    if (d > Duration::zero()) advance(d);
    std::this_thread::yield();
}

void SimulatedRunClock::advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
}

RunClock::Duration SimulatedRunClock::elapsed() const {
    std::lock_guard lock(mu_);
    return now_ - start_;
}

bool SimulatedRunClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                   TimePoint deadline, const std::function<bool()>& ready) {
    if (deadline == never()) {
        cv.wait(lock, ready);
        return true;
    }
    if (ready()) return true;
    // A deadline already passed ends the wait at once, without spending the real grace period.
    if (now() >= deadline) return false;
    if (cv.wait_for(lock, grace_, ready)) return true;
    std::lock_guard guard(mu_);
    // Another thread may have advanced the clock beyond this deadline during the wait, so time is
    // only ever moved forward here.
    if (now_ < deadline) now_ = deadline;
    return false;
}

}  // namespace korvessa::scanner::dataforseo

#pragma once
// The clock of a DataForSEO run: every pause, deadline and no-progress window
// is measured and waited on through it, so tests can run an hour-long queue
// deadline in moments.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace korvessa::scanner::dataforseo {

class RunClock {
   public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~RunClock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
    virtual void sleep_for(Duration d) = 0;
    // Waits until `ready()` holds or `deadline` has passed; returns ready().
    // REQUIRES: `lock` holds the mutex that guards what `ready` reads, and
    // whoever changes that state notifies `cv` under that mutex.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& ready) = 0;

    static constexpr TimePoint never() { return TimePoint::max(); }
};

// The monotonic clock of the machine.
class SteadyRunClock final : public RunClock {
   public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration d) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                    const std::function<bool()>& ready) override;
    static SteadyRunClock& instance();
};

// Simulated time for tests. Pauses pass at once and move the clock forward.
// A wait with a deadline first waits `grace` of real time for its condition
// (replies from a loopback server arrive well within it); if the condition
// still does not hold, the clock jumps to the deadline, as if the whole
// time had passed. A wait without a deadline is a plain real wait.
// Thread-safe.
class SimulatedRunClock final : public RunClock {
   public:
    explicit SimulatedRunClock(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));
    [[nodiscard]] TimePoint now() const override;
    void sleep_for(Duration d) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                    const std::function<bool()>& ready) override;
    void advance(Duration d);
    // Simulated time passed since the clock was made.
    [[nodiscard]] Duration elapsed() const;

   private:
    std::chrono::milliseconds grace_;
    mutable std::mutex mu_;
    TimePoint start_;
    TimePoint now_;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::scanner::dataforseo

#pragma once
// When a browser operation has to give up early: the caller's cancel check
// and a deadline, read against an injectable monotonic clock.
//
// Thread-safety: Timekeeper implementations are safe to share between
// threads. A StopCondition is a small value; copy it freely. Its cancel
// callback is called from whichever thread waits, so it must be thread-safe
// (an atomic flag read is the usual form).
#include <chrono>
#include <functional>
#include <optional>

namespace korvessa::scanner::browser {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;
using Millis = std::chrono::milliseconds;

class StopCondition;

// The clock and the sleeps of the page waits. Tests use a fake that only
// advances when something sleeps, so timing rules run instantly.
class Timekeeper {
   public:
    virtual ~Timekeeper() = default;
    [[nodiscard]] virtual SteadyTime now() const = 0;
    // Sleeps for `d` unless `stop` is reached first. Returns false when the
    // sleep was cut short by `stop`.
    virtual bool sleep_for(Millis d, const StopCondition& stop) const = 0;

    // steady_clock and real sleeps in slices of at most 20 ms.
    static const Timekeeper& real();
};

enum class StopReason { none, cancelled, deadline };

class StopCondition {
   public:
    StopCondition() = default;
    StopCondition(std::function<bool()> cancelled, std::optional<SteadyTime> deadline,
                  const Timekeeper& clock = Timekeeper::real())
        : cancelled_(std::move(cancelled)), deadline_(deadline), clock_(&clock) {}

    // An empty condition never stops.
    static StopCondition never() { return {}; }

    [[nodiscard]] StopReason reason() const {
        if (cancelled_ && cancelled_()) return StopReason::cancelled;
        if (deadline_ && clock_->now() >= *deadline_) return StopReason::deadline;
        return StopReason::none;
    }
    [[nodiscard]] bool reached() const { return reason() != StopReason::none; }
    [[nodiscard]] const std::optional<SteadyTime>& deadline() const { return deadline_; }
    [[nodiscard]] const Timekeeper& clock() const { return *clock_; }

   private:
    std::function<bool()> cancelled_;
    std::optional<SteadyTime> deadline_;
    const Timekeeper* clock_ = &Timekeeper::real();
};

}  // namespace korvessa::scanner::browser

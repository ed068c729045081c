/*
 * Lets a wait end early by polling its stop condition between short real sleeps on the steady
 * clock.
 */
#include "scanner/browser/stop.hpp"

#include <algorithm>
#include <thread>

namespace korvessa::scanner::browser {
namespace {

class RealTimekeeper final : public Timekeeper {
   public:
    [[nodiscard]] SteadyTime now() const override { return SteadyClock::now(); }

    bool sleep_for(Millis d, const StopCondition& stop) const override {
        // Slices keep a cancel request or a deadline answered within 20 ms.
        constexpr Millis kSlice{20};
        const SteadyTime until = SteadyClock::now() + d;
        for (;;) {
            // Tested before the time, so even a zero-length sleep returns false once the stop is
            // reached.
            if (stop.reached()) return false;
            const SteadyTime now = SteadyClock::now();
            if (now >= until) return true;
            // The last slice shrinks to what is left: 50 ms is slept as about 20, 20 and 10.
            auto step = std::min<SteadyClock::duration>(until - now, kSlice);
            std::this_thread::sleep_for(step);
        }
    }
};

}  // namespace

const Timekeeper& Timekeeper::real() {
    static const RealTimekeeper instance;
    return instance;
}

}  // namespace korvessa::scanner::browser

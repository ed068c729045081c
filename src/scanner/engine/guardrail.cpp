/*
 * Copies the stored pacing first and overwrites it only once the day's count reaches the
 * threshold, so the early return hands back the user's own delays.
 */
#include "scanner/engine/guardrail.hpp"

#include <algorithm>
#include <limits>

namespace korvessa::scanner::engine {

GuardrailOutcome apply_daily_guardrail(const models::AppSettings& settings, std::int64_t scans_today,
                                       const GuardrailPolicy& policy) {
    GuardrailOutcome out;
    out.concurrency = std::max<std::int32_t>(1, settings.concurrency);
    out.min_delay_ms = settings.min_delay_ms;
    out.max_delay_ms = settings.max_delay_ms;
    if (scans_today < policy.threshold) return out;

    out.active = true;
    out.concurrency = 1;
    out.min_delay_ms = std::max(settings.min_delay_ms, policy.min_delay_ms);
    // Saturate rather than wrap for absurd stored minimums.
    const std::uint64_t floor_max = out.min_delay_ms > std::numeric_limits<std::uint64_t>::max() - policy.min_delay_gap_ms
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : out.min_delay_ms + policy.min_delay_gap_ms;
    // With stored delays of 500 to 1500 ms and the default policy, the minimum becomes 2000 and
    // the maximum max(1500, 2000 + 1000) = 3000.
    out.max_delay_ms = std::max(settings.max_delay_ms, floor_max);
    return out;
}

}  // namespace korvessa::scanner::engine

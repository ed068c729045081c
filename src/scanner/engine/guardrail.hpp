#pragma once
// The daily guardrail of local browser scans: once many local scans have run
// on the same local day, a further local scan searches one point at a time
// with longer pauses, to spare the user's IP. It is advisory: it never
// refuses a scan, and the saved settings stay as they are.
//
// Thread-safety: pure functions.
#include "models/settings.hpp"

#include <cstdint>

namespace korvessa::scanner::engine {

struct GuardrailPolicy {
    std::int64_t threshold = 40;            // local scans already recorded today
    std::uint64_t min_delay_ms = 2000;      // smallest minimum delay once active
    std::uint64_t min_delay_gap_ms = 1000;  // the maximum stays at least this far above the minimum
};

struct GuardrailOutcome {
    bool active = false;
    std::int32_t concurrency = 1;
    std::uint64_t min_delay_ms = 0;
    std::uint64_t max_delay_ms = 0;
};

// The pacing of a local scan given today's count of local scans (before this
// one). Below the threshold the settings' own values, with concurrency at
// least 1; from the threshold on: concurrency 1, minimum delay raised to the
// policy's, maximum raised to the minimum plus the gap.
GuardrailOutcome apply_daily_guardrail(const models::AppSettings& settings, std::int64_t scans_today,
                                       const GuardrailPolicy& policy = {});

}  // namespace korvessa::scanner::engine

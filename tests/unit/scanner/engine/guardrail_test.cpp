/*
 * Runs apply_daily_guardrail() over a table of settings and daily counts: below 40 scans the
 * delays pass through unchanged and only a concurrency under 1 is raised, while from 40 on the
 * concurrency drops to 1 and the delays get lower limits.
 */
#include "scanner/engine/guardrail.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvessa::scanner::engine {
namespace {

struct Case {
    std::int64_t today;
    std::int32_t concurrency;
    std::uint64_t min_ms, max_ms;
    GuardrailOutcome want;
};

TEST(DailyGuardrail, StepsDownFromFortyLocalScans) {
    // When active, the minimum becomes max(min, 2000) and the maximum max(max, minimum + 1000), so
    // 3000 and 3500 give 3000 and 4000. In the last row the minimum is already the largest value
    // of its type, so adding 1000 must stop at that limit instead of wrapping round to a small
    // number.
    const Case cases[] = {
        {0, 3, 500, 1500, {false, 3, 500, 1500}},
        {39, 3, 500, 1500, {false, 3, 500, 1500}},
        {40, 3, 500, 1500, {true, 1, 2000, 3000}},
        {41, 3, 500, 1500, {true, 1, 2000, 3000}},
        {40, 1, 3000, 3500, {true, 1, 3000, 4000}},   // the maximum keeps 1000 ms above the minimum
        {40, 2, 2500, 9000, {true, 1, 2500, 9000}},   // larger settings stay
        {40, 2, 0, 0, {true, 1, 2000, 3000}},
        {5, 0, 0, 0, {false, 1, 0, 0}},               // concurrency never below 1
        {40, 1, std::numeric_limits<std::uint64_t>::max(), 0,
         {true, 1, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("today " + std::to_string(c.today) + " concurrency " + std::to_string(c.concurrency) +
                     " delays " + std::to_string(c.min_ms) + "-" + std::to_string(c.max_ms));
        models::AppSettings s;
        s.concurrency = c.concurrency;
        s.min_delay_ms = c.min_ms;
        s.max_delay_ms = c.max_ms;
        const auto got = apply_daily_guardrail(s, c.today);
        EXPECT_EQ(got.active, c.want.active);
        EXPECT_EQ(got.concurrency, c.want.concurrency);
        EXPECT_EQ(got.min_delay_ms, c.want.min_delay_ms);
        EXPECT_EQ(got.max_delay_ms, c.want.max_delay_ms);
    }
}

}  // namespace
}  // namespace korvessa::scanner::engine

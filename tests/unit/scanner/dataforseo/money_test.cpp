// Prices, money texts, the balance rule and the spend cap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scanner/dataforseo/account.hpp"
#include "scanner/dataforseo/pricing.hpp"

namespace korvessa::scanner::dataforseo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Amounts below one dollar in size get four decimals, others two. The choice is made before
// rounding, so 0.99996 becomes $1.0000. A minus sign stands before the dollar sign.
TEST(Money, FormatUsd) {
    const std::pair<double, const char*> cases[] = {
        {0.5, "$0.5000"},     {12.5, "$12.50"},       {-3, "-$3.00"}, {1, "$1.00"},
        {0.99996, "$1.0000"}, {-0.25, "-$0.2500"},    {0, "$0.0000"}, {0.0999, "$0.0999"},
        {0.12, "$0.1200"},    {1234.567, "$1234.57"}, {kNaN, "$NaN"},
    };
    for (const auto& [amount, text] : cases) EXPECT_EQ(format_usd(amount), text) << amount;
}

TEST(Money, PricesAndModes) {
    EXPECT_EQ(price_per_point("priority"), 0.0012);
    EXPECT_EQ(price_per_point("standard"), 0.0006);
    // Mode names must match exactly, case included; anything unknown, even an empty text, is
    // charged the live price.
    for (const char* live : {"live", "", "Priority", "STANDARD", "anything"}) {
        EXPECT_EQ(price_per_point(live), 0.002) << live;
        EXPECT_FALSE(is_queue_mode(live)) << live;
    }
    EXPECT_TRUE(is_queue_mode("priority"));
    EXPECT_TRUE(is_queue_mode("standard"));
}

TEST(Money, InsufficientBalance) {
    // The need is points times price plus a fifth: 50 × 0.002 × 1.2 = 0.12.
    EXPECT_EQ(insufficient_balance_error(0.0999, 50, "live"),
              "insufficient DataForSEO account balance ($0.0999 remaining, scan needs ~$0.1200)");
    // Needs: standard 100 points 0.072, priority 0.144, live 0.24.
    EXPECT_FALSE(insufficient_balance_error(0.072, 100, "standard"));
    EXPECT_TRUE(insufficient_balance_error(0.0719, 100, "standard"));
    EXPECT_FALSE(insufficient_balance_error(0.144, 100, "priority"));
    EXPECT_TRUE(insufficient_balance_error(0.1439, 100, "priority"));
    EXPECT_FALSE(insufficient_balance_error(0.0006 * 49 * 1.2, 49, "standard"));  // exactly the need
    EXPECT_EQ(insufficient_balance_error(0.2, 100, "live"),
              "insufficient DataForSEO account balance ($0.2000 remaining, scan needs ~$0.2400)");
    // An unknown balance does not block a scan, and neither does an empty one when there are no
    // points to pay for.
    EXPECT_FALSE(insufficient_balance_error(kNaN, 100, "live"));
    EXPECT_FALSE(insufficient_balance_error(0, 0, "live"));
}

TEST(Money, EstimateAndCapMessage) {
    // The second argument is charged at the live price and the third at the mode's own: 1.5 + 10 ×
    // 0.002 + 100 × 0.0006 = 1.58. Negative counts are not clamped, so -5 gives -0.01.
    EXPECT_DOUBLE_EQ(estimate_dataforseo_cost(1.5, 10, 100, "standard"), 1.58);
    EXPECT_DOUBLE_EQ(estimate_dataforseo_cost(0, -5, 0, "live"), -0.01);
    // The amounts go through two-decimal rounding, so 10.004 reads $10.00.
    EXPECT_EQ(spend_cap_message(10.004, 10),
              "Monthly DataForSEO spend cap reached: $10.00 projected this month (recorded spend plus this "
              "scan's estimate) meets the $10.00 cap set in Korvessa. No tasks were submitted.");
}

TEST(Money, LocationCoordinate) {
    EXPECT_EQ(location_coordinate(40.7, -74), "40.7000000,-74.0000000,14z");
    // Coordinates are rounded to seven decimals, not cut off: 51.50735089 becomes 51.5073509.
    EXPECT_EQ(location_coordinate(51.50735089, -0.12775829), "51.5073509,-0.1277583,14z");
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo

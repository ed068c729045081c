// Run start: credentials, the reservation and the monthly spend cap.
#include "harness.hpp"

namespace korvessa::scanner::dataforseo::test {
namespace {

TEST(ScanRun, CredentialsReadAgainAtRunStart) {
    {
        // Each block builds its own Harness, so the removed login key of the first case cannot
        // influence the second, where the store itself fails.
        Harness h;
        ASSERT_TRUE(h.credentials.remove(platform::kDataForSeoLoginKey));
        auto outcome = h.run(h.request(3));
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().message,
                  "DataForSEO credentials became unavailable after the scan started");
        EXPECT_EQ(h.server.count(""), 0u);
    }
    {
        Harness h;
        // A store that cannot be read gives another message than a missing login: the store's own
        // text is kept after the prefix, so a locked store is not mistaken for absent credentials.
        h.credentials.fail_with("Credential store unavailable: locked");
        auto outcome = h.run(h.request(3));
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().message,
                  "Failed to read DataForSEO credentials: Credential store unavailable: locked");
    }
}

// One row of the cap table. An empty cap means no limit is set, and month_spend is what the month
// has already cost in dollars before this scan.
struct CapCase {
    const char* name;
    std::optional<double> cap;
    double month_spend;
    std::size_t points;
    // The mode decides the price per point: the sums in the rows work out at 0.002 for live and
    // 0.0006 for standard.
    const char* mode;
    bool refused;
};

TEST(ScanRun, MonthlyCap) {
    // The limit is inclusive: a projection equal to the cap is refused. Ten live points on 0.98
    // give 1.00, which meets 1.0 but stays under 1.01. The first standard row would reach 1.01 at
    // the live price and be refused, so it passes only if the mode's own price is used. With a
    // zero cap, 0 + 0 already meets it.
    const CapCase cases[] = {
        {"no cap", std::nullopt, 1000, 10, "live", false},
        {"projection meets the cap", 1.0, 0.98, 10, "live", true},  // 0.98 + 0.02
        {"a cent more lets it run", 1.01, 0.98, 10, "live", false},
        {"zero cap refuses even no points", 0.0, 0, 0, "live", true},
        {"queue price", 1.0, 0.99, 10, "standard", false},  // 0.99 + 0.006
        {"queue price meets", 0.996, 0.99, 10, "standard", true},
    };
    for (const auto& c : cases) {
        Harness h;
        h.usage.month_spend = c.month_spend;
        auto request = h.request(c.points, c.mode);
        request.monthly_cap_usd = c.cap;
        auto outcome = h.run(request);
        // The reservation is given back exactly once whether the scan ran or was refused; a second
        // release or none fails the row.
        EXPECT_EQ(h.releases, 1) << c.name;
        // Recorded spend is read once, and only under a cap, so an uncapped run does not depend on
        // that query.
        EXPECT_EQ(h.usage.month_reads, c.cap ? 1 : 0) << c.name;
        if (!c.refused) {
            EXPECT_TRUE(outcome.result || c.points == 0) << c.name;
            continue;
        }
        ASSERT_FALSE(outcome.result) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test; the amounts
        // that follow differ from row to row.
        EXPECT_EQ(outcome.result.error().message.rfind("Monthly DataForSEO spend cap reached: $", 0), 0u)
            << c.name;
        EXPECT_EQ(h.server.count(""), 0u) << c.name;
        // A refusal must leave no cost, no usage and no stored point, or the next projection would
        // count work that was not done.
        EXPECT_TRUE(h.usage.costs.empty()) << c.name;
        EXPECT_TRUE(h.usage.usage.empty()) << c.name;
        EXPECT_TRUE(h.points.stored().empty()) << c.name;
    }
}

TEST(ScanRun, CapRefusalIsLogged) {
    Harness h;
    // 300 live points cost 300 * 0.002 = 0.60, so the projection is 9.50 + 0.60 = 10.10 against a
    // cap of 10.00.
    h.usage.month_spend = 9.5;
    auto request = h.request(300);
    request.monthly_cap_usd = 10.0;
    auto outcome = h.run(request);
    const std::string message =
        "Monthly DataForSEO spend cap reached: $10.10 projected this month (recorded spend plus this scan's "
        "estimate) meets the $10.00 cap set in Korvessa. No tasks were submitted.";
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message, message);
    // The size is asserted first because indexing an empty list below would be undefined
    // behaviour.
    ASSERT_EQ(h.log.entries.size(), 1u);
    const auto& e = h.log.entries[0];
    EXPECT_EQ(e.event_type, "dataforseo_monthly_cap_met");
    EXPECT_EQ(e.category, models::LogCategory::scan);
    EXPECT_EQ(e.severity, models::LogSeverity::warning);
    EXPECT_EQ(e.description, "DataForSEO scan refused at run start for 'plumber': " + message);
    EXPECT_EQ(e.details.at("scan_id"), "scan-1");
    EXPECT_EQ(e.details.at("project_id"), "project-1");
    EXPECT_EQ(e.details.at("keyword"), "plumber");
    // The details hold the unrounded sum, unlike the message with its two decimals, hence a
    // comparison that tolerates floating-point rounding.
    EXPECT_DOUBLE_EQ(e.details.at("projected_usd").get<double>(), 9.5 + 300 * 0.002);
    EXPECT_EQ(e.details.at("monthly_cap"), 10.0);
    EXPECT_EQ(h.diag.count_containing("[DataForSEO] Scan scan-1 refused at run start: " + message), 1u);
}

TEST(ScanRun, InfiniteProjectionIsLoggedAsNull) {
    Harness h;
    // Infinity plus any estimate stays infinite and so meets the cap. JSON has no way to write
    // infinity, which is why the entry must carry null.
    h.usage.month_spend = std::numeric_limits<double>::infinity();
    auto request = h.request(1);
    request.monthly_cap_usd = 5.0;
    ASSERT_FALSE(h.run(request).result);
    ASSERT_EQ(h.log.entries.size(), 1u);
    EXPECT_TRUE(h.log.entries[0].details.at("projected_usd").is_null());
}

TEST(ScanRun, SpendSummaryFailureEndsTheRunUnderACap) {
    Harness h;
    h.usage.month_error = "no such table: api_usage";
    auto request = h.request(2);
    // The cap is what makes the run read the month's spend; without one the prepared error would
    // not come up.
    request.monthly_cap_usd = 5.0;
    auto outcome = h.run(request);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message,
              "Failed to read the spend summary for the monthly cap check: no such table: api_usage");
    // The early exit on a failed read must still free the reservation.
    EXPECT_EQ(h.releases, 1);
    EXPECT_EQ(h.server.count(""), 0u);
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo::test

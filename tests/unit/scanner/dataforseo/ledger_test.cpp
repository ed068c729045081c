/*
 * Checks the bookkeeping of one API scan: what each point cost, how it ended, what the scan costs
 * in total, and whether its first points all failed alike. Costs and outcomes are recorded by
 * separate calls for the same point index, and the total draws on both. Finally
 * record_dataforseo_cost hands the total to a UsageStore, played here by a class that remembers
 * its calls and can be told to fail.
 */
#include "scanner/dataforseo/ledger.hpp"

#include <gtest/gtest.h>

namespace korvessa::scanner::dataforseo {
namespace {

// Builds a successful outcome; a cost of zero stands for none reported.
PointOutcome ok(std::size_t point, double cost = 0) {
    PointOutcome o;
    o.point_index = point;
    o.cost = cost;
    return o;
}

TEST(Ledger, CostsKeepTheLargerAndIgnoreNonPositive) {
    ApiScanLedger l;
    l.note_cost(3, 0.001);
    l.note_cost(3, 0.002);
    // A later, smaller cost does not lower the stored one, so 0.002 remains.
    l.note_cost(3, 0.0015);
    l.note_cost(4, 0);
    l.note_cost(5, -1);
    l.note_cost(6, std::nan(""));
    // Points with a zero, negative or NaN cost still count as attempted; they just have no cost on
    // record.
    EXPECT_EQ(l.attempted_points(), (std::vector<std::size_t>{3, 4, 5, 6}));
    EXPECT_EQ(l.cost_of(3), 0.002);
    EXPECT_FALSE(l.cost_of(4));
    EXPECT_FALSE(l.cost_of(6));
}

TEST(Ledger, LiveAndQueueTotals) {
    ApiScanLedger l;
    l.note_cost(0, 0);  // success, no reported cost: the price
    l.record_outcome(ok(0));
    l.note_cost(1, 0);  // failed, no reported cost
    l.record_outcome(PointOutcome::failure(1, "boom"));
    l.note_cost(2, 0.0015);  // reported cost
    l.record_outcome(ok(2, 0.0015));
    // Live: the success without a cost takes the price 0.002, the failure adds nothing and the
    // reported 0.0015 is used as it is, 0.0035 in all.
    EXPECT_DOUBLE_EQ(l.total_cost("live"), 0.002 + 0 + 0.0015);
    // Queue: a failed point without a reported cost still counts the price.
    EXPECT_DOUBLE_EQ(l.total_cost("standard"), 0.0006 + 0.0006 + 0.0015);
    EXPECT_EQ(l.successful_points(), 2u);
    EXPECT_TRUE(l.is_failed(1));
}

TEST(Ledger, FirstOutcomesSkipTransientAndStopAtThree) {
    ApiScanLedger l;
    l.record_outcome(PointOutcome::failure(0, "network", true));
    l.record_outcome(PointOutcome::failure(1, "bad"));
    l.record_outcome(ok(2));
    l.record_outcome(PointOutcome::failure(3, "bad"));
    l.record_outcome(PointOutcome::failure(4, "bad"));
    // Point 0 is transient and is passed over, points 1, 2 and 3 fill the three places, and point
    // 4 comes too late.
    ASSERT_EQ(l.first_outcomes().size(), 3u);
    // A success is held as nullopt, which also keeps the three from counting as identical
    // failures.
    EXPECT_EQ(l.first_outcomes()[1], std::nullopt);
    EXPECT_FALSE(l.identical_first_failures());
    // The first error does include transient failures, unlike the list above.
    EXPECT_EQ(l.first_error(), "network");
}

TEST(Ledger, IdenticalFirstFailures) {
    ApiScanLedger l;
    for (std::size_t i = 0; i < 2; ++i)
        l.record_outcome(PointOutcome::failure(i, "invalid DataForSEO credentials"));
    // Two equal failures are not yet enough; the answer needs all three places filled.
    EXPECT_FALSE(l.identical_first_failures());
    l.record_outcome(PointOutcome::failure(2, "invalid DataForSEO credentials"));
    EXPECT_EQ(l.identical_first_failures(), "invalid DataForSEO credentials");

    ApiScanLedger mixed;
    mixed.record_outcome(PointOutcome::failure(0, "a"));
    mixed.record_outcome(PointOutcome::failure(1, "a"));
    mixed.record_outcome(PointOutcome::failure(2, "b"));
    EXPECT_FALSE(mixed.identical_first_failures());
}

// Stores the arguments before looking at the fail flag, so refused calls are recorded too. The two
// writes fail with different texts, which lets a test tell which one a log line came from.
class RecordingUsage final : public UsageStore {
   public:
    Result<double> month_spend_usd() override { return 0.0; }
    Result<void> set_scan_cost(std::string_view scan_id, double cost) override {
        costs.emplace_back(std::string(scan_id), cost);
        if (fail) return Error("disk full");
        return {};
    }
    Result<void> upsert_scan_api_usage(std::string_view scan_id, std::string_view provider,
                                       std::string_view mode, std::int64_t points, double cost) override {
        // One joined text makes a call easy to compare; to_string writes six decimals, so 0.003
        // appears as 0.003000.
        usage.push_back(std::string(scan_id) + "|" + std::string(provider) + "|" + std::string(mode) + "|" +
                        std::to_string(points) + "|" + std::to_string(cost));
        if (fail) return Error("locked");
        return {};
    }
    bool fail = false;
    std::vector<std::pair<std::string, double>> costs;
    std::vector<std::string> usage;
};

TEST(Ledger, RecordCostWritesBothOrNothing) {
    RecordingUsage usage;
    std::vector<std::string> lines;
    DiagnosticWriter diag = [&](std::string_view l) { lines.emplace_back(l); };
    ApiScanLedger l;
    // Without an attempted point neither write may happen.
    record_dataforseo_cost(usage, "s1", l, "live", diag);
    EXPECT_TRUE(usage.costs.empty());
    EXPECT_TRUE(usage.usage.empty());

    l.note_cost(0, 0.002);
    l.note_cost(1, 0.001);
    record_dataforseo_cost(usage, "s1", l, "priority", diag);
    ASSERT_EQ(usage.costs.size(), 1u);
    EXPECT_DOUBLE_EQ(usage.costs[0].second, 0.003);
    // The 2 is the number of attempted points: no outcome was recorded, yet both points had their
    // cost noted.
    EXPECT_EQ(usage.usage[0], "s1|dataforseo|priority|2|0.003000");
    EXPECT_TRUE(lines.empty());

    usage.fail = true;
    record_dataforseo_cost(usage, "s1", l, "priority", diag);
    // The usage write is still tried after the cost write fails, and each failure gets its own
    // line.
    EXPECT_EQ(lines, (std::vector<std::string>{"[DataForSEO] Failed to record scan cost for s1: disk full",
                                               "[DataForSEO] Failed to record API usage for s1: locked"}));
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo

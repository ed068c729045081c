// Live mode end to end against the fake API.
#include <future>
#include <thread>

#include "harness.hpp"

namespace korvessa::scanner::dataforseo::test {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::maps_item;
// Enough server workers for a hundred live requests at once.
const HarnessOptions kManyAtOnce{std::chrono::milliseconds(10000), 128};

namespace paths {
constexpr const char* kLive = "/v3/serp/google/maps/live/advanced";
}

// `position` counts from 1: found_at(3, ...) lists "Other 1", "Other 2" and then the business, so
// the expected rank equals the argument. The business is spelled "ACME" here while the scan asks
// for "Acme Plumbing", so a test that finds it also shows that matching ignores case.
FakeReply found_at(std::size_t position, std::string_view task_id) {
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 1; i < position; ++i) items.push_back(maps_item("Other " + std::to_string(i)));
    items.push_back(
        maps_item("ACME Plumbing", "maps_search", {{"rating", {{"value", 4.8}, {"votes_count", 31}}}}));
    return FakeReply::json(testing::serp_reply(task_id, items, 20000, 0.0, 0.002));
}

TEST(LiveMode, RequestBodiesPointsAndCosts) {
    Harness h;
    h.server.on_live([](const std::string& body, std::size_t) {
        // Live requests overlap, so the call number says nothing about the point. The point is
        // read back from the request body instead, which ties each reply to its own grid position.
        std::size_t p = Harness::point_of(body);
        return found_at(p + 1, "live-" + std::to_string(p));
    });
    auto outcome = h.run(h.request(3));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(*outcome.result, 3u);
    EXPECT_FALSE(outcome.cancelled);

    auto reqs = h.server.requests_to(paths::kLive);
    ASSERT_EQ(reqs.size(), 3u);
    std::vector<std::string> bodies;
    for (const auto& r : reqs) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_TRUE(r.authorized);
        EXPECT_EQ(r.content_type, "application/json");
        bodies.push_back(r.body);
    }
    // Arrival order is not fixed. The bodies first differ in the latitude (10, 11, 12), so a plain
    // text sort puts point 0 first and point 2 last.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(
        bodies[0],
        R"([{"keyword":"plumber","location_coordinate":"10.0000000,-74.0000000,14z","depth":20,)"
        R"("max_crawl_pages":5,"search_this_area":false,"se_domain":"google.com","language_code":"en"}])");
    EXPECT_EQ(
        bodies[2],
        R"([{"keyword":"plumber","location_coordinate":"12.0000000,-74.0000000,14z","depth":20,)"
        R"("max_crawl_pages":5,"search_this_area":false,"se_domain":"google.com","language_code":"en"}])");

    auto stored = h.points.by_point();
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(stored[p].rank, p + 1) << p;
        EXPECT_TRUE(stored[p].found);
        EXPECT_EQ(stored[p].cost, 0.002);  // the task said 0: the envelope's
        // The business is the last item of each reply, so back() is the entry that carries the 31
        // votes.
        EXPECT_EQ(stored[p].top_results.back().review_count, 31);
    }
    for (const auto& s : h.points.stored()) EXPECT_TRUE(s.with_progress);

    // The cost follows every point, then once more at the end.
    ASSERT_EQ(h.usage.costs.size(), 4u);
    // The reported costs are running totals, not per-point prices: 0.002 after the first point and
    // 3 * 0.002 = 0.006 at the end.
    EXPECT_DOUBLE_EQ(h.usage.costs[0], 0.002);
    EXPECT_DOUBLE_EQ(h.usage.costs.back(), 0.006);
    EXPECT_EQ(h.usage.usage.back().provider, "dataforseo");
    EXPECT_EQ(h.usage.usage.back().mode, "live");
    EXPECT_EQ(h.usage.usage.back().points, 3);
    EXPECT_EQ(h.releases, 1);
    EXPECT_EQ(h.diag.count_containing(
                  "[DataForSEO] Scan scan-1 executing 3 points in 'live' mode (business: 'Acme Plumbing')"),
              1u);
}

TEST(LiveMode, AnyModeButTheTwoQueueModesRunsLive) {
    // "Priority" and "STANDARD" differ from the queue modes just by case, so this fixes mode names
    // as case-sensitive. An empty or unknown mode falls back to live rather than being an error.
    for (const char* mode : {"", "Priority", "STANDARD", "fast"}) {
        Harness h;
        auto outcome = h.run(h.request(1, mode));
        ASSERT_TRUE(outcome.result) << mode;
        EXPECT_EQ(h.server.count(paths::kLive), 1u) << mode;
        EXPECT_EQ(h.server.count("/v3/serp/google/maps/task_post"), 0u) << mode;
    }
}

TEST(LiveMode, ThreeIdenticalRefusalsAbortAfterTheFirstHundred) {
    Harness h(kManyAtOnce);
    // The body holds no message, so the error text checked below has to come from the 401 status
    // alone.
    h.server.on_live([](const std::string&, std::size_t) { return FakeReply::json("{}", 401); });
    auto outcome = h.run(h.request(150));
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(
        outcome.result.error().message,
        "DataForSEO scan aborted: first 3 points all failed identically: invalid DataForSEO credentials");
    // A hundred requests are out before the outcomes can decide anything. Three equal refusals
    // then stop the scan, and the remaining 50 of the 150 points are not sent.
    EXPECT_EQ(h.server.count(paths::kLive), 100u);
    auto stored = h.points.by_point();
    EXPECT_EQ(stored.size(), 100u);  // every dispatched point, none of the others
    for (const auto& [p, o] : stored) EXPECT_EQ(o.error, "invalid DataForSEO credentials");
    EXPECT_EQ(h.diag.count_containing(
                  "[DataForSEO] Aborting scan-1 after the first 3 points all failed identically: "
                  "invalid DataForSEO credentials"),
              1u);
    // With no success saved, the abort is returned as the run's error. The system log entry
    // belongs to the partial case, tested next.
    EXPECT_TRUE(h.log.entries.empty());
    // Refused points cost nothing.
    EXPECT_DOUBLE_EQ(h.usage.costs.back(), 0.0);
}

TEST(LiveMode, AbortWithSavedSuccessesSucceedsAndIsLogged) {
    Harness h;
    // Points 0-2 are refused at once; 3 and 4 succeed a little later.
    h.server.on_live([](const std::string& body, std::size_t) {
        // All five points are in flight together. The 300 ms delay lets the three 402 refusals
        // settle the abort first, which shows that requests already sent are still awaited and
        // stored.
        std::size_t p = Harness::point_of(body);
        if (p < 3) return FakeReply::json("", 402);
        return found_at(1, "t" + std::to_string(p)).slow(300ms);
    });
    auto outcome = h.run(h.request(5));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    // Two saved successes (points 3 and 4) turn the abort into a successful result, so the log
    // entry below is where the reason for the early end is recorded.
    EXPECT_EQ(*outcome.result, 2u);
    ASSERT_EQ(h.log.entries.size(), 1u);
    const auto& e = h.log.entries[0];
    EXPECT_EQ(e.event_type, "dataforseo_live_abort_partial");
    EXPECT_EQ(e.severity, models::LogSeverity::warning);
    EXPECT_EQ(e.category, models::LogCategory::scan);
    const std::string abort =
        "DataForSEO scan aborted: first 3 points all failed identically: insufficient DataForSEO account "
        "balance";
    EXPECT_EQ(e.description, "DataForSEO live scan aborted after 2 successful point(s) were saved: " + abort);
    // The details are compared as a whole value, so an added, renamed or dropped key fails here as
    // well as a changed one.
    EXPECT_EQ(e.details, (json::Value{{"scan_id", "scan-1"},
                                      {"project_id", "project-1"},
                                      {"keyword", "plumber"},
                                      {"successful_points", 2},
                                      {"abort", abort}}));
}

TEST(LiveMode, TransientAndTaskErrorsNeverAbort) {
    Harness h;
    // 500s, unreadable replies and task-level errors (each naming its task).
    h.server.on_live([](const std::string& body, std::size_t call) {
        // `call` counts from 1, so twelve points give four of each kind: calls 3, 6, 9 and 12 get
        // the 500, calls 1, 4, 7 and 10 the reply with the repeated "id" key, and the others a
        // task error. The task errors name different tasks, so their texts are not identical.
        std::size_t p = Harness::point_of(body);
        if (call % 3 == 0) return FakeReply::json("boom", 500);
        if (call % 3 == 1) return FakeReply::json(R"({"status_code":20000,"tasks":[{"id":"x","id":"y"}]})");
        return FakeReply::json(
            testing::serp_task_status_reply("task-" + std::to_string(p), 40501, "Invalid Field."));
    });
    auto outcome = h.run(h.request(12));
    // The provider reports no success; the engine does not call that completed.
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(*outcome.result, 0u);
    EXPECT_EQ(h.server.count(paths::kLive), 12u);
    EXPECT_EQ(h.points.by_point().size(), 12u);
}

TEST(LiveMode, HoldsAfterAHundredUntilThreeOutcomesCount) {
    Harness h(kManyAtOnce);
    h.server.on_live([](const std::string&, std::size_t call) {
        FakeReply r = FakeReply::json("busy", 503);
        // The delay keeps the later requests open long enough to overlap. Without it they could
        // finish so quickly that the concurrency limit checked below would hold by chance.
        if (call > 100) r.slow(20ms);
        return r;
    });
    auto outcome = h.run(h.request(150));
    ASSERT_TRUE(outcome.result);
    // A 503 is transient and does not count toward the three outcomes that lift the hold. The last
    // 50 points therefore go out at most three at a time, but all 150 are still sent.
    EXPECT_EQ(h.server.count(paths::kLive), 150u);
    EXPECT_LE(h.server.max_concurrent_after(paths::kLive, 100), 3u);
    for (const auto& [p, o] : h.points.by_point())
        EXPECT_EQ(o.error, "DataForSEO request failed (HTTP 503 Service Unavailable): busy");
}

TEST(LiveMode, AtMostAHundredInFlight) {
    Harness h(kManyAtOnce);
    h.server.hold(paths::kLive);
    // run() blocks until its replies arrive and the server is holding them, so it needs a thread
    // of its own while this one watches the server and releases it.
    auto running = std::async(std::launch::async, [&] { return h.run(h.request(150)); });
    ASSERT_TRUE(h.server.wait_for_waiting(paths::kLive, 100));
    // Reaching 100 does not prove that 100 is the limit. The pause gives a 101st request time to
    // show up before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(h.server.count(paths::kLive), 100u);
    h.server.release();
    auto outcome = running.get();
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, 150u);
    EXPECT_EQ(h.server.max_concurrent(paths::kLive), 100u);
}

TEST(LiveMode, SmallGridIsSentAtOnce) {
    Harness h(kManyAtOnce);
    h.server.hold(paths::kLive);
    auto running = std::async(std::launch::async, [&] { return h.run(h.request(25)); });
    // All 25 requests must be waiting at the same moment while none has been answered. A sender
    // that needed an earlier reply before going on would never reach this count.
    EXPECT_TRUE(h.server.wait_for_waiting(paths::kLive, 25));
    h.server.release();
    EXPECT_TRUE(running.get().result);
}

TEST(LiveMode, CancelWhileInFlightStoresThemWithoutProgress) {
    Harness h(kManyAtOnce);
    h.server.hold(paths::kLive);
    auto running = std::async(std::launch::async, [&] { return h.run(h.request(150)); });
    ASSERT_TRUE(h.server.wait_for_waiting(paths::kLive, 100));
    // The flag has to be set before the release, so that the replies come back to a scan that is
    // already cancelled. In the other order some points could be stored with progress and further
    // requests sent.
    h.cancel = true;
    h.server.release();
    auto outcome = running.get();
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, 100u);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(h.server.count(paths::kLive), 100u);
    auto stored = h.points.stored();
    EXPECT_EQ(stored.size(), 100u);
    for (const auto& s : stored) EXPECT_FALSE(s.with_progress);
    // The hundred finished points are still charged: 100 * 0.002 = 0.2. The tolerance absorbs the
    // rounding of a long floating-point sum.
    EXPECT_NEAR(h.usage.costs.back(), 0.2, 1e-9);
}

TEST(LiveMode, CancelledBeforeTheFirstRequestSendsNothing) {
    Harness h;
    h.cancel = true;
    auto outcome = h.run(h.request(5));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, 0u);
    EXPECT_EQ(h.server.count(paths::kLive), 0u);
    // No cost is reported at all, not even the closing total that a normal run adds.
    EXPECT_TRUE(h.usage.costs.empty());
}

TEST(LiveMode, NetworkErrorsAreStoredAsTransientFailures) {
    Harness h;
    // Port 1 on the loopback address is expected to have no listener, so the connection fails
    // without any outside network.
    h.env.api.base_url = "http://127.0.0.1:1";
    auto outcome = h.run(h.request(4));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, 0u);
    for (const auto& [p, o] : h.points.by_point()) {
        ASSERT_TRUE(o.error);
        // rfind with start 0 tests for a prefix. The rest of the message is left open because it
        // depends on the platform's own error text.
        EXPECT_EQ(o.error->rfind("Network error contacting DataForSEO: ", 0), 0u) << *o.error;
        EXPECT_TRUE(o.transient);
    }
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo::test

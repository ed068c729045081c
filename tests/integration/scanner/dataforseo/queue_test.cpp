// Queue mode end to end against the fake API, on simulated time.
#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace korvessa::scanner::dataforseo::test {
namespace {

using namespace std::chrono_literals;
using testing::FakeDataForSeoServer;
using testing::FakeReply;
using testing::maps_item;

constexpr const char* kQueuePost = "/v3/serp/google/maps/task_post";
constexpr const char* kReady = "/v3/serp/google/maps/tasks_ready";
// Prefix only: the task id follows as one more path segment, so tests compare with the start of a
// request path.
constexpr const char* kQueueGet = "/v3/serp/google/maps/task_get/advanced";

// Tags in the order they were posted. A tag is the point index as a decimal string, and at()
// throws if a task has none, so a malformed post cannot pass unnoticed.
std::vector<std::string> posted_tags(const std::string& body) {
    std::vector<std::string> tags;
    for (const auto& t : nlohmann::json::parse(body)) tags.push_back(t.at("tag").get<std::string>());
    return tags;
}

// The business at position tag + 1 of each task's results.
testing::QueueBehaviour ranked_by_tag() {
    testing::QueueBehaviour b;
    // Tag 0 gets no filler and ranks 1, tag 3 gets three fillers and ranks 4. A result attached to
    // the wrong point therefore shows up as a wrong rank.
    b.items = [](std::size_t tag) {
        nlohmann::json items = nlohmann::json::array();
        for (std::size_t i = 0; i < tag; ++i) items.push_back(maps_item("Other " + std::to_string(i)));
        items.push_back(maps_item("Acme Plumbing"));
        return items;
    };
    return b;
}

TEST(QueueMode, PostsInChunksOfAHundredWithTagsAndPriority) {
    Harness h;
    auto outcome = h.run(h.request(250, "priority"));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(*outcome.result, 250u);

    auto posts = h.server.requests_to(kQueuePost);
    ASSERT_EQ(posts.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& p : posts) {
        EXPECT_EQ(p.content_type, "application/json");
        sizes.push_back(nlohmann::json::parse(p.body).size());
    }
    // 250 tasks split as 100 + 100 + 50, in grid order.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    auto third = posted_tags(posts[2].body);
    // Tags number the whole grid and do not restart per chunk, so the third chunk runs from 200 to
    // 249. Restarting at 0 would make acknowledgements from different chunks claim the same
    // points.
    EXPECT_EQ(third.front(), "200");
    EXPECT_EQ(third.back(), "249");
    // "priority" mode sends level 2; the body test below shows "standard" sending 1.
    EXPECT_EQ(nlohmann::json::parse(posts[0].body)[0].at("priority"), 2);
    EXPECT_EQ(h.points.by_point().size(), 250u);
}

TEST(QueueMode, QueuedTaskBodyByteForByte) {
    Harness h;
    ASSERT_TRUE(h.run(h.request(2, "standard")).result);
    auto posts = h.server.requests_to(kQueuePost);
    ASSERT_EQ(posts.size(), 1u);
    // Compared as text, so key order and number format count too: coordinates have seven decimals,
    // `priority` is a number and `tag` a string. The two tasks share one array and differ in
    // latitude and tag alone.
    EXPECT_EQ(
        posts[0].body,
        R"([{"keyword":"plumber","location_coordinate":"10.0000000,-74.0000000,14z","depth":20,)"
        R"("max_crawl_pages":5,"search_this_area":false,"se_domain":"google.com","language_code":"en",)"
        R"("priority":1,"tag":"0"},{"keyword":"plumber","location_coordinate":"11.0000000,-74.0000000,14z",)"
        R"("depth":20,"max_crawl_pages":5,"search_this_area":false,"se_domain":"google.com",)"
        R"("language_code":"en","priority":1,"tag":"1"}])");
}

TEST(QueueMode, FullRunStoresRanksAndCosts) {
    Harness h;
    h.server.set_queue_behaviour(ranked_by_tag());
    auto outcome = h.run(h.request(5, "standard"));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(*outcome.result, 5u);
    for (const auto& [p, o] : h.points.by_point()) {
        EXPECT_EQ(o.rank, p + 1);
        EXPECT_FALSE(o.error);
    }
    // The first poll waits the pause; one poll saw every task ready.
    EXPECT_EQ(h.server.count(kReady), 1u);
    // Time here is the harness's simulated clock, so the five-second pause costs the test no real
    // waiting.
    EXPECT_GE(h.clock.elapsed(), 5s);
    EXPECT_EQ(h.server.count(kQueueGet), 5u);
    // Costs: after submission, and once more at the end.
    ASSERT_EQ(h.usage.costs.size(), 2u);
    // Queue tasks are charged when they are accepted, not when results arrive: the first report
    // already holds the full 5 * 0.0006 = 0.003.
    EXPECT_DOUBLE_EQ(h.usage.costs[0], 5 * 0.0006);
    EXPECT_EQ(h.usage.usage.back().mode, "standard");
    EXPECT_EQ(h.usage.usage.back().points, 5);
    EXPECT_EQ(h.diag.count_containing("[DataForSEO] Submitting 5 queue tasks at priority level 1 for "
                                      "'plumber' (business: 'Acme Plumbing')"),
              1u);
}

// A queue whose acknowledgements and results a test scripts by hand.
struct ScriptedQueue : Harness {
    // Turns the posted tags into the acknowledgements to send back. It must be set before run(),
    // because calling an empty std::function throws.
    std::function<std::vector<nlohmann::json>(const std::vector<std::string>& tags)> acks;

    // The post handler captures `this`, so the object has to stay where it was built while the
    // server can still call it.
    ScriptedQueue() {
        server.on_task_post([this](const std::string& body, std::size_t) {
            return FakeReply::json(testing::acks_reply(acks(posted_tags(body))));
        });
        // Each poll lists t0 to t299, whatever was posted. The run has to pick out its own tasks
        // and pass over the rest.
        server.on_tasks_ready([](std::size_t) {
            std::vector<std::pair<std::string, std::string>> ready;
            for (int i = 0; i < 300; ++i) ready.emplace_back("t" + std::to_string(i), std::to_string(i));
            return FakeReply::json(testing::ready_reply(ready));
        });
        // Task "t<n>" lists the business at position n + 1.
        server.on_task_get([](const std::string& id, std::size_t) {
            // The length and digit checks come before std::stoul, which would throw on an id such
            // as "x". Ids of another form get the business alone, at rank 1.
            nlohmann::json items = nlohmann::json::array();
            if (id.size() > 1 && id[0] == 't' && id.find_first_not_of("0123456789", 1) == std::string::npos)
                for (std::size_t i = std::stoul(id.substr(1)); i > 0; --i)
                    items.push_back(maps_item("Other"));
            items.push_back(maps_item("Acme Plumbing"));
            return FakeReply::json(testing::serp_reply(id, items));
        });
    }
};

TEST(QueueMode, ShuffledAcknowledgementsPairByTag) {
    ScriptedQueue h;
    h.acks = [](const std::vector<std::string>& tags) {
        std::vector<nlohmann::json> out;
        // Tags 0 to 3 come back as 3 to 0. Pairing by position would give point 0 the task "t3"
        // and rank 4; pairing by tag gives it "t0" and rank 1.
        for (auto it = tags.rbegin(); it != tags.rend(); ++it)
            out.push_back(testing::posted_ack("t" + *it, *it));
        return out;
    };
    auto outcome = h.run(h.request(4, "priority"));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(*outcome.result, 4u);
    for (const auto& [p, o] : h.points.by_point()) EXPECT_EQ(o.rank, p + 1) << p;
}

TEST(QueueMode, AcknowledgementsWithoutTagsPairByOrder) {
    ScriptedQueue h;
    h.acks = [](const std::vector<std::string>& tags) {
        std::vector<nlohmann::json> out;
        // With no tag to go by, the position in the reply is the one link between a task and its
        // point, so the acknowledgements keep the posted order.
        for (const auto& t : tags) out.push_back(testing::posted_ack("t" + t, std::nullopt));
        return out;
    };
    auto outcome = h.run(h.request(3, "standard"));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, 3u);
    for (const auto& [p, o] : h.points.by_point()) EXPECT_EQ(o.rank, p + 1) << p;
}

TEST(QueueMode, MissingDuplicateAndExtraAcknowledgements) {
    ScriptedQueue h;
    h.acks = [](const std::vector<std::string>&) {
        // Five points, seven acknowledgements. Point 0 keeps its first task, point 1 is never
        // named, point 2 is accepted, point 3 is rejected, and point 4 repeats an id that point 0
        // already holds. The two untagged ones sit at positions 5 and 6, past the last point, so
        // pairing by order finds nothing for them.
        return std::vector<nlohmann::json>{testing::posted_ack("t0", "0"),
                                           testing::posted_ack("t9", "0"),  // duplicate for point 0
                                           testing::posted_ack("t2", "2"),
                                           testing::posted_ack("t3", "3", 40501, 0.0006, "Invalid Field."),
                                           testing::posted_ack("t0", "4"),  // a repeated task id
                                           testing::posted_ack("x", std::nullopt),
                                           testing::posted_ack("y", std::nullopt)};  // extra
    };
    auto outcome = h.run(h.request(5, "priority"));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    // Points 0 and 2 succeed. The other three are stored with their own submission errors, and the
    // run as a whole still counts as a success.
    EXPECT_EQ(*outcome.result, 2u);
    auto stored = h.points.by_point();
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_FALSE(stored[0].error);
    EXPECT_EQ(stored[1].error,
              "DataForSEO task submission failed: no submission ack received for this point");
    EXPECT_FALSE(stored[2].error);
    EXPECT_EQ(stored[3].error, "DataForSEO task submission failed: task rejected (40501): Invalid Field.");
    EXPECT_EQ(stored[4].error, "DataForSEO task submission failed: duplicate task id in submission ack: t0");
    // Keeping the first acknowledgement makes the outcome for point 0 independent of whatever
    // follows it in the reply.
    EXPECT_EQ(h.diag.count_containing("Duplicate submission ack for point 0 — keeping the first"), 1u);
    EXPECT_EQ(h.diag.count_containing("Submission ack y maps to no requested point (position 6) — ignored"),
              1u);
    // Submission cost: the two accepted tasks and the repeated id's own cost.
    EXPECT_DOUBLE_EQ(h.usage.costs.front(), 3 * 0.0006);
}

TEST(QueueMode, RefusedChunkFailsItsPointsAndTheRun) {
    Harness h;
    h.server.on_task_post([](const std::string&, std::size_t) { return FakeReply::json("", 401); });
    auto outcome = h.run(h.request(120, "standard"));
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message,
              "DataForSEO task submission failed: invalid DataForSEO credentials");
    // 120 points make chunks of 100 and 20. The second is posted although the first was refused,
    // but with no task accepted the feed is never polled.
    EXPECT_EQ(h.server.count(kQueuePost), 2u);
    EXPECT_EQ(h.server.count(kReady), 0u);
    auto stored = h.points.by_point();
    EXPECT_EQ(stored.size(), 120u);
    for (const auto& [p, o] : stored)
        EXPECT_EQ(o.error, "DataForSEO task submission failed: invalid DataForSEO credentials");
    // Nothing was accepted and nothing was charged.
    EXPECT_TRUE(h.usage.costs.empty());
}

TEST(QueueMode, EmptyGridPostsNothing) {
    Harness h;
    auto outcome = h.run(h.request(0, "standard"));
    ASSERT_FALSE(outcome.result);
    // No chunk was sent, so there is no underlying cause to append and the message ends after the
    // general part.
    EXPECT_EQ(outcome.result.error().message, "DataForSEO task submission failed");
    EXPECT_EQ(h.server.count(""), 0u);
    EXPECT_EQ(h.diag.count_containing("Submitting"), 0u);
}

TEST(QueueMode, TasksBecomeReadyStepByStep) {
    Harness h;
    auto b = ranked_by_tag();
    // Tag 0 is listed from the first poll and tag 3 from the fourth. That makes four polls, five
    // seconds apart, for the 20 s checked below, and one fetch per task.
    b.ready_from_poll = [](std::size_t tag) { return tag + 1; };
    h.server.set_queue_behaviour(b);
    auto outcome = h.run(h.request(4, "priority"));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, 4u);
    EXPECT_EQ(h.server.count(kReady), 4u);
    EXPECT_EQ(h.server.count(kQueueGet), 4u);
    EXPECT_EQ(h.clock.elapsed(), 20s);
}

TEST(QueueMode, UnfinishedTaskFromTheFeedIsStoredAsFailed) {
    Harness h;
    testing::QueueBehaviour b;
    // The feed lists the task, but its first fetch still answers 40602. After a listing that
    // answer is final: it is stored as the point's error and not fetched again. The next test
    // shows a direct probe treating the same answer as still pending.
    b.not_ready_gets = [](std::size_t) { return std::size_t{1}; };
    h.server.set_queue_behaviour(b);
    auto outcome = h.run(h.request(1, "priority"));
    ASSERT_TRUE(outcome.result);
    auto stored = h.points.by_point();
    EXPECT_EQ(stored[0].error, "DataForSEO task task-0 error 40602: Task In Queue.");
    EXPECT_EQ(h.server.count(kQueueGet), 1u);
}

TEST(QueueMode, StalledFeedIsProbedAfterTheWindow) {
    Harness h;
    testing::QueueBehaviour b;
    b.ready_from_poll = [](std::size_t) { return std::size_t{0}; };  // the feed never lists it
    b.not_ready_gets = [](std::size_t) { return std::size_t{1}; };   // the first probe finds it unfinished
    h.server.set_queue_behaviour(b);
    auto outcome = h.run(h.request(1, "standard"));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(*outcome.result, 1u);
    // 600 s without progress: the 120th poll probes; 30 s later (6 polls on) the second probe stores it.
    auto requests = h.server.requests();
    std::vector<std::size_t> polls_before_get;
    std::size_t polls = 0;
    // Walks the request log in order and notes how many polls came before each fetch, which dates
    // the probes in polls instead of wall time.
    for (const auto& r : requests) {
        if (r.path == kReady) ++polls;
        if (r.path.rfind(kQueueGet, 0) == 0) polls_before_get.push_back(polls);
    }
    EXPECT_EQ(polls_before_get, (std::vector<std::size_t>{120, 126}));
    // 126 polls at 5 s each make 630 s. The first probe falls at 120 * 5 = 600 s.
    EXPECT_EQ(h.clock.elapsed(), 630s);
    EXPECT_EQ(h.diag.count_containing(
                  "[DataForSEO] tasks_ready feed made no progress for 600s — directly probing 1 "
                  "pending task(s) for scan-1"),
              1u);
    EXPECT_EQ(
        h.diag.count_containing("[DataForSEO] task_get for task task-0 (point 0) left the task pending for a "
                                "later poll: DataForSEO task task-0 error 40602: Task In Queue."),
        1u);
}

TEST(QueueMode, HardDeadlineTimesOutTheRest) {
    Harness h;
    testing::QueueBehaviour b;
    // Task 0 is ready at the first poll. The others are never listed, and the huge fetch count
    // keeps each direct probe unfinished too, so nothing but the deadline can end the run.
    b.ready_from_poll = [](std::size_t tag) { return tag == 0 ? std::size_t{1} : std::size_t{0}; };
    b.not_ready_gets = [](std::size_t tag) { return tag == 0 ? std::size_t{0} : std::size_t{1000000}; };
    h.server.set_queue_behaviour(b);
    auto outcome = h.run(h.request(4, "priority"));
    ASSERT_TRUE(outcome.result);
    // The one saved point makes the run a success even though three of the four timed out.
    EXPECT_EQ(*outcome.result, 1u);
    EXPECT_EQ(h.clock.elapsed(), 900s);
    auto stored = h.points.by_point();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_FALSE(stored[0].error);
    for (std::size_t p = 1; p < 4; ++p) {
        EXPECT_EQ(stored[p].error, "DataForSEO task timeout");
        // A timeout is stored as a lasting failure, unlike the network errors of live mode.
        EXPECT_FALSE(stored[p].transient);
    }
    EXPECT_EQ(h.diag.count_containing("[DataForSEO] Hard deadline reached for scan-1 with 3 task(s) never "
                                      "ready — marking them timed out"),
              1u);
    // Timed-out tasks were posted: queue mode charges them.
    EXPECT_DOUBLE_EQ(h.usage.costs.back(), 4 * 0.0006);
}

TEST(QueueMode, ThreeFailedPollsInARowEndTheRun) {
    Harness h;
    h.server.on_tasks_ready([](std::size_t call) {
        // Polls 1 and 2 fail, poll 3 succeeds, and polls 4, 5 and 6 fail. Without the reset the
        // run would already end at poll 4; with it there are six polls, and the (2/3) line is
        // logged at polls 2 and 5.
        if (call == 3) return FakeReply::json(testing::ready_reply({}));  // resets the count
        return FakeReply::json("down", 500);
    });
    auto outcome = h.run(h.request(2, "priority"));
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message,
              "DataForSEO task polling failed 3 times in a row: DataForSEO request failed (HTTP 500 Internal "
              "Server "
              "Error): down");
    EXPECT_EQ(h.server.count(kReady), 6u);
    EXPECT_EQ(h.diag.count_containing("[DataForSEO] tasks_ready poll failed (2/3) consecutive for scan-1"),
              2u);
    // The pending points keep no result.
    EXPECT_TRUE(h.points.stored().empty());
}

TEST(QueueMode, FailedPollsWhileCancelledEndCancelled) {
    Harness h;
    h.server.on_tasks_ready([&h](std::size_t call) {
        // The flag is raised during the third bad poll, the one that would otherwise end the run
        // with the error of the previous test. Cancellation takes precedence, so the result is a
        // success marked as cancelled.
        if (call == 3) h.cancel = true;
        return FakeReply::json("{\"tasks\":null}");
    });
    auto outcome = h.run(h.request(2, "priority"));
    ASSERT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(h.server.count(kReady), 3u);
}

TEST(QueueMode, CancelIsSeenAtTheNextCycle) {
    Harness h;
    testing::QueueBehaviour b;
    b.ready_from_poll = [](std::size_t tag) { return tag == 0 ? std::size_t{1} : std::size_t{0}; };
    h.server.set_queue_behaviour(b);
    // Cancels from inside the store callback, right after the one ready point is handed over. The
    // run must notice this before it polls again, hence a single poll and no outcome for the two
    // remaining points.
    h.points.on_store = [&h](const PointOutcome&) { h.cancel = true; };
    auto outcome = h.run(h.request(3, "standard"));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, 1u);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(h.points.stored().size(), 1u);
    EXPECT_EQ(h.server.count(kReady), 1u);
}

TEST(QueueMode, SlowPollIsCutOffAtTheDeadline) {
    // The poll reply takes 3 s of real time, far beyond the 200 ms given to the harness. The run
    // still ends at 900 s on the simulated clock.
    Harness h({200ms, 16});
    h.server.on_tasks_ready([](std::size_t) { return FakeReply::json(testing::ready_reply({})).slow(3s); });
    auto outcome = h.run(h.request(2, "priority"));
    // Being cut off by the deadline is not a polling failure: the run succeeds and its points are
    // stored as timed out.
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(h.clock.elapsed(), 900s);
    EXPECT_EQ(
        h.diag.count_containing("[DataForSEO] tasks_ready poll exceeded the remaining deadline for scan-1"),
        1u);
    for (const auto& [p, o] : h.points.by_point()) EXPECT_EQ(o.error, "DataForSEO task timeout");
}

TEST(QueueMode, TaskIdsArePercentEncodedInThePath) {
    ScriptedQueue h;
    h.acks = [](const std::vector<std::string>&) {
        return std::vector<nlohmann::json>{testing::posted_ack("../a b/?x#", "0")};
    };
    h.server.on_tasks_ready([](std::size_t) {
        return FakeReply::json(testing::ready_reply({{"../a b/?x#", "0"}}));
    });
    auto outcome = h.run(h.request(1, "standard"));
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    auto gets = h.server.requests_to(kQueueGet);
    ASSERT_EQ(gets.size(), 1u);
    // The id must stay one path segment. A raw "/" would split it, "?" would start a query, "#" a
    // fragment, and ".." could be resolved as a parent directory, so the dots are encoded as well.
    // Letters pass through unchanged.
    EXPECT_EQ(gets[0].target, std::string(kQueueGet) + "/%2E%2E%2Fa%20b%2F%3Fx%23");
}

TEST(QueueMode, FetchesAtMostEightAtOnce) {
    Harness h;
    h.server.hold(kQueueGet);
    // run() blocks this thread while the server holds the fetches, so a second thread has to
    // release them. Its extra 100 ms gives a ninth fetch time to appear if the limit did not hold.
    std::thread releaser([&] {
        h.server.wait_for_waiting(kQueueGet, 8);
        std::this_thread::sleep_for(100ms);
        h.server.release();
    });
    auto outcome = h.run(h.request(20, "priority"));
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole process.
    releaser.join();
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(*outcome.result, 20u);
    EXPECT_EQ(h.server.max_concurrent(kQueueGet), 8u);
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo::test

// Chunking, acknowledgement pairing and the ready feed, without a server.
#include <gtest/gtest.h>

#include <numeric>

#include "scanner/dataforseo/queue.hpp"

namespace korvessa::scanner::dataforseo {
namespace {

PostedTask ack(std::string id, std::optional<std::string> tag, std::int32_t status = 20100,
               double cost = 0.0006) {
    PostedTask a;
    a.id = std::move(id);
    a.status_code = status;
    a.status_message = status == 20100 ? "Task Created." : "Invalid Field.";
    a.cost = cost;
    // Without a tag the data record stays absent, which is a different input from a record holding
    // an empty tag; the pairing tests use both.
    if (tag) a.data = PostedTaskData{*tag};
    return a;
}

// Half-open, so range(10, 16) yields the six indices 10 to 15. A call needs to not exceed from,
// since the size is an unsigned difference.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {
    std::vector<std::size_t> v(to - from);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// Holds what match_submission_acks shares with its caller. The id set outlives a single call, so
// ids seen in one chunk can be recognised in the next, and diag records its lines for exact
// comparison. Its lambda captures this, so it must not outlive the fixture. GoogleTest builds a
// new fixture for each test, so both containers start empty.
struct Pairing : ::testing::Test {
    std::unordered_set<std::string> acknowledged;
    std::vector<std::string> lines;
    DiagnosticWriter diag = [this](std::string_view l) { lines.emplace_back(l); };
};

TEST(Chunks, TwoHundredFiftyPointsMakeThreeRequests) {
    std::vector<IndexedPoint> points;
    for (std::size_t i = 0; i < 250; ++i) points.push_back({i, 1.0, 2.0});
    // A request takes at most 100 tasks, so 250 points split into 100, 100 and 50. The tag is the
    // point's index in decimal, which is why the last chunk runs from "200" to "249" instead of
    // restarting at zero.
    auto chunks = chunk_tasks(points, "kw", 2, "google.com");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 100u);
    EXPECT_EQ(chunks[1].size(), 100u);
    EXPECT_EQ(chunks[2].size(), 50u);
    EXPECT_EQ(chunks[2].front().tag, "200");
    EXPECT_EQ(chunks[2].back().tag, "249");
    EXPECT_EQ(chunks[0].front().priority, 2);
    // No points give no chunks at all, not one empty request.
    EXPECT_TRUE(chunk_tasks({}, "kw", 1, "google.com").empty());
    EXPECT_EQ(priority_level("standard"), 1);
    EXPECT_EQ(priority_level("priority"), 2);
}

TEST_F(Pairing, ShuffledTagsPairByTag) {
    // The outcomes keep the order of the acks while the tags supply the points. One leading plus
    // is accepted, so "+101" means point 101.
    auto out = match_submission_acks(range(100, 103), {ack("c", "102"), ack("a", "100"), ack("b", "+101")},
                                     acknowledged, diag);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (SubmissionOutcome{"c", std::nullopt, 102, 0.0006}));
    EXPECT_EQ(out[1].point_index, 100u);
    EXPECT_EQ(out[2].point_index, 101u);
    EXPECT_EQ(out[2].task_id, "b");
    EXPECT_TRUE(lines.empty());
}

TEST_F(Pairing, UnusableTagsPairByOrder) {
    // No data, empty tag, not a number, another chunk's point, two plus signs, a sign only.
    auto out = match_submission_acks(range(10, 16),
                                     {ack("a", std::nullopt), ack("b", ""), ack("c", "x1"), ack("d", "3"),
                                      ack("e", "++14"), ack("f", "+")},
                                     acknowledged, diag);
    ASSERT_EQ(out.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Position i falls back to the i-th requested point: "x1" at position 2 gets point 12. The
        // tag "3" is a readable number, but it lies outside 10 to 15, so that ack also goes by its
        // position and gets point 13.
        EXPECT_EQ(out[i].point_index, 10 + i);
        EXPECT_EQ(out[i].task_id, std::string(1, static_cast<char>('a' + i)));
    }
}

TEST_F(Pairing, MissingDuplicateAndExtraAcks) {
    auto out = match_submission_acks(range(0, 4),
                                     {ack("a", "0"), ack("a2", "0"), ack("b", "2"), ack("x", std::nullopt),
                                      ack("y", std::nullopt), ack("z", std::nullopt)},
                                     acknowledged, diag);
    // Handling order: a (0), a2 ignored (duplicate), b (2), x by ordinal 3 -> point 3,
    // y by ordinal 4 and z by ordinal 5: no such position.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].task_id, "a");
    EXPECT_EQ(out[1].task_id, "b");
    // The ignored duplicate a2 still uses up position 1, so x keeps position 3 and lands on the
    // free point 3.
    EXPECT_EQ(out[2].point_index, 3u);
    EXPECT_EQ(out[2].task_id, "x");
    // Points that no ack reached are appended after the paired ones, as errors with zero cost, so
    // each requested point has one outcome.
    EXPECT_EQ(out[3], (SubmissionOutcome{std::nullopt, "no submission ack received for this point", 1, 0.0}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[DataForSEO] Duplicate submission ack for point 0 — keeping the first",
                         "[DataForSEO] Submission ack y maps to no requested point (position 4) — ignored",
                         "[DataForSEO] Submission ack z maps to no requested point (position 5) — ignored"}));
}

TEST_F(Pairing, HundredAndFirstAckIsIgnored) {
    std::vector<PostedTask> acks;
    // Without tags, positions 0 to 99 pair with the 100 points, and t100 at position 100 has no
    // counterpart.
    for (std::size_t i = 0; i < 101; ++i) acks.push_back(ack("t" + std::to_string(i), std::nullopt));
    auto out = match_submission_acks(range(0, 100), acks, acknowledged, diag);
    EXPECT_EQ(out.size(), 100u);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[DataForSEO] Submission ack t100 maps to no requested point (position 100) — ignored"}));
}

TEST_F(Pairing, StatusesIdsAndCosts) {
    // Seeded the way an earlier chunk would have left it.
    acknowledged.insert("seen-in-earlier-chunk");
    // Both 20000 and 20100 count as accepted. A missing or repeated id turns an accepted ack into
    // an error but keeps its cost, 0.0012 and 0.0006 here, whereas a rejected task reports 0.0
    // although the ack said 0.5. A zero cost does not stop acceptance, as e shows.
    auto out = match_submission_acks(
        range(0, 5),
        {ack("a", "0", 20000), ack("", "1", 20100, 0.0012), ack("seen-in-earlier-chunk", "2", 20100, 0.0006),
         ack("d", "3", 40501, 0.5), ack("e", "4", 20100, 0.0)},
        acknowledged, diag);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], (SubmissionOutcome{"a", std::nullopt, 0, 0.0006}));
    EXPECT_EQ(out[1], (SubmissionOutcome{std::nullopt, "task acknowledged without an id", 1, 0.0012}));
    EXPECT_EQ(out[2],
              (SubmissionOutcome{std::nullopt, "duplicate task id in submission ack: seen-in-earlier-chunk",
                                 2, 0.0006}));
    EXPECT_EQ(out[3], (SubmissionOutcome{std::nullopt, "task rejected (40501): Invalid Field.", 3, 0.0}));
    EXPECT_EQ(out[4].task_id, "e");
    // Accepted ids are added to the set, which lets later calls spot repeats.
    EXPECT_TRUE(acknowledged.count("a") && acknowledged.count("e"));
}

TEST(Submission, SplitIntoPendingAndFailed) {
    // The third entry has no error but an empty id. It could never be fetched, so it is counted as
    // failed with a text of its own instead of becoming pending.
    auto split = parse_submission_ack({{"a", std::nullopt, 0, 0.0006},
                                       {std::nullopt, "task rejected (40501): x", 1, 0},
                                       {std::string(), std::nullopt, 2, 0},
                                       {"b", std::nullopt, 3, 0}});
    EXPECT_EQ(split.pending, (PendingTasks{{"a", 0}, {"b", 3}}));
    EXPECT_EQ(split.failed, (std::vector<FailedSubmission>{
                                {1, "DataForSEO task submission failed: task rejected (40501): x"},
                                {2, "DataForSEO task submission failed: no task id in submission ack"}}));
}

TEST(ReadyFeed, CollectAndMatch) {
    Envelope<ReadyWrapper> env;
    // The entry without an id is dropped and the null result adds nothing, leaving a, other-scan
    // and c in feed order.
    env.tasks.push_back(ReadyWrapper{std::vector<ReadyTask>{{"a", "0"}, {"", "5"}, {"other-scan", "9"}}});
    env.tasks.push_back(ReadyWrapper{std::nullopt});
    env.tasks.push_back(ReadyWrapper{std::vector<ReadyTask>{{"c", "2"}}});
    auto ready = collect_ready_tasks(env);
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_EQ(ready[2].id, "c");

    // The feed may list tasks that this scan did not submit, so matching goes by id: other-scan
    // has no pending entry, and b is pending but not ready yet.
    PendingTasks pending{{"a", 0}, {"b", 1}, {"c", 2}};
    auto pairs = ready_pending_tasks(pending, ready);
    // Sorting keeps the comparison independent of the order in which the pairs come back.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<TaskPair>{{"a", 0}, {"c", 2}}));
}

}  // namespace
}  // namespace korvessa::scanner::dataforseo

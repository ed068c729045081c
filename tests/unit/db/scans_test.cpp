/*
 * Checks how scans and their results are stored, advanced, finished, pruned and deleted, with a
 * fresh SQLite database for each test. A scan is pending or running until its first terminal
 * state, which later finish calls cannot replace, and its progress count can rise but not fall.
 * Pruning works per project and keyword and counts completed scans alone. Deleting a scan also
 * removes its results and, if it was the latest completed one, clears the ranks kept on the
 * project row. Tests that need an irregular state write it with SQL first.
 */
#include "db/scans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "db/projects.hpp"
#include "db_fixtures.hpp"

namespace korvessa::db {
namespace {

using models::ScanStatus;
using testing::count;
using testing::exec;
using testing::fresh_db;
using testing::make_project;
using testing::make_result;
using testing::make_scan;
using testing::text;

class ScanRows : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(insert_project(*db, make_project("p"))); }

    // An ASSERT failing here leaves add() but not the calling test, which goes on and shows
    // further failures.
    void add(const std::string& id, ScanStatus status, std::optional<std::string> started,
             std::optional<std::string> completed, const std::string& keyword = "a") {
        ASSERT_TRUE(insert_scan(*db, make_scan(id, "p", keyword, status, std::move(started), std::move(completed))));
    }
    std::int64_t points(const std::string& id) {
        return count(*db, "SELECT completed_points FROM scans WHERE id = '" + id + "'");
    }
    // Sorted by id, so prune tests can compare sets without depending on the list's own order.
    std::vector<std::string> scan_ids() {
        std::vector<std::string> out;
        for (auto& s : list_project_scan_rows(*db, "p").value()) out.push_back(s.id);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<Database> db = fresh_db();
    util::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 4 / 2} + std::chrono::milliseconds{1500}};
};

TEST_F(ScanRows, RoundTripScanAndResults) {
    auto s = make_scan("s", "p", "plumber", ScanStatus::running, "2024-01-01T00:00:00+00:00", std::nullopt);
    // Clears an optional field so that the round trip covers a null column as well as filled ones.
    s.grid_spacing_meters.reset();
    ASSERT_TRUE(insert_scan(*db, s));
    EXPECT_EQ(get_scan_row(*db, "s").value(), s);
    // A newly inserted scan has no cost until set_scan_cost writes one.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scans WHERE cost_usd IS NULL"), 1);

    auto r = make_result("r1", "s", std::nullopt, 20);
    r.error = "timeout";
    r.is_center = true;
    ASSERT_TRUE(insert_scan_result(*db, r));
    EXPECT_EQ(list_scan_result_rows(*db, "s").value(), std::vector<models::ScanResult>{r});

    EXPECT_EQ(get_scan_row(*db, "nope").value(), std::nullopt);
    EXPECT_TRUE(list_scan_result_rows(*db, "nope").value().empty());
    EXPECT_TRUE(list_project_scan_rows(*db, "nope").value().empty());
}

TEST_F(ScanRows, ResultsComeInTheTextOrderOfTheirIdsAndBadTopResultsReadEmpty) {
    add("s", ScanStatus::running, "t", std::nullopt);
    // Inserted as c, a, b so that insertion order cannot pass for id order.
    const std::vector<models::ScanResult> batch = {make_result("c", "s", 1), make_result("a", "s", 2),
                                                   make_result("b", "s", std::nullopt)};
    ASSERT_TRUE(insert_scan_results(*db, batch));
    // Unparsable JSON in this column costs the row its top results, but neither the row nor the
    // list is lost.
    exec(*db, "UPDATE scan_results SET top_results = '{broken' WHERE id = 'b'");
    auto rows = list_scan_result_rows(*db, "s").value();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "a");
    EXPECT_EQ(rows[1].id, "b");
    EXPECT_TRUE(rows[1].top_results.empty());
    EXPECT_EQ(rows[2].id, "c");
    EXPECT_EQ(rows[2].top_results.size(), 3u);
}

TEST_F(ScanRows, ABatchOfResultsIsAllOrNothing) {
    add("s", ScanStatus::running, "t", std::nullopt);
    // The first x is valid by itself; the second breaks the unique id. The count of zero proves
    // that the first insert was undone too.
    const std::vector<models::ScanResult> batch = {make_result("x", "s", 1), make_result("x", "s", 2)};
    EXPECT_EQ(insert_scan_results(*db, batch).error().message, "UNIQUE constraint failed: scan_results.id");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scan_results"), 0);
}

TEST_F(ScanRows, UnreadableRowsFailTheWholeList) {
    add("s1", ScanStatus::running, "2024-01-01", std::nullopt);
    add("s2", ScanStatus::running, "2024-01-02", std::nullopt);
    // Status names are case-sensitive: "Running" is unknown and reads as pending without an error.
    exec(*db, "UPDATE scans SET status = 'Running' WHERE id = 's1'");
    EXPECT_EQ(get_scan_row(*db, "s1").value()->status, ScanStatus::pending);
    // A required number has no such fallback, so this one row makes the whole list fail.
    exec(*db, "UPDATE scans SET total_points = NULL WHERE id = 's2'");
    EXPECT_EQ(list_project_scan_rows(*db, "p").error().message,
              "Invalid column type Null at index: 4, name: total_points");
}

TEST_F(ScanRows, ListsByStartTimeWithUnstartedScansLast) {
    // Added out of order, with the unstarted scan in the middle, so the result must come from
    // sorting.
    add("mid", ScanStatus::completed, "2024-01-02", "x");
    add("none", ScanStatus::pending, std::nullopt, std::nullopt);
    add("new", ScanStatus::running, "2024-01-03", std::nullopt);
    std::vector<std::string> ids;
    for (auto& s : list_project_scan_rows(*db, "p").value()) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "mid", "none"}));
}

TEST_F(ScanRows, ProgressNeverFalls) {
    add("run", ScanStatus::running, "t", std::nullopt);
    add("gone", ScanStatus::cancelled, "t", "t");
    ASSERT_TRUE(raise_running_scan_progress(*db, "run", 5));
    // A late, smaller report is accepted without an error but leaves the stored 5.
    ASSERT_TRUE(raise_running_scan_progress(*db, "run", 3));
    EXPECT_EQ(points("run"), 5);
    ASSERT_TRUE(raise_running_scan_progress(*db, "run", 7));
    EXPECT_EQ(points("run"), 7);

    ASSERT_TRUE(raise_running_scan_progress(*db, "gone", 4));  // terminal: no change, no error
    EXPECT_EQ(points("gone"), 0);
    // This variant ignores the status, so it can still raise a cancelled scan's count, under the
    // same rule against falling.
    ASSERT_TRUE(raise_scan_progress(*db, "gone", 4));
    EXPECT_EQ(points("gone"), 4);
    ASSERT_TRUE(raise_scan_progress(*db, "gone", 2));
    EXPECT_EQ(points("gone"), 4);
    ASSERT_TRUE(raise_scan_progress(*db, "nope", 2));
}

TEST_F(ScanRows, ConcurrentProgressWritesKeepTheLargest) {
    add("s", ScanStatus::running, "t", std::nullopt);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Together the threads offer 0 to 319, wrapped at 225. Thread 0 writes the largest,
            // 224, at i = 28 and then continues with 7 at i = 29, so a plain overwrite would end
            // on a small number.
            for (int i = 0; i < 40; ++i) ASSERT_TRUE(raise_running_scan_progress(*db, "s", (i * 8 + t) % 225));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(points("s"), 224);
}

TEST_F(ScanRows, TheFirstTerminalStateWins) {
    add("s", ScanStatus::running, "t", std::nullopt);
    ASSERT_TRUE(raise_running_scan_progress(*db, "s", 10));
    // The count passed at the finish, 8, is below the stored 10, so 10 stays.
    EXPECT_TRUE(finish_scan_row(*db, "s", "completed", 8, clock).value());
    auto s = get_scan_row(*db, "s").value().value();
    EXPECT_EQ(s.status, ScanStatus::completed);
    EXPECT_EQ(s.completed_points, 10);
    EXPECT_EQ(s.completed_at, "2024-04-02T00:00:01.500+00:00");

    // With the clock moved on, a rewritten completed_at would show in the comparison below.
    clock.advance(std::chrono::seconds(5));
    EXPECT_FALSE(finish_scan_row(*db, "s", "failed", 20, clock).value());
    EXPECT_EQ(get_scan_row(*db, "s").value().value(), s);
    EXPECT_FALSE(finish_scan_row(*db, "nope", "failed", std::nullopt, clock).value());
}

TEST_F(ScanRows, FinishingOnlyMovesRunningOrPendingScans) {
    // Every case starts with 6 points. A count passed for an open scan wins if it is larger (9),
    // loses if smaller (2), and changes nothing if absent; terminal scans ignore it.
    struct Case {
        ScanStatus from;
        std::optional<std::int32_t> count;
        bool changes;
        std::int64_t points_after;
    };
    const std::vector<Case> cases = {
        {ScanStatus::running, std::nullopt, true, 6},  {ScanStatus::pending, 9, true, 9},
        {ScanStatus::running, 2, true, 6},             {ScanStatus::completed, 9, false, 6},
        {ScanStatus::cancelled, 9, false, 6},          {ScanStatus::failed, 9, false, 6},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "s" + std::to_string(n++);
        SCOPED_TRACE(id);
        add(id, c.from, "t", std::nullopt);
        // Direct SQL gives each case the same start whatever its status.
        exec(*db, "UPDATE scans SET completed_points = 6 WHERE id = '" + id + "'");
        EXPECT_EQ(finish_scan_row(*db, id, "cancelled", c.count, clock).value(), c.changes);
        EXPECT_EQ(points(id), c.points_after);
    }
}

TEST_F(ScanRows, StartUpRecoveryFailsUnfinishedScansOnce) {
    add("r1", ScanStatus::running, "t", std::nullopt);
    add("r2", ScanStatus::running, "t", std::nullopt);
    add("pe", ScanStatus::pending, "t", std::nullopt);
    add("done", ScanStatus::completed, "t", "2024-01-01T00:00:00+00:00");
    ASSERT_TRUE(raise_running_scan_progress(*db, "r1", 3));
    EXPECT_EQ(fail_interrupted_scans(*db, clock).value(), 3);
    // The first call left no running or pending scan, so a repeat finds nothing.
    EXPECT_EQ(fail_interrupted_scans(*db, clock).value(), 0);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scans WHERE status = 'failed' AND "
                         "completed_at = '2024-04-02T00:00:01.500+00:00'"),
              3);
    // Recovery changes the status but keeps the progress reached before the interruption.
    EXPECT_EQ(points("r1"), 3);
    // Joins both columns into one text, to show that neither was touched on the completed scan.
    EXPECT_EQ(text(*db, "SELECT status || completed_at FROM scans WHERE id = 'done'"),
              "completed2024-01-01T00:00:00+00:00");
    // A page opened afterwards says why they failed.
    EXPECT_EQ(get_scan_row(*db, "pe").value()->failure_reason,
              "The scan was interrupted: Korvessa closed before it finished");
    EXPECT_FALSE(get_scan_row(*db, "done").value()->failure_reason);
}

TEST_F(ScanRows, AFailedScanKeepsItsReasonCleanedAndBounded) {
    struct Case {
        ScanStatus status;
        std::string reason;
        std::optional<std::string> kept;
    };
    // Newlines and tabs become spaces, outer spaces go, and the escape character and the
    // right-to-left override U+202E are dropped. The "[0m" stays because it is printable text. A
    // reason of 1,500 characters is cut to 1,000.
    const Case cases[] = {
        {ScanStatus::failed, "Chromium is not installed", "Chromium is not installed"},
        {ScanStatus::failed, "  first line\nsecond\tline\x1b[0m\u202Egnp.exe ",
         "first line second line[0mgnp.exe"},
        {ScanStatus::failed, std::string(1500, 'x'), std::string(1000, 'x')},
        {ScanStatus::completed, "not a failure", std::nullopt},
        {ScanStatus::cancelled, "not a failure", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "f" + std::to_string(n++);
        SCOPED_TRACE(id);
        add(id, c.status, "t", "2024-01-01T00:00:00+00:00");
        // The call succeeds for completed and cancelled scans too, but they read back without a
        // reason.
        ASSERT_TRUE(set_scan_failure_reason(*db, id, c.reason));
        EXPECT_EQ(get_scan_row(*db, id).value()->failure_reason, c.kept);
        // The list must give the same reason as the single read.
        const auto listed = list_project_scan_rows(*db, "p").value();
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& s) { return s.id == id; });
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(it->failure_reason, c.kept);
    }
}

TEST_F(ScanRows, CostIsWrittenWhateverTheStatus) {
    add("s", ScanStatus::completed, "t", "t");
    ASSERT_TRUE(set_scan_cost(*db, "s", 0.0125));
    // An unknown id is no error; it just matches no row.
    ASSERT_TRUE(set_scan_cost(*db, "nope", 1.0));
    EXPECT_EQ(text(*db, "SELECT CAST(cost_usd AS TEXT) FROM scans"), "0.0125");
}

TEST_F(ScanRows, PruneKeepsTheNewestCompletedScansOfEachKeyword) {
    add("a1", ScanStatus::completed, "2024-01-01", "2024-01-01T01");
    add("a2", ScanStatus::completed, "2024-01-02", "2024-01-02T01");
    add("a-failed", ScanStatus::failed, "2024-01-02", "2024-01-02T05");
    add("a-cancel", ScanStatus::cancelled, "2024-01-02", "2024-01-02T06");
    add("a3", ScanStatus::completed, "2024-01-03", "2024-01-03T01");
    add("a4", ScanStatus::completed, "2024-01-04", "2024-01-04T01");
    add("a-run", ScanStatus::running, "2024-01-05", std::nullopt);
    add("b1", ScanStatus::completed, "2024-01-01", "2024-01-01T01", "b");
    add("A1", ScanStatus::completed, "2024-01-01", "2024-01-01T01", "A");  // another keyword as stored
    // Belongs to a scan that will be pruned, so the later count shows that results go with their
    // scan.
    ASSERT_TRUE(insert_scan_result(*db, make_result("res-a1", "a1", 1)));

    // Zero or a negative limit turns pruning off; it does not mean keeping none.
    EXPECT_EQ(prune_completed_scans(*db, "p", 0).value(), 0);
    EXPECT_EQ(prune_completed_scans(*db, "p", -3).value(), 0);
    EXPECT_EQ(scan_ids().size(), 9u);

    // Keyword a has four completed scans, so keeping two removes a1 and a2. Failed, cancelled and
    // running scans neither use up a place nor get deleted, and b1 and A1 are each alone under
    // their keyword.
    EXPECT_EQ(prune_completed_scans(*db, "p", 2).value(), 2);
    EXPECT_EQ(scan_ids(), (std::vector<std::string>{"A1", "a-cancel", "a-failed", "a-run", "a3", "a4", "b1"}));
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scan_results"), 0);
    EXPECT_EQ(prune_completed_scans(*db, "p", 2).value(), 0);
}

TEST_F(ScanRows, PruneBreaksTiesByStartTimeThenId) {
    // Equal completion times fall back to the later start, so x-late stays. The y pair also starts
    // at the same time, so the greater id, y-b, stays.
    add("x-early", ScanStatus::completed, "2024-01-01", "2024-02-01");
    add("x-late", ScanStatus::completed, "2024-01-02", "2024-02-01");
    add("y-b", ScanStatus::completed, "2024-01-03", "2024-03-01", "y");
    add("y-a", ScanStatus::completed, "2024-01-03", "2024-03-01", "y");
    EXPECT_EQ(prune_completed_scans(*db, "p", 1).value(), 2);
    EXPECT_EQ(scan_ids(), (std::vector<std::string>{"x-late", "y-b"}));
}

TEST_F(ScanRows, PruneLeavesOtherProjectsAlone) {
    ASSERT_TRUE(insert_project(*db, make_project("q")));
    // Project q holds two completed scans of the same keyword, over the limit of 1, but the call
    // names p.
    ASSERT_TRUE(insert_scan(*db, make_scan("q1", "q", "a", ScanStatus::completed, "t", "2024-01-01")));
    ASSERT_TRUE(insert_scan(*db, make_scan("q2", "q", "a", ScanStatus::completed, "t", "2024-01-02")));
    add("p1", ScanStatus::completed, "t", "2024-01-03");
    EXPECT_EQ(prune_completed_scans(*db, "p", 1).value(), 0);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scans"), 3);
}

// Adds stored ranks to the project, so each test can see whether a deletion clears them.
class DeleteScan : public ScanRows {
protected:
    void SetUp() override {
        // The base must run first: it inserts the project row that the ranks are written to.
        ScanRows::SetUp();
        ASSERT_TRUE(set_project_last_scan_ranks(*db, "p", std::vector<std::optional<std::int32_t>>{1, 2}, clock));
    }
    bool ranks_kept() { return get_project_row(*db, "p").value()->last_scan_ranks.has_value(); }
};

TEST_F(DeleteScan, TheLatestCompletedScanTakesTheRanksWithIt) {
    add("old", ScanStatus::completed, "2024-01-01", "2024-01-01T01");
    add("new", ScanStatus::completed, "2024-01-02", "2024-01-02T01");
    ASSERT_TRUE(insert_scan_result(*db, make_result("r", "new", 1)));
    // Saved because clearing the ranks must not count as an edit of the project.
    const auto updated_before = get_project_row(*db, "p").value()->updated_at;

    EXPECT_EQ(delete_scan_cascade(*db, "old").value(), 1);
    EXPECT_TRUE(ranks_kept());
    // Returns 1 although a result row goes too: the number counts scans.
    EXPECT_EQ(delete_scan_cascade(*db, "new").value(), 1);
    EXPECT_FALSE(ranks_kept());
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scan_results"), 0);
    EXPECT_EQ(get_project_row(*db, "p").value()->updated_at, updated_before);
}

// Failed and cancelled scans never wrote the ranks, so deleting one keeps them,
// even when it finished after the latest completed scan.
TEST_F(DeleteScan, UnsuccessfulScansNeverDecideTheRanks) {
    add("done", ScanStatus::completed, "2024-01-01", "2024-01-01T01");
    add("failed", ScanStatus::failed, "2024-01-02", "2024-01-02T01");
    add("cancelled", ScanStatus::cancelled, "2024-01-03", "2024-01-03T01");
    EXPECT_EQ(delete_scan_cascade(*db, "cancelled").value(), 1);
    EXPECT_EQ(delete_scan_cascade(*db, "failed").value(), 1);
    EXPECT_TRUE(ranks_kept());
}

TEST_F(DeleteScan, AFinishedScanBesideARunningOneIsTheLatest) {
    // The running scan started later but has no completion, so it does not compete for being the
    // latest.
    add("running", ScanStatus::running, "2024-01-05", std::nullopt);
    add("done", ScanStatus::completed, "2024-01-01", "2024-01-01T01");
    EXPECT_EQ(delete_scan_cascade(*db, "done").value(), 1);
    EXPECT_FALSE(ranks_kept());
}

TEST_F(DeleteScan, AnUnknownIdDeletesNothingAndCommits) {
    add("done", ScanStatus::completed, "2024-01-01", "2024-01-01T01");
    EXPECT_EQ(delete_scan_cascade(*db, "nope").value(), 0);
    EXPECT_TRUE(ranks_kept());
    // A transaction left open would make the next BEGIN on this connection fail.
    EXPECT_FALSE(db->lock_connection().in_transaction());
}

TEST_F(DeleteScan, AFailingStepRollsEverythingBack) {
    add("done", ScanStatus::completed, "2024-01-01", "2024-01-01T01");
    // A trigger that refuses the ranks update makes the last statement fail.
    exec(*db, "CREATE TRIGGER refuse BEFORE UPDATE OF last_scan_ranks ON projects "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // In SQLite, RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the
    // function itself has to roll back the scan's deletion. The trigger's message must come
    // through unchanged.
    EXPECT_EQ(delete_scan_cascade(*db, "done").error().message, "refused");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM scans"), 1);
    EXPECT_TRUE(ranks_kept());
    EXPECT_FALSE(db->lock_connection().in_transaction());
}

TEST_F(ScanRows, CollectionIsBusyOnlyWhileSomethingRunsOrCollects) {
    add("pending", ScanStatus::pending, std::nullopt, std::nullopt);
    exec(*db, "INSERT INTO reports (id, project_id, scan_id, place_id, business_name, status, created_at, updated_at) "
              "VALUES ('r', 'p', 's', 'x', 'b', 'queued', 't', 't')");
    // Waiting work does not count: neither the pending scan nor the queued report makes collection
    // busy.
    EXPECT_FALSE(is_collection_busy(*db).value());
    exec(*db, "UPDATE reports SET status = 'collecting'");
    EXPECT_TRUE(is_collection_busy(*db).value());
    // Completes the report in the same step, so the running scan alone must account for the busy
    // answer.
    exec(*db, "UPDATE reports SET status = 'complete'; UPDATE scans SET status = 'running'");
    EXPECT_TRUE(is_collection_busy(*db).value());
}

}  // namespace
}  // namespace korvessa::db

// The competitor leaderboard of a scan and the trends across scans: the pure
// aggregation as tables, then the loading operations over a real database.
#include "commands/competitors.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace korvessa::testing {
namespace {

using commands::ScanCompetitors;
using models::ScanResult;
using models::TopResult;

// Leaving out place_id gives nullopt, which is not the same as passing "": with no id a row is
// grouped by name, while an empty id is itself a key. Rating and review count stay unset unless
// given, so averages can tell missing from zero.
TopResult entry(std::string name, std::optional<std::string> place_id = std::nullopt,
                std::optional<double> rating = std::nullopt, std::optional<std::int32_t> reviews = std::nullopt) {
    TopResult t;
    t.name = std::move(name);
    t.place_id = std::move(place_id);
    t.rating = rating;
    t.review_count = reviews;
    return t;
}

// The order of the list is the data under test: an entry's rank is its 1-based position here. A
// point's own index comes from its place in the vector handed to the leaderboard.
ScanResult point(std::vector<TopResult> entries) {
    ScanResult r;
    r.top_results = std::move(entries);
    return r;
}

// Returns a pointer into the board's own vector, so the board must outlive it and stay unchanged.
// The result is null when no row has the key; tests that dereference it directly count on the row
// being there.
const commands::ScanCompetitor* row(const ScanCompetitors& board, std::string_view key) {
    for (const auto& c : board.competitors)
        if (c.key == key) return &c;
    return nullptr;
}

// Keeps the board's order, so comparing the result with a list checks grouping and sorting at
// once.
std::vector<std::string> keys_of(const ScanCompetitors& board) {
    std::vector<std::string> out;
    for (const auto& c : board.competitors) out.push_back(c.key);
    return out;
}

// Average rank is taken over the points where the business appears, (2 + 2 + 5) / 3 = 3.0, while
// presence is taken over the whole scan, 3 of 4 = 75%. The empty fourth point counts in the total
// but adds no rank.
TEST(Leaderboard, RanksPresenceAndStatisticsOfOneBusiness) {
    // Acme at 3 of 4 points, ranks 2, 2 and 5.
    std::vector<ScanResult> points = {
        point({entry("Other", "o"), entry("Acme", "a")}),
        point({entry("Other", "o"), entry("Acme", "a")}),
        point({entry("B", "b"), entry("C", "c"), entry("D", "d"), entry("E", "e"), entry("Acme", "a")}),
        point({}),
    };
    auto board = commands::scan_competitor_leaderboard("s1", points, "");
    const auto* acme = row(board, "a");
    ASSERT_NE(acme, nullptr);
    EXPECT_EQ(acme->presence_count, 3);
    EXPECT_EQ(acme->total_points, 4);
    EXPECT_EQ(acme->avg_rank, 3.0);
    EXPECT_EQ(acme->best_rank, 2);
    EXPECT_EQ(acme->worst_rank, 5);
    EXPECT_EQ(acme->presence_pct, 75.0);
    EXPECT_EQ(acme->point_ranks,
              (std::vector<commands::CompetitorPointRank>{{0, 2}, {1, 2}, {2, 5}}));
    EXPECT_EQ(board.total_points, 4);
    // The cap is the longest entry list found in the scan, here the five entries of the third
    // point.
    EXPECT_EQ(board.top_results_cap, 5);
}

// The second Acme adds no presence and no second rank, but it still takes up position 2, so Next
// is ranked 3 rather than moving up to 2.
TEST(Leaderboard, RepeatedBusinessCountsOnceButKeepsItsPlace) {
    auto board = commands::scan_competitor_leaderboard(
        "s", {point({entry("Acme", "a"), entry("Acme", "a"), entry("Next", "n")})}, "");
    EXPECT_EQ(row(board, "a")->point_ranks, (std::vector<commands::CompetitorPointRank>{{0, 1}}));
    EXPECT_EQ(row(board, "n")->best_rank, 3);
}

// The cap reports the raw list length, 25 + 1 = 26, although ranking stops after 20. The board
// then has p1 to p20 plus one row for the second point's "Loose", 21 in total. If the late pairing
// had counted, that row would have been filed under "late-id" instead of "loose".
TEST(Leaderboard, OnlyTheFirstTwentyEntriesOfAPointCount) {
    std::vector<TopResult> entries;
    for (int i = 1; i <= 25; ++i) entries.push_back(entry("Biz " + std::to_string(i), "p" + std::to_string(i)));
    // Beyond the cut, a name/place pairing that would otherwise alias.
    entries.push_back(entry("Loose", "late-id"));
    auto board = commands::scan_competitor_leaderboard("s", {point(entries), point({entry("Loose")})}, "");
    EXPECT_EQ(board.top_results_cap, 26);
    EXPECT_EQ(row(board, "p21"), nullptr);
    EXPECT_NE(row(board, "p20"), nullptr);
    EXPECT_NE(row(board, "loose"), nullptr) << "an entry past the 20th gives no alias";
    EXPECT_EQ(board.competitors.size(), 21u);
}

// A place id is the key when there is one. An entry without an id borrows the id its normalised
// name was seen with, provided there is exactly one such id; otherwise the normalised name becomes
// the key. Normalising here lowers case, drops the apostrophe and exclamation mark, and folds
// double spaces, while the UTF-8 bytes of the accented letter survive.
TEST(Leaderboard, GroupingKeysFromPlaceIdsAndAliases) {
    struct Case {
        const char* what;
        std::vector<ScanResult> points;
        // This is leaderboard order, not merely alphabetical. In the two-id case the three rows
        // have equal presence; "joes pizza" and "p1" both average rank 1 and are split by key, and
        // "p2" follows with rank 2.
        std::vector<std::string> keys;  // sorted order
    };
    const std::vector<Case> cases = {
        {"name seen with one place id joins it",
         {point({entry("Joe's Pizza", "p1")}), point({entry("JOE'S PIZZA")})},
         {"p1"}},
        {"name seen with two place ids keeps its own row",
         {point({entry("Joe's Pizza", "p1"), entry("Joe's Pizza", "p2")}), point({entry("Joe's Pizza")})},
         {"joes pizza", "p1", "p2"}},
        {"empty place ids share one row",
         {point({entry("A", ""), entry("B", "")})},
         {""}},
        {"no place id anywhere groups by normalised name",
         {point({entry("Caf\xC3\xA9 Bleu!")}), point({entry("caf\xC3\xA9  bleu")})},
         {"caf\xC3\xA9 bleu"}},
    };
    for (const auto& c : cases) {
        auto board = commands::scan_competitor_leaderboard("s", c.points, "");
        EXPECT_EQ(keys_of(board), c.keys) << c.what;
    }
}

// Names are counted per key as written: under "a", "ACME" wins by two to one over the earlier
// "Acme Inc". Under "b" the two spellings have one use each, so the first one met, "B", stays.
TEST(Leaderboard, DisplayNameIsTheMostFrequentRawNameFirstSeenOnTies) {
    auto board = commands::scan_competitor_leaderboard(
        "s",
        {point({entry("Acme Inc", "a"), entry("B", "b")}), point({entry("ACME", "a")}), point({entry("ACME", "a")}),
         point({entry("Bee", "b")})},
        "");
    EXPECT_EQ(row(board, "a")->name, "ACME");
    EXPECT_EQ(row(board, "b")->name, "B");
}

// The business "a" has the best average rank, 1.0, yet comes last because presence is compared
// first. The tie between w and z at 2.5 falls through to the key, which puts w ahead although z
// was seen first.
TEST(Leaderboard, SortsByPresenceThenAverageRankThenKey) {
    auto board = commands::scan_competitor_leaderboard(
        "s",
        {point({entry("Z", "z"), entry("Y", "y"), entry("X", "x"), entry("W", "w")}),
         point({entry("W", "w"), entry("Y", "y"), entry("X", "x"), entry("Z", "z")}),
         point({entry("Solo", "a")})},
        "");
    // z: 1,4 (2.5); y: 2,2 (2.0); x: 3,3 (3.0); w: 4,1 (2.5); a: once.
    EXPECT_EQ(keys_of(board), (std::vector<std::string>{"y", "w", "z", "x", "a"}));
}

TEST(Leaderboard, RatingsReviewCountsAndRounding) {
    struct Case {
        std::vector<std::int32_t> reviews;
        std::optional<std::int64_t> expected;
    };
    // The means are 10.5, 10.33 and 1.5. The first one tells the rounding rules apart: half away
    // from zero gives 11, while half to even would give 10. With no review counts the average
    // stays unset rather than becoming 0.
    const std::vector<Case> cases = {{{10, 11}, 11}, {{10, 10, 11}, 10}, {{1, 2}, 2}, {{}, std::nullopt}};
    for (const auto& c : cases) {
        std::vector<ScanResult> points;
        for (auto r : c.reviews) points.push_back(point({entry("A", "a", 4.5, r)}));
        // The case without reviews still needs one point holding the business, otherwise there
        // would be no competitors[0] to look at.
        if (points.empty()) points.push_back(point({entry("A", "a")}));
        auto board = commands::scan_competitor_leaderboard("s", points, "");
        EXPECT_EQ(board.competitors[0].avg_review_count, c.expected) << c.reviews.size();
    }
    // Halves move away from zero on the negative side too. Values that an int64 cannot hold need a
    // defined answer, since casting them directly is undefined behaviour: NaN becomes 0 and 1e300
    // is clamped to the maximum.
    EXPECT_EQ(commands::round_half_away(-2.5), -3);
    EXPECT_EQ(commands::round_half_away(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(commands::round_half_away(1e300), std::numeric_limits<std::int64_t>::max());
}

// This is a mean of per-point means. The first point averages A and B to 4.5 and 15; C has no
// values and D lies in fourth place, outside the top three. Pooling the entries instead would give
// (4 + 5 + 3) / 3 = 4.0, and counting the middle point as zero would give 2.5.
TEST(Leaderboard, BenchmarkAveragesTheFirstThreeEntriesOfPointsThatHaveValues) {
    auto board = commands::scan_competitor_leaderboard(
        "s",
        {point({entry("A", "a", 4.0, 10), entry("B", "b", 5.0, 20), entry("C", "c"), entry("D", "d", 1.0, 1000)}),
         point({entry("C", "c"), entry("C2", "c2")}),  // no values: left out, not a zero
         point({entry("Mine", "m", 3.0, 5)})},
        "mine");
    EXPECT_EQ(board.benchmark.top3_avg_rating, 3.75);        // (4.5 + 3) / 2
    EXPECT_EQ(board.benchmark.top3_avg_review_count, 10);    // (15 + 5) / 2
    EXPECT_EQ(board.benchmark.target_avg_rating, 3.0);
    EXPECT_EQ(board.benchmark.target_avg_review_count, 5);
    // The target was passed as "mine" and the entry is spelled "Mine", so the flag depends on
    // comparing normalised names.
    EXPECT_TRUE(row(board, "m")->is_target);
}

// With no matching business the target averages stay unset, not zero. An empty target must not
// flag "Acme", which a bare substring test would do because every string contains the empty one.
TEST(Leaderboard, TargetFlags) {
    std::vector<ScanResult> points = {point({entry("Acme", "a"), entry("!!!", "x")})};
    auto none = commands::scan_competitor_leaderboard("s", points, "Nobody");
    EXPECT_FALSE(none.benchmark.target_avg_rating);
    EXPECT_FALSE(none.benchmark.target_avg_review_count);
    for (const auto& c : none.competitors) EXPECT_FALSE(c.is_target);

    auto empty = commands::scan_competitor_leaderboard("s", points, "");
    EXPECT_FALSE(row(empty, "a")->is_target);
    EXPECT_TRUE(row(empty, "x")->is_target) << "a punctuation-only name normalises to the empty target";
}

// Pins field names, field order and number format. A scan without points gives zero totals, null
// averages and an empty list, so nothing is divided by the point count of 0.
TEST(Leaderboard, JsonForm) {
    auto empty = commands::scan_competitor_leaderboard("s0", {}, "x");
    EXPECT_EQ(json::to_json(empty),
              R"({"scan_id":"s0","total_points":0,"top_results_cap":0,"benchmark":{"top3_avg_rating":null,)"
              R"("top3_avg_review_count":null,"target_avg_rating":null,"target_avg_review_count":null},)"
              R"("competitors":[]})");

    // The helper does not cover these fields, so they are set by hand. Longitude is left unset on
    // purpose, to show that it is written as null independently of latitude.
    auto t = entry("Acme", "a", 4.0, 7);
    t.category = "Plumber";
    t.latitude = 1.5;
    auto board = commands::scan_competitor_leaderboard("s1", {point({t}), point({}), point({})}, "Acme");
    // The last digits of presence_pct depend on the order of the arithmetic: 1.0 / 3 * 100 prints
    // as 33.33333333333333, whereas 100.0 / 3 prints as 33.333333333333336. Rearranging the
    // formula would break this string.
    EXPECT_EQ(json::to_json(board.competitors[0]),
              R"({"key":"a","name":"Acme","is_target":true,"presence_count":1,"total_points":3,)"
              R"("presence_pct":33.33333333333333,"avg_rank":1.0,"best_rank":1,"worst_rank":1,"avg_rating":4.0,)"
              R"("avg_review_count":7,"category":"Plumber","place_url":null,"domain":null,"latitude":1.5,)"
              R"("longitude":null,"point_ranks":[{"point_index":0,"rank":1}]})");
}

// ---------------------------------------------------------------- loading and trends

class CompetitorQueries : public CommandsFixture {
protected:
    // Registration has to precede the calls that go through the dispatcher by command name. EXPECT
    // is used because the fatal ASSERT macros return from the function, which a constructor does
    // not allow.
    CompetitorQueries() { EXPECT_TRUE(commands::register_competitor_commands(dispatcher)); }

    // The business name is what the leaderboards compare against to set is_target, so the default
    // makes entries called "Acme Plumbing" the target.
    void add_project(const std::string& id, const std::string& business = "Acme Plumbing") {
        models::Project p;
        p.id = id;
        p.name = "P " + id;
        p.business_name = business;
        p.latitude = 40.0;
        p.longitude = -74.0;
        p.keywords = {"plumber"};
        p.grid_size = 3;
        p.grid_spacing_meters = 1000;
        p.created_at = p.updated_at = "2026-01-01T00:00:00+00:00";
        // A failed ASSERT in a helper leaves only the helper; the test that called it carries on
        // and is marked as failed.
        ASSERT_TRUE(db::insert_project(*state.db, p));
    }

    // A scan with one point per entry list; points keep the given order.
    void add_scan(const std::string& id, const std::string& project, std::optional<std::string> completed_at,
                  std::vector<std::vector<TopResult>> points, models::ScanStatus status = models::ScanStatus::completed,
                  std::string keyword = "plumber", std::optional<std::string> started_at = std::nullopt) {
        models::Scan s;
        s.id = id;
        s.project_id = project;
        s.keyword = std::move(keyword);
        s.status = status;
        s.total_points = static_cast<std::int32_t>(points.size());
        // Must run before completed_at is moved from on the next line. With neither time given,
        // both stay unset, which is how a completed scan without any time is built.
        s.started_at = started_at ? started_at : completed_at;
        s.completed_at = std::move(completed_at);
        ASSERT_TRUE(db::insert_scan(*state.db, s));
        for (std::size_t i = 0; i < points.size(); ++i) {
            ScanResult r;
            char buf[32];
            // Zero padding makes the ids sort as text in point order, for example s1-r002 before
            // s1-r010; scanned_at is the same for all points and cannot order them. The buffer
            // holds 31 characters, so a scan id longer than 26 would cut into the index.
            std::snprintf(buf, sizeof buf, "%s-r%03zu", id.c_str(), i);
            r.id = buf;
            r.scan_id = id;
            r.top_results = std::move(points[i]);
            r.scanned_at = "2026-01-01T00:00:00+00:00";
            ASSERT_TRUE(db::insert_scan_result(*state.db, r));
        }
    }

    // Calls the operation directly rather than through the dispatcher, so tests can compare typed
    // fields and optionals instead of JSON.
    Result<std::vector<commands::CompetitorTrend>> trends(const std::string& project, std::int32_t limit,
                                                          std::optional<std::string> keyword = std::nullopt) {
        return commands::get_competitor_trends_inner(*state.db, project, limit, keyword);
    }
};

// The scan is looked up before ownership is compared. A project that does not exist therefore gets
// the same answer as a wrong one, with no separate message for it.
TEST_F(CompetitorQueries, LeaderboardErrorsInOrder) {
    add_project("p1");
    add_project("p2");
    add_scan("s1", "p1", "2026-02-01T00:00:00+00:00", {{entry("Acme Plumbing", "a")}});
    EXPECT_EQ(error("get_scan_competitors", {{"projectId", "p1"}, {"scanId", "nope"}}), "Scan not found");
    EXPECT_EQ(error("get_scan_competitors", {{"projectId", "p2"}, {"scanId", "s1"}}),
              "Scan does not belong to this project");
    EXPECT_EQ(error("get_scan_competitors", {{"projectId", "unknown"}, {"scanId", "s1"}}),
              "Scan does not belong to this project");
    auto v = ok("get_scan_competitors", {{"projectId", "p1"}, {"scanId", "s1"}});
    EXPECT_EQ(v["competitors"][0]["is_target"], true);
    // The limit is a required key, while the keyword may be left out, as the calls in the next
    // test show.
    EXPECT_EQ(error("get_competitor_trends", {{"projectId", "p1"}}),
              "command get_competitor_trends missing required key limit");
}

// Three ways to have nothing to show: a scan that has points but is still running, a project that
// does not exist, and a completed scan without points. Each gives an empty list rather than an
// error.
TEST_F(CompetitorQueries, NoUsableScanGivesAnEmptyList) {
    add_project("p1");
    add_scan("run", "p1", std::nullopt, {{entry("A", "a")}}, models::ScanStatus::running);
    EXPECT_EQ(ok("get_competitor_trends", {{"projectId", "p1"}, {"limit", 5}}), json::Value::array());
    EXPECT_EQ(ok("get_competitor_trends", {{"projectId", "ghost"}, {"limit", 5}}), json::Value::array());
    add_scan("empty", "p1", "2026-03-01T00:00:00+00:00", {});
    EXPECT_TRUE(trends("p1", 5)->empty());
}

// Ids run from s101 to s125, and the twenty newest usable scans are s106 to s125, listed oldest
// first. Rival leads because it is at both points while Acme is at one. The pointless s999 neither
// supplies the leaderboard nor uses up one of the twenty places.
TEST_F(CompetitorQueries, TrendsFollowTheNewestLeaderboardBackThroughTwentyScans) {
    add_project("p1");
    for (int i = 1; i <= 25; ++i) {
        char when[40];
        std::snprintf(when, sizeof when, "2026-01-%02dT00:00:00+00:00", i);
        add_scan("s" + std::to_string(100 + i), "p1", when,
                 {{entry("Acme Plumbing", "a"), entry("Rival", "r")}, {entry("Rival", "r")}});
    }
    // The newest completed scan has no points: passed over.
    add_scan("s999", "p1", "2026-02-01T00:00:00+00:00", {});
    auto t = trends("p1", 3);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ(t->size(), 2u) << "limit 3 with a two-row leaderboard";
    EXPECT_EQ((*t)[0].key, "r");
    ASSERT_EQ((*t)[0].history.size(), 20u);
    EXPECT_EQ((*t)[0].history.front().scan_id, "s106");
    EXPECT_EQ((*t)[0].history.back().scan_id, "s125");
    EXPECT_EQ((*t)[0].history.back().completed_at, "2026-01-25T00:00:00+00:00");

    // The last history entry must agree with the leaderboard of the same scan, so the two
    // operations cannot drift apart in how they rank, count or flag a business.
    auto board = commands::get_scan_competitors_inner(*state.db, "p1", "s125");
    ASSERT_TRUE(board);
    for (const auto& trend : *t) {
        const auto* r = row(*board, trend.key);
        EXPECT_EQ(trend.history.back().avg_rank, r->avg_rank);
        EXPECT_EQ(trend.history.back().presence_pct, r->presence_pct);
        EXPECT_EQ(trend.is_target, r->is_target);
    }
}

TEST_F(CompetitorQueries, EffectiveLimit) {
    add_project("p1");
    std::vector<TopResult> many;
    for (int i = 0; i < 12; ++i) many.push_back(entry("B" + std::to_string(i), "k" + std::to_string(i)));
    add_scan("s1", "p1", "2026-01-01T00:00:00+00:00", {many});
    // Zero and negative limits fall back to 6, and larger ones are held at 10. The scan has 12
    // businesses, so the row count is set by the limit and not by a lack of data.
    const std::pair<std::int32_t, std::size_t> cases[] = {{0, 6}, {-3, 6}, {1, 1}, {10, 10}, {15, 10}};
    for (auto [limit, rows] : cases) EXPECT_EQ(trends("p1", limit)->size(), rows) << limit;
}

// The newest scan, s3, decides which businesses are followed; Rival precedes Solo Shop there by
// rank 1 against 2 at equal presence. The older scans are then searched for those two keys, and
// other businesses in them get no trend.
TEST_F(CompetitorQueries, OlderScansAreMatchedByKeyOrByNameWithoutAlias) {
    add_project("p1");
    add_scan("s1", "p1", "2026-01-01T00:00:00+00:00",
             {{entry("Rival", "other-id"), entry("Rival"), entry("Filler", "f"), entry("Rival", "r")}});
    add_scan("s2", "p1", "2026-01-02T00:00:00+00:00",
             {{entry("Solo Shop"), entry("Solo Shop")}, {entry("Nobody", "n")}});
    add_scan("s3", "p1", "2026-01-03T00:00:00+00:00",
             {{entry("Rival", "r"), entry("Solo Shop")}, {}, {}, {}});
    auto t = trends("p1", 10);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ(t->size(), 2u);
    const auto& rival = (*t)[0];
    ASSERT_EQ(rival.key, "r");
    // s1: "Rival" without a place id is an alias with two ids ("other-id", "r"),
    // so only the keyed entry at place 4 matches; the other id never does.
    EXPECT_EQ(rival.history[0].avg_rank, 4.0);
    EXPECT_EQ(rival.history[0].presence_pct, 100.0);
    // A scan that lacks the business still gets a history entry, with no rank and zero presence,
    // so index 1 means s2 in both trends.
    EXPECT_EQ(rival.history[1].avg_rank, std::nullopt);
    EXPECT_EQ(rival.history[1].presence_pct, 0.0);
    EXPECT_EQ(rival.history[2].presence_pct, 25.0);

    const auto& solo = (*t)[1];
    // Solo Shop has no place id in these scans, so its normalised name is the key that links them.
    EXPECT_EQ(solo.key, "solo shop");
    EXPECT_EQ(solo.history[1].avg_rank, 1.0) << "listed twice at one point: counted once, first place";
    EXPECT_EQ(solo.history[1].presence_pct, 50.0);
}

// Scan b has only a start time, 2 January, and still ranks as newest for "plumber", ahead of c and
// d on 1 January. Scan a is later but is spelled "Plumber", and the keyword match is exact: case
// counts, and so does the leading space tried further down.
TEST_F(CompetitorQueries, KeywordAndTimeOrdering) {
    add_project("p1");
    add_scan("a", "p1", "2026-01-05T00:00:00+00:00", {{entry("Old", "o")}}, models::ScanStatus::completed, "Plumber");
    add_scan("b", "p1", std::nullopt, {{entry("Started Only", "x")}}, models::ScanStatus::completed, "plumber",
             "2026-01-02T00:00:00+00:00");
    add_scan("c", "p1", "2026-01-01T00:00:00+00:00", {{entry("Tie Low", "t1")}}, models::ScanStatus::completed,
             "plumber");
    add_scan("d", "p1", "2026-01-01T00:00:00+00:00", {{entry("Tie High", "t2")}}, models::ScanStatus::completed,
             "plumber");
    auto exact = trends("p1", 5, std::string("plumber"));
    ASSERT_TRUE(exact);
    ASSERT_EQ(exact->size(), 1u);
    EXPECT_EQ((*exact)[0].key, "x") << "a scan with only a start time sorts by it";
    ASSERT_EQ((*exact)[0].history.size(), 3u);
    EXPECT_EQ((*exact)[0].history[0].scan_id, "c");
    EXPECT_EQ((*exact)[0].history[1].scan_id, "d") << "equal times: the larger id is newer";
    // For a scan without a completion time, the trend's completed_at carries the start time that
    // ordered it.
    EXPECT_EQ((*exact)[0].history[2].completed_at, "2026-01-02T00:00:00+00:00");

    EXPECT_TRUE(trends("p1", 5, std::string(" plumber"))->empty());
    auto all = trends("p1", 5);
    EXPECT_EQ((*all)[0].key, "o") << "without a keyword the newest scan of any keyword leads";
}


// The trends read the newest scans a page at a time; they must pick the same
// twenty scans, in the same order, as sorting the whole history would: runs of
// equal times across pages, scans with only a start time (or none) between
// them, scans without points, other statuses and keywords.
TEST_F(CompetitorQueries, TrendsPickTheScansTheWholeHistoryWould) {
    add_project("p1");
    int n = 0;
    const auto when = [](int day, int hour) {
        char t[40];
        std::snprintf(t, sizeof t, "2026-03-%02dT%02d:00:00+00:00", day, hour);
        return std::string(t);
    };
    for (int i = 0; i < 90; ++i) {
        // Since 7 and 97 share no factor and i stays below 97, the 90 ids are distinct. They
        // compare as text, so "s1000", made for i = 0, sorts below "s904".
        const std::string id = "s" + std::to_string(1000 - i * 7 % 97);  // ids out of time order
        // Days run from 1 to 18. Ties of up to five scans leave the order to the ids, including
        // where a tie is split between two pages.
        const int day = 1 + i / 5;                                      // runs of five equal times
        const bool empty = i % 11 == 3;
        const auto status = i % 13 == 6 ? models::ScanStatus::failed : models::ScanStatus::completed;
        const std::string keyword = i % 4 == 1 ? "drain" : "plumber";
        std::vector<std::vector<TopResult>> points;
        if (!empty) points = {{entry("Rival", "r"), entry("B" + std::to_string(i % 3), "b" + std::to_string(i % 3))}};
        // Where i % 18 is 4 the scan gets no time at all; in the other half of these it starts at
        // noon, which places it after that day's midnight scans and before the next day's.
        if (i % 9 == 4)  // completed, but only a start time (or none) to order it by
            add_scan(id, "p1", std::nullopt, points, status, keyword,
                     i % 18 == 4 ? std::nullopt : std::optional<std::string>(when(day, 12)));
        else
            add_scan(id, "p1", when(day, 0), points, status, keyword);
        ++n;
    }
    ASSERT_EQ(n, 90);

    // The two passes test different edges. Without a keyword there are more than twenty usable
    // scans, so the cut matters. "drain" has 23 scans, less one failed (i = 45) and two without
    // points (i = 25 and 69), which leaves exactly twenty, so the search must go on to the last of
    // them.
    for (const std::optional<std::string>& keyword : {std::optional<std::string>(), std::optional<std::string>("drain")}) {
        // The whole history, sorted as the trends define their order.
        auto all = db::list_project_scan_rows(*state.db, "p1");
        ASSERT_TRUE(all);
        std::vector<models::Scan> scans;
        for (auto& sc : *all)
            if (sc.status == models::ScanStatus::completed && (!keyword || sc.keyword == *keyword)) scans.push_back(sc);
        // The times share one fixed-width format and offset, so comparing them as text orders them
        // in time. A scan without any time becomes the empty string and sorts as the oldest.
        const auto text = [](const models::Scan& sc) { return sc.completed_at.value_or(sc.started_at.value_or("")); };
        // Newest first, with the larger id first on equal times. As the ids are distinct, no two
        // scans compare equal, so the result does not depend on std::sort being unstable.
        std::sort(scans.begin(), scans.end(), [&](const models::Scan& a, const models::Scan& b) {
            return text(a) != text(b) ? text(a) > text(b) : a.id > b.id;
        });
        std::vector<std::string> want;
        for (const auto& sc : scans) {
            if (want.size() == 20) break;
            // Points are checked before a scan takes a place, so empty scans are passed over and
            // an older one fills the gap. Taking the first twenty and then dropping the empty ones
            // would give a shorter list.
            auto points = db::list_scan_result_rows(*state.db, sc.id);
            ASSERT_TRUE(points);
            if (!points->empty()) want.push_back(sc.id);
        }
        // The list was gathered newest first, while a history runs oldest first.
        std::reverse(want.begin(), want.end());

        auto t = trends("p1", 10, keyword);
        ASSERT_TRUE(t) << t.error().message;
        ASSERT_FALSE(t->empty());
        std::vector<std::string> got;
        // One trend is enough to read the chosen scans from, because a history has an entry for a
        // scan even when the business is missing from it.
        for (const auto& point : (*t)[0].history) got.push_back(point.scan_id);
        EXPECT_EQ(got, want) << keyword.value_or("(every keyword)");
    }
}

}  // namespace
}  // namespace korvessa::testing

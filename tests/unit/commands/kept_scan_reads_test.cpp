// What the reads derive from a completed scan (its leaderboard, the
// businesses it saw, the rivals followed through it) is kept per scan. After
// scans are added, deleted, pruned or stored again under the same id, here or
// by another process, every read still says what the stored rows say, worked
// out here from the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/client_report_data.hpp"
#include "commands/competitors.hpp"
#include "db/database.hpp"
#include "db/projects.hpp"
#include "db/scan_memo.hpp"
#include "db/scans.hpp"
#include "json/writer.hpp"
#include "reports/score/client_checks.hpp"
#include "unit/db/db_fixtures.hpp"

namespace korvessa::testing {
namespace {

const std::string kProject = "p";
const std::string kBusiness = "Own Plumbing";
const std::string kOwnPlace = "own-place";
constexpr int kRivals = 30;

// Everything about a rival follows from its number, so two scans that list it differ only in its
// rank. Ratings run from 3.0 to 4.45 and stay below the 4.9 of the business's own listing.
models::TopResult rival(int r) {
    models::TopResult t;
    t.name = "Rival " + std::to_string(r);
    t.place_id = "rival-" + std::to_string(r);
    t.rating = 3.0 + r * 0.05;  // all different: the audit's order has no ties to break
    t.review_count = 10 + r;
    t.category = "Plumber";
    return t;
}

// A scan's points: 9 to 20 rivals each from a pool that repeats, and the
// business's own listing at a rank on two points of three.
std::vector<models::ScanResult> scan_points(const std::string& scan_id, int points, unsigned seed) {
    std::vector<models::ScanResult> out;
    for (int p = 0; p < points; ++p) {
        // Makes counts, rivals and ranks repeatable without a random source. With seed 1 and point
        // 0, v is 131: 9 + 131 % 12 gives 20 entries, starting at rival 43 % 30 = 13 and going on
        // in steps of 7.
        const unsigned v = seed * 131 + static_cast<unsigned>(p) * 17;
        models::ScanResult r;
        char id[16];
        std::snprintf(id, sizeof id, "%03d", p);
        r.id = scan_id + "-" + id;
        r.scan_id = scan_id;
        r.latitude = 52.5;
        r.longitude = 13.4;
        r.scanned_at = "2025-03-01T00:00:00+00:00";
        const int count = 9 + static_cast<int>(v % 12);
        // 7 and 30 share no factor, so up to 20 steps do not name a rival twice in one list. The
        // expected counts rely on this, as they add one for each entry.
        for (int i = 0; i < count; ++i)
            r.top_results.push_back(rival(static_cast<int>((v / 3 + i * 7) % kRivals)));
        if (v % 3 != 0) {
            // With v at 131 the rank is 1 + 26 % 20 = 7. The own listing takes the place of the
            // rival there, so the list keeps its length and rank matches the position in it.
            const int rank = 1 + static_cast<int>(v / 5 % static_cast<unsigned>(count));
            models::TopResult own;
            own.name = kBusiness;
            own.place_id = kOwnPlace;
            own.rating = 4.9;
            own.review_count = 99;
            r.top_results[static_cast<std::size_t>(rank - 1)] = own;
            r.rank = rank;
        }
        r.found = r.rank.has_value();
        out.push_back(std::move(r));
    }
    return out;
}

// One business in one scan, from the stored lists.
struct Seen {
    int points = 0;
    double rank_sum = 0;
    std::size_t first_seen = 0;
    double rating = 0;
    std::string name;
};

// The expected side of the checks, worked out from the same points that were stored and not from
// anything the reads return.
struct StoredScan {
    std::string id;
    std::string completed_at;
    std::vector<models::ScanResult> points;

    std::map<std::string, Seen> seen;  // of every business, from the points

    static std::map<std::string, Seen> businesses_of(const std::vector<models::ScanResult>& points) {
        std::map<std::string, Seen> out;
        std::size_t order = 0;
        for (const auto& point : points)
            for (std::size_t i = 0; i < point.top_results.size() && i < 20; ++i) {
                const auto& e = point.top_results[i];
                // Keyed by place id, which each generated entry has. Rating and name come from the
                // first entry met; later ones only add to the count and to the rank sum, with
                // ranks starting at 1.
                auto [it, fresh] = out.try_emplace(*e.place_id);
                if (fresh) it->second = Seen{0, 0, order++, *e.rating, e.name};
                ++it->second.points;
                it->second.rank_sum += static_cast<double>(i + 1);
            }
        return out;
    }
    const std::map<std::string, Seen>& businesses() const { return seen; }
    // Place ids in leaderboard order: most points, best mean rank, key.
    std::vector<std::string> leaders() const {
        std::vector<std::string> keys;
        for (const auto& [k, s] : seen) keys.push_back(k);
        std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
            const auto &x = seen.at(a), &y = seen.at(b);
            if (x.points != y.points) return x.points > y.points;
            if (x.rank_sum / x.points != y.rank_sum / y.points)
                return x.rank_sum / x.points < y.rank_sum / y.points;
            // Keys are unique, so this makes the order complete. It compares text: rival-10 comes
            // before rival-2.
            return a < b;
        });
        return keys;
    }
    double presence_pct(const std::string& key) const {
        const auto it = seen.find(key);
        // Division first, as the figure is defined.
        return it == seen.end()
                   ? 0.0
                   : static_cast<double>(it->second.points) / static_cast<double>(points.size()) * 100;
    }
};

// The period summary gives shares to two decimals: 6 of 9 points is 66.67.
double round2(double v) { return std::round(v * 100) / 100; }

// Keeps the database and scans, the list of what it ought to hold, in step. store and
// rewrite_elsewhere change both; after a delete or a prune the test has to call forget itself, or
// the checks would look for a scan that is gone. The parameter is the number of points in a scan.
class KeptScanReads : public ::testing::TestWithParam<int> {
   protected:
    void SetUp() override { open(db::Database::open_in_memory().value()); }

    // SetUp has already opened an in-memory database; a test that calls this again starts over
    // with another one, so the expected scans are cleared and the project is stored anew.
    void open(std::shared_ptr<db::Database> handle) {
        db = std::move(handle);
        scans.clear();
        auto project = models::Project{};
        project.id = kProject;
        project.name = "Location";
        project.business_name = kBusiness;
        project.keywords = {"plumber"};
        project.grid_size = 3;
        project.grid_spacing_meters = 500;
        project.created_at = project.updated_at = "2025-01-01T00:00:00+00:00";
        ASSERT_TRUE(db::insert_project(*db, project));
    }

    void store(const std::string& id, const std::string& completed_at, unsigned seed) {
        models::Scan s;
        s.id = id;
        s.project_id = kProject;
        s.keyword = "plumber";
        s.status = models::ScanStatus::completed;
        s.total_points = GetParam();
        s.completed_points = GetParam();
        s.grid_spacing_meters = 500;
        s.started_at = s.completed_at = completed_at;
        ASSERT_TRUE(db::insert_scan(*db, s));
        auto points = scan_points(id, GetParam(), seed);
        ASSERT_TRUE(db::insert_scan_results(*db, points));
        note(id, completed_at, std::move(points));
    }
    // Another process stores other lists in a completed scan's points.
    void rewrite_elsewhere(const std::string& id, unsigned seed) {
        // scan_points builds the same ids for the same scan id, so each UPDATE hits a row that
        // store wrote. They share one transaction, so no read can see half of the new lists.
        auto points = scan_points(id, GetParam(), seed);
        std::string sql = "BEGIN;";
        for (const auto& p : points)
            sql +=
                "UPDATE scan_results SET rank = " + (p.rank ? std::to_string(*p.rank) : std::string("NULL")) +
                ", found = " + (p.found ? "1" : "0") + ", top_results = '" +
                models::serialize_top_results(p.top_results) + "' WHERE id = '" + p.id + "';";
        db::testing::exec_elsewhere(db->file_path(), sql + "COMMIT;");
        const auto it =
            std::find_if(scans.begin(), scans.end(), [&](const StoredScan& x) { return x.id == id; });
        ASSERT_NE(it, scans.end());
        note(id, it->completed_at, std::move(points));
    }
    // The parameters are taken by value because rewrite_elsewhere passes the completed_at of the
    // very entry that forget erases here; a reference would dangle. seen is worked out before
    // points is moved from.
    void note(std::string id, std::string completed_at, std::vector<models::ScanResult> points) {
        forget(id);
        auto seen = StoredScan::businesses_of(points);
        scans.push_back(
            StoredScan{std::move(id), std::move(completed_at), std::move(points), std::move(seen)});
        // The times share one format and offset, so comparing them as text puts the oldest first.
        // The trend and summary checks rely on that order.
        std::sort(scans.begin(), scans.end(),
                  [](const StoredScan& a, const StoredScan& b) { return a.completed_at < b.completed_at; });
    }
    void forget(const std::string& id) {
        scans.erase(
            std::remove_if(scans.begin(), scans.end(), [&](const StoredScan& x) { return x.id == id; }),
            scans.end());
    }

    void expect_leaderboard(const StoredScan& scan, const std::string& when) {
        auto board = commands::completed_scan_leaderboard(db::KeptReads(*db), scan.id, kBusiness);
        ASSERT_TRUE(board) << board.error().message;
        const auto& seen = scan.businesses();
        const auto leaders = scan.leaders();
        ASSERT_EQ((*board)->competitors.size(), leaders.size()) << when << ", " << scan.id;
        for (std::size_t i = 0; i < leaders.size(); ++i) {
            const auto& row = (*board)->competitors[i];
            const auto& s = seen.at(leaders[i]);
            EXPECT_EQ(row.key, leaders[i]) << when << ", " << scan.id << " row " << i;
            EXPECT_EQ(row.presence_count, s.points) << when << ", " << row.key;
            EXPECT_DOUBLE_EQ(row.avg_rank.value_or(-1), s.rank_sum / s.points) << when << ", " << row.key;
            // An average over many points can carry a rounding error, so it is compared with a
            // margin. A missing value becomes -1, which matches no rating here.
            EXPECT_NEAR(row.avg_rating.value_or(-1), s.rating, 1e-9) << when << ", " << row.key;
            EXPECT_EQ(row.is_target, row.key == kOwnPlace) << when << ", " << row.key;
        }
    }

    void expect_trends(const std::string& when) {
        auto trends = commands::get_competitor_trends_inner(*db, kProject, 10, std::nullopt);
        ASSERT_TRUE(trends) << trends.error().message;
        // The newest scan alone picks the ten businesses and their order. Each then has an entry
        // for every scan, oldest first, also for scans that did not list it: presence 0 and no
        // mean rank.
        const auto leaders = scans.back().leaders();
        ASSERT_EQ(trends->size(), std::min<std::size_t>(10, leaders.size())) << when;
        for (std::size_t i = 0; i < trends->size(); ++i) {
            const auto& t = (*trends)[i];
            EXPECT_EQ(t.key, leaders[i]) << when;
            ASSERT_EQ(t.history.size(), scans.size()) << when;
            for (std::size_t k = 0; k < scans.size(); ++k) {
                const auto& seen = scans[k].businesses();
                const auto it = seen.find(t.key);
                EXPECT_EQ(t.history[k].scan_id, scans[k].id) << when;
                EXPECT_DOUBLE_EQ(t.history[k].presence_pct, scans[k].presence_pct(t.key))
                    << when << ", " << t.key;
                if (it == seen.end())
                    EXPECT_FALSE(t.history[k].avg_rank) << when << ", " << t.key;
                else
                    EXPECT_DOUBLE_EQ(t.history[k].avg_rank.value_or(-1),
                                     it->second.rank_sum / it->second.points)
                        << when << ", " << t.key << " in " << scans[k].id;
            }
        }
    }

    void expect_audit_match(const StoredScan& scan, const std::string& when) {
        auto match = reports::require_completed_scan(db::KeptReads(*db), scan.id, kBusiness);
        ASSERT_TRUE(match) << match.error().message;
        const auto& seen = scan.businesses();
        EXPECT_EQ(match->place_id, seen.count(kOwnPlace) ? std::optional(kOwnPlace) : std::nullopt) << when;
        std::vector<std::string> keys;
        for (const auto& [k, s] : seen) keys.push_back(k);
        std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
            const auto &x = seen.at(a), &y = seen.at(b);
            // Not the leaderboard's order: after the points the higher rating wins, and the mean
            // rank plays no part.
            if (x.points != y.points) return x.points > y.points;
            if (x.rating != y.rating) return x.rating > y.rating;
            return x.first_seen < y.first_seen;
        });
        // Five at most, with the business's own listing among them if it comes that high.
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < keys.size() && i < 5; ++i)
            expected.push_back(seen.at(keys[i]).name + " (" + keys[i] + ")");
        EXPECT_EQ(match->candidates, expected) << when << ", " << scan.id;
    }

    void expect_period_summary(const std::string& when) {
        auto text = commands::period_summary_json(*db, kProject, "2025-03-01", "2025-03-31");
        ASSERT_TRUE(text) << text.error().message;
        auto summary = json::Value::parse(*text);
        const auto& competitors = summary.at("keywords").at(0).at("competitors");
        const StoredScan& latest = scans.back();
        const StoredScan& baseline = scans.front();
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(competitors.empty()) << when;
        for (const auto& c : competitors) {
            const auto key = c["key"].get<std::string>();
            EXPECT_DOUBLE_EQ(c["presence_pct_after"].get<double>(), round2(latest.presence_pct(key)))
                << when << ", " << key;
            // With one scan there is no earlier share to compare, and a business the oldest scan
            // did not list is not checked for one.
            if (scans.size() > 1 && baseline.businesses().count(key))
                EXPECT_DOUBLE_EQ(c["presence_pct_before"].get<double>(), round2(baseline.presence_pct(key)))
                    << when << ", " << key;
        }
    }

    // The first pass after a change may meet figures kept from before it; the second reads what
    // the first one left. Older scans are checked along with the newest, since a change to one
    // must not disturb the others.
    void expect_all(const std::string& when) {
        for (int pass = 0; pass < 2; ++pass) {  // worked out, then kept
            const std::string label = when + (pass ? " (again)" : "");
            for (const auto& scan : scans) {
                expect_leaderboard(scan, label);
                expect_audit_match(scan, label);
            }
            expect_trends(label);
            expect_period_summary(label);
        }
    }

    db::testing::TempDir dir;  // for a database file, outlives it
    std::shared_ptr<db::Database> db;
    std::vector<StoredScan> scans;  // completed, oldest first
};

TEST_P(KeptScanReads, EveryReadShowsTheStoredRowsAfterScansComeAndGo) {
    store("s1", "2025-03-01T10:00:00+00:00", 1);
    store("s2", "2025-03-10T10:00:00+00:00", 2);
    expect_all("two scans");

    store("s3", "2025-03-20T10:00:00+00:00", 3);
    expect_all("a scan added");

    ASSERT_EQ(db::delete_scan_cascade(*db, "s3").value(), 1);
    forget("s3");
    expect_all("the newest deleted");

    // The same id with other rows: nothing of the deleted scan is shown.
    ASSERT_EQ(db::delete_scan_cascade(*db, "s2").value(), 1);
    store("s2", "2025-03-12T10:00:00+00:00", 4);
    expect_all("a scan stored again under its id");

    // Retention pruning deletes the older one; then it comes back, changed.
    ASSERT_EQ(db::prune_completed_scans(*db, kProject, 1).value(), 1);
    // The prune keeps one scan: s2 of 12 March stays as the newest and s1 of 1 March goes. Stored
    // again below, s1 is the oldest and so the baseline of the period once more.
    forget("s1");
    expect_all("the older one pruned");
    store("s1", "2025-03-01T10:00:00+00:00", 5);
    expect_all("the pruned id stored again");
}

// A sync tool or a repair script rewrites the stored lists of both scans of
// the period, one at a time: no read answers from what it kept before, also
// while a long write keeps the reads from looking for such commits.
TEST_P(KeptScanReads, EveryReadShowsWhatAnotherProcessStored) {
    // Replaces the in-memory database with one in a file, which another connection can open.
    open(db::Database::open(dir.path()).value());
    store("s1", "2025-03-01T10:00:00+00:00", 1);
    store("s2", "2025-03-10T10:00:00+00:00", 2);
    expect_all("two scans");
    rewrite_elsewhere("s2", 6);
    expect_all("the newest rewritten by another process");
    rewrite_elsewhere("s1", 7);
    expect_all("the oldest rewritten by another process");

    rewrite_elsewhere("s2", 8);
    // The rewrite is committed before the lock is taken, so the reads still have to notice it.
    // They run on a thread of their own while this one holds the connection until after the join;
    // a read that waited for it would never finish.
    auto writing = db->lock_connection();
    std::thread([&] { expect_all("rewritten again, read during a long write"); }).join();
}

// Squares of 3, 5, 7 and 9. The count becomes part of the test name, such as 9Points.
INSTANTIATE_TEST_SUITE_P(PointsPerScan, KeptScanReads, ::testing::Values(9, 25, 49, 81),
                         [](const auto& info) { return std::to_string(info.param) + "Points"; });

}  // namespace
}  // namespace korvessa::testing

// The reads of some of a project's scans go through an index, never a walk
// of every scan; the check for times in another form reads only the index of
// such scans.
#include "db/scan_history.hpp"

#include <algorithm>

#include "db/schema.hpp"
#include "fixture.hpp"

namespace korvessa::testing {
namespace {

// Checks a project's scan-history reads against an in-memory SQLite database: which index they
// use, which completion times count as odd, what order they return and how the schema migration
// rewrites odd times. The tests insert rows through the fixture's raw SQL, then either ask SQLite
// for the query plan or read the rows back. Plans, row helpers and an open history each take the
// database's one connection, so a test must let go of it before the next step asks for it.
class ScanHistoryPlans : public DbFixture {
protected:
    std::string plan(const std::string& sql) {
        auto conn = db().lock_connection();
        auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
        // EXPECT rather than ASSERT, because ASSERT returns no value and this method returns a
        // string. The early return then keeps a failed prepare from being stepped.
        EXPECT_TRUE(st) << sql << ": " << st.error().message;
        if (!st) return {};
        std::string out;
        while (auto row = st->step()) {
            // A step error ends the loop through its condition; an empty row inside a good result
            // marks the end of the plan.
            if (!*row) break;
            // EXPLAIN QUERY PLAN yields id, parent, an unused column and detail, so index 3 is the
            // readable text.
            auto detail = st->get<std::string>(3);
            out += (detail ? *detail : "?") + "\n";
        }
        return out;
    }
};

TEST_F(ScanHistoryPlans, EveryReadSearchesAnIndex) {
    const auto statements = db::scan_history_statements();
    ASSERT_FALSE(statements.empty());
    for (const auto& sql : statements) {
        const std::string p = plan(sql);
        // SQLite writes SEARCH for a lookup through an index or key and SCAN for a walk of the
        // whole table. The match relies on the statements naming the table with something that
        // begins with s.
        EXPECT_NE(p.find("SEARCH s"), std::string::npos) << sql << "\n" << p;
        EXPECT_EQ(p.find("SCAN s"), std::string::npos) << sql << "\n" << p;
    }
    // The order of the statement list matters here: the first one has to be the check for odd
    // times.
    EXPECT_NE(plan(statements.front()).find("INDEX idx_scans_odd_time"), std::string::npos)
        << plan(statements.front());
}

TEST_F(ScanHistoryPlans, OnlyTimesInAnotherFormAreInTheirIndex) {
    exec("INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, created_at, updated_at) "
         "VALUES ('p', 'P', 'B', 0, 0, '[]', '', '')");
    // The stored form has a capital T, a +00:00 offset and either no fraction or the shortest of
    // 3, 6 or 9 digits that holds it. So .500 passes, while .5, .000 and .100000 do not. The years
    // 1677 and 2262 are out as a whole, although a 64-bit nanosecond count reaches part of each.
    struct Case {
        const char* completed_at;
        bool stored_form;
    } cases[] = {
        {"2024-05-03T10:00:00+00:00", true},       {"2024-05-03T10:00:00.500+00:00", true},
        {"2024-05-03T10:00:00.500001+00:00", true}, {"2024-05-03T10:00:00.000000001+00:00", true},
        {"2024-05-03T10:00:00Z", false},            {"2024-05-03T10:00:00.5+00:00", false},
        {"2024-05-03T10:00:00.000+00:00", false},   {"2024-05-03T10:00:00.100000+00:00", false},
        {"2024-05-03t10:00:00+00:00", false},       {"2024-05-03 10:00:00+00:00", false},
        {"2024-02-30T10:00:00+00:00", false},       {"2024-05-03T24:00:00+00:00", false},
        {"2024-05-03T10:00:60+00:00", false},       {"2024-05-03T10:00:00+02:00", false},
        {" 2024-05-03T10:00:00+00:00", false},      {"1677-12-31T23:59:59+00:00", false},
        {"2262-01-01T00:00:00+00:00", false},       {"2024-05-03T10:00:00.5x0+00:00", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "s" + std::to_string(n++);
        exec("INSERT INTO scans (id, project_id, keyword, status, completed_at) VALUES (?1, 'p', 'k', 'completed', ?2)",
             id, c.completed_at);
        // INDEXED BY makes SQLite refuse the statement instead of picking another plan, and text()
        // then returns an error string that cannot equal "1". The count is cast because text()
        // reads strings.
        const bool odd = text("SELECT CAST(COUNT(*) AS TEXT) FROM scans INDEXED BY idx_scans_odd_time WHERE project_id = 'p' AND "
                              "status = 'completed' AND completed_at IS NOT NULL AND NOT (" +
                              std::string(db::kStoredTimeForm) + ") AND id = ?1",
                              id) == "1";
        EXPECT_EQ(odd, !c.stored_form) << c.completed_at;
        // Whatever is in the stored form reads, and reads back to the same text.
        if (c.stored_form) {
            auto t = util::parse_rfc3339(c.completed_at);
            ASSERT_TRUE(t) << c.completed_at;
            EXPECT_EQ(util::format_rfc3339(*t), c.completed_at);
        }
    }
    // A failed scan with an unreadable time must stay out of the count: 18 cases less 4 in the
    // stored form leaves 14, not 15.
    exec("INSERT INTO scans (id, project_id, keyword, status, completed_at) VALUES ('f', 'p', 'k', 'failed', 'x')");
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM scans INDEXED BY idx_scans_odd_time WHERE project_id = 'p' AND status = "
                   "'completed' AND completed_at IS NOT NULL AND NOT (" +
                   std::string(db::kStoredTimeForm) + ")"),
              std::to_string(std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return !c.stored_form; })));
}

// The period's scans come in the index's order (no sort) and are put in time
// order with ties by id, whatever their start times.
TEST_F(ScanHistoryPlans, PeriodScansAreInTimeOrderWithTiesById) {
    exec("INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, created_at, updated_at) "
         "VALUES ('p', 'P', 'B', 0, 0, '[]', '', '')");
    // Each row is id, completion time, start time. a, b and d tie at 10:00, and ordering them by
    // start would give b, d, a; f falls after the period. Hence "cabde".
    const char* const rows[][3] = {
        {"b", "2024-05-03T10:00:00+00:00", "1"}, {"a", "2024-05-03T10:00:00+00:00", "9"},
        {"c", "2024-05-03T09:00:00+00:00", "5"}, {"d", "2024-05-03T10:00:00+00:00", "2"},
        {"e", "2024-05-03T11:00:00+00:00", "0"}, {"f", "2024-05-04T10:00:00+00:00", "0"},
    };
    for (const auto& r : rows)
        exec("INSERT INTO scans (id, project_id, keyword, status, completed_at, started_at) "
             "VALUES (?1, 'p', 'k', 'completed', ?2, ?3)",
             r[0], r[1], r[2]);
    {
        // The history holds the connection until it goes; the plans below need it.
        auto history = db::ScanHistory::open(db(), "p");
        ASSERT_TRUE(history);
        auto scans = history->in_period("2024-05-03T00:00:00+00:00", "2024-05-03T23:59:59+00:00");
        ASSERT_TRUE(scans) << scans.error().message;
        std::string ids;
        for (const auto& s : *scans) ids += s.id;
        EXPECT_EQ(ids, "cabde");
    }
    // The column text picks out the period read, so it must keep matching that statement. SQLite
    // reports a temporary B-tree when it has to sort.
    for (const auto& sql : db::scan_history_statements())
        if (sql.find("cost_usd, completed_at") != std::string::npos)
            EXPECT_EQ(plan(sql).find("TEMP B-TREE"), std::string::npos) << plan(sql);
}


// At start, completion times another program wrote in another form are put in
// the stored form (the same instant); a text that reads as no time stays as it
// is, and no longer sends the project to whole-history reads.
TEST_F(ScanHistoryPlans, StartPutsOddTimesInTheStoredForm) {
    exec("INSERT INTO projects (id, name, business_name, latitude, longitude, keywords, created_at, updated_at) "
         "VALUES ('p', 'P', 'B', 0, 0, '[]', '', '')");
    struct Case {
        const char* stored;
        const char* after;
    } cases[] = {
        {"2024-05-03T10:00:00Z", "2024-05-03T10:00:00+00:00"},
        {"2024-05-03t10:00:00z", "2024-05-03T10:00:00+00:00"},
        {"2024-05-03 12:30:00+02:00", "2024-05-03T10:30:00+00:00"},
        {"2024-05-03T10:00:00.5+00:00", "2024-05-03T10:00:00.500+00:00"},
        {"2024-05-03T10:00:00.000+00:00", "2024-05-03T10:00:00+00:00"},
        {" 2024-05-03T10:00:00.100000Z ", "2024-05-03T10:00:00.100+00:00"},
        {"2024-05-03T10:00:00+00:00", "2024-05-03T10:00:00+00:00"},
        {"2024-02-30T10:00:00+00:00", "2024-02-30T10:00:00+00:00"},  // no such day: left
        {"yesterday", "yesterday"},
    };
    int n = 0;
    for (const auto& c : cases)
        exec("INSERT INTO scans (id, project_id, keyword, status, completed_at) VALUES (?1, 'p', 'k', 'completed', ?2)",
             "s" + std::to_string(n++), c.stored);
    exec("INSERT INTO scans (id, project_id, keyword, status, completed_at) VALUES ('f', 'p', 'k', 'failed', 'x Z')");
    // Each call opens a fresh history and releases it on return, so the migration can lock the
    // connection afterwards.
    const auto in_order = [&] {
        auto history = db::ScanHistory::open(db(), "p");
        EXPECT_TRUE(history);
        auto ordered = history->in_text_order();
        EXPECT_TRUE(ordered);
        return ordered && *ordered;
    };
    EXPECT_FALSE(in_order());
    // The second pass shows that migrating again changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        {
            auto conn = db().lock_connection();
            auto r = db::migrate_schema(conn, util::LocalCalendar{});
            ASSERT_TRUE(r) << r.error().message;
        }
        // Restarting at zero pairs each case with the id it was inserted under.
        n = 0;
        for (const auto& c : cases)
            EXPECT_EQ(text("SELECT completed_at FROM scans WHERE id = ?1", "s" + std::to_string(n++)), c.after)
                << c.stored << " (pass " << pass << ")";
        EXPECT_EQ(text("SELECT completed_at FROM scans WHERE id = 'f'"), "x Z");
        EXPECT_TRUE(in_order());
    }
}

}  // namespace
}  // namespace korvessa::testing

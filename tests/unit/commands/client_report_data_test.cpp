// The client-report numbers: period bounds, keyword groups, the keyword
// history window and the period summary over a real database.
#include "commands/client_report_data.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "db/projects.hpp"
#include "db/schema.hpp"
#include "db/scans.hpp"
#include "db/usage.hpp"
#include "fixture.hpp"

namespace korvessa::testing {
namespace {

using json::Value;

TEST(PeriodBound, DatesTimestampsAndRefusals) {
    // is_end matters only for a bare date, which then means the last millisecond of that day. A
    // timestamp already names an instant, so 10:00 at +02:00 becomes 08:00 UTC for both kinds of
    // bound.
    struct Case {
        const char* text;
        bool is_end;
        const char* expected;  // RFC 3339, or nullptr for the refusal
    } cases[] = {
        {"2025-03-01", false, "2025-03-01T00:00:00+00:00"},
        {"2025-03-01", true, "2025-03-01T23:59:59.999+00:00"},
        {"  2025-03-01 ", false, "2025-03-01T00:00:00+00:00"},
        {"2025-03-01T10:00:00+02:00", false, "2025-03-01T08:00:00+00:00"},
        {"2025-03-01T10:00:00+02:00", true, "2025-03-01T08:00:00+00:00"},
        {"2025-02-30", false, nullptr},
        {"March 1", true, nullptr},
        {"2025-3-01", false, nullptr},
        // Days are held in nanoseconds: only the years that range holds,
        // as for timestamps, instead of wrapping into another century.
        {"1678-01-01", false, "1678-01-01T00:00:00+00:00"},
        {"2261-12-31", true, "2261-12-31T23:59:59.999+00:00"},
        {"1677-12-31", false, nullptr},
        {"2262-01-01", false, nullptr},
        {"9999-12-31", true, nullptr},
        {"0001-01-01", false, nullptr},
        {"2262-01-01T00:00:00Z", false, nullptr},
    };
    for (const auto& c : cases) {
        auto bound = commands::parse_period_bound(c.text, c.is_end);
        if (!c.expected) {
            ASSERT_FALSE(bound) << c.text;
            EXPECT_EQ(bound.error().message,
                      "'" + std::string(c.text) + "' is not a date: use YYYY-MM-DD or an RFC 3339 timestamp");
        } else {
            ASSERT_TRUE(bound) << c.text << ": " << bound.error().message;
            EXPECT_EQ(util::format_rfc3339(*bound), c.expected) << c.text;
        }
    }
}

// A tracked keyword keeps its own group even when it is listed twice or has no scans, and keywords
// found only in the history follow in order of appearance. Matching is exact, so "Plumber" does
// not join "plumber".
TEST(KeywordGroups, TrackedKeywordsFirstThenHistoryOnly) {
    auto timed = [](std::string id, std::string keyword) {
        commands::TimedScan t{};
        t.row.id = std::move(id);
        t.row.keyword = std::move(keyword);
        return t;
    };
    auto groups = commands::group_rows_by_key({"plumber", "drain cleaning", "plumber"},
                                              {timed("a", "boiler repair"), timed("b", "plumber"),
                                               timed("c", "boiler repair"), timed("d", "Plumber")});
    ASSERT_EQ(groups.size(), 5u);
    // Both "plumber" entries stay, but scan b is given to the first one and the second is empty,
    // so no scan is counted twice.
    const std::vector<std::tuple<std::string, bool, std::size_t>> expected = {{"plumber", true, 1},
                                                                              {"drain cleaning", true, 0},
                                                                              {"plumber", true, 0},
                                                                              {"boiler repair", false, 2},
                                                                              {"Plumber", false, 1}};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].keyword, std::get<0>(expected[i])) << i;
        EXPECT_EQ(groups[i].tracked, std::get<1>(expected[i])) << i;
        EXPECT_EQ(groups[i].scans.size(), std::get<2>(expected[i])) << i;
    }
    // Within a group the scans keep the order in which they came in: a before c.
    EXPECT_EQ(groups[3].scans[0].row.id, "a");
}

// Stores one project with two tracked keywords and offers helpers that add completed scans and
// read back the two report documents as parsed JSON.
class ClientReportData : public CommandsFixture {
   protected:
    ClientReportData() {
        project.id = "p1";
        project.name = "Joe's";
        project.business_name = "Joe's Pizza";
        project.latitude = 40.7;
        project.longitude = -74.0;
        project.keywords = {"pizza", "calzone"};
        project.grid_size = 3;
        project.grid_spacing_meters = 500;
        project.created_at = project.updated_at = "2024-01-01T00:00:00+00:00";
        // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor does
        // not allow that.
        EXPECT_TRUE(db::insert_project(*state.db, project));
    }

    // A completed scan whose points rank the business as given (none: not
    // found), with one rival above it at every point.
    void add_scan(const std::string& id, const std::string& keyword, const std::string& completed_at,
                  const std::vector<std::optional<std::int32_t>>& ranks) {
        models::Scan scan;
        scan.id = id;
        scan.project_id = project.id;
        scan.keyword = keyword;
        scan.status = models::ScanStatus::completed;
        // The number of points follows the ranks passed in and not the project's grid size, so a
        // test can give two scans grids of different size.
        scan.total_points = scan.completed_points = static_cast<std::int32_t>(ranks.size());
        scan.started_at = completed_at;
        scan.completed_at = completed_at;
        // A failed ASSERT leaves only this helper; the calling test runs on with the scan missing.
        ASSERT_TRUE(db::insert_scan(*state.db, scan));
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            models::ScanResult r;
            r.id = id + "-" + std::to_string(i);
            r.scan_id = id;
            r.rank = ranks[i];
            r.found = ranks[i].has_value();
            r.scanned_at = completed_at;
            models::TopResult rival;
            rival.name = "Rival Pies";
            rival.place_id = "rival";
            // The rival goes in first and therefore stands above the business. A point without a
            // rank lists the rival alone.
            r.top_results.push_back(rival);
            if (ranks[i]) {
                models::TopResult own;
                own.name = project.business_name;
                own.place_id = "own";
                r.top_results.push_back(own);
            }
            ASSERT_TRUE(db::insert_scan_result(*state.db, r));
        }
    }

    Value history(std::optional<std::string> keyword, std::optional<std::uint64_t> limit) {
        auto text = commands::keyword_history_json(*state.db, project.id, keyword, limit);
        EXPECT_TRUE(text) << text.error().message;
        // After a failure, which the line above has reported, an empty value is returned instead
        // of reading a result that is not there.
        return text ? Value::parse(*text) : Value();
    }
    Value summary(std::optional<std::string> from, std::optional<std::string> to) {
        auto text = commands::period_summary_json(*state.db, project.id, from, to);
        EXPECT_TRUE(text) << text.error().message;
        return text ? Value::parse(*text) : Value();
    }

    models::Project project;
};

TEST_F(ClientReportData, HistoryKeepsTheNewestScansPerKeywordAndComparesWithTheOneBefore) {
    for (int i = 1; i <= 15; ++i) {
        char at[40];
        std::snprintf(at, sizeof at, "2024-05-%02dT12:00:00+00:00", i);
        // Found at i % 3 + 1 of three points, always at rank 2.
        std::vector<std::optional<std::int32_t>> ranks(3);
        // Day 3 has 3 % 3 = 0 and finds one point, day 4 finds two and day 5 all three, so
        // neighbouring scans always differ.
        for (int k = 0; k <= i % 3; ++k) ranks[k] = 2;
        add_scan("s" + std::to_string(100 + i), "pizza", at, ranks);
    }
    add_scan("old", "stromboli", "2024-04-01T00:00:00+00:00", {1, std::nullopt, std::nullopt});

    auto all = history(std::nullopt, std::nullopt);
    // The two tracked keywords come first, calzone even without a scan, and then stromboli, which
    // is known only from its scan.
    ASSERT_EQ(all["keywords"].size(), 3u);
    EXPECT_EQ(all["keywords"][1]["keyword"], "calzone");
    EXPECT_EQ(all["keywords"][1]["scans"], Value::array());
    EXPECT_EQ(all["keywords"][2]["tracked"], false);
    // The first scan of a keyword has nothing to be compared with, so its change is null and not
    // zero.
    EXPECT_TRUE(all["keywords"][2]["scans"][0]["change_vs_previous"].is_null());

    const auto& pizza = all["keywords"][0]["scans"];
    // Without a limit the newest 12 of the 15 scans are shown, oldest first: s104 to s115. The
    // first one shown is still compared with s103, which is itself left out of the list.
    ASSERT_EQ(pizza.size(), 12u);
    EXPECT_EQ(pizza[0]["scan_id"], "s104");
    // s104 finds 2 of 3 points (66.67 %), the scan before it (s103) 1 of 3 (33.33 %).
    EXPECT_EQ(pizza[0]["found_pct"], 66.67);
    // The difference is taken between the rounded percentages, 66.67 - 33.33 = 33.34; the
    // unrounded values would give 33.33.
    EXPECT_EQ(pizza[0]["change_vs_previous"]["found_pct"], 33.34);
    // Not-found points count as 20: (2 + 2 + 20) / 3 = 8 against (2 + 20 + 20) / 3 = 14.
    EXPECT_EQ(pizza[0]["change_vs_previous"]["avg_rank_all"], -6.0);
    // Counts the fields of one scan entry, so adding or removing a field shows up here.
    EXPECT_EQ(pizza[0].size(), 12u);

    // A limit of 0 is raised to 1, and one above the number of scans gives them all.
    EXPECT_EQ(history("pizza", 0)["keywords"][0]["scans"].size(), 1u);
    EXPECT_EQ(history("pizza", 100)["keywords"][0]["scans"].size(), 15u);
    // A keyword without scans that is not tracked gives an empty list, while an unknown project is
    // an error.
    EXPECT_EQ(history("nothing", std::nullopt)["keywords"], Value::array());
    EXPECT_EQ(commands::keyword_history_json(*state.db, "nope", std::nullopt, std::nullopt).error().message,
              "Project nope not found");
}

TEST_F(ClientReportData, PeriodSummaryPicksBaselineAndLatestAndExplainsWhatItCannotShow) {
    // Lies before the period and has four points where the later pizza scans have three, which
    // makes it the baseline and brings up the note about unlike grids.
    add_scan("before", "pizza", "2024-04-20T00:00:00+00:00", {2, std::nullopt, std::nullopt, std::nullopt});
    add_scan("in1", "pizza", "2024-05-10T00:00:00+00:00", {1, 2, std::nullopt});
    // Finished in the very last millisecond of the period, which still belongs to it.
    add_scan("last", "pizza", "2024-05-31T23:59:59.999+00:00", {1, 1, 2});
    add_scan("only", "calzone", "2024-05-15T00:00:00+00:00", {3, 3, 3});
    add_scan("after", "pasta", "2024-06-15T00:00:00+00:00", {3, 3, 3});
    ASSERT_TRUE(db::set_scan_cost(*state.db, "in1", 0.123456));

    auto s = summary("2024-05-01", "2024-05-31");
    EXPECT_EQ(s["period"]["from"], "2024-05-01T00:00:00+00:00");
    EXPECT_EQ(s["period"]["to"], "2024-05-31T23:59:59.999+00:00");
    EXPECT_EQ(s["scans_in_period"], 3);
    // The cost 0.123456 is rounded to four decimals.
    EXPECT_EQ(s["api_cost_usd"], 0.1235);
    EXPECT_EQ(s["project"]["keywords"], Value::parse(R"(["pizza","calzone"])"));

    const auto& pizza = s["keywords"][0];
    // Only in1 and last count here; the baseline from April is shown but lies outside the period.
    EXPECT_EQ(pizza["scans_in_period"], 2);
    EXPECT_EQ(pizza["baseline"]["scan_id"], "before");
    EXPECT_EQ(pizza["latest"]["scan_id"], "last");
    EXPECT_EQ(
        pizza["note"],
        "The baseline and latest scans cover different grids (4 vs 3 points), so the change compares unlike "
        "grids; say so in the report.");
    // Found at 1 of 4 points before (25 %) and at 3 of 3 afterwards (100 %).
    EXPECT_EQ(pizza["change"]["found_pct"], 75.0);
    ASSERT_EQ(pizza["competitors"].size(), 2u);
    EXPECT_EQ(pizza["competitors"][0]["is_target"], true);  // the client first
    EXPECT_EQ(pizza["competitors"][0]["presence_pct_before"], 25.0);
    EXPECT_EQ(pizza["competitors"][0]["presence_pct_after"], 100.0);
    EXPECT_EQ(pizza["competitors"][1]["name"], "Rival Pies");

    const auto& calzone = s["keywords"][1];
    EXPECT_EQ(calzone["note"],
              "Only one scan of this keyword covers the period, so there is no change to report yet.");
    // Its single scan has no counterpart, so the change and the earlier presence are null and
    // cannot be mistaken for a drop or a gain of zero.
    EXPECT_TRUE(calzone["change"].is_null());
    EXPECT_TRUE(calzone["competitors"][0]["presence_pct_before"].is_null());

    // The only pasta scan was made after the period. The keyword is still listed, with a note in
    // place of figures.
    const auto& pasta = s["keywords"][2];
    EXPECT_EQ(pasta["tracked"], false);
    EXPECT_TRUE(pasta["baseline"].is_null());
    EXPECT_TRUE(pasta["latest"].is_null());
    EXPECT_EQ(pasta["note"], "No completed scan of this keyword in the period.");

    // Only 'to': the period is the 30 days before it.
    EXPECT_EQ(summary(std::nullopt, "2024-05-31")["period"]["from"], "2024-05-01T23:59:59.999+00:00");
    // The same date on both sides covers the whole day, from midnight to its last millisecond, and
    // so catches the scan named last.
    EXPECT_EQ(summary("2024-05-31", "2024-05-31")["scans_in_period"], 1);
    EXPECT_EQ(
        commands::period_summary_json(*state.db, project.id, "2024-06-01", "2024-05-31").error().message,
        "'from' must be on or before 'to'");
    EXPECT_EQ(commands::period_summary_json(*state.db, project.id, std::nullopt, "soon").error().message,
              "'soon' is not a date: use YYYY-MM-DD or an RFC 3339 timestamp");
    // With neither bound given, the scans from 2024 fall outside the period.
    EXPECT_EQ(summary(std::nullopt, std::nullopt)["keywords"][1]["note"],
              "No completed scan of this keyword in the period.");
}

// Both documents read only the scans they show when every completion time is
// in the stored form; a completed scan whose time does not read (left out
// either way) sends them through the whole history instead. The two ways
// must give the same text.
TEST_F(ClientReportData, ReadingOnlyTheShownScansGivesTheWholeHistorysAnswer) {
    // A keyword listed twice and one without scans must come out the same whichever way the
    // history is read.
    project.keywords = {"pizza", "calzone", "pizza", "lasagne"};
    ASSERT_TRUE(db::update_project_row(*state.db, project));
    const std::vector<std::optional<std::int32_t>> some{1, std::nullopt, 4}, none{std::nullopt, std::nullopt};
    // Equal times (ids "a" and "ab": a prefix first), fractions, keywords only
    // in the history (the one that appears first sorts last), and scans that
    // are not completed.
    add_scan("ab", "pizza", "2024-05-03T10:00:00+00:00", some);
    // Added after "ab" with the same time, yet it must come first: equal times are ordered by id
    // and not by insertion.
    add_scan("a", "pizza", "2024-05-03T10:00:00+00:00", none);
    add_scan("b", "pizza", "2024-05-03T10:00:00.5+00:00", {2, 2});
    // One microsecond after b, so the fractions have to be compared in full and not cut to
    // milliseconds.
    add_scan("c", "pizza", "2024-05-03T10:00:00.500001+00:00", {3});
    // zeta was scanned before alpha, which separates order of appearance from alphabetical order.
    add_scan("zeta1", "zeta", "2024-04-01T00:00:00+00:00", some);
    add_scan("alpha1", "alpha", "2024-04-02T00:00:00+00:00", some);
    add_scan("Pizza1", "Pizza", "2024-05-01T00:00:00+00:00", {5});
    add_scan("cal1", "calzone", "2024-05-31T23:59:59.999+00:00", {2});
    add_scan("cal2", "calzone", "2024-06-01T00:00:00+00:00", {1});
    for (int i = 0; i < 20; ++i) {
        char at[40];
        // Gives p0 on 4 May at 08:00 up to p19 on 23 May at 08:19, so the numbers follow the time.
        std::snprintf(at, sizeof at, "2024-05-%02dT08:%02d:00+00:00", 4 + i, i);
        add_scan("p" + std::to_string(i), "pizza", at, i % 2 ? some : none);
    }
    ASSERT_TRUE(db::set_scan_cost(*state.db, "p3", 0.1));
    ASSERT_TRUE(db::set_scan_cost(*state.db, "p4", 0.2));
    // In floating point 0.1 + 0.2 is 0.30000000000000004, so sums of such costs can depend on the
    // order of adding; both ways must still print the same total.
    ASSERT_TRUE(db::set_scan_cost(*state.db, "cal1", 0.30000000000000004));
    add_scan("later", "pizza", "2024-06-02T00:00:00+00:00", some);
    auto conn_exec = [&](const std::string& sql) {
        // The connection is held only until the lambda returns, before the documents are read
        // again.
        auto conn = state.db->lock_connection();
        ASSERT_TRUE(conn.execute_batch(sql));
    };
    // Three ways of not being completed: failed, running without a time, and a status that differs
    // only in its capital letter.
    conn_exec("UPDATE scans SET status = 'failed' WHERE id = 'p5'; UPDATE scans SET status = 'running', "
              "completed_at = NULL WHERE id = 'p6'; UPDATE scans SET status = 'Completed' WHERE id = 'p7'");

    // summary chooses the document: the period summary uses from and to, the keyword history uses
    // keyword and limit.
    struct Call {
        std::optional<std::string> keyword, from, to;
        std::optional<std::uint64_t> limit;
        bool summary;
    };
    const std::vector<Call> calls = {
        {std::nullopt, {}, {}, std::nullopt, false}, {"pizza", {}, {}, 3, false},   {"pizza", {}, {}, 100, false},
        {"zeta", {}, {}, 1, false},                  {"lasagne", {}, {}, {}, false}, {"nothing", {}, {}, {}, false},
        {{}, "2024-05-01", "2024-05-31", {}, true},  {{}, "2024-05-03T10:00:00.5+00:00", "2024-06-01", {}, true},
        {{}, "2024-01-01", "2024-03-01", {}, true},  {{}, "2024-05-20", "2024-12-31", {}, true},
    };
    // Runs all calls against the database as it stands, so the same list can be repeated after
    // each change. A failed call adds an empty text, which keeps the positions in step with the
    // calls.
    auto answers = [&] {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            auto text = c.summary ? commands::period_summary_json(*state.db, project.id, c.from, c.to)
                                  : commands::keyword_history_json(*state.db, project.id, c.keyword, c.limit);
            EXPECT_TRUE(text) << text.error().message;
            out.push_back(text ? *text : "");
        }
        return out;
    };
    add_scan("unreadable", "pizza", "2024-05-10 noon", some);  // passed over by every read
    const auto shown_only = answers();
    // A time another program wrote with "Z": until it is put in the stored
    // form, the history is read whole.
    conn_exec("UPDATE scans SET completed_at = '2024-06-02T00:00:00Z' WHERE id = 'later'");
    auto whole = answers();
    // The documents print the time as it is stored, so the Z form is replaced before the
    // comparison. The 20 is the length of the text searched for, and the loop ends because the new
    // text no longer contains it.
    for (auto& text : whole)
        for (std::size_t at; (at = text.find("2024-06-02T00:00:00Z")) != std::string::npos;)
            text.replace(at, 20, "2024-06-02T00:00:00+00:00");
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(shown_only[i], whole[i]) << "call " << i;
    {
        // The braces give the connection back before answers() reads the database again.
        auto conn = state.db->lock_connection();
        ASSERT_TRUE(db::migrate_schema(conn, util::LocalCalendar{}));
    }
    // Compared without replacing anything this time: the migration must have rewritten the stored
    // time itself.
    EXPECT_EQ(answers(), shown_only) << "the time in the stored form after the start's migration";

    const auto all = Value::parse(shown_only[0]);
    std::vector<std::string> order;
    for (const auto& k : all["keywords"]) order.push_back(k["keyword"].get<std::string>());
    // Tracked keywords in the project's order, including the repeated one, then the others by
    // their first scan: zeta on 1 April, alpha on 2 April, Pizza on 1 May.
    EXPECT_EQ(order, (std::vector<std::string>{"pizza", "calzone", "pizza", "lasagne", "zeta", "alpha", "Pizza"}));
    const auto& newest = all["keywords"][0]["scans"];
    EXPECT_EQ(newest[newest.size() - 1]["scan_id"], "later");
    // Copied and not bound by reference, because the parsed document is gone at the end of the
    // statement.
    const auto few = Value::parse(shown_only[1])["keywords"][0]["scans"];
    // The newest three are p18, p19 and later, shown oldest first.
    EXPECT_EQ(few[0]["scan_id"], "p18");
    const auto first = Value::parse(shown_only[2])["keywords"][0]["scans"];
    EXPECT_EQ(first[0]["scan_id"], "a");
    EXPECT_EQ(first[1]["scan_id"], "ab");
    EXPECT_EQ(first[2]["scan_id"], "b");
}

// A time with another offset, or written with Z, reads as its instant: it is
// stored in the stored form, so its text sorts by its time.
TEST_F(ClientReportData, TimesInAnotherFormKeepTheirTimeOrder) {
    add_scan("y", "pizza", "2024-05-02T00:30:00+00:00", {1});
    // Its text starts with 1 May and would sort first, although its instant is the latest of the
    // three.
    add_scan("x", "pizza", "2024-05-01T23:00:00-02:00", {2});  // 01:00 UTC on the 2nd
    add_scan("w", "pizza", "2024-05-02T00:45:00Z", {3});
    std::vector<std::string> ids;
    // Kept in a variable because the loop below walks through a part of it; a temporary could be
    // destroyed before the loop begins.
    const auto read = history("pizza", std::nullopt);
    for (const auto& scan : read["keywords"][0]["scans"])
        ids.push_back(scan["scan_id"].get<std::string>());
    // In UTC the three are at 00:30, 00:45 and 01:00.
    EXPECT_EQ(ids, (std::vector<std::string>{"y", "w", "x"}));
    // The period starts at 00:40, after y, so w and x lie in it and x is the later one.
    EXPECT_EQ(summary("2024-05-02T00:40:00+00:00", "2024-05-02")["keywords"][0]["latest"]["scan_id"], "x");
}

}  // namespace
}  // namespace korvessa::testing

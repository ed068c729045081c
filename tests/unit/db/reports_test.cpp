/*
 * Runs the stored life of a report against a fresh SQLite database: creation, status changes,
 * listing, reuse, deletion and the reading of damaged columns. A report starts queued, moves to
 * collecting, and ends as complete or failed; a move that the present status does not allow
 * returns false instead of an error. The fixture supplies two projects and a hand-driven clock, so
 * timestamps and newest-first order are exact. States that the tested calls would refuse to
 * produce are written with raw SQL and then read back through the normal functions.
 */
#include "db/projects.hpp"
#include "db/reports.hpp"
#include "db_fixtures.hpp"
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvessa::db {
namespace {

using models::ReportKind;
using models::ReportRecord;
using models::ReportStatus;
using testing::count;
using testing::exec;
using testing::fresh_db;
using testing::make_project;
using testing::text;

// The fixture clock's first reading and its reading after one create(). Timestamps are compared as
// text, so the fraction and the offset must match too.
constexpr const char* kT0 = "2024-04-02T00:00:01.500+00:00";
constexpr const char* kT1 = "2024-04-02T00:00:02.500+00:00";

class ReportRows : public ::testing::Test {
protected:
    // Reports carry a foreign key to their project, so both projects must exist before a test
    // creates anything. The scan id has no such row behind it: "s" is used without inserting a
    // scan.
    void SetUp() override {
        ASSERT_TRUE(insert_project(*db, make_project("p")));
        ASSERT_TRUE(insert_project(*db, make_project("q")));
    }

    // Creates a report and then moves the clock one second, which gives successive reports
    // distinct created_at values. The returned record still carries the time before the step.
    ReportRecord create(const std::string& project = "p", ReportKind kind = ReportKind::prospect,
                        const std::string& scan = "s", const std::string& place = "ChIJ1") {
        auto r = create_report(*db, project, scan, place, "Joe's", kind, clock);
        // ASSERT macros need a function returning void, so a failed setup throws here and
        // GoogleTest reports the test as failed.
        if (!r) throw std::runtime_error(r.error().message);
        clock.advance(std::chrono::seconds(1));
        return *r;
    }
    // Reads the raw column, bypassing the conversion to ReportStatus that get_report applies.
    std::string status(const std::string& id) {
        return text(*db, "SELECT status FROM reports WHERE id = '" + id + "'").value_or("");
    }
    // Returns a report already in collecting. It is read again after the change because the record
    // from create() still says queued.
    ReportRecord collecting() {
        auto r = create();
        EXPECT_TRUE(start_report_collection(*db, r.id, clock).value());
        // The first value() unwraps the database result, the second the optional row.
        return get_report(*db, r.id).value().value();
    }

    std::shared_ptr<Database> db = fresh_db();
    // Starting at 1,500 ms makes the fraction .500 appear in the stored texts.
    util::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 4 / 2} + std::chrono::milliseconds{1500}};
};

TEST_F(ReportRows, CreateStoresAQueuedRowThatReadsBack) {
    auto r = create("p", ReportKind::client);
    EXPECT_TRUE(util::is_uuid_text(r.id));
    EXPECT_EQ(r.status, ReportStatus::queued);
    EXPECT_EQ(r.kind, ReportKind::client);
    EXPECT_EQ(r.created_at, kT0);
    EXPECT_EQ(r.updated_at, kT0);
    // The expression is true if at least one of the four optionals is set, so this demands that
    // all are null.
    EXPECT_FALSE(r.sections_json || r.score_json || r.score_version || r.error);
    EXPECT_EQ(get_report(*db, r.id).value(), r);
    EXPECT_EQ(get_report(*db, "nope").value(), std::nullopt);
    EXPECT_EQ(text(*db, "SELECT kind FROM reports"), "client");

    // Differs from a working call in its project id, so the foreign key on the project is what
    // refuses it. The failure arrives as an error result, not as an exception.
    auto missing = create_report(*db, "no-such-project", "s", "x", "y", ReportKind::prospect, clock);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "FOREIGN KEY constraint failed");
}

TEST_F(ReportRows, StatusMovesOnlyAlongTheGuardedPaths) {
    auto r = create();
    EXPECT_FALSE(complete_report(*db, r.id, "{}", "{}", 2, clock).value());  // not collecting yet
    // A queued report cannot fail this way; it has to be collecting first.
    EXPECT_FALSE(fail_report(*db, r.id, "boom", clock).value());
    EXPECT_TRUE(start_report_collection(*db, r.id, clock).value());
    // A second start finds the row no longer queued, so two workers cannot both claim one report.
    EXPECT_FALSE(start_report_collection(*db, r.id, clock).value());
    EXPECT_EQ(get_report(*db, r.id).value()->updated_at, kT1);

    EXPECT_TRUE(complete_report(*db, r.id, R"({"s":1})", R"({"overall":5})", 2, clock).value());
    auto done = get_report(*db, r.id).value().value();
    EXPECT_EQ(done.status, ReportStatus::complete);
    EXPECT_EQ(done.sections_json, R"({"s":1})");
    EXPECT_EQ(done.score_json, R"({"overall":5})");
    EXPECT_EQ(done.score_version, 2u);
    EXPECT_FALSE(done.error);
    // Terminal: neither a late failure nor the restart recovery touches it.
    EXPECT_FALSE(fail_report(*db, r.id, "late", clock).value());
    EXPECT_EQ(fail_interrupted_reports(*db, clock).value(), 0);
    // Compares the whole record, so the refused calls must leave sections, score and version as
    // they were.
    EXPECT_EQ(get_report(*db, r.id).value().value(), done);

    auto failed = collecting();
    EXPECT_TRUE(fail_report(*db, failed.id, "browser error: gone", clock).value());
    EXPECT_FALSE(complete_report(*db, failed.id, "{}", "{}", 2, clock).value());
    EXPECT_EQ(status(failed.id), "failed");
    EXPECT_EQ(get_report(*db, failed.id).value()->error, "browser error: gone");
    EXPECT_EQ(get_report(*db, failed.id).value()->sections_json, std::nullopt);

    // An unknown id matches no row and gives false, the same answer as a wrong status.
    EXPECT_FALSE(start_report_collection(*db, "deleted", clock).value());
}

TEST_F(ReportRows, RestartFailsQueuedAndCollectingReports) {
    auto a = create();
    auto b = create();
    auto c = collecting();
    auto done = collecting();
    ASSERT_TRUE(complete_report(*db, done.id, "{}", "{}", 2, clock).value());
    // A whole second is written without a fraction, hence the expected 2024-05-01T00:00:00+00:00
    // below.
    clock.set(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1});
    // Two queued and one collecting report make three; the complete one is not counted.
    EXPECT_EQ(fail_interrupted_reports(*db, clock).value(), 3);
    for (const auto& id : {a.id, b.id, c.id}) {
        auto r = get_report(*db, id).value().value();
        EXPECT_EQ(r.status, ReportStatus::failed);
        EXPECT_EQ(r.error, "Interrupted by app restart");
        EXPECT_EQ(r.updated_at, "2024-05-01T00:00:00+00:00");
        EXPECT_FALSE(start_report_collection(*db, id, clock).value());
    }
    EXPECT_EQ(status(done.id), "complete");
    EXPECT_EQ(fail_interrupted_reports(*db, clock).value(), 0);
}

TEST_F(ReportRows, ListIsNewestFirstCappedAndReadsScoresLeniently) {
    // Odd i goes to p and even i to q: 102 and 103 reports. The cap of 200 therefore cuts the full
    // list but not the list of p.
    for (int i = 0; i < 205; ++i) create(i % 2 ? "p" : "q");
    auto all = list_reports(*db).value();
    ASSERT_EQ(all.size(), 200u);
    EXPECT_GT(all.front().created_at, all.back().created_at);
    auto of_p = list_reports(*db, "p").value();
    EXPECT_EQ(of_p.size(), 102u);
    for (const auto& row : of_p) EXPECT_EQ(row.project_name, "Project p");

    const std::string id = of_p.front().id;
    // A complete score object, from which the list takes just the overall value.
    exec(*db, "UPDATE reports SET score_json = '{\"overall\":87,\"categories\":[],\"assessed_categories\":0,"
              "\"total_categories\":7,\"score_version\":2}' WHERE id = '" + id + "'");
    EXPECT_EQ(list_reports(*db, "p").value().front().overall_score, 87u);
    // Texts that no longer read fall back instead of failing the list.
    exec(*db, "PRAGMA ignore_check_constraints = ON; UPDATE reports SET score_json = '{\"overall\":90.0}', "
              "status = 'odd', kind = 'other' WHERE id = '" + id + "'; PRAGMA ignore_check_constraints = OFF;");
    // The replaced score, status and kind are all unknown to the reader, which gives no score,
    // queued and prospect. The CHECK constraints had to be off to store them.
    auto odd = list_reports(*db, "p").value().front();
    EXPECT_EQ(odd.overall_score, std::nullopt);
    EXPECT_EQ(odd.status, ReportStatus::queued);
    EXPECT_EQ(odd.kind, ReportKind::prospect);
    EXPECT_TRUE(list_reports(*db, "none").value().empty());

    // A report whose project row is gone lists without a project name.
    exec(*db, "PRAGMA foreign_keys = OFF; DELETE FROM projects WHERE id = 'q'; PRAGMA foreign_keys = ON;");
    EXPECT_EQ(list_reports(*db, "q").value().front().project_name, std::nullopt);
    // A required text of another type fails the whole list with the column-type error.
    exec(*db, "UPDATE reports SET business_name = x'41' WHERE id = '" + id + "'");
    // The blob sits in one row of p, yet no rows come back at all.
    auto broken = list_reports(*db, "p");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "Invalid column type Blob at index: 5, name: business_name");
}

TEST_F(ReportRows, ProspectReportIsReusedForTheSameProjectScanAndPlace) {
    // The place id is trimmed before it is matched and stored, including the no-break space U+00A0
    // and the newline.
    auto first = find_or_create_prospect_report(*db, "p", "s", "  ChIJ1\u00a0\n", "Joe's", clock).value();
    ASSERT_TRUE(std::holds_alternative<CreatedReport>(first));
    const auto created = std::get<CreatedReport>(first).record;
    EXPECT_EQ(created.place_id, "ChIJ1");
    EXPECT_EQ(created.kind, ReportKind::prospect);
    // find_or_create does not move the manual clock, so the test does; the later report needs a
    // newer created_at for the newest-wins check.
    clock.advance(std::chrono::seconds(1));

    // The business name plays no part in the match, so a different one still finds the first
    // report.
    auto again = find_or_create_prospect_report(*db, "p", "s", "ChIJ1 ", "Other name", clock).value();
    ASSERT_TRUE(std::holds_alternative<ReusedReport>(again));
    EXPECT_EQ(std::get<ReusedReport>(again).row.id, created.id);
    EXPECT_EQ(std::get<ReusedReport>(again).row.project_name, "Project p");

    // Collecting and complete reports are reused too; a failed one is not.
    ASSERT_TRUE(start_report_collection(*db, created.id, clock).value());
    EXPECT_TRUE(std::holds_alternative<ReusedReport>(
        find_or_create_prospect_report(*db, "p", "s", "ChIJ1", "Joe's", clock).value()));
    ASSERT_TRUE(fail_report(*db, created.id, "boom", clock).value());
    auto after_fail = find_or_create_prospect_report(*db, "p", "s", "ChIJ1", "Joe's", clock).value();
    ASSERT_TRUE(std::holds_alternative<CreatedReport>(after_fail));
    clock.advance(std::chrono::seconds(1));

    // A client audit of the same scan and place is never reused.
    create("p", ReportKind::client, "s2", "ChIJ2");
    EXPECT_TRUE(std::holds_alternative<CreatedReport>(
        find_or_create_prospect_report(*db, "p", "s2", "ChIJ2", "Joe's", clock).value()));
    // Nor is another project's report of the same scan and place.
    auto other = find_or_create_prospect_report(*db, "q", "s", "ChIJ1", "Joe's", clock).value();
    ASSERT_TRUE(std::holds_alternative<CreatedReport>(other));
    EXPECT_EQ(std::get<CreatedReport>(other).record.project_id, "q");

    // Of several matches the newest wins.
    const auto newest = std::get<CreatedReport>(after_fail).record.id;
    // Puts the failed first report back among the candidates. It dates from 1.5 s and its
    // successor from 2.5 s, so the successor must be picked.
    exec(*db, "UPDATE reports SET status = 'queued' WHERE id = '" + created.id + "'");
    auto pick = find_or_create_prospect_report(*db, "p", "s", "ChIJ1", "Joe's", clock).value();
    EXPECT_EQ(std::get<ReusedReport>(pick).row.id, newest);

    auto missing = find_or_create_prospect_report(*db, "gone", "s9", "x", "y", clock);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "FOREIGN KEY constraint failed");
}

TEST_F(ReportRows, ConcurrentCallsForOnePlaceCreateOneReport) {
    // The lookup and the insert have to act as one step: if two threads both looked before either
    // inserted, two rows would result. The threads use the default clock, not the fixture's.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { ASSERT_TRUE(find_or_create_prospect_report(*db, "p", "s", "ChIJ1", "J")); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM reports"), 1);
}

TEST_F(ReportRows, DeleteAndExtras) {
    auto r = create();
    EXPECT_EQ(load_report_extra_json(*db, r.id).value(), "");
    exec(*db, "UPDATE reports SET extra_json = '{\"ai\":null}' WHERE id = '" + r.id + "'");
    EXPECT_EQ(load_report_extra_json(*db, r.id).value(), R"({"ai":null})");
    // Null means that no such report exists, as distinct from a report without extras.
    EXPECT_EQ(load_report_extra_json(*db, "nope").value(), std::nullopt);

    // Returns the record as it was before deletion. It still equals r although extra_json was
    // changed, so the extras are not part of the record.
    EXPECT_EQ(delete_report(*db, r.id).value(), r);
    EXPECT_EQ(delete_report(*db, r.id).value(), std::nullopt);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM reports"), 0);

    // Deleting the project deletes its reports.
    create("q");
    exec(*db, "DELETE FROM projects WHERE id = 'q'");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM reports"), 0);
}

TEST_F(ReportRows, TextsThatAreNotUtf8AreCleanedOnTheWayIn) {
    // Each invalid byte becomes U+FFFD, the bytes EF BF BD. E9 would open a three-byte sequence,
    // but the space after it does not continue one, so E9 alone is replaced and the space stays.
    auto r = create_report(*db, "p", "s", "ChIJ\xC0", "Caf\xE9 Bar", ReportKind::prospect, clock).value();
    EXPECT_EQ(r.business_name, "Caf\xEF\xBF\xBD Bar");
    EXPECT_EQ(get_report(*db, r.id).value()->business_name, "Caf\xEF\xBF\xBD Bar");
    EXPECT_EQ(get_report(*db, r.id).value()->place_id, "ChIJ\xEF\xBF\xBD");
    ASSERT_TRUE(start_report_collection(*db, r.id, clock).value());
    ASSERT_TRUE(fail_report(*db, r.id, "fetch failed: \xFF", clock).value());
    EXPECT_EQ(get_report(*db, r.id).value()->error, "fetch failed: \xEF\xBF\xBD");
    // The cleaned name must also survive serialization of the list.
    EXPECT_NE(models::serialize_report_list(list_reports(*db).value()).find("Caf\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(ReportRows, ScoreVersionOutOfRangeIsAColumnError) {
    // The version is read as an unsigned number, so a stored -1 is reported as an error rather
    // than wrapping to a huge value.
    auto r = create();
    exec(*db, "UPDATE reports SET score_version = -1 WHERE id = '" + r.id + "'");
    auto read = get_report(*db, r.id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Integer -1 out of range at index 8");
}

}  // namespace
}  // namespace korvessa::db

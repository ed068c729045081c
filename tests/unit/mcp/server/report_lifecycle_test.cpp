// report_create, report_list, client_audit_create, report_get and
// report_delete over one session.
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "mcp/tools/tools_reports.hpp"
#include "unit/mcp/report_fixture.hpp"

namespace korvessa::mcp {
namespace {

using json::Value;
using models::ReportKind;
using models::ReportStatus;
using namespace std::chrono_literals;

using ReportLifecycle = ReportToolsTest;

// One place is asked for again and again, and each step changes one thing: nothing, the force
// flag, then the status of the stored reports.
TEST_F(ReportLifecycle, CreateQueuesEstimatesAndReusesUntilTheReportFails) {
    // The blanks around the place id are trimmed, as the stored id below shows; untrimmed, it
    // would not match the listing in the scan.
    auto first = ok("report_create", R"({"scan_id":"done","place_id":" ChIJ1 "})");
    EXPECT_EQ(first["reused"], false);
    EXPECT_EQ(first["status"], "queued");
    EXPECT_EQ(first["place_id"], "ChIJ1");
    EXPECT_EQ(first["business_name"], "Business \"1\"");
    EXPECT_EQ(first["queue_position"], 1);
    // One report waiting and nothing else running: one job at 90 seconds.
    EXPECT_EQ(first["estimate_seconds"], 90);
    EXPECT_EQ(first["estimate_note"], kReportEstimateNote);
    // A newly made report comes back as a row with its sections key, which the reused answer below
    // leaves out.
    EXPECT_TRUE(first.contains("sections_json"));

    // A null flag counts as not given, so the existing report is returned.
    auto again = ok("report_create", R"({"scan_id":"done","place_id":"ChIJ1","force_new":null})");
    EXPECT_EQ(again["reused"], true);
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["note"], kReportReusedNote);
    EXPECT_EQ(again["project_name"], "Project p1");
    // A reused report was not queued by this call, so it has no position to give.
    EXPECT_FALSE(again.contains("queue_position"));
    EXPECT_FALSE(again.contains("sections_json"));

    // A running scan adds one job's time; the queue now holds two reports.
    add_scan("busy", "p1", models::ScanStatus::running, std::nullopt);
    auto forced = ok("report_create", R"({"scan_id":"done","place_id":"ChIJ1","force_new":true})");
    EXPECT_NE(forced["id"], first["id"]);
    // The position counts reports only, but the estimate counts the running scan too: (2 + 1) * 90
    // = 270.
    EXPECT_EQ(forced["queue_position"], 2);
    EXPECT_EQ(forced["estimate_seconds"], 270);

    // Failed reports are never handed back.
    sql("UPDATE reports SET status = 'failed'");
    // The update above has no condition, so both earlier reports are failed. Had one been left
    // queued, this call would have returned it.
    auto fresh = ok("report_create", R"({"scan_id":"done","place_id":"ChIJ1"})");
    EXPECT_EQ(fresh["reused"], false);

    // The id is trimmed before the check for emptiness, so blanks alone count as missing.
    EXPECT_EQ(failure("report_create", R"({"scan_id":"done","place_id":"  "})"), "place_id is required");
    // The message names the scan's present status, so the caller can tell a running scan from a
    // cancelled one.
    EXPECT_EQ(failure("report_create", R"({"scan_id":"busy","place_id":"ChIJ1"})"),
              "Reports can only be generated from a completed scan (scan busy is 'running').");
}

TEST_F(ReportLifecycle, ListFiltersByTrimmedKindAfterTheProjectFilter) {
    add_report("ChIJ0", ReportStatus::complete, ReportKind::prospect, "2024-03-01T00:00:00+00:00");
    // A failed report is listed too; the list leaves the status for the caller to judge.
    add_report("ChIJ1", ReportStatus::failed, ReportKind::client, "2024-03-02T00:00:00+00:00");
    auto all = ok("report_list", "");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["kind"], "client");  // newest first
    // An empty kind means no filter, just as a missing one does.
    EXPECT_EQ(ok("report_list", R"({"kind":""})").size(), 2u);
    auto clients = ok("report_list", R"({"kind":" client "})");
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0]["place_id"], "ChIJ1");
    // An unknown project gives an empty list and not a failure.
    EXPECT_EQ(ok("report_list", R"({"project_id":"nobody"})"), Value::array());
    // Blanks are forgiven but case is not.
    EXPECT_EQ(refusal("report_list", R"({"kind":"Client"})"),
              "Unknown kind 'Client'. Valid: prospect, client.");
}

TEST_F(ReportLifecycle, ClientAuditFindsTheListingByNameOrRefusesWithTheLeaders) {
    // The project's business name differs from the listing only in case and blanks.
    sql("UPDATE projects SET business_name = '  business \"2\" ' WHERE id = 'p1'");
    // An older scan that could also serve, so that the choice of the newest is a real one.
    add_scan("older", "p1", models::ScanStatus::completed, "2024-01-15T00:00:00+00:00");
    // A scan id of blanks counts as not given and starts the search through the project's scans.
    auto audit = ok("client_audit_create", R"({"project_id":"p1","scan_id":"   "})");
    EXPECT_EQ(audit["kind"], "client");
    EXPECT_EQ(audit["place_id"], "ChIJ2");
    EXPECT_EQ(audit["scan_id"], "done");  // the newest completed scan
    // The answer to an audit has no queue position, unlike that of report_create.
    EXPECT_FALSE(audit.contains("queue_position"));
    // Never reused.
    EXPECT_NE(ok("client_audit_create", R"({"project_id":"p1"})")["id"], audit["id"]);
    // A given place id is taken as it is.
    EXPECT_EQ(
        ok("client_audit_create", R"({"project_id":"p1","scan_id":"older","place_id":"ChIJ0"})")["place_id"],
        "ChIJ0");

    // Each of these scans is unusable for p1 in its own way: one belongs to p2, one completed with
    // no listings, and one never completed.
    add_scan("theirs", "p2", models::ScanStatus::completed, "2024-02-01T00:00:00+00:00");
    add_scan("bare", "p1", models::ScanStatus::completed, "2023-01-01T00:00:00+00:00", 0);
    add_scan("stopped", "p1", models::ScanStatus::cancelled, std::nullopt);
    // The name now contains a listing's whole name plus one more word. It must not match, since
    // only case and outer blanks are ignored.
    sql("UPDATE projects SET business_name = 'Business \"2\" Annex' WHERE id = 'p1'");
    // The leaders are named with their place ids, so that a caller can pass one of them back as
    // place_id.
    const std::string leaders = "Business \"0\" (ChIJ0), Business \"1\" (ChIJ1), Business \"2\" (ChIJ2)";
    // With a scan id the message speaks of that scan alone and lists no others. Without one it
    // names the scans it searched, newest first: "stopped" is absent because it never completed,
    // and "theirs" because it is another project's.
    struct Case {
        std::string args, text;
    } cases[] = {
        {R"({"project_id":"p1","scan_id":"nope"})", "Scan nope not found"},
        {R"({"project_id":"p1","scan_id":"theirs"})", "Scan theirs belongs to another project"},
        {R"({"project_id":"p1","scan_id":"stopped"})",
         "Reports can only be generated from a completed scan (scan stopped is 'cancelled')."},
        {R"({"project_id":"p1","scan_id":"bare"})",
         "No business named 'Business \"2\" Annex' was observed in scan bare. Pass place_id for the client's "
         "listing. Most visible businesses in the latest scan: none"},
        {R"({"project_id":"p1"})",
         "No business named 'Business \"2\" Annex' was observed in any of the project's completed scans. "
         "Pass "
         "place_id for the client's listing. Most visible businesses in the latest scan: " +
             leaders +
             ". Scans searched, newest first: done, older, bare. To audit from another scan, pass its "
             "scan_id (get_project_scans lists them)."},
        {R"({"project_id":"p2"})",
         "No business named 'Biz p2' was observed in any of the project's completed "
         "scans. Pass place_id for the client's listing. Most visible businesses in the "
         "latest scan: " +
             leaders +
             ". Scans searched, newest first: theirs. To audit from another scan, pass its scan_id "
             "(get_project_scans lists them)."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal("client_audit_create", c.args), c.text) << c.args;
    EXPECT_EQ(failure("client_audit_create", R"({"project_id":"nobody"})"), "Project nobody not found");
    // A project without scans gets its own text, because there are no leaders and no other scan to
    // suggest.
    ASSERT_TRUE(db::insert_project(*state.db, db::testing::make_project("p3")));
    EXPECT_EQ(refusal("client_audit_create", R"({"project_id":"p3"})"),
              "This project has no completed scan to audit from yet.");
}

// Without a scan id only the ten newest completed scans are searched for the
// client's listing, so that a name in no scan is refused at once however long
// the history; the refusal says how far it looked.
TEST_F(ReportLifecycle, ClientAuditSearchesTheTenNewestCompletedScans) {
    // The name matches the third listing exactly, so only the number of scans searched decides the
    // outcome.
    auto p = db::testing::make_project("p9");
    p.business_name = "Business \"2\"";
    ASSERT_TRUE(db::insert_project(*state.db, p));
    // The last argument is the number of listings: 3 gives ChIJ0 to ChIJ2, while 2 stops at ChIJ1
    // and so leaves the client out.
    add_scan("listed", "p9", models::ScanStatus::completed, "2024-01-01T00:00:00+00:00", 3);
    // Ten scans, all newer than "listed", which makes that one the eleventh. Counting from 10
    // keeps the day at two digits, so the dates are valid.
    for (int i = 10; i < 20; ++i)
        add_scan("unlisted-" + std::to_string(i), "p9", models::ScanStatus::completed,
                 "2024-02-" + std::to_string(i) + "T00:00:00+00:00", 2);
    // The newest scan of all does hold the client, but it failed. It must neither be searched nor
    // take up one of the ten places.
    add_scan("newest-failed", "p9", models::ScanStatus::failed, "2024-03-01T00:00:00+00:00", 3);
    // The text says "10 newest completed scans" because the history is longer than the search; a
    // history that fits is described without the number.
    EXPECT_EQ(
        refusal("client_audit_create", R"({"project_id":"p9"})"),
        "No business named 'Business \"2\"' was observed in any of the project's 10 newest completed scans. "
        "Pass place_id for the client's listing. Most visible businesses in the latest scan: "
        "Business \"0\" (ChIJ0), Business \"1\" (ChIJ1). Scans searched, newest first: unlisted-19, "
        "unlisted-18, unlisted-17, unlisted-16, unlisted-15, unlisted-14, unlisted-13, unlisted-12, "
        "unlisted-11, unlisted-10. To audit from another scan, pass its scan_id (get_project_scans lists "
        "them).");
    // Its place id is looked for in the same ten scans.
    EXPECT_EQ(
        refusal("client_audit_create", R"({"project_id":"p9","place_id":"ChIJ2"})"),
        "No business with place id 'ChIJ2' was observed in any of the project's 10 newest completed scans. "
        "Scans searched, newest first: unlisted-19, unlisted-18, unlisted-17, unlisted-16, unlisted-15, "
        "unlisted-14, unlisted-13, unlisted-12, unlisted-11, unlisted-10. To audit from another scan, pass "
        "its scan_id (get_project_scans lists them).");
    // Taking away one of the ten moves "listed" up from eleventh to tenth place, just inside the
    // search.
    sql("DELETE FROM scan_results WHERE scan_id = 'unlisted-10'");
    sql("DELETE FROM scans WHERE id = 'unlisted-10'");
    auto audit = ok("client_audit_create", R"({"project_id":"p9"})");
    // The scan chosen is the one that lists the client, although nine newer ones were completed.
    EXPECT_EQ(audit["scan_id"], "listed");
    EXPECT_EQ(audit["place_id"], "ChIJ2");
    // A given place id goes with the newest completed scan that lists it.
    EXPECT_EQ(ok("client_audit_create", R"({"project_id":"p9","place_id":"ChIJ0"})")["scan_id"], "unlisted-19");
    // ChIJ0 is in all ten scans and went with the newest, whereas ChIJ2 is in "listed" alone and
    // goes with that, far down the list.
    EXPECT_EQ(ok("client_audit_create", R"({"project_id":"p9","place_id":"ChIJ2"})")["scan_id"], "listed");
}

// A client listed under another name, and only in an older scan: each
// refusal's advice works when followed.
TEST_F(ReportLifecycle, ClientOnlyInAnOlderScanThenTheAdvisedRetry) {
    // No listing carries this name, so a search by name fails in both scans and only a place id
    // can succeed.
    auto p = db::testing::make_project("p5");
    p.business_name = "Client Co";
    ASSERT_TRUE(db::insert_project(*state.db, p));
    add_scan("old", "p5", models::ScanStatus::completed, "2024-01-01T00:00:00+00:00", 3);  // lists ChIJ2
    add_scan("new", "p5", models::ScanStatus::completed, "2024-02-01T00:00:00+00:00", 2);  // does not
    // This ending is the same whether the search was by name or by place id, so both refusals
    // share it.
    const std::string retry =
        ". Scans searched, newest first: new, old. To audit from another scan, pass its scan_id "
        "(get_project_scans lists them).";
    // The steps follow a caller who acts on each message: a search by name, the right place id, a
    // wrong one, then the place id with its scan. The refusal by place id names no leaders, since
    // the caller has already chosen a listing.
    struct Step {
        std::string args;
        std::string scan_id;  // of the audit made; empty: refused with `text`
        std::string text;
    } steps[] = {
        {R"({"project_id":"p5"})", "",
         "No business named 'Client Co' was observed in any of the project's completed scans. Pass place_id "
         "for "
         "the client's listing. Most visible businesses in the latest scan: Business \"0\" (ChIJ0), Business "
         "\"1\" (ChIJ1)" +
             retry},
        {R"({"project_id":"p5","place_id":" ChIJ2 "})", "old", ""},
        {R"({"project_id":"p5","place_id":"ChIJ7"})", "",
         "No business with place id 'ChIJ7' was observed in any of the project's completed scans" + retry},
        {R"({"project_id":"p5","scan_id":"old","place_id":"ChIJ2"})", "old", ""},
    };
    for (const auto& step : steps) {
        // An empty scan id marks a step that must be refused, and its text is compared in full.
        if (step.scan_id.empty()) {
            EXPECT_EQ(refusal("client_audit_create", step.args), step.text) << step.args;
            continue;
        }
        auto audit = ok("client_audit_create", step.args);
        // Although "new" is the newest completed scan, the place id leads to the one that lists
        // it.
        EXPECT_EQ(audit["scan_id"], step.scan_id) << step.args;
        // One step passes the id with blanks around it, and the stored id must come out trimmed.
        EXPECT_EQ(audit["place_id"], "ChIJ2") << step.args;
        EXPECT_EQ(audit["kind"], "client") << step.args;
    }
}

// Needs a database in a real file, because a second connection has to reach the same data; the
// flag given to the base class asks for that.
class ReportLifecycleOnFile : public ReportToolsTest {
   protected:
    ReportLifecycleOnFile() : ReportToolsTest(true) {}
    // Runs the statement on the file by its path and not through state.db, so the session under
    // test gets no notice of the change.
    void sql_elsewhere(const std::string& statement) {
        db::testing::exec_elsewhere(state.db->file_path(), statement);
    }
};

// Another process stores the client's listing in the newest scan, then takes
// every listing out: the audit picks its scan from the lists the file holds.
TEST_F(ReportLifecycleOnFile, ClientAuditPicksItsScanFromWhatAnotherProcessStored) {
    auto p = db::testing::make_project("p9");
    p.business_name = "Business \"2\"";
    ASSERT_TRUE(db::insert_project(*state.db, p));
    add_scan("old", "p9", models::ScanStatus::completed, "2024-01-01T00:00:00+00:00", 3);  // lists ChIJ2
    add_scan("new", "p9", models::ScanStatus::completed, "2024-02-01T00:00:00+00:00", 2);  // does not
    // This first audit also makes the session read both lists once. A copy kept from here and not
    // refreshed would show up in the next two calls.
    EXPECT_EQ(ok("client_audit_create", R"({"project_id":"p9"})")["scan_id"], "old");

    // Copies the list of three over the list of two in the newer scan. The older scan still holds
    // the client, so only the order of the scans decides what comes next.
    sql_elsewhere(
        "UPDATE scan_results SET top_results = (SELECT top_results FROM scan_results WHERE id = 'old-r1') "
        "WHERE scan_id = 'new'");
    auto audit = ok("client_audit_create", R"({"project_id":"p9"})");
    // The same request as before now ends at the newer scan, which shows that the lists were
    // looked at again.
    EXPECT_EQ(audit["scan_id"], "new");
    EXPECT_EQ(audit["place_id"], "ChIJ2");

    // Both scans stay completed and are still searched, but they hold no listings, so the refusal
    // has no leaders to name.
    sql_elsewhere("UPDATE scan_results SET top_results = '[]' WHERE scan_id IN ('old', 'new')");
    EXPECT_EQ(
        refusal("client_audit_create", R"({"project_id":"p9"})"),
        "No business named 'Business \"2\"' was observed in any of the project's completed scans. Pass "
        "place_id for the client's listing. Most visible businesses in the latest scan: none. Scans "
        "searched, newest first: new, old. To audit from another scan, pass its scan_id (get_project_scans "
        "lists them).");
}

TEST_F(ReportLifecycle, GetShowsAQueuedReportWithEveryNeedAndTheQueueNote) {
    // Nothing runs the queue in this test, so the report is still waiting when it is read.
    auto created = ok("report_create", R"({"scan_id":"done","place_id":"ChIJ0"})");
    // The trailing underscore keeps the variable apart from the fixture's own state.
    auto state_ = ok("report_get", R"({"id":")" + created["id"].get<std::string>() + R"("})");
    // All of these depend on collected data, so they are null for a report that has only been
    // queued.
    for (const char* key : {"sections", "score", "ai", "outreach", "website_capture", "editable",
                            "field_states", "agent_supplied", "score_version"})
        EXPECT_TRUE(state_[key].is_null()) << key;
    EXPECT_EQ(state_["blockers"], Value::array());
    EXPECT_EQ(state_["comparables"], Value::array());
    // With nothing written yet, every piece of copy is still needed; the first and the last entry
    // pin the order.
    ASSERT_EQ(state_["needs"].size(), 9u);
    EXPECT_EQ(state_["needs"][0]["field"], "headline");
    EXPECT_EQ(state_["needs"][8]["field"], "outreach_walk_in");
    EXPECT_EQ(state_["note"], "Collection is on the app's single-worker queue; poll again.");
    EXPECT_EQ(state_["report"]["project_name"], "Project p1");
    EXPECT_EQ(state_["current_score_version"], 2);
    // A report without a score is not stale, even though its score version is null and the current
    // one is 2.
    EXPECT_EQ(state_["stale_score"], false);
    // The note comes only with open blockers, and this report has none.
    EXPECT_FALSE(state_.contains("blockers_note"));
    EXPECT_EQ(failure("report_get", R"({"id":"nope"})"), "Report nope not found");
}

TEST_F(ReportLifecycle, GetOfACompleteReportJoinsScoreBlockersExtrasAndComparables) {
    auto s = minimal_sections();
    s.blockers.push_back({"website_speed", "blocked", "403", std::nullopt, std::nullopt});
    // Covered by the agent's write, though stored without resolved_by.
    s.blockers.push_back({"content_seo", "blocked", "403", std::nullopt, std::nullopt});
    // The entry names the same section as the second blocker, and that is what makes the blocker
    // count as resolved in the answer.
    s.agent_supplied.push_back(
        {"content_seo", {"title"}, "read the page by hand", "2024-03-02T00:00:00+00:00"});
    // Stored with score version 1 while the current one is 2, which is what makes the score stale
    // below.
    const std::string score =
        R"({"overall":71,"categories":[{"category":"mapVisibility","score":null,"assessed_checks":0,"total_checks":5}],)"
        R"("assessed_categories":0,"total_categories":7,"score_version":1})";
    const auto id = add_report("ChIJ0", ReportStatus::complete, ReportKind::client,
                               "2024-03-05T00:00:00+00:00", text_of(s), score);
    // The update has no condition, so it must run before the other reports are added; as it
    // stands, it touches just this one.
    sql("UPDATE reports SET score_version = 1, extra_json = "
        R"('{"ai":{"headline":"Hi"},"brand":null,"money":null,"market":null,"goal":"sell SEO"}')");
    // Of the four reports added from here on, only this one is comparable. Each of the others
    // departs from the report read in one point: its kind, its status or its place.
    add_report("ChIJ0", ReportStatus::complete, ReportKind::client, "2024-03-01T00:00:00+00:00", text_of(s));
    add_report("ChIJ0", ReportStatus::complete, ReportKind::prospect, "2024-03-02T00:00:00+00:00",
               text_of(s));
    add_report("ChIJ0", ReportStatus::failed, ReportKind::client, "2024-03-03T00:00:00+00:00");
    add_report("ChIJ1", ReportStatus::complete, ReportKind::client, "2024-03-04T00:00:00+00:00", text_of(s));

    // The report is already complete, so the wait of 60 seconds is not used.
    auto st = ok("report_get", R"({"id":")" + id + R"(","wait_seconds":60})");
    EXPECT_EQ(st["report"]["kind"], "client");
    EXPECT_EQ(st["report"]["overall_score"], 71);
    EXPECT_EQ(st["score"]["categories"][0]["category"], "mapVisibility");
    EXPECT_EQ(st["needs"], Value::array());  // a client audit has no copy to write
    EXPECT_EQ(st["stale_score"], true);
    ASSERT_EQ(st["comparables"].size(), 1u);
    EXPECT_EQ(st["comparables"][0]["created_at"], "2024-03-01T00:00:00+00:00");
    EXPECT_EQ(st["ai"]["headline"], "Hi");
    // The stored text has a headline only; the summary is still shown, as null, so readers find
    // the key.
    EXPECT_TRUE(st["ai"]["summary"].is_null());
    // Outreach copy is kept out of this part and shown under its own key with its own names.
    EXPECT_FALSE(st["ai"].contains("outreach_email"));
    EXPECT_EQ(st["outreach"], (Value{{"dm", nullptr}, {"email", nullptr}, {"walk_in", nullptr}}));
    EXPECT_EQ(st["extras"]["goal"], "sell SEO");
    EXPECT_TRUE(st["extras"]["brand"].is_null());
    // The resolution is worked out for the answer only: the joined list says "agent" while the
    // sections below show the stored blocker, still null.
    EXPECT_EQ(st["blockers"][1]["resolved_by"], "agent");
    EXPECT_TRUE(st["sections"]["blockers"][1]["resolved_by"].is_null());
    // The website_speed blocker is open and there is no screenshot, so the capture counts as
    // blocked.
    EXPECT_EQ(st["website_capture"], "blocked");
    EXPECT_TRUE(st.contains("blockers_note"));
    EXPECT_FALSE(st.contains("note"));
    // The provenance entry names the title, yet the state still reads as not collected: such an
    // entry does not make a field collected.
    EXPECT_EQ(st["field_states"]["content_seo"]["title"], "not_collected");
    EXPECT_EQ(st["editable"].size(), 5u);

    // A desktop screenshot makes the capture "ok" despite the open blocker.
    s.website_speed.desktop_screenshot = "screenshot-desktop.jpg";
    // This takes out the website_speed blocker. What remains is the content_seo one, which the
    // agent's entry covers, so the note about blockers goes away too.
    s.blockers.erase(s.blockers.begin());
    // The text is pasted between single quotes, so the sections must not contain an apostrophe.
    // The score is made unreadable on purpose.
    sql("UPDATE reports SET sections_json = '" + text_of(s) + "', score_json = 'not json' WHERE id = '" + id +
        "'");
    st = ok("report_get", R"({"id":")" + id + R"("})");
    EXPECT_EQ(st["website_capture"], "ok");
    EXPECT_FALSE(st.contains("blockers_note"));
    // An unreadable score is shown as no score, and the rest of the report can still be read.
    // report_compare is stricter and fails on one.
    EXPECT_TRUE(st["score"].is_null());
    EXPECT_TRUE(st["report"]["overall_score"].is_null());
}

TEST_F(ReportLifecycle, GetWaitsOnlyWhileCollectingAndNeverPastItsCap) {
    const auto queued = add_report("ChIJ0", ReportStatus::queued);
    const auto failed = add_report("ChIJ1", ReportStatus::failed);
    // The first value is how long one requested second lasts and the last is the cap in those
    // seconds, so the waits can be tested in milliseconds.
    const ScanWaitTiming fast{10ms, 5ms, 120};
    // Returns the status seen at the end with the time taken. The id is taken by value and moved
    // into the coroutine, which then owns it while it is suspended.
    auto timed = [&](std::string id, std::optional<std::uint32_t> seconds, ScanWaitTiming timing) {
        const auto start = std::chrono::steady_clock::now();
        // Runs the coroutine on the fixture's io context, the same one that carries the timer at
        // the end of this test.
        auto st = korvessa::testing::run_awaitable(io, read_report_waiting(*state.db, std::move(id), seconds, timing));
        EXPECT_TRUE(st);
        return std::pair{st ? st->at("report").at("status") : Value(),
                         std::chrono::steady_clock::now() - start};
    };
    // A failed report is finished, so it is returned at once although 100 full seconds were asked
    // for.
    auto [done, done_took] = timed(failed, 100, ScanWaitTiming{1s, 1s, 120});
    EXPECT_EQ(done, "failed");
    EXPECT_LT(done_took, 500ms);
    // A queued report would be worth waiting for, but zero seconds means a single look.
    auto [zero, zero_took] = timed(queued, 0, ScanWaitTiming{1s, 1s, 120});
    EXPECT_EQ(zero, "queued");
    EXPECT_LT(zero_took, 500ms);
    auto [waited, waited_took] = timed(queued, 5, fast);  // 50 ms
    EXPECT_EQ(waited, "queued");
    EXPECT_GE(waited_took, 50ms);
    // 500 seconds of 1 ms would take 500 ms, while the cap of 20 makes it 20 ms. The upper bound
    // of 400 ms lies between the two, so it fails if the cap is not applied.
    auto [capped, capped_took] = timed(queued, 500, ScanWaitTiming{1ms, 1ms, 20});
    EXPECT_GE(capped_took, 20ms);
    EXPECT_LT(capped_took, 400ms);

    // Collection finishing during the wait is seen at the next look.
    boost::asio::steady_timer finish(io, 30ms);
    // The handler can run only while the io context is free, so this also shows that the wait
    // gives up the thread between looks and does not sleep on it.
    finish.async_wait(
        [&](auto) { sql("UPDATE reports SET status = 'complete' WHERE id = '" + queued + "'"); });
    auto [complete, complete_took] = timed(queued, 100, fast);  // a 1 s deadline
    EXPECT_EQ(complete, "complete");
    // The status changes after about 30 ms, and half of the deadline is left as room for a slow
    // machine.
    EXPECT_LT(complete_took, 500ms);
}

TEST_F(ReportLifecycle, DeleteRefusesCollectingReportsAndRemovesTheImageFolder) {
    const auto collecting = add_report("ChIJ0", ReportStatus::collecting);
    // A report that is still being collected must stay, since its collection has yet to finish.
    EXPECT_EQ(failure("report_delete", R"({"id":")" + collecting + R"("})"),
              "report is still collecting — wait for collection to finish before deleting it");
    const auto done = add_report("ChIJ1", ReportStatus::complete, ReportKind::client);
    const auto folder = state.data_dir / "reports" / done;
    // The file lands in the folder the server uses for this report, so the deletion has a folder
    // with something in it to remove.
    tree.file("data/reports/" + done + "/grid.png", "png");
    EXPECT_EQ(ok("report_delete", R"({"id":")" + done + R"("})"), (Value{{"deleted", true}}));
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Deleting twice is reported as not found, so the row is gone as well as the folder.
    EXPECT_EQ(failure("report_delete", R"({"id":")" + done + R"("})"), "Report " + done + " not found");
    // A report without images deletes as well; the scan stays.
    const auto failed = add_report("ChIJ2", ReportStatus::failed);
    // No folder was ever made for this report, and that must not make the deletion fail.
    EXPECT_EQ(ok("report_delete", R"({"id":")" + failed + R"("})")["deleted"], true);
    // The reports were made from this scan, and deleting them leaves its row in place for other
    // reports.
    EXPECT_TRUE(db::get_scan_row(*state.db, "done").value());
}

}  // namespace
}  // namespace korvessa::mcp

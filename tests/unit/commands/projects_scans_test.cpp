// Project and scan commands through the dispatcher, over an in-memory
// database and a scan engine whose worker is not started (jobs stay queued).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "commands/projects.hpp"
#include "commands/scans.hpp"
#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "fixture.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/store.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/platform/scoped_env.hpp"

namespace korvessa::testing {
namespace {

using json::Value;

// Runs project and scan commands by name through a dispatcher and compares their JSON answers,
// error texts, stored rows, log entries and engine events. Rows that a worker would write are
// inserted straight into the database, which the engine's store shares with the commands. Events
// travel from the engine into a recording sink, whose mutex must be held while they are read. The
// rules for validation, keywords, grid preview, summaries and daily counts are tested as plain
// functions, with no fixture.
struct RecordingSink : scanner::engine::EventSink {
    void emit(std::string name, std::string payload) override {
        std::lock_guard lock(mu);
        // The payload is parsed on arrival, so tests can look up single fields instead of
        // comparing text.
        events.emplace_back(std::move(name), Value::parse(payload));
    }
    std::mutex mu;
    std::vector<std::pair<std::string, Value>> events;
};

// Adds a scan engine and the two command groups to the base fixture, which supplies the state,
// dispatcher and executor used here. The sink is declared last but is ready in the constructor
// body, because member initialisers run before it.
class ProjectScanCommands : public CommandsFixture {
protected:
    ProjectScanCommands() {
        scanner::engine::EngineServices services;
        // The store works on the same database as the commands, so a row inserted by a test is
        // visible to both.
        services.store = std::make_shared<scanner::engine::DbScanStore>(state.db);
        services.events = sink;
        state.engine = scanner::engine::ScanEngine::create(io.get_executor(), services);
        state.data_dir = std::filesystem::temp_directory_path() / "kv-commands-test";
        // ASSERT_TRUE returns from the function it stands in and cannot be used in a constructor,
        // hence EXPECT_TRUE.
        EXPECT_TRUE(commands::register_project_commands(dispatcher));
        EXPECT_TRUE(commands::register_scan_commands(dispatcher));
    }
    // The engine is closed here because this destructor runs before the base class gives up the
    // state and executor that the engine was built on.
    ~ProjectScanCommands() override { state.engine->close(); }

    Value create(Value input) { return ok("create_project", {{"input", std::move(input)}}); }
    // A valid input that leaves out the grid settings, kind and address, so creation has to fill
    // them in. The keywords carry spaces, a repeat and blanks, and come down to "pizza" and
    // "Pizza".
    static Value input() {
        return {{"name", "Joe's"}, {"business_name", "Joe's Pizza"}, {"latitude", 40.7}, {"longitude", -74.0},
                {"keywords", {" pizza ", "Pizza", "pizza", "", "   "}}};
    }
    // Gives the event types in the order the query returns them. A failed query gives an empty
    // list, the same as an empty log.
    std::vector<std::string> log_events() {
        auto rows = db::query_system_logs(*state.db, db::LogQuery{});
        std::vector<std::string> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(r.event_type);
        return out;
    }

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// Several rows break more than one rule to pin the order of the checks. The first has a blank
// name, latitude 200 and grid size 4, yet must report the name; the later row with latitude 200
// and size 4 must report the latitude.
TEST(ProjectValidation, ChecksRunInOrderAndStopAtTheFirst) {
    // One character over the limit of 200.
    const std::string long_name(201, 'n');
    std::string longest_name;
    // Each of these characters takes two bytes in UTF-8, so the name is 400 bytes long but 200
    // code points, exactly at the limit.
    for (int i = 0; i < 200; ++i) longest_name += "\u00e9";
    // Comparisons with NaN are false, so a check written as "below the minimum or above the
    // maximum" would let it pass. The rows with NaN guard against that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The name pointers may refer to the strings above, which must therefore outlive the table.
    // For the location, -0.0 equals 0, so the pair 0 and -0.0 counts as unset, while 0 and 12.5 is
    // a real place.
    struct Case {
        const char* name;
        const char* business;
        double lat, lon;
        int size;
        double spacing;
        std::vector<std::string> keywords;
        const char* error;  // nullptr: passes
    } cases[] = {
        {" ", "B", 200, 0, 4, 1000, {"k"}, "Project name and business name are required"},
        {"N", "\u3000", 1, 1, 5, 1000, {"k"}, "Project name and business name are required"},
        // Lengths count code points: 200 of them pass however many bytes they take.
        {long_name.c_str(), "B", 200, 0, 4, 1000, {"k"}, "Project name can be at most 200 characters"},
        {"N", long_name.c_str(), 1, 1, 5, 1000, {"k"}, "Business name can be at most 200 characters"},
        {longest_name.c_str(), longest_name.c_str(), 1, 1, 5, 1000, {"k"}, nullptr},
        {"N", "B", 200, 0, 4, 1000, {"k"}, "Latitude must be between -90 and 90"},
        {"N", "B", 90.000001, 1, 5, 1000, {"k"}, "Latitude must be between -90 and 90"},
        {"N", "B", nan, 1, 5, 1000, {"k"}, "Latitude must be between -90 and 90"},
        {"N", "B", 90, -180, 5, 1000, {"k"}, nullptr},
        {"N", "B", 1, 180.5, 5, 1000, {"k"}, "Longitude must be between -180 and 180"},
        {"N", "B", 0, -0.0, 5, 1000, {"k"}, "Set the business location: latitude and longitude are both 0"},
        {"N", "B", 0, 12.5, 5, 1000, {"k"}, nullptr},
        {"N", "B", 1, 1, 4, 1000, {"k"}, "Grid size must be 3, 5, 7, or 9"},
        {"N", "B", 1, 1, -3, 1000, {"k"}, "Grid size must be 3, 5, 7, or 9"},
        {"N", "B", 1, 1, 9, 5000, {"k"}, nullptr},
        {"N", "B", 1, 1, 9, 0.5, {"k"}, nullptr},
        {"N", "B", 1, 1, 9, 5000.5, {"k"}, "Grid spacing must be between 0 and 5000 meters"},
        {"N", "B", 1, 1, 9, 0, {"k"}, "Grid spacing must be between 0 and 5000 meters"},
        {"N", "B", 1, 1, 9, inf, {"k"}, "Grid spacing must be between 0 and 5000 meters"},
        {"N", "B", 1, 1, 9, nan, {"k"}, "Grid spacing must be between 0 and 5000 meters"},
        {"N", "B", 1, 1, 9, 100, {"", "   "}, "At least one keyword is required"},
        {"N", "B", 1, 1, 9, 100, {}, "At least one keyword is required"},
        {"N", "B", 1, 1, 9, 100, {"", " tacos "}, nullptr},
    };
    for (const auto& c : cases) {
        auto r = commands::validate_project(c.name, c.business, c.lat, c.lon, c.size, c.spacing, c.keywords);
        if (c.error) {
            // Stops here if the input was accepted, since there would be no error to read on the
            // next line.
            ASSERT_FALSE(r) << c.error;
            EXPECT_EQ(r.error().message, c.error);
        } else {
            EXPECT_TRUE(r) << r.error().message;
        }
    }
}

// Trimming covers Unicode spaces such as U+00A0 and U+3000, but spaces inside a keyword stay, so
// "pizza  near me" with two spaces and "pizza near me" remain two keywords. Comparison is by exact
// letters, and the first occurrence keeps its place.
TEST(ProjectValidation, KeywordsAreTrimmedAndDeduplicatedExactly) {
    EXPECT_EQ(commands::normalize_keywords({" pizza ", "Pizza", "pizza", "", "   ", "\u00a0pizza  near me\u3000",
                                            "pizza near me"}),
              (std::vector<std::string>{"pizza", "Pizza", "pizza  near me", "pizza near me"}));
}

// The preview has no error to return, so input outside the bounds gives an empty list.
TEST(GridPreview, BoundsGiveAnEmptyListAndValidInputsTheEngineGrid) {
    using models::GridShape;
    for (int size : {4, 6, 8, 1, 11, 0, -3})
        EXPECT_TRUE(commands::preview_grid_points(1, 1, size, 100, GridShape::square).empty()) << size;
    // NaN and -0.0 are included because neither is greater than zero, and the spacing must be.
    for (double spacing : {5000.5, 0.0, -0.0, -100.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(commands::preview_grid_points(1, 1, 3, spacing, GridShape::square).empty()) << spacing;
    EXPECT_TRUE(commands::preview_grid_points(90.0001, 1, 3, 100, GridShape::square).empty());
    EXPECT_TRUE(commands::preview_grid_points(1, -180.5, 3, 100, GridShape::square).empty());
    // Latitude and longitude both 0 are accepted here, though validate_project refuses that pair.
    // Size 5 gives 5 x 5 = 25 points.
    EXPECT_EQ(commands::preview_grid_points(0, 0, 5, 5000, GridShape::square).size(), 25u);
    // The pole, the 180th meridian and a tiny spacing are all inside the bounds, which include
    // their end values.
    EXPECT_EQ(commands::preview_grid_points(90, 180, 3, 0.001, GridShape::hexagon).size(), 8u);  // centre inserted
    auto grid = commands::preview_grid_points(40, -74, 9, 250, GridShape::square);
    ASSERT_EQ(grid.size(), 81u);
    // The first point is the centre that was passed in, not a corner of the grid.
    EXPECT_EQ(grid[0].latitude, 40);
    EXPECT_EQ(grid[0].longitude, -74);
}

// Rank averages match keywords exactly, while the last scan time is taken from a row whether or
// not its keyword matches. One project has rows and schedules, the other has none.
TEST(ProjectSummaries, AveragesChangesLastScanAndNextRun) {
    models::Project p;
    p.id = "p1";
    p.keywords = {"a", "b", "plumber"};
    models::Project empty;
    empty.id = "p2";
    using Avg = db::CompletedScanAverage;
    // For "a" the newest scan has no average, so 4.0 is its latest and 5.0 the one before; "b" has
    // 9.0 and 8.0. The rank is (4 + 9) / 2 = 6.5, and the two changes of one place in opposite
    // directions average 0. The undated 20.0 does not displace a dated row.
    std::vector<Avg> rows = {
        Avg{"p1", "Plumber", "2024-05-09T00:00:00+00:00", 1.0},  // other letter case: ignored for averages
        Avg{"p1", "a", "2024-05-03T00:00:00+00:00", std::nullopt},  // newest of a, no results
        Avg{"p1", "a", "2024-05-02T00:00:00+00:00", 4.0},
        Avg{"p1", "a", "2024-05-01T00:00:00+00:00", 5.0},
        Avg{"p1", "b", "2024-05-02T00:00:00+00:00", 9.0},
        Avg{"p1", "b", "2024-05-01T00:00:00+00:00", 8.0},
        Avg{"p1", "b", std::nullopt, 20.0},
    };
    // The earliest time among enabled schedules wins: s2 in February beats s1 in March. s3 is
    // earlier but disabled, and s4 is enabled but has no time set.
    models::Schedule s1, s2, s3, s4;
    s1.project_id = s2.project_id = s3.project_id = s4.project_id = "p1";
    s1.enabled = s2.enabled = s4.enabled = true;
    s1.next_run_at = "2024-03-01T09:00:00Z";
    s2.next_run_at = "2024-02-20T09:00:00Z";
    s3.next_run_at = "2024-01-01T09:00:00Z";  // disabled
    auto out = commands::compute_project_summaries({p, empty}, rows, {s1, s2, s3, s4});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].avg_rank, 6.5);
    EXPECT_EQ(out[0].avg_change, 0.0);
    // This time belongs to the "Plumber" row, which the averages leave out.
    EXPECT_EQ(out[0].last_scan_at, "2024-05-09T00:00:00+00:00");
    EXPECT_EQ(out[0].next_run_at, "2024-02-20T09:00:00Z");
    // A project without rows still gets a summary, in its input position, with null for each
    // value.
    EXPECT_EQ(json::to_json(out[1]),
              R"({"project_id":"p2","avg_rank":null,"avg_change":null,"last_scan_at":null,"next_run_at":null})");
}

TEST_F(ProjectScanCommands, CreateAppliesDefaultsAndLogs) {
    auto p = create(input());
    EXPECT_EQ(p["keywords"], Value({"pizza", "Pizza"}));
    // The expected size is read from the settings instead of being written out, so the test
    // follows the stored default.
    EXPECT_EQ(p["grid_size"], db::load_settings(*state.db)->default_grid_size);
    EXPECT_EQ(p["grid_spacing_meters"], 1000.0);
    EXPECT_EQ(p["grid_shape"], "square");
    EXPECT_EQ(p["kind"], "client");
    EXPECT_TRUE(p["address"].is_null());
    EXPECT_TRUE(p["last_scan_ranks"].is_null());
    EXPECT_EQ(p["created_at"], p["updated_at"]);
    // 36 characters is the length of a UUID written with its hyphens.
    EXPECT_EQ(p["id"].get<std::string>().size(), 36u);
    // The same input may be created twice: names need not be unique, and each project gets its own
    // id. This second project accounts for the counts of 2 below.
    EXPECT_NE(create(input())["id"], p["id"]);
    EXPECT_EQ(ok("get_projects").size(), 2u);
    EXPECT_EQ(ok("get_project", {{"id", p["id"]}}), p);
    EXPECT_TRUE(ok("get_project", {{"id", "nope"}}).is_null());
    EXPECT_EQ(log_events(), (std::vector<std::string>{"project_created", "project_created"}));

    auto bad = input();
    // An explicit 0 is checked as given and does not fall back to the default of 1000.
    bad["grid_spacing_meters"] = 0;
    EXPECT_EQ(error("create_project", {{"input", bad}}), "Grid spacing must be between 0 and 5000 meters");
    bad = input();
    // A missing name fails while the input is decoded, so the text differs from the one validation
    // gives for a blank name.
    bad.erase("name");
    EXPECT_EQ(error("create_project", {{"input", bad}}),
              "invalid args `input` for command `create_project`: missing field `name`");
}

// The first screen's page is the top of get_projects; the walk by id reads
// every project once even while projects move to the top, go and come.
TEST_F(ProjectScanCommands, ProjectPagesGiveTheListInPieces) {
    // id -> updated_at; "b" and "e" share a time, so the tie falls to the id.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"c", "2024-01-03T00:00:00+00:00"}, {"a", "2024-01-01T00:00:00+00:00"},
        {"e", "2024-01-05T00:00:00+00:00"}, {"b", "2024-01-05T00:00:00+00:00"},
        {"g", "2024-01-02T00:00:00+00:00"}, {"d", "2024-01-04T00:00:00+00:00"},
        {"f", "2024-01-06T00:00:00+00:00"}};
    for (const auto& [id, at] : rows)
        ASSERT_TRUE(db::insert_project(*state.db, db::testing::make_project(id, at)));
    auto ids = [](const Value& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p["id"].get<std::string>());
        return out;
    };
    // The "after" key is left out altogether on the first page, when there is no id to continue
    // from.
    auto page = [&](const char* order, std::optional<std::string> after, int limit) {
        Value args = {{"order", order}, {"limit", limit}};
        if (after) args["after"] = *after;
        return ok("get_projects_page", args);
    };

    // "f" is newest at 6 January, "b" and "e" tie at 5 January and fall in id order, and "d"
    // follows at 4 January.
    EXPECT_EQ(ids(page("recent", std::nullopt, 4)), (std::vector<std::string>{"f", "b", "e", "d"}));
    // A page holds the same records get_projects does (which leaves ties unordered).
    auto by_id = [](Value list) {
        std::sort(list.begin(), list.end(), [](const Value& x, const Value& y) { return x["id"] < y["id"]; });
        return list;
    };
    // The limit equals the number of rows, so one page holds the whole list. Both sides are sorted
    // by id because tied rows may come in different orders.
    EXPECT_EQ(by_id(page("recent", std::nullopt, 7)), by_id(ok("get_projects")));

    std::vector<std::string> walked;
    std::optional<std::string> after;
    // The pages are a, b, c, then d, e, f, then h. The position is an id, not an offset, so
    // changed update times cannot make a project repeat or drop out.
    for (int step = 0;; ++step) {
        const Value got = page("id", after, 3);
        for (const auto& id : ids(got)) walked.push_back(id);
        // A page shorter than the limit is the last one. The test for it comes before the position
        // moves on, so an empty page would end the walk as well.
        if (got.size() < 3) break;
        after = walked.back();
        // Changes are made once, after "c" was read. "g" and "h" both lie beyond that position, so
        // the walk must miss the first and find the second.
        if (step == 0) {
            // Between pages: "a" (read) and "f" (not yet) move to the top,
            // "g" goes and "h" comes.
            for (const char* id : {"a", "f"})
                ASSERT_TRUE(db::update_project_row(
                    *state.db, db::testing::make_project(id, "2025-01-01T00:00:00+00:00")));
            ASSERT_TRUE(db::delete_project_cascade(*state.db, "g"));
            ASSERT_TRUE(db::insert_project(*state.db, db::testing::make_project("h")));
        }
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "h"}));

    // Limits just outside 1 to 1000 are refused, as is an unknown order. A position given with
    // "recent" is an error and is not silently ignored.
    for (const auto& [args, text] : std::vector<std::pair<Value, std::string>>{
             {{{"order", "id"}, {"limit", 0}}, "limit must be between 1 and 1000"},
             {{{"order", "id"}, {"limit", 1001}}, "limit must be between 1 and 1000"},
             {{{"order", "name"}, {"limit", 10}}, "order must be \"recent\" or \"id\""},
             {{{"order", "recent"}, {"after", "a"}, {"limit", 10}}, "after is taken only with order \"id\""},
         })
        EXPECT_EQ(error("get_projects_page", args), text) << args.dump();
}

// An update takes the whole project from the caller, but the stored creation time and scan ranks
// win over what was sent. Starting from "prospect" shows that a missing kind keeps the stored
// value and is not reset to the default "client".
TEST_F(ProjectScanCommands, UpdateKeepsStoredFieldsAndRefusesUnknownIds) {
    auto in = input();
    in["kind"] = "prospect";
    auto p = create(in);
    auto sent = p;
    sent["created_at"] = "1999-01-01T00:00:00+00:00";
    sent["last_scan_ranks"] = {1, 2};
    // Keywords go through the same trimming and removal of repeats as on creation.
    sent["keywords"] = {" tacos ", "tacos"};
    sent.erase("kind");  // no kind: the stored kind stays
    auto back = ok("update_project", {{"project", sent}});
    EXPECT_EQ(back["created_at"], p["created_at"]);
    EXPECT_TRUE(back["last_scan_ranks"].is_null());
    EXPECT_EQ(back["keywords"], Value({"tacos"}));
    EXPECT_EQ(back["kind"], "prospect");
    sent["kind"] = "client";
    EXPECT_EQ(ok("update_project", {{"project", sent}})["kind"], "client");

    sent["grid_size"] = 6;
    EXPECT_EQ(error("update_project", {{"project", sent}}), "Grid size must be 3, 5, 7, or 9");
    auto ghost = p;
    ghost["id"] = "00000000-0000-4000-8000-000000000000";
    // Counted before the refused calls, so the comparison below shows that neither of them wrote a
    // log entry.
    const auto before = log_events().size();
    EXPECT_EQ(error("update_project", {{"project", ghost}}), "Project not found");
    EXPECT_EQ(error("delete_project", {{"id", ghost["id"]}}), "Project not found");
    EXPECT_EQ(log_events().size(), before);
}

TEST_F(ProjectScanCommands, QueuedScanLifecycle) {
    auto p = create(input());
    const Value pid = p["id"];
    // Both arguments are bad here: the project is looked up before the keyword is checked.
    EXPECT_EQ(error("start_scan", {{"projectId", "nope"}, {"keyword", " "}}), "Project not found");
    EXPECT_EQ(error("start_scan", {{"projectId", pid}, {"keyword", " \t\n"}}), "Keyword is required");
    // A missing keyword is refused by argument decoding, with a different text from a blank one.
    EXPECT_EQ(error("start_scan", {{"projectId", pid}}), "command start_scan missing required key keyword");

    auto id = ok("start_scan", {{"projectId", pid}, {"keyword", "  pizza near me "}});
    ASSERT_TRUE(id.is_string());
    EXPECT_TRUE(ok("get_scan", {{"scanId", id}}).is_null());  // no row until the worker starts it
    EXPECT_EQ(ok("get_project_scans", {{"projectId", pid}}), Value::array());

    // The scan has no row yet, so a search of the stored rows alone would answer "Scan not found".
    // The refusal shows that queued jobs count as well.
    EXPECT_EQ(error("delete_scan", {{"scanId", id}}), "This scan is running or queued. Cancel it before deleting.");
    EXPECT_EQ(error("delete_project", {{"id", pid}}),
              "This project has a scan running or queued. Cancel the active scan(s) before deleting the project.");

    EXPECT_TRUE(ok("cancel_scan", {{"scanId", id}}).is_null());
    {
        // The lock is held while the events are read, matching the one taken in emit.
        std::lock_guard lock(sink->mu);
        // Checked with ASSERT because front() and back() must not be called on an empty vector.
        ASSERT_GE(sink->events.size(), 2u);
        EXPECT_EQ(sink->events.front().first, "scan-queued");
        // The event carries the trimmed keyword, not the text passed to start_scan.
        EXPECT_EQ(sink->events.front().second["keyword"], "pizza near me");
        EXPECT_EQ(sink->events.back().first, "scan-dequeued");
        // A dequeued event has position 0 and an empty project id, so a listener has to match it
        // by other fields.
        EXPECT_EQ(sink->events.back().second["queue_position"], 0);
        EXPECT_EQ(sink->events.back().second["project_id"], "");
    }
    EXPECT_EQ(error("cancel_scan", {{"scanId", "unknown"}}), "Scan not found");
    EXPECT_EQ(error("delete_scan", {{"scanId", "unknown"}}), "Scan not found");
}

TEST_F(ProjectScanCommands, StartWithoutABrowserIsRefusedAtOnceAndAFailedScanSaysWhy) {
    auto p = create(input());
    const Value pid = p["id"];
    {
        korvessa::testing::ScopedEnv env;
        // With an empty PATH and no CHROME variable, neither can lead to an installed browser,
        // whatever the machine running the test has.
        env.set("PATH", "");
        env.unset("CHROME");
        EXPECT_EQ(
            error("start_scan", {{"projectId", pid}, {"keyword", "pizza"}}),
            "Chromium is not installed: install the chromium package, set its path in Settings, or use the "
            "DataForSEO provider");
        auto settings = db::load_settings(*state.db).value();
        // Switching the provider on without a login does not make a scan possible, and the message
        // must then name both gaps.
        settings.dataforseo_enabled = true;
        ASSERT_TRUE(db::save_settings(*state.db, settings));
        EXPECT_EQ(
            error("start_scan", {{"projectId", pid}, {"keyword", "pizza"}}),
            "DataForSEO is switched on but has no login stored, and Chromium is not installed: add your "
            "DataForSEO login in Settings, install the chromium package, or set its path in Settings");
    }
    // Both refusals came before anything was queued, so the counter has not moved.
    EXPECT_EQ(state.engine->queue_counter(), 0u);

    // No worker runs, so the failed scan is built by hand: a running row is inserted, finished as
    // failed, and then given its reason.
    models::Scan scan;
    scan.id = "22222222-2222-4222-8222-222222222222";
    scan.project_id = pid;
    scan.keyword = "pizza";
    scan.status = models::ScanStatus::running;
    scan.started_at = "2024-05-01T00:00:00+00:00";
    ASSERT_TRUE(db::insert_scan(*state.db, scan));
    ASSERT_TRUE(db::finish_scan_row(*state.db, scan.id, "failed", 0));
    ASSERT_TRUE(db::set_scan_failure_reason(*state.db, scan.id, "Browser launch failed"));
    EXPECT_EQ(ok("get_scan", {{"scanId", scan.id}})["failure_reason"], "Browser launch failed");
    // The reason must appear in the list of scans as well as in the single scan.
    EXPECT_EQ(ok("get_project_scans", {{"projectId", pid}})[0]["failure_reason"], "Browser launch failed");
}

TEST_F(ProjectScanCommands, FinishedScansCancelAsNoOpAndDelete) {
    auto p = create(input());
    const std::string pid = p["id"];
    models::Scan scan;
    scan.id = "11111111-1111-4111-8111-111111111111";
    scan.project_id = pid;
    scan.keyword = "pizza";
    scan.status = models::ScanStatus::running;
    scan.total_points = 9;
    scan.started_at = "2024-05-01T00:00:00+00:00";
    ASSERT_TRUE(db::insert_scan(*state.db, scan));
    ASSERT_TRUE(db::finish_scan_row(*state.db, scan.id, "completed", 9));

    // Cancelling a finished scan succeeds and leaves its status alone, unlike an unknown id, which
    // is an error.
    EXPECT_TRUE(ok("cancel_scan", {{"scanId", scan.id}}).is_null());
    EXPECT_EQ(ok("get_scan", {{"scanId", scan.id}})["status"], "completed");
    EXPECT_EQ(ok("get_project_scans", {{"projectId", pid}}).size(), 1u);
    // The row claims 9 points, but no result rows were stored, so the list is empty and not an
    // error.
    EXPECT_EQ(ok("get_scan_results", {{"scanId", scan.id}}), Value::array());

    auto dash = ok("get_project_dashboard", {{"projectId", pid}});
    EXPECT_EQ(dash["stats"]["total_scans"], 1);
    EXPECT_EQ(dash["scans"][0]["source"], "native");
    EXPECT_EQ(error("get_project_dashboard", {{"projectId", "nope"}}), "Project not found");

    // Deletes answer null, and so does a lookup that finds nothing, so each delete is followed by
    // a lookup to show that the record has gone.
    EXPECT_TRUE(ok("delete_scan", {{"scanId", scan.id}}).is_null());
    EXPECT_TRUE(ok("get_scan", {{"scanId", scan.id}}).is_null());
    EXPECT_TRUE(ok("delete_project", {{"id", pid}}).is_null());
    EXPECT_TRUE(ok("get_project", {{"id", pid}}).is_null());
}

// Health is green up to 30, yellow from 31 to 40 and red from 41. The guardrail starts at 40, so
// at exactly 40 it is active while health is still yellow; the two limits are separate.
TEST(DailyScanInfo, HealthAndGuardrailByCount) {
    struct Case {
        std::int64_t n;
        const char* health;
        bool guardrail;
    } cases[] = {{0, "green", false}, {30, "green", false}, {31, "yellow", false},
                 {39, "yellow", false}, {40, "yellow", true}, {41, "red", true}};
    for (const auto& c : cases) {
        auto info = commands::daily_scan_info(c.n);
        EXPECT_EQ(info.health, c.health) << c.n;
        EXPECT_EQ(info.guardrail_active, c.guardrail) << c.n;
        EXPECT_EQ(info.soft_limit, 40);
    }
    // Compared as text, which also fixes the names and order of the fields.
    EXPECT_EQ(json::to_json(commands::daily_scan_info(40)),
              R"({"today_count":40,"soft_limit":40,"guardrail_active":true,"health":"yellow"})");
}

}  // namespace
}  // namespace korvessa::testing

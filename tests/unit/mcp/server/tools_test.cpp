// The tool handlers over one MCP session: an in-memory database and a scan
// engine whose worker is not started, so that started scans stay queued.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <functional>

#include "db/projects.hpp"
#include "db/scans.hpp"
#include "db/settings.hpp"
#include "db/usage.hpp"
#include "mcp/tools/tool_handlers.hpp"
#include "models/project.hpp"
#include "platform/credentials_memory.hpp"
#include "scanner/engine/engine.hpp"
#include "scanner/engine/store.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/mcp/fixture.hpp"
#include "unit/platform/scoped_env.hpp"
#include "unit/util/temp_tree.hpp"

namespace korvessa::mcp {
namespace {

using json::Value;
using namespace std::chrono_literals;

// The engine's events; a test may act on one as it is emitted.
struct EngineEvents : scanner::engine::EventSink {
    // Empty unless a test sets it, which is why emit checks it first: calling an empty
    // std::function throws.
    std::function<void(const std::string& name)> on_emit;
    // The hook runs synchronously inside emit, so whatever it does has happened before the
    // emitting code goes on. The second argument is dropped.
    void emit(std::string name, std::string) override {
        if (on_emit) on_emit(name);
    }
};

// Fixture for the tool tests: it puts a scan engine on the session's own database and executor, so
// rows a test writes straight to the database and scans started through a tool meet in one place.
// The helpers either go through the tool call, as an agent would, or write a row directly to set
// up a state that the stopped worker would not reach.
class ToolsTest : public McpSessionTest {
   protected:
    // The engine shares io with the session, so its asynchronous work advances only while a test
    // runs io. Store and event sink are the two services set here; the others keep their defaults.
    ToolsTest() {
        scanner::engine::EngineServices services;
        services.store = std::make_shared<scanner::engine::DbScanStore>(state.db);
        services.events = engine_events;
        state.engine = scanner::engine::ScanEngine::create(io.get_executor(), services);
        // The path is only put together here; nothing in this constructor creates the folder.
        state.data_dir = std::filesystem::temp_directory_path() / "kv-mcp-tools-test";
    }
    // The destructor body runs before engine_events and the base's members are destroyed, so the
    // engine is closed while its sink, database and executor still exist.
    ~ToolsTest() override { state.engine->close(); }

    // Initialised before the constructor body, which hands it to the engine. Because the pointer
    // is shared, a test can set on_emit long after the engine was created.
    std::shared_ptr<EngineEvents> engine_events = std::make_shared<EngineEvents>();

    // The successful answer of a tool as a value; fails the test otherwise.
    Value ok(const std::string& tool, const std::string& args) {
        // Arguments are passed as raw JSON text. A protocol error and a result are alternatives of
        // one variant, so the error is looked for before std::get, which would throw on the wrong
        // alternative.
        auto outcome = call_tool(tool, args);
        if (auto* e = std::get_if<RpcError>(&outcome)) {
            ADD_FAILURE() << tool << " failed: " << e->message;
            return nullptr;
        }
        // Two layers are parsed: the result is an envelope with isError and content, and the text
        // of its first content item is itself a JSON document, which is the value returned.
        auto result = Value::parse(std::get<RpcResult>(outcome).json);
        EXPECT_FALSE(result["isError"].get<bool>()) << result.dump();
        return Value::parse(result["content"][0]["text"].get<std::string>());
    }

    // The extra text is spliced in right after grid_size, so it must begin with a comma and hold
    // whole members, as in ,"kind":"prospect". The grid size of 7 gives 7 x 7 = 49 points, a
    // number the start_scan tests rely on.
    std::string create_project(const std::string& extra = "") {
        auto p =
            ok("create_project",
               R"({"input":{"name":"Joe's","business_name":"Joe's Pizza","latitude":40.7,"longitude":-74.0,)"
               R"("keywords":["pizza"],"grid_size":7)" +
                   extra + "}}");
        return p["id"];
    }

    // Writes the row past the engine, which therefore holds no job for it. The 9 points are fixed
    // here and do not follow the project's grid of 7. A failed insert is reported but does not
    // stop the test.
    models::Scan insert_scan(const std::string& project_id, const std::string& id,
                             models::ScanStatus status) {
        models::Scan scan;
        scan.id = id;
        scan.project_id = project_id;
        scan.keyword = "pizza";
        scan.status = status;
        scan.total_points = 9;
        scan.started_at = "2024-05-01T00:00:00+00:00";
        EXPECT_TRUE(db::insert_scan(*state.db, scan));
        return scan;
    }
};

// The table calls brief_project_row directly; the second half checks filtering and freshness
// through the tool. For ranks 3, none, 5, none the mean is (3 + 20 + 5 + 20) / 4 = 12.0 with 2 of
// 4 found.
TEST_F(ToolsTest, BriefProjectRowsAverageNotFoundPointsAsTwenty) {
    using Ranks = std::vector<std::optional<std::int32_t>>;
    // No list and an empty list both expect nulls rather than zeros, so a project without scan
    // points is not shown as one with a rank. The averages are rounded to one decimal: 4 / 3
    // becomes 1.3.
    struct Case {
        std::optional<Ranks> ranks;
        Value points, found, avg;
    } cases[] = {
        {std::nullopt, nullptr, nullptr, nullptr},
        {Ranks{}, nullptr, nullptr, nullptr},
        {Ranks{3, std::nullopt, 5, std::nullopt}, 4, 2, 12.0},
        {Ranks{1, 2}, 2, 2, 1.5},
        {Ranks{1, 1, 2}, 3, 3, 1.3},
        {Ranks{1, 1, 1, 2}, 4, 4, 1.3},  // 1.25: halves go away from zero
        {Ranks{1, 2, 2, 2}, 4, 4, 1.8},  // 1.75
    };
    for (const auto& c : cases) {
        models::Project p;
        p.id = "p";
        p.name = "N";
        p.business_name = "B";
        p.keywords = {"a", "b"};
        p.last_scan_ranks = c.ranks;
        // The second argument is the time of the last completed scan; without one, last_scan_at
        // must be null even when there are ranks.
        const Value row = brief_project_row(p, std::nullopt);
        SCOPED_TRACE(row.dump());
        EXPECT_EQ(row["last_scan_points"], c.points);
        EXPECT_EQ(row["last_scan_found"], c.found);
        EXPECT_EQ(row["last_scan_avg_rank"], c.avg);
        EXPECT_EQ(row["keyword_count"], 2);
        EXPECT_TRUE(row["last_scan_at"].is_null());
    }

    // The first project names no kind and must count as a client; the second is the prospect that
    // the filter has to pick out.
    create_project();
    create_project(R"(,"kind":"prospect")");
    // The spaces around the kind are deliberate: the filter must trim them. Case is not forgiven,
    // as the refusal of 'Client' further down shows.
    auto rows = ok("get_projects", R"({"brief":true,"kind":" prospect "})");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["kind"], "prospect");
    EXPECT_EQ(ok("get_projects", R"({"brief":true})").size(), 2u);
    // The list was read just before, so a third project has to show up in an answer that may
    // already have been built once.
    create_project();
    EXPECT_EQ(ok("get_projects", R"({"brief":true})").size(), 3u) << "a list kept past a commit";
    EXPECT_EQ(ok("get_projects", R"({"brief":true,"kind":"prospect"})").size(), 1u);
    EXPECT_EQ(refusal("get_projects", R"({"kind":"Client"})"),
              "Unknown kind 'Client'. Valid: client, prospect.");
}

// The brief list is written straight from the rows: the same text as its
// rows built one by one, for rows in the compact stored form and others.
TEST_F(ToolsTest, BriefProjectListIsTheTextOfItsRowsForEveryStoredForm) {
    {
        // The inner block ends the life of this connection handle before the calls below need the
        // database.
        auto conn = state.db->lock_connection();
        // Raw SQL stores forms the normal writers need not produce: spaces inside the JSON lists,
        // an escaped letter and quotes in a keyword, a line break in a name, and a completion time
        // held as an integer. Scan s2 finished later than s1 but failed, so it tells apart the
        // last completed scan and the last scan.
        auto inserted = conn.execute_batch(
            "INSERT INTO projects (id, name, business_name, address, latitude, longitude, keywords, "
            "grid_size, "
            "grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, kind) VALUES "
            "('p1', 'Plain', 'B1', NULL, 1, 2, '[\"a\",\"b\"]', 3, 500, 'square', '[3,null,5]', 't', '5', "
            "'client'),"
            "('p2', 'Spaced', 'B2', 'x', 1, 2, '[\"caf\\u00e9 \\\"q\\\"\", \"b\"]', 3, 500.5, 'circle', '[ "
            "1, 2 ]', "
            "'t', '4', 'prospect'),"
            "('p3', 'None', 'B3', NULL, 1, 2, '[]', 3, 500, 'square', NULL, 't', '3', 'prospect'),"
            "('p4', 'Say \"hi\"\n', 'B4', NULL, 1, 2, '[\"x\"]', 3, 500, 'square', '[]', 't', '2', 'client'),"
            "('p5', 'Below', 'B5', NULL, 1, 2, '[\"x\"]', 3, 500, 'square', "
            "'[-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]', 't', '1', 'client');"
            "INSERT INTO scans (id, project_id, keyword, status, total_points, completed_points, started_at, "
            "completed_at, grid_spacing_meters) VALUES "
            "('s1', 'p1', 'a', 'completed', 9, 9, 't', '2025-01-02T00:00:00+00:00', 500),"
            "('s2', 'p1', 'a', 'failed', 9, 9, 't', '2025-01-03T00:00:00+00:00', 500),"
            "('s4', 'p4', 'x', 'completed', 9, 9, 't', 12345, 500);");
        ASSERT_TRUE(inserted) << inserted.error().message;
    }
    // The reference side: typed rows are loaded once and turned into JSON one at a time below, to
    // be held against the text the tool writes.
    auto listed = db::list_projects_with_last_scan(*state.db);
    ASSERT_TRUE(listed);
    // Gives back the text unparsed. Parsing would hide differences in spacing, escapes or number
    // format, and those are what this test compares.
    auto text_of = [&](const std::string& args) {
        auto outcome = call_tool("get_projects", args);
        auto result = Value::parse(std::get<RpcResult>(outcome).json);
        return result["content"][0]["text"].get<std::string>();
    };
    for (const auto& [args, kind] : std::vector<std::pair<std::string, std::optional<models::ProjectKind>>>{
             {R"({"brief":true})", std::nullopt},
             {R"({"brief":true,"kind":"client"})", models::ProjectKind::client},
             {R"({"brief":true,"kind":"prospect"})", models::ProjectKind::prospect}}) {
        Value rows = Value::array();
        // The kind filter is repeated here on the typed rows, so the tool's own filter is checked
        // against an independent one and the order of the list is kept.
        for (const auto& row : *listed)
            if (!kind || row.project.kind == *kind)
                rows.push_back(brief_project_row(row.project, row.last_completed_at));
        const std::string expected = json::dump(rows);
        EXPECT_EQ(text_of(args), expected) << args;
        // The same call is made twice because the first answer may be kept; a repeated one must
        // match to the byte as well.
        EXPECT_EQ(text_of(args), expected) << args << ", again";
    }
    // Guards against an empty pass: if both sides had listed nothing, the comparisons above would
    // have agreed.
    EXPECT_NE(json::dump(Value::array()), text_of(R"({"brief":true})"));
    // Index 4 is p5, inserted last and with the lowest updated_at. Its ranks sum to -1 over so
    // many points that the mean lies just above -0.05 and rounds to minus zero, which must be
    // written 0.0 and not -0.0.
    const Value below = ok("get_projects", R"({"brief":true})")[4];
    EXPECT_EQ(json::dump(below["last_scan_avg_rank"]), "0.0");
}

// Each case picks its time unit and its upper bound so that a wrong wait is far from a right one,
// which keeps the checks steady on a slow machine.
TEST_F(ToolsTest, GetScanWaitsWhileQueuedOrRunningAndAnswersAtTheFirstTerminalState) {
    const std::string pid = create_project();
    // The values are the length of one waited unit, the pause between looks and the largest number
    // of units. Asking for 3 with this timing means a deadline of 3 x 10 ms = 30 ms.
    const ScanWaitTiming fast{10ms, 5ms, 120};
    // Drives io until the wait has ended, so timers a test has set on io fire during it. An error
    // also yields a null value, and the check on text is what tells it from the null of an unknown
    // scan.
    auto wait = [&](std::string id, std::optional<std::uint32_t> seconds, ScanWaitTiming timing) {
        auto started = std::chrono::steady_clock::now();
        auto text =
            korvessa::testing::run_awaitable(io, read_scan_waiting(state, std::move(id), seconds, timing));
        EXPECT_TRUE(text) << text.error().message;
        return std::pair{text ? Value::parse(*text) : Value(), std::chrono::steady_clock::now() - started};
    };

    // Unknown: null at once, whatever the wait.
    auto [unknown, unknown_took] = wait("nope", 100, ScanWaitTiming{1s, 1s, 120});
    EXPECT_TRUE(unknown.is_null());
    // One unit is a full second here, so even a single waited unit would break the 500 ms bound.
    EXPECT_LT(unknown_took, 500ms);

    // Queued (no row yet): pending, not unknown; the wait runs to its deadline.
    auto started = ok("start_scan", R"({"project_id":")" + pid + R"(","keyword":" pizza "})");
    auto [queued, queued_took] = wait(started["scan_id"], 3, fast);
    // There is no row to read yet, so these fields must come from the queued job. The keyword
    // comes back without the spaces it was sent with, and the spacing is what the project got
    // without naming one.
    EXPECT_EQ(queued["status"], "pending");
    EXPECT_EQ(queued["project_id"], pid);
    EXPECT_EQ(queued["keyword"], "pizza");
    EXPECT_EQ(queued["grid_spacing_meters"], 1000.0);
    EXPECT_GE(queued_took, 30ms);

    // The wait ends once its client has gone.
    CallWatch watch;
    // The timer sits on the same io as the wait, so it fires 30 ms into the wait. The time asked
    // for is 100 x 100 ms = 10 s; an answer within 5 s shows that the client's leaving ended it.
    boost::asio::steady_timer leave(io, 30ms);
    leave.async_wait([&](auto) { watch.set_gone(); });
    auto [left, left_took] = wait(started["scan_id"], 100, ScanWaitTiming{100ms, 5ms, 120, &watch});
    EXPECT_EQ(left["status"], "pending");
    EXPECT_LT(left_took, 5s) << "not the 10 s asked for";

    // The wait is capped: 300 units never run past max_units.
    auto [capped, capped_took] = wait(started["scan_id"], 300, ScanWaitTiming{1ms, 1ms, 5});
    EXPECT_EQ(capped["status"], "pending");
    // Capped, the wait is 5 x 1 ms; uncapped it would be 300 x 1 ms. The bound of 250 ms lies
    // between the two.
    EXPECT_LT(capped_took, 250ms);

    // Cancelled while still queued: terminal at once, before the worker drops it.
    EXPECT_EQ(ok("cancel_scan", Value{{"id", started["scan_id"]}}.dump()).dump(), R"({"cancelled":true})");
    auto [cancelled, cancelled_took] = wait(started["scan_id"], 100, ScanWaitTiming{1s, 1s, 120});
    EXPECT_EQ(cancelled["status"], "cancelled");
    // As with the unknown scan, the unit is a second, so this bound fails if the cancelled scan is
    // waited for at all.
    EXPECT_LT(cancelled_took, 500ms);

    // A running scan that completes during the wait is seen at the next look.
    insert_scan(pid, "s-run", models::ScanStatus::running);
    // The row changes 30 ms into a wait of 100 x 10 ms = 1 s. An answer within 500 ms must come
    // from seeing the change, not from reaching the deadline.
    boost::asio::steady_timer finish(io, 30ms);
    finish.async_wait([&](auto) { ASSERT_TRUE(db::finish_scan_row(*state.db, "s-run", "completed", 9)); });
    auto [done, done_took] = wait("s-run", 100, fast);  // a 1 s deadline
    EXPECT_EQ(done["status"], "completed");
    EXPECT_LT(done_took, 500ms);

    // Without wait_seconds the running scan comes back at once.
    insert_scan(pid, "s-run2", models::ScanStatus::running);
    EXPECT_EQ(ok("get_scan", R"({"id":"s-run2"})")["status"], "running");
}

// The day's count is made up of recorded usage, scans still pending in the engine and the scan
// being asked for. The test steps over the limit by one: 30 gives no warning, 31 does.
TEST_F(ToolsTest, StartScanWarnsFromThirtyOneLocalScansAndEstimates) {
    const std::string pid = create_project();
    const std::string args = R"({"project_id":")" + pid + R"(","keyword":"pizza"})";
    // Both the project and the keyword are bad here, and the project is the one reported, so the
    // order of the checks is pinned. The next call has a real project and gets as far as the blank
    // keyword.
    EXPECT_EQ(failure("start_scan", R"({"project_id":"nope","keyword":" "})"), "Project not found");
    EXPECT_EQ(failure("start_scan", R"({"project_id":")" + pid + R"(","keyword":"  "})"),
              "Keyword is required");

    // Each usage row gets an id of its own, u0 to u28, so that 29 scans are counted.
    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(db::record_scan_usage(*state.db, "u" + std::to_string(i), models::ScanOrigin::gui));
    auto first = ok("start_scan", args);  // 29 recorded + this one = 30
    EXPECT_FALSE(first.contains("warning"));
    EXPECT_EQ(first["provider"], "native");
    EXPECT_TRUE(first["api_mode"].is_null());
    // 49 is the project's 7 x 7 grid, not the 9 points insert_scan uses.
    EXPECT_EQ(first["total_points"], 49);
    EXPECT_EQ(first["estimate_seconds"], 226);
    EXPECT_EQ(first["queue_ahead"], 0);
    // 36 characters is the length of a UUID written with hyphens.
    EXPECT_EQ(first["scan_id"].get<std::string>().size(), 36u);

    // The first scan stays queued because no worker runs, so it counts as pending here and is also
    // the one scan ahead in the queue.
    auto second = ok("start_scan", args);  // 29 + 1 pending + this one = 31
    EXPECT_EQ(second["queue_ahead"], 1);
    EXPECT_EQ(second["warning"],
              "Heads-up: local browser scans share one IP with Google Maps, and this scan brings today's "
              "local scan "
              "count to 31 of the 40 daily soft limit. Above the limit, scan concurrency automatically steps "
              "down to "
              "protect the IP; scans are never refused, and DataForSEO API scans do not count.");
}

// Plays the worker's part from inside the event. If the count were taken after queueing, the 29
// rows, the row written by the hook and the job's own pending hold would make 31 and raise a false
// warning.
TEST_F(ToolsTest, StartScanCountsTheDayBeforeItQueuesSoTheWorkerCannotMoveTheWarning) {
    const std::string pid = create_project();
    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(db::record_scan_usage(*state.db, "u" + std::to_string(i), models::ScanOrigin::gui));
    // The worker takes the job the moment it is queued and records its usage
    // row before the job's pending hold is given back.
    engine_events->on_emit = [this](const std::string& name) {
        // Other events pass through the same hook, so it acts on this name alone; otherwise the
        // usage row would be written at the wrong moment.
        if (name == "scan-queued") {
            ASSERT_TRUE(db::record_scan_usage(*state.db, "taken", models::ScanOrigin::mcp));
        }
    };
    auto answer = ok("start_scan", R"({"project_id":")" + pid + R"(","keyword":"pizza"})");
    EXPECT_FALSE(answer.contains("warning")) << "29 recorded + this one = 30: " << answer.dump();
}

// A scan that nothing here can run is refused before anything is queued, as
// a result flagged isError that says what to do (agent hosts drop the text of
// a JSON-RPC error); a browser on PATH, or a DataForSEO login, lets it through.
TEST_F(ToolsTest, StartScanThatNothingCanRunIsRefusedAtOnceWithWhatToDo) {
    const std::string pid = create_project();
    const std::string args = R"({"project_id":")" + pid + R"(","keyword":"pizza"})";
    korvessa::testing::TempTree tree;
    const auto bin = tree.dir("bin");
    const auto chromium = tree.file("bin/chromium", "#!/bin/sh\n");
    std::filesystem::permissions(chromium, std::filesystem::perms::owner_all);
    korvessa::testing::ScopedEnv env;
    // A CHROME variable on the machine running the tests could name a real browser and spoil the
    // refusals.
    env.unset("CHROME");
    // An empty in-memory store takes the place of the session's credentials, so the test decides
    // when a login exists. The local pointer is kept in order to add one later.
    auto credentials = std::make_shared<platform::MemoryCredentialStore>();
    state.credentials = credentials;
    // Loads the stored settings and changes one flag, so the rest of the record is written back as
    // it was.
    auto use_dataforseo = [&](bool on) {
        auto settings = db::load_settings(*state.db).value();
        settings.dataforseo_enabled = on;
        ASSERT_TRUE(db::save_settings(*state.db, settings));
    };

    // With an empty PATH and no CHROME there is no browser to find. The two refusals differ by the
    // setting: the second one must also mention the missing login.
    env.set("PATH", "");
    EXPECT_EQ(refusal("start_scan", args),
              "Chromium is not installed: install the chromium package, set its path in Settings, or use the "
              "DataForSEO provider");
    use_dataforseo(true);
    EXPECT_EQ(refusal("start_scan", args),
              "DataForSEO is switched on but has no login stored, and Chromium is not installed: add your "
              "DataForSEO login in Settings, install the chromium package, or set its path in Settings");
    // Neither refusal may leave a trace: no queue number used, no pending scan held and no API
    // points reserved, since any of these would skew later counts.
    EXPECT_EQ(state.engine->queue_counter(), 0u);
    EXPECT_EQ(state.engine->pending_local_scans(), 0);
    EXPECT_EQ(state.engine->reserved_api_points(), 0);

    // Without a login but with a browser, the engine scans in the browser.
    env.set("PATH", bin.string());
    // The answer names the provider chosen in the settings, even though the missing login means
    // the browser does the work.
    EXPECT_EQ(ok("start_scan", args)["provider"], "dataforseo");
    use_dataforseo(false);
    EXPECT_EQ(ok("start_scan", args)["provider"], "native");

    // The opposite case: no browser anywhere, but a stored login, which is enough on its own.
    env.set("PATH", "");
    use_dataforseo(true);
    ASSERT_TRUE(platform::store_dataforseo_credentials(*credentials, {"login@example.com", "secret"}));
    EXPECT_EQ(ok("start_scan", args)["provider"], "dataforseo");
    // Three starts were accepted in this test, and the two refused ones did not move the counter.
    EXPECT_EQ(state.engine->queue_counter(), 3u);
}

// The projection adds recorded spend, points reserved by queued scans and the estimate for the new
// scan. Two equal requests therefore get different answers, because the first one's reservation
// counts against the second.
TEST_F(ToolsTest, StartScanRefusesWhenTheProjectedSpendMeetsTheCap) {
    const std::string pid = create_project();
    auto settings = db::load_settings(*state.db).value();
    settings.dataforseo_enabled = true;
    settings.dataforseo_mode = "live";
    settings.dataforseo_monthly_cap_usd = 10.0;
    ASSERT_TRUE(db::save_settings(*state.db, settings));
    // Puts 9.90 dollars of recorded spend against a cap of 10.00, which leaves room for one scan
    // of 0.098 but not for two.
    ASSERT_TRUE(db::insert_api_usage(*state.db, "dataforseo", "live", std::nullopt, 10, 9.90));
    const std::string args = R"({"project_id":")" + pid + R"(","keyword":"pizza"})";

    // 9.90 + 49 x 0.002 = 9.998: below the cap.
    auto queued = ok("start_scan", args);
    EXPECT_EQ(queued["provider"], "dataforseo");
    EXPECT_EQ(queued["api_mode"], "live");
    EXPECT_EQ(queued["estimate_seconds"], 79);
    // The warning about the shared IP concerns local browser scans, so an API scan must come
    // without it.
    EXPECT_FALSE(queued.contains("warning"));
    // Its 49 points are now reserved: 9.90 + 0.098 + 0.098 = 10.096.
    EXPECT_EQ(
        refusal("start_scan", args),
        "Refused: this month's DataForSEO spend is projected at $10.10 (recorded spend plus queued scans and "
        "this one's estimate), which meets the $10.00 cap set in Korvessa. Ask the user to raise the cap in "
        "Settings or wait for next month.");
    EXPECT_EQ(state.engine->queue_counter(), 1u);  // nothing more was queued
}

// Checks the cut first and then the exact text. One point with 25 businesses is enough, as the
// limit applies to the list inside each point and not to the number of points.
TEST_F(ToolsTest, ScanResultsAreCutToTheFirstTwentyBusinessesByDefault) {
    const std::string pid = create_project();
    insert_scan(pid, "s1", models::ScanStatus::completed);
    models::ScanResult r;
    r.id = "r1";
    r.scan_id = "s1";
    r.scanned_at = "2024-05-01T00:00:00+00:00";
    for (int i = 0; i < 25; ++i) {
        models::TopResult t;
        t.name = "Biz " + std::to_string(i);
        r.top_results.push_back(t);
    }
    ASSERT_TRUE(db::insert_scan_result(*state.db, r));
    // Leaving the argument out means 20, an explicit 0 means no limit, and another number is the
    // limit itself.
    for (auto [args, size] : {std::pair{R"({"id":"s1"})", 20u},
                              {R"({"id":"s1","top_results":0})", 25u},
                              {R"({"id":"s1","top_results":3})", 3u}}) {
        auto points = ok("get_scan_results", args);
        ASSERT_EQ(points.size(), 1u) << args;
        EXPECT_EQ(points[0]["top_results"].size(), size) << args;
    }
    // An unknown scan gives an empty list here, not an error.
    EXPECT_EQ(ok("get_scan_results", R"({"id":"nope"})"), Value::array());

    // Written point by point, the text is the list's as a whole, byte for byte.
    r.id = "r2";
    // The second point differs from the first on purpose: it has a rank, one business with
    // optional fields set beside one without, and text with a non-ASCII letter and quotes that
    // need escaping.
    r.rank = 4;
    r.found = true;
    r.top_results.resize(2);
    r.top_results[1].rating = 4.5;
    r.top_results[1].address = "Stra\u00DFe \"7\"";
    ASSERT_TRUE(db::insert_scan_result(*state.db, r));
    auto rows = db::list_scan_result_rows(*state.db, "s1");
    ASSERT_TRUE(rows);
    // The expected text gets the default cut by hand. This relies on r1, the point with 25
    // businesses, being listed first; for the two-entry r2 the same resize would add empty
    // businesses.
    rows->front().top_results.resize(20);
    auto outcome = call_tool("get_scan_results", R"({"id":"s1"})");
    // Checked first so that a protocol error ends the test with a clear failure instead of an
    // exception from std::get.
    ASSERT_TRUE(std::holds_alternative<RpcResult>(outcome));
    EXPECT_EQ(Value::parse(std::get<RpcResult>(outcome).json)["content"][0]["text"],
              models::scan_results_to_json(*rows));
}

// Comparing the whole dump also catches an added or missing member. At 31 of 40 the health is
// already yellow while the guardrail is still off, the same count from which start_scan warns.
TEST_F(ToolsTest, DailyScanInfoHealthByCount) {
    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE(db::record_scan_usage(*state.db, "u" + std::to_string(i), models::ScanOrigin::gui));
    EXPECT_EQ(ok("get_daily_scan_info", "").dump(),
              R"({"guardrail_active":false,"health":"yellow","soft_limit":40,"today_count":31})");
}

TEST_F(ToolsTest, ScanManagementAndExportPassTheOperationsMessagesOn) {
    const std::string pid = create_project();
    insert_scan(pid, "s1", models::ScanStatus::completed);
    // Cancelling a finished scan reports success but must not rewrite its status, which the next
    // line reads from the database.
    EXPECT_EQ(ok("cancel_scan", R"({"id":"s1"})").dump(), R"({"cancelled":true})");
    EXPECT_EQ(db::get_scan_row(*state.db, "s1").value()->status, models::ScanStatus::completed);
    EXPECT_EQ(failure("cancel_scan", R"({"id":"nope"})"), "Scan not found");
    EXPECT_EQ(
        failure("export_csv", R"({"scan_id":"s1","path":"relative/out.csv"})"),
        "Export path must be absolute and within Downloads, Desktop, Documents, or home directory (got the "
        "relative path relative/out.csv)");
    // Deleted twice: the second attempt finds nothing and has to say so.
    EXPECT_EQ(ok("delete_scan", R"({"id":"s1"})").dump(), R"({"deleted":true})");
    EXPECT_EQ(failure("delete_scan", R"({"id":"s1"})"), "Scan not found");

    // This scan exists only as a queued job, so both deletions below have to ask the engine as
    // well as the database before they refuse.
    auto queued = ok("start_scan", R"({"project_id":")" + pid + R"(","keyword":"pizza"})");
    const std::string id = R"({"id":")" + queued["scan_id"].get<std::string>() + R"("})";
    EXPECT_EQ(failure("delete_scan", id), "This scan is running or queued. Cancel it before deleting.");
    EXPECT_EQ(
        failure("delete_project", R"({"id":")" + pid + R"("})"),
        "This project has a scan running or queued. Cancel the active scan(s) before deleting the project.");
}

TEST_F(ToolsTest, ExportCsvRefusesAControlCharacterInThePath) {
    korvessa::testing::TempTree tree;
    korvessa::testing::ScopedEnv env;
    const auto home = tree.dir("home");
    const auto downloads = tree.dir("home/Downloads");
    // Home and the XDG folders are moved into the temporary tree, so the allowed export folders
    // resolve there and the real home of whoever runs the tests stays out of it.
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", (home / ".config").string());
    env.set("XDG_DATA_HOME", (home / ".local" / "share").string());
    // Serves as the witness: a path cut at the NUL in the first case below would name exactly this
    // file, and its contents are compared afterwards.
    const auto profile = tree.file("home/.profile", "umask 022\n");
    insert_scan(create_project(), "s1", models::ScanStatus::completed);

    // lstat, realpath and open stop at the NUL that the JSON escape carries.
    for (const std::string tail :
         {"/.profile\\u0000/x.csv", "/Downloads/a\\u0000.csv", "/Downloads/a\\u001f.csv"}) {
        // The doubled backslash leaves a JSON escape in the request, which becomes a real control
        // character when the arguments are parsed. The last case uses 0x1F, to show that the rule
        // covers more than the NUL.
        EXPECT_EQ(failure("export_csv", R"({"scan_id":"s1","path":")" + home.string() + tail + R"("})"),
                  "Invalid path: path must not contain control characters")
            << tail;
    }
    EXPECT_EQ(korvessa::testing::read_file(profile), "umask 022\n");
    // Has to come before the successful export below, which puts a file into this folder.
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
    // The same folder without the NUL is written.
    EXPECT_EQ(
        ok("export_csv", R"({"scan_id":"s1","path":")" + home.string() + R"(/Downloads/a.csv"})")["exported"],
        true);
}

TEST_F(ToolsTest, ProjectsAreCreatedUpdatedAndDeletedThroughTheSharedOperations) {
    const std::string pid = create_project();
    // The whole record is fetched, edited and sent back, the way an agent would use the tool, so
    // get_project's answer must be valid input for update_project.
    auto p = ok("get_project", R"({"id":")" + pid + R"("})");
    EXPECT_EQ(p["kind"], "client");
    p["keywords"].push_back("calzone");
    p["kind"] = "prospect";
    auto updated = ok("update_project", Value{{"project", p}}.dump());
    EXPECT_EQ(updated["keywords"], Value::parse(R"(["pizza","calzone"])"));
    EXPECT_EQ(updated["kind"], "prospect");
    // A name of one space counts as missing, although the member is present.
    EXPECT_EQ(
        failure("create_project",
                R"({"input":{"name":" ","business_name":"B","latitude":1,"longitude":1,"keywords":["k"]}})"),
        "Project name and business name are required");

    EXPECT_EQ(ok("get_project_dashboard", R"({"project_id":")" + pid + R"("})")["stats"]["total_scans"], 0);
    EXPECT_EQ(failure("get_project_dashboard", R"({"project_id":"nope"})"), "Project not found");

    EXPECT_EQ(ok("delete_project", R"({"id":")" + pid + R"("})").dump(), R"({"deleted":true})");
    // Reading a deleted project gives null, whereas deleting it again is an error.
    EXPECT_TRUE(ok("get_project", R"({"id":")" + pid + R"("})").is_null());
    // An unknown id is an error, not a silent success.
    EXPECT_EQ(failure("delete_project", R"({"id":")" + pid + R"("})"), "Project not found");
}

// The settings an agent reads are those stored, whoever stored them last.
TEST_F(ToolsTest, SettingsAreReadAfresh) {
    // Two reads come before the change, so an answer kept from them would show up as the old
    // value. The second also shows that an unknown argument is accepted.
    EXPECT_EQ(ok("get_settings", "")["concurrency"], 1);
    EXPECT_EQ(ok("get_settings", R"({"ignored":true})")["concurrency"], 1);
    auto stored = db::load_settings(*state.db).value();
    stored.concurrency = 3;
    ASSERT_TRUE(db::save_settings(*state.db, stored));
    EXPECT_EQ(ok("get_settings", "")["concurrency"], 3) << "a settings answer kept past a commit";
}

// ... also when another process (a sync tool, a backup put back) stored them.
class ToolsOnFileTest : public McpSessionTest {
   protected:
    // Replaces the session's database with one on disk, since another process could not open one
    // in memory. The tree is a member and so already exists when this body runs.
    ToolsOnFileTest() { state.db = db::Database::open(tree.dir("db")).value(); }
    // state belongs to the base class and would outlive tree. Dropping the database here releases
    // its hold on the file before the folder is removed.
    ~ToolsOnFileTest() override { state.db.reset(); }
    korvessa::testing::TempTree tree;
};

TEST_F(ToolsOnFileTest, SettingsStoredByAnotherProcessAreReadAfresh) {
    // Does the two-step parse itself, because the ok helper belongs to the other fixture.
    const auto concurrency = [&] {
        auto answer = Value::parse(std::get<RpcResult>(call_tool("get_settings", "")).json);
        return Value::parse(answer["content"][0]["text"].get<std::string>())["concurrency"].get<int>();
    };
    EXPECT_EQ(concurrency(), 1);
    EXPECT_EQ(concurrency(), 1);  // the kept answer
    // Writes by file path rather than through state.db, so the session gets no sign of the change
    // from its own database object and has to detect it.
    db::testing::exec_elsewhere(state.db->file_path(), "UPDATE settings SET concurrency = 3 WHERE id = 1");
    EXPECT_EQ(concurrency(), 3) << "a settings answer kept past another process's commit";
}

// Sends a record with forbidden, out-of-range and allowed fields together. The call must succeed,
// leave the protected fields as stored and pull the numbers to their limits.
TEST_F(ToolsTest, AnAgentCannotChangeTheBrowserProgramTheExportFolderTheCapOrTheToken) {
    auto stored = db::load_settings(*state.db).value();
    stored.chrome_path = "/usr/bin/chromium";
    stored.dataforseo_monthly_cap_usd = 25.0;
    ASSERT_TRUE(db::save_settings(*state.db, stored));
    ASSERT_TRUE(db::set_mcp_token(*state.db, "secret-token"));

    auto sent = ok("get_settings", "");
    sent["chrome_path"] = "/tmp/evil";
    // No export folder was stored, so the answer must still hold null even though the folder sent
    // here exists.
    sent["download_path"] = std::filesystem::temp_directory_path().string();
    sent["dataforseo_monthly_cap_usd"] = 1e9;
    sent["mcp_token"] = "agent-token";
    // These three are open to the agent but bounded: 5 comes back as 3, and the delays of 1000 and
    // 1200 ms come back as 4500 and 5500.
    sent["concurrency"] = 5;
    sent["min_delay_ms"] = 1000;
    sent["max_delay_ms"] = 1200;
    auto answer = ok("update_settings", Value{{"settings", sent}}.dump());
    EXPECT_EQ(answer["chrome_path"], "/usr/bin/chromium");
    EXPECT_TRUE(answer["download_path"].is_null());
    EXPECT_EQ(answer["dataforseo_monthly_cap_usd"], 25.0);
    // A token is stored at this point, so null means the answer withholds it, not that there is
    // none.
    EXPECT_TRUE(answer["mcp_token"].is_null());
    EXPECT_EQ(answer["concurrency"], 3);
    EXPECT_EQ(answer["min_delay_ms"], 4500);
    EXPECT_EQ(answer["max_delay_ms"], 5500);
    // The database is read as well, since the answer alone could look right while the stored
    // record or the token had changed.
    auto after = db::load_settings(*state.db).value();
    EXPECT_EQ(after.chrome_path, "/usr/bin/chromium");
    EXPECT_EQ(db::get_mcp_token(*state.db).value(), "secret-token");

    EXPECT_FALSE(ok("get_logs", "").empty());
    EXPECT_EQ(ok("get_logs", R"({"severity":""})"), Value::array());
    EXPECT_EQ(ok("clear_logs", "").dump(), R"({"cleared":true})");
    // Still empty after two further tool calls, so clearing and reading the log do not themselves
    // leave entries that get_logs returns.
    EXPECT_EQ(ok("get_logs", ""), Value::array());
}

// The answer names every sent field that was not stored as sent, with why;
// a sent token is named whatever it holds, so it tells nothing of the real one.
TEST_F(ToolsTest, UpdateSettingsNamesTheFieldsItDidNotApply) {
    // Every protected field tested below except the export folder gets a known value first, and
    // the delays start within their limits, so a field is reported because of what the case sends.
    auto stored = db::load_settings(*state.db).value();
    stored.chrome_path = "/usr/bin/chromium";
    stored.dataforseo_monthly_cap_usd = 25.0;
    stored.concurrency = 1;
    stored.min_delay_ms = 5000;
    stored.max_delay_ms = 8000;
    ASSERT_TRUE(db::save_settings(*state.db, stored));
    const std::string token = db::get_mcp_token(*state.db).value().value_or("");
    // The record each case starts from and is put back to. It is what an agent sees, so its token
    // member is null.
    const Value shown = ok("get_settings", "");
    // Builds one expected entry of not_applied: the field's name and one of the reasons used
    // below, which are window only, clamped, normalized and ignored.
    auto field = [](const char* name, const char* reason) {
        return Value{{"field", name}, {"reason", reason}};
    };
    struct Case {
        const char* name;
        Value changes;
        Value not_applied;
    };
    // Expected lists are in alphabetical order of field name, and arrays compare in order, so
    // max_delay_ms comes before min_delay_ms. The echoed record expects an empty list: sending
    // back the null token does not count as sending one.
    const Case cases[] = {
        {"the settings echoed back", Value::object(), Value::array()},
        {"another field only", {{"concurrency", 2}}, Value::array()},
        {"a relative browser",
         {{"chrome_path", "chromium"}},
         Value::array({field("chrome_path", "window only")})},
        {"no browser", {{"chrome_path", nullptr}}, Value::array({field("chrome_path", "window only")})},
        {"an export folder",
         {{"download_path", "/tmp"}},
         Value::array({field("download_path", "window only")})},
        {"a higher cap",
         {{"dataforseo_monthly_cap_usd", 1e9}},
         Value::array({field("dataforseo_monthly_cap_usd", "window only")})},
        {"delays under their floors",
         {{"min_delay_ms", 0}, {"max_delay_ms", 0}},
         Value::array({field("max_delay_ms", "clamped"), field("min_delay_ms", "clamped")})},
        {"too many at once", {{"concurrency", 9}}, Value::array({field("concurrency", "clamped")})},
        {"an unknown mode",
         {{"dataforseo_mode", "turbo"}},
         Value::array({field("dataforseo_mode", "normalized")})},
        {"a contact page that is no web page",
         {{"report_contact_url", "javascript:alert(1)"}},
         Value::array({field("report_contact_url", "ignored")})},
        {"a made-up token", {{"mcp_token", "agent-token"}}, Value::array({field("mcp_token", "ignored")})},
        {"the real token", {{"mcp_token", token}}, Value::array({field("mcp_token", "ignored")})},
        {"all three and the token",
         {{"chrome_path", "/tmp/evil"},
          {"download_path", "/tmp"},
          {"dataforseo_monthly_cap_usd", nullptr},
          {"mcp_token", "agent-token"}},
         Value::array({field("chrome_path", "window only"),
                       field("dataforseo_monthly_cap_usd", "window only"),
                       field("download_path", "window only"), field("mcp_token", "ignored")})},
    };
    for (const auto& c : cases) {
        Value sent = shown;
        // Lays the case's members over the full record, so each request is complete and differs
        // from the stored settings only where the case says so.
        sent.update(c.changes);
        auto answer = ok("update_settings", Value{{"settings", sent}}.dump());
        EXPECT_EQ(answer["not_applied"], c.not_applied) << c.name;
        EXPECT_EQ(answer["chrome_path"], "/usr/bin/chromium") << c.name;
        EXPECT_EQ(answer["dataforseo_monthly_cap_usd"], 25.0) << c.name;
        EXPECT_TRUE(answer["download_path"].is_null()) << c.name;
        EXPECT_TRUE(answer["mcp_token"].is_null()) << c.name;
        // not_applied belongs to the update's answer alone. With it removed, the remainder must
        // equal a fresh get_settings, which shows that the answer reports what was stored and not
        // what was sent.
        answer.erase("not_applied");
        EXPECT_EQ(answer, ok("get_settings", "")) << c.name << ": the rest is the stored settings";
        // Sends the first record back, so that a change such as a concurrency of 2 does not leak
        // into the next case.
        ok("update_settings", Value{{"settings", shown}}.dump());
    }
    // Checked after all cases, including the one that sent the real token: neither a made-up value
    // nor the right one may have replaced it.
    EXPECT_EQ(db::get_mcp_token(*state.db).value().value_or(""), token);
}

// The agent's record keeps the stored paths; stored ones the path rules
// refuse are dropped, never a reason to refuse the agent.
TEST_F(ToolsTest, StoredPathsTheRulesRefuseDoNotBlockAnAgentsUpdate) {
    auto stored = db::load_settings(*state.db).value();
    // The length is given because a string built from a plain literal would end at the NUL: 17
    // characters of path, the NUL and the x make 19.
    stored.chrome_path = std::string("/usr/bin/chromium\0x", 19);
    // The database layer stores both paths as they are; the path rules come into play when the
    // tools read or update the settings.
    stored.download_path = "/etc";
    ASSERT_TRUE(db::save_settings(*state.db, stored));
    auto sent = ok("get_settings", "");
    EXPECT_TRUE(sent["chrome_path"].is_null());
    EXPECT_TRUE(sent["download_path"].is_null());
    // Changes an unrelated field, so a refusal here could come only from the stored paths.
    sent["concurrency"] = 2;
    auto answer = ok("update_settings", Value{{"settings", sent}}.dump());
    EXPECT_EQ(answer["concurrency"], 2);
    EXPECT_TRUE(answer["chrome_path"].is_null());
    EXPECT_TRUE(answer["download_path"].is_null());
    auto after = db::load_settings(*state.db).value();
    // The update has also cleared both paths in the database; hiding them in the answer would not
    // be enough.
    EXPECT_FALSE(after.chrome_path);
    EXPECT_FALSE(after.download_path);
}

// Follows one schedule through its life and changes one thing at a time, so that each refusal has
// a single cause.
TEST_F(ToolsTest, SchedulesRefuseUnknownIdsAndNeverChangeProject) {
    const std::string pid = create_project();
    const std::string other = create_project();
    // A day_of_month of 45 is no real day but is accepted and kept, as the schedule runs weekly.
    auto created =
        ok("create_schedule", R"({"input":{"project_id":")" + pid +
                                  R"(","frequency":"weekly","day_of_week":2,"day_of_month":45,)"
                                  R"("time_of_day":"09:00","enabled":false,"scan_all_keywords":true}})");
    EXPECT_EQ(created.size(), 14u);
    EXPECT_EQ(created["day_of_month"], 45);
    EXPECT_TRUE(created["last_run_at"].is_null());
    // A next run is worked out even though the schedule was created disabled.
    EXPECT_TRUE(created["next_run_at"].is_string());
    // Both the project id and the time are bad in this request, and the message about the time
    // shows which check comes first.
    EXPECT_EQ(
        failure("create_schedule", R"({"input":{"project_id":"nope","frequency":"weekly","day_of_week":2,)"
                                   R"("time_of_day":"24:00","enabled":true,"scan_all_keywords":true}})"),
        "time_of_day must be HH:MM (24-hour), got '24:00'");

    Value s = created;
    // s keeps its changes from step to step. The mode alone is refused because no scan type is
    // set; adding the type below makes the same record acceptable.
    s["api_mode"] = "live";
    EXPECT_EQ(failure("update_schedule", Value{{"schedule", s}}.dump()),
              "api_mode requires scan_type=\"dataforseo\" (api_mode is meaningless for native scans and "
              "cannot be set "
              "while inheriting)");
    s["scan_type"] = "dataforseo";
    EXPECT_EQ(ok("update_schedule", Value{{"schedule", s}}.dump()).dump(), R"({"updated":true})");

    s["project_id"] = other;
    EXPECT_EQ(failure("update_schedule", Value{{"schedule", s}}.dump()),
              "A schedule cannot be moved to another project");
    // Confirms that the refused move left nothing under the other project.
    EXPECT_EQ(ok("get_project_schedules", R"({"project_id":")" + other + R"("})"), Value::array());

    // The right project is put back first, so the unknown id is the one thing left to refuse.
    s["project_id"] = pid;
    s["id"] = "nope";
    EXPECT_EQ(failure("update_schedule", Value{{"schedule", s}}.dump()), "Schedule not found");
    EXPECT_EQ(failure("delete_schedule", R"({"id":"nope"})"), "Schedule not found");
    // Uses the id from the first answer, because the one in s was overwritten above.
    EXPECT_EQ(ok("delete_schedule", Value{{"id", created["id"]}}.dump()).dump(), R"({"deleted":true})");
    EXPECT_EQ(ok("get_schedules", ""), Value::array());
}

}  // namespace
}  // namespace korvessa::mcp

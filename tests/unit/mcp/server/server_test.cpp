// Server information, version negotiation, the method table and the error
// rules of tools/call and prompts/get.
#include "app/answer_gate.hpp"
#include "db/dashboard.hpp"
#include "db/projects.hpp"
#include "mcp/tools/prompts.hpp"
#include "unit/mcp/fixture.hpp"

namespace korvessa::mcp {
namespace {

using Value = json::Value;

// The result is compared as raw text, so key order and spacing count as well as content.
// kServerInstructions is pasted in unescaped, so the expected text matches only while it holds no
// character that JSON must escape, such as a quote or a line feed.
TEST_F(McpSessionTest, InitializeNegotiatesTheVersion) {
    struct Case {
        Value version;
        const char* answered;
    };
    // The first five versions are echoed. A request outside them gets 2025-11-25, whether it is
    // unknown, not a string or null. The match is exact: "2025-06-18 " with its trailing blank
    // falls back too. The fallback is not the latest date accepted, since 2026-07-28 is echoed.
    const Case cases[] = {
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2026-07-28"}, {"2025-06-18 ", "2025-11-25"},
        {"1999-01-01", "2025-11-25"}, {42, "2025-11-25"},           {nullptr, "2025-11-25"},
    };
    for (const auto& c : cases) {
        auto outcome = call("initialize", Value{{"protocolVersion", c.version}, {"capabilities", Value::object()}});
        // std::get throws when the outcome holds an error, so the kind is asserted first.
        ASSERT_TRUE(std::holds_alternative<RpcResult>(outcome)) << c.version;
        EXPECT_EQ(std::get<RpcResult>(outcome).json,
                  std::string(R"({"protocolVersion":")") + c.answered +
                      R"(","capabilities":{"prompts":{},"tools":{}},"serverInfo":{"name":"Korvessa","version":"3.9.1"},"instructions":")" +
                      std::string(kServerInstructions) + "\"}")
            << c.version;
    }
}

TEST_F(McpSessionTest, FixedAnswersOfTheOtherMethods) {
    EXPECT_EQ(result("ping"), Value::object());
    EXPECT_EQ(result("resources/list"), (Value{{"resources", Value::array()}}));
    EXPECT_EQ(result("resources/templates/list"), (Value{{"resourceTemplates", Value::array()}}));
    EXPECT_EQ(result("completion/complete"), (Value{{"completion", {{"values", Value::array()}}}}));
    // Method names are matched by case, so "Tools/List" is as unknown as "no/such". The error's
    // message is the method name as sent, and it carries no data.
    for (const char* m : {"resources/read", "logging/setLevel", "resources/subscribe", "tasks/get", "tasks/cancel",
                          "Tools/List", "no/such"}) {
        EXPECT_EQ(error(m), (RpcError{kMethodNotFound, m, std::nullopt})) << m;
    }
}

// These failures are RPC errors, unlike bad arguments to a known tool, which come back as a tool
// result with isError set.
TEST_F(McpSessionTest, ToolsCallErrorRules) {
    auto tools_call = [&](Value params) { return error("tools/call", std::move(params)); };
    EXPECT_EQ(tools_call(Value{{"name", "get_project"}, {"arguments", {{"id", "p"}}}, {"task", Value::object()}}),
              (RpcError{kInvalidParams, "Tool does not support task-based invocation", std::nullopt}));
    EXPECT_EQ(tools_call(Value{{"name", "no_such_tool"}}), (RpcError{kInvalidParams, "tool not found", std::nullopt}));
    EXPECT_EQ(tools_call(Value{{"name", "GET_PROJECT"}}), (RpcError{kInvalidParams, "tool not found", std::nullopt}));
    // The same unknown name without a task gives "tool not found". With one, the task decides the
    // answer, so swapping the two checks in the handler would change both code and message.
    EXPECT_EQ(tools_call(Value{{"name", "no_such_tool"}, {"task", Value::object()}}),
              (RpcError{kInternalError, "Task processing not implemented", std::nullopt}));
    // Just the code is compared here; the wording of this failure is left open.
    EXPECT_EQ(tools_call(Value{{"name", "start_scan"}, {"arguments", {{"project_id", "p"}, {"keyword", "k"}}}}).code,
              kInternalError);
}

TEST_F(McpSessionTest, DecodingFailureIsAToolResultFlaggedAsError) {
    // The arguments are well-formed JSON without the required id. The call still succeeds as RPC,
    // so the caller reads the reason in the content.
    auto outcome = call_tool("get_project", "{}");
    ASSERT_TRUE(std::holds_alternative<RpcResult>(outcome));
    EXPECT_EQ(std::get<RpcResult>(outcome).json,
              R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing field `id`"}],"isError":true})");
}

TEST_F(McpSessionTest, ReadToolsAnswerAsCompactJsonText) {
    // Two rules in one call: the unknown member "verbose" is ignored, and a project that does not
    // exist is the text "null" with isError false, not a failure.
    EXPECT_EQ(std::get<RpcResult>(call_tool("get_project", R"({"id":"nope","verbose":1})")).json,
              R"({"content":[{"type":"text","text":"null"}],"isError":false})");
    EXPECT_EQ(std::get<RpcResult>(call_tool("get_schedules", R"({"unrelated":[1,2]})")).json,
              R"({"content":[{"type":"text","text":"[]"}],"isError":false})");
    // The call has no "arguments" member at all, which a tool without required fields must accept.
    auto settings = result("tools/call", Value{{"name", "get_settings"}});
    const std::string text = settings["content"][0]["text"];
    // The text is itself serialized JSON. Checking its start pins chrome_path as the first field
    // and an unset value as null, not as a missing field.
    EXPECT_TRUE(text.starts_with(R"({"chrome_path":null,)")) << text;
    EXPECT_NE(text.find(R"("mcp_token":null)"), std::string::npos) << text;
    // The kind is trimmed before it is judged and quoted: "  nobody " is reported as 'nobody'.
    EXPECT_EQ(std::get<RpcResult>(call_tool("get_projects", R"({"kind":"  nobody "})")).json,
              R"({"content":[{"type":"text","text":"Unknown kind 'nobody'. Valid: client, prospect."}],"isError":true})");
}

TEST_F(McpSessionTest, PromptsListAndGet) {
    EXPECT_EQ(
        std::get<RpcResult>(call("prompts/list")).json,
        R"({"prompts":[{"name":"korvessa-client-report","description":"Playbook for a white-label client report on a project Korvessa already tracks: ask for the user's brand and format once, pull the period's numbers, before/after map images and competitor movement, optionally add a profile and website audit, then build the report in the user's format.","arguments":[{"name":"from","description":"Optional: period start, YYYY-MM-DD. Default: 30 days before 'to'.","required":false},{"name":"project_id","description":"Optional: the Korvessa ID of the client's project.","required":false},{"name":"to","description":"Optional: period end, YYYY-MM-DD. Default: today.","required":false}]},{"name":"korvessa-prospect-report","description":"End-to-end playbook for producing a finished Korvessa prospect report for one business: create (or find) the report, wait for collection, study the captured screenshots, write every missing AI field from the report's own data, then export the PDF first and the HTML screen version when the user wants one.","arguments":[{"name":"place_id","description":"Optional: the Google Maps place_id of the business to report on.","required":false},{"name":"scan_id","description":"Optional: the Korvessa ID of the completed scan the report is for.","required":false}]}]})");

    // An unknown prompt also returns the valid names as error data, so a client can correct itself
    // without another prompts/list.
    EXPECT_EQ(error("prompts/get", Value{{"name", "nope"}}),
              (RpcError{kInvalidParams, "prompt 'nope' not found",
                        Value{{"available_prompts", {"korvessa-client-report", "korvessa-prospect-report"}}}}));
    // A wrongly typed prompt argument is an RPC error with kInvalidParams, whereas tools/call
    // reports a decoding failure inside its result.
    EXPECT_EQ(error("prompts/get", Value{{"name", "korvessa-client-report"}, {"arguments", {{"project_id", 7}}}}),
              (RpcError{kInvalidParams, "Failed to parse parameters: invalid type: integer `7`, expected a string",
                        std::nullopt}));

    // Every argument of both prompts is optional, so a bare name must yield one user message of
    // type text.
    for (const char* name : {"korvessa-client-report", "korvessa-prospect-report"}) {
        auto r = result("prompts/get", Value{{"name", name}});
        ASSERT_EQ(r["messages"].size(), 1u) << name;
        EXPECT_EQ(r["messages"][0]["role"], "user");
        EXPECT_EQ(r["messages"][0]["content"]["type"], "text");
        EXPECT_FALSE(r.contains("description"));
    }
    // "last week" goes into the text as given, with no date check, and the missing "to" reads as
    // "today". The undeclared argument x is ignored, even though it is a number.
    auto client = result("prompts/get", Value{{"name", "korvessa-client-report"},
                                              {"arguments", {{"project_id", "p1"}, {"from", "last week"}, {"x", 1}}}});
    const std::string text = client["messages"][0]["content"]["text"];
    EXPECT_NE(text.find("project_id: \"p1\""), std::string::npos) << text;
    EXPECT_NE(text.find("from last week to today"), std::string::npos) << text;
    // The first member given without the second leaves the text the same as with neither.
    EXPECT_EQ(prospect_report_prompt_text({"s1", std::nullopt}), prospect_report_prompt_text({}));
}

// Given the response's id, a tool may write its answer straight into the
// response; the response is byte for byte the one built around its answer.
TEST_F(McpSessionTest, AnswersWrittenIntoTheResponseAreTheResponsesBuiltAroundThem) {
    models::Project p;
    p.id = "p1";
    // Quote, backslash, tab, a control byte and a non-ASCII letter each need care when JSON is
    // written by hand. The 0xFF byte in the next field is not valid UTF-8, so both ways of writing
    // must treat it alike.
    p.name = "Caf\xC3\xA9 \"Zum\" \\ Tab\tBell\x07";
    p.business_name = "bad \xFF byte";
    p.keywords = {"plumber", "drain \"x\""};
    p.last_scan_ranks = std::vector<std::optional<std::int32_t>>{3, std::nullopt};
    p.created_at = p.updated_at = "2025-01-01T00:00:00+00:00";
    ASSERT_TRUE(db::insert_project(*state.db, p));
    p.id = "p2";  // stored lists of the plain compact form, which the list splices
    p.keywords = {"plumber", "boiler repair"};
    ASSERT_TRUE(db::insert_project(*state.db, p));
    {
        // The block ends the connection's lifetime before the tools run and need the database
        // themselves. The scan id contains quotes, and the result row must repeat it exactly to
        // belong to the scan.
        auto conn = state.db->lock_connection();
        ASSERT_TRUE(conn.execute_batch(
            "INSERT INTO scans (id, project_id, keyword, status, total_points, completed_points, started_at) "
            "VALUES ('s \"1\"', 'p1', 'caf\xC3\xA9', 'running', 2, 1, 't');"
            "INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, scanned_at) "
            "VALUES ('r', 's \"1\"', 0, 0, 3, 1, 't')"));
    }
    // Found and unknown projects, filtered lists and a missing required argument are all covered.
    // No expected text is needed, because the two ways of answering are compared with each other.
    const std::pair<const char*, const char*> calls[] = {
        {"get_project_dashboard", R"({"project_id":"p1"})"},
        {"get_project_dashboard", R"({"project_id":"nope"})"},
        {"get_projects", "{}"},
        {"get_projects", R"({"kind":"client"})"},
        {"get_projects", R"({"kind":"Client"})"},
        {"get_project", R"({"id":"p1"})"},
        {"get_project_dashboard", "{}"},
    };
    // The id is written into the response too, so a negative number and a string that needs
    // escaping are tried besides a plain one.
    for (const Value& id : {Value(7), Value(-1), Value("id \"q\" \\ \u00e9")}) {
        for (const auto& [tool, arguments] : calls) {
            const Value params{{"name", tool}, {"arguments", Value::parse(arguments)}};
            // Without the id the tool can return just its result, and render_rpc_response puts the
            // envelope around it. With the id the outcome may already be the whole response, and
            // rendering must then not wrap it again.
            auto plain = korvessa::testing::run_awaitable(io, handle_mcp_request(*session, "tools/call", params));
            auto whole = korvessa::testing::run_awaitable(
                io, handle_mcp_request(*session, "tools/call", params, ToolCalls::run, &id));
            EXPECT_EQ(render_rpc_response(id, whole), render_rpc_response(id, plain)) << tool << " " << arguments;
        }
    }
    // The comparison above would also hold if no tool wrote its own response. This call shows that
    // the dashboard really takes that path.
    const Value id = 1;
    const Value params{{"name", "get_project_dashboard"}, {"arguments", {{"project_id", "p1"}}}};
    auto dashboard = korvessa::testing::run_awaitable(
        io, handle_mcp_request(*session, "tools/call", params, ToolCalls::run, &id));
    ASSERT_TRUE(std::holds_alternative<RpcResult>(dashboard));
    EXPECT_TRUE(std::get<RpcResult>(dashboard).is_response);
}

// A kept list of megabytes goes out from its one buffer to every reply that
// sends it; the replies share one hold of its bytes, as long as they live.
TEST_F(McpSessionTest, AKeptLargeListIsSentFromOneBufferAndHoldsItsPlaces) {
    models::Project p;
    p.business_name = "Bench Plumbing";
    p.address = std::string(700, 'a');
    p.keywords = {"plumber"};
    p.created_at = p.updated_at = "2025-01-01T00:00:00+00:00";
    // The addresses alone come to 1500 * 700 = 1,050,000 bytes, just over 1 << 20 = 1,048,576.
    // Fewer projects or shorter addresses could drop the list below the size asserted further
    // down.
    for (int i = 0; i < 1500; ++i) {
        p.id = "p" + std::to_string(i);
        ASSERT_TRUE(db::insert_project(*state.db, p));
    }
    const Value id = 3;
    const Value params{{"name", "get_projects"}, {"arguments", Value::object()}};
    auto call = [&] {
        return korvessa::testing::run_awaitable(
            io, handle_mcp_request(*session, "tools/call", params, ToolCalls::run, &id));
    };
    const std::string expected = render_rpc_response(id, call());  // written anew, and kept
    ASSERT_GT(expected.size(), 1u << 20);
    // The first outcome was a temporary and is gone, so nothing may still be counted. The counts
    // below are exact and rely on this zero.
    EXPECT_EQ(app::large_answers().in_use(), 0u);

    // Both replies are kept alive at once, so that a second buffer or a second count would show.
    RpcOutcome first = call();
    RpcOutcome second = call();
    ASSERT_TRUE(std::holds_alternative<RpcResult>(first) && std::holds_alternative<RpcResult>(second));
    const auto& a = std::get<RpcResult>(first);
    ASSERT_TRUE(a.shared);
    EXPECT_EQ(a.shared.get(), std::get<RpcResult>(second).shared.get()) << "one buffer, not a copy per reply";
    // The reply's own string keeps only a small part; the bulk lies in the shared buffer.
    EXPECT_LT(a.json.size(), 1024u);
    EXPECT_EQ(app::large_answers().in_use(), a.shared->size()) << "its bytes once, for both replies";

    // After this move, first and the reference a into it must not be read, which is why the size
    // below comes from second.
    EXPECT_EQ(render_rpc_response(id, std::move(first)), expected);
    EXPECT_EQ(app::large_answers().in_use(), std::get<RpcResult>(second).shared->size())
        << "still held by the other reply";
    // Assigning an empty outcome drops the last reply, and with it the hold.
    second = RpcOutcome{};
    EXPECT_EQ(app::large_answers().in_use(), 0u);
}

}  // namespace
}  // namespace korvessa::mcp

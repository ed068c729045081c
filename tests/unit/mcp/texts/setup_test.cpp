// The set-up texts and the MCP commands of the front end: exact prompt and
// snippet texts with the live endpoint and the token, and the commands over
// a dispatcher.
#include "mcp/texts/setup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "db/settings.hpp"
#include "mcp/texts/skills.hpp"
#include "support/run_awaitable.hpp"

namespace korvessa::mcp {
namespace {

using Value = json::Value;

// The prompt is plain text, so the token goes in exactly as given. The quote in tok"en comes out
// without a backslash, unlike in the JSON snippet tested below.
TEST(SetupPrompt, FillsEndpointTokenAndSkillNames) {
    const std::string with = setup_prompt_text("http://127.0.0.1:1425/mcp", std::string("tok\"en"));
    EXPECT_TRUE(with.starts_with("I use Korvessa, a local SEO rank tracker for Google Maps."));
    EXPECT_NE(with.find("\nConnection details:\n- Endpoint (Streamable HTTP): http://127.0.0.1:1425/mcp\n"
                        "- Authorization header: Authorization: Bearer tok\"en\n\n"),
              std::string::npos)
        << with;
    EXPECT_NE(with.find("(valid names: " + analyst_skill_names() + ")."), std::string::npos);
    // Each marker of the template must be replaced. One left behind would reach the user's
    // assistant as literal braces.
    for (const char* placeholder : {"{endpoint}", "{bearer}", "{analyst_skills}"})
        EXPECT_EQ(with.find(placeholder), std::string::npos) << placeholder;
    EXPECT_TRUE(with.ends_with("it's a background task inside the desktop app."));
    EXPECT_EQ(with.find("\r"), std::string::npos);
    // Seven paragraphs.
    std::size_t gaps = 0;
    // The search resumes one character further on, so three newlines in a row count as two gaps.
    // Six gaps therefore mean seven paragraphs with no surplus blank line between them.
    for (std::size_t i = with.find("\n\n"); i != std::string::npos; i = with.find("\n\n", i + 1)) ++gaps;
    EXPECT_EQ(gaps, 6u);

    // Without a token the header line keeps its form and carries an instruction in the token's
    // place.
    const std::string without = setup_prompt_text("http://127.0.0.1:1423/mcp", std::nullopt);
    EXPECT_NE(without.find("Authorization: Bearer <generate a token in Korvessa first>\n"),
              std::string::npos);
}

TEST(ClientConfigs, SnippetAndRows) {
    // The snippet is compared whole because users paste it as it stands: two-space indent,
    // "headers" before "url", and no newline after the last brace.
    EXPECT_EQ(client_config_snippet("http://127.0.0.1:1425/mcp", std::string("abc")),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"korvessa\": {\n"
              "      \"headers\": {\n"
              "        \"Authorization\": \"Bearer abc\"\n"
              "      },\n"
              "      \"url\": \"http://127.0.0.1:1425/mcp\"\n"
              "    }\n"
              "  }\n"
              "}");
    // No token: the header value is "Bearer " alone; JSON escaping applies.
    EXPECT_NE(client_config_snippet("e", std::nullopt).find("\"Authorization\": \"Bearer \"\n"),
              std::string::npos);
    EXPECT_NE(client_config_snippet("e", std::string("a\"b\\")).find(R"("Bearer a\"b\\")"),
              std::string::npos);

    // The folders are passed in, which keeps the expected paths independent of the machine that
    // runs the test.
    const auto rows = mcp_client_configs("http://127.0.0.1:1423/mcp", std::string("t"),
                                         ClientConfigFolders{"/home/u/.config", "/home/u"});
    ASSERT_EQ(rows.size(), 3u);
    // The snippet is itself JSON carried inside a JSON string. Wrapping it in a Value and dumping
    // it yields the quoted, escaped form that can be spliced into the expected row.
    EXPECT_EQ(
        json::to_json(rows[0]),
        R"({"id":"claude-desktop","name":"Claude Desktop","config_path":"/home/u/.config/Claude/claude_desktop_config.json","snippet":)" +
            Value(client_config_snippet("http://127.0.0.1:1423/mcp", std::string("t"))).dump() +
            R"(,"format":"json","merge_note":"Merge the \"mcpServers\" object into your existing claude_desktop_config.json — do NOT replace the whole file (you may already have a \"preferences\" key)."})");
    EXPECT_EQ(rows[1].id, "cursor");
    EXPECT_EQ(rows[1].config_path, "/home/u/.cursor/mcp.json");
    EXPECT_EQ(rows[2].id, "generic");
    EXPECT_EQ(rows[2].name, "Other / generic");
    EXPECT_EQ(rows[2].config_path, "");
    // The note of the generic row keeps <endpoint> and <token> as literal words; the real values
    // are in its snippet.
    EXPECT_NE(rows[2].merge_note.find("pointing at <endpoint> with header Authorization: Bearer <token>."),
              std::string::npos);
    for (const auto& r : rows) EXPECT_EQ(r.snippet, rows[0].snippet);
    // Both searches start at the same key, so equal positions show that its value is an empty
    // string. With null there, the longer search would miss and the positions would differ.
    EXPECT_EQ(json::to_json(rows[2]).find("\"config_path\":\"\""),
              json::to_json(rows[2]).find("\"config_path\""));
}

// ------------------------------------------------------------ the commands

class McpCommandsTest : public ::testing::Test {
   protected:
    // The port variable is cleared because one inherited from the shell would change the base port
    // that NoTokenYet expects.
    McpCommandsTest() {
        state.db = db::Database::open_in_memory().value();
        EXPECT_TRUE(register_mcp_commands(dispatcher));
        ::unsetenv("KORVESSA_MCP_PORT");
    }
    // The environment belongs to the process and outlives the fixture, so a port set by one test
    // has to be removed before the next.
    ~McpCommandsTest() override { ::unsetenv("KORVESSA_MCP_PORT"); }

    app::CommandReply call(const std::string& name, Value args = Value::object()) {
        return korvessa::testing::run_awaitable(io, dispatcher.invoke(state, name, std::move(args)));
    }
    // The error is streamed only when the expectation fails, so error() is not touched on a good
    // reply. A failed call yields a null Value and the test goes on.
    Value ok(const std::string& name, Value args = Value::object()) {
        auto r = call(name, std::move(args));
        EXPECT_TRUE(r) << name << ": " << r.error().message;
        return r ? Value::parse(*r) : Value();
    }

    boost::asio::io_context io;
    app::AppState state;
    app::Dispatcher dispatcher;
};

TEST_F(McpCommandsTest, EndpointFollowsTheListeningPortElseTheBasePort) {
    ASSERT_TRUE(db::set_mcp_token(*state.db, "secret-token"));
    // The status holds the port, whether it is listening, and the bind error. A listening port
    // takes the place of the base port in both commands.
    state.mcp_status->set({1425, true, std::nullopt});
    std::string prompt = ok("get_setup_prompt")["prompt"];
    EXPECT_NE(prompt.find("- Endpoint (Streamable HTTP): http://127.0.0.1:1425/mcp\n"
                          "- Authorization header: Authorization: Bearer secret-token\n"),
              std::string::npos);
    auto configs = ok("get_mcp_client_configs");
    // The size is asserted, not just expected, because the rows are indexed right after.
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_NE(configs[2]["snippet"].get<std::string>().find("\"url\": \"http://127.0.0.1:1425/mcp\""),
              std::string::npos);
    EXPECT_NE(configs[0]["snippet"].get<std::string>().find("\"Bearer secret-token\""), std::string::npos);

    // Not listening (never bound, or binding failed): the base port.
    state.mcp_status->set({0, false, std::string("address in use")});
    ::setenv("KORVESSA_MCP_PORT", "5000", 1);
    // The variable was set after the commands were registered and still takes effect, so the base
    // port must not be fixed at registration.
    prompt = ok("get_setup_prompt")["prompt"];
    EXPECT_NE(prompt.find("http://127.0.0.1:5000/mcp"), std::string::npos) << prompt;
}

// With no status set and no variable, the base port is 1423.
TEST_F(McpCommandsTest, NoTokenYet) {
    std::string prompt = ok("get_setup_prompt")["prompt"];
    EXPECT_NE(prompt.find("http://127.0.0.1:1423/mcp"), std::string::npos);
    EXPECT_NE(prompt.find("Bearer <generate a token in Korvessa first>"), std::string::npos);
    // The two commands treat a missing token differently: the prompt tells the user to generate
    // one, while the snippets stop after "Bearer ".
    for (const auto& row : ok("get_mcp_client_configs"))
        EXPECT_NE(row["snippet"].get<std::string>().find("\"Authorization\": \"Bearer \"\n"),
                  std::string::npos);
}

TEST_F(McpCommandsTest, ADatabaseFailureIsTheCommandsError) {
    // Dropping the table makes the token lookup fail. That must surface as an error and not pass
    // for "no token yet", which would give the user a prompt with the wrong instruction.
    ASSERT_TRUE(state.db->lock_connection().execute_batch("DROP TABLE settings"));
    for (const char* name : {"get_setup_prompt", "get_mcp_client_configs"}) {
        auto r = call(name);
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().message.find("settings"), std::string::npos) << r.error().message;
    }
}

TEST_F(McpCommandsTest, SkillCommands) {
    EXPECT_EQ(ok("get_mcp_skill_markdown"), operational_skill_markdown());
    auto list = ok("list_mcp_skills");
    // The operational skill comes first and the analyst skills follow, so index 10 is the last
    // entry.
    ASSERT_EQ(list.size(), 11u);
    EXPECT_EQ(list[0]["id"], "operational");
    EXPECT_EQ(list[10]["id"], "client-report");
    EXPECT_EQ(list[10]["kind"], "analyst");

    for (const auto& s : analyst_skills())
        EXPECT_EQ(ok("get_mcp_analyst_skill", {{"name", s.name}}), *s.markdown);
    // An unknown name is quoted back as it was sent, followed by the valid names, so the caller
    // can correct itself.
    auto unknown = call("get_mcp_analyst_skill", {{"name", "GBP-audit"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Unknown analyst skill: 'GBP-audit'. Valid: " + analyst_skill_names());
    // A missing name gets its own message about the required key and is not treated as an unknown
    // skill.
    auto missing = call("get_mcp_analyst_skill");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "command get_mcp_analyst_skill missing required key name");
}

}  // namespace
}  // namespace korvessa::mcp

/*
 * Builds the texts that help a user connect an MCP client to the local server: a setup prompt to
 * paste, a JSON snippet, and a config file path where one is known. The endpoint and an optional
 * token come in as arguments, and the code only composes text, it writes no file. front_end_texts
 * bundles these builders with the skill lookups as callables, and register_mcp_commands hands that
 * bundle to the command layer, so the prompt and configs are built when asked for, not at
 * registration. Folder lookup falls back to the current directory instead of failing.
 */
#include "mcp/texts/setup.hpp"

#include <cstdlib>

#include "json/writer.hpp"
#include "mcp/texts/skills.hpp"
#include "util/file_write.hpp"
#include "util/paths.hpp"

namespace korvessa::mcp {

namespace {

// Holds three placeholders, {endpoint}, {bearer} and {analyst_skills}, which setup_prompt_text
// finds by exact spelling; one renamed only here would go out unfilled. Adjacent literals join
// with nothing between them, so the spaces and line breaks at the end of the pieces matter. Tool
// and skill names are plain text and must follow any rename.
constexpr std::string_view kSetupPromptTemplate =
    "I use Korvessa, a local SEO rank tracker for Google Maps. It runs a local MCP (Model Context Protocol) "
    "server "
    "on this machine that I'd like you to connect to.\n"
    "\n"
    "Connection details:\n"
    "- Endpoint (Streamable HTTP): {endpoint}\n"
    "- Authorization header: Authorization: Bearer {bearer}\n"
    "\n"
    "Add this as an MCP server in your configuration (wherever you keep MCP server config). Like any MCP "
    "server, "
    "the connection only takes effect after the session is restarted — so once you've written the config, "
    "tell me "
    "to restart this session (or the app) for it to load. The server is loopback-only (127.0.0.1), so both "
    "Korvessa "
    "and I must be running on this same machine.\n"
    "\n"
    "After I restart and you're connected: call the tool `get_mcp_skill_markdown` to load your operating "
    "instructions, then `get_mcp_analyst_skill` for any analytical skills you need (valid names: "
    "{analyst_skills}). "
    "Once you've loaded them, give me a brief overview of what you can now do for me with Korvessa (read "
    "projects, "
    "run scans, analyze ranking patterns, set up scheduled scans during my business hours, audit my Google "
    "Business "
    "Profile and website, etc.) so I know what's possible.\n"
    "\n"
    "Korvessa's app has no report screens, so you build all my reports. For a white-label client report on a "
    "project I already track, `get_project_period_summary` and `get_keyword_history` give the period's "
    "numbers and "
    "`export_scan_image` the before/after maps; load the `client-report` analyst skill (or fetch the "
    "`korvessa-client-report` prompt) and ask me once for my branding.\n"
    "\n"
    "You can also produce written prospect reports for any business observed in a scan, end to end: "
    "`report_create` for the business, poll `report_get` until collection completes, fill any unmeasured "
    "data you "
    "can check live with `report_set_data` (and missing images with `report_set_assets`), fill every entry "
    "it lists "
    "in `needs` with `report_set_section`, then `report_render` to export the finished HTML (or PDF). "
    "Reports can be "
    "enriched with `report_run_market` (search volume) and `report_set_extras` (money figures the user gives "
    "you, "
    "footer contact), and compared over time with `report_compare`; the `prospect-pipeline` analyst skill "
    "covers "
    "scanning a brand-new prospect too. Create new prospects' projects with `kind: \"prospect\"`. If your "
    "client "
    "supports MCP prompts, fetch the `korvessa-prospect-report` prompt for that full playbook.\n"
    "\n"
    "Korvessa must stay running for the connection to work — it's a background task inside the desktop app.";

// Replaces in place, from left to right. The placeholder must not be empty, since find would then
// match at each position and the loop would not end.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // Steps past the inserted value so it is not searched again; a value containing its own
        // placeholder would otherwise be expanded without end.
        at += value.size();
    }
}

// Lets the JSON writer add the quotes and escape the content, so a quote mark in a token cannot
// end the string early in the snippet.
std::string json_string(std::string_view text) {
    std::string out;
    json::Writer w(out);
    w.string(text);
    return out;
}

std::filesystem::path folder_or_dot(const Result<std::filesystem::path>& folder) {
    return folder ? *folder : std::filesystem::path(".");
}

}  // namespace

std::string setup_prompt_text(std::string_view endpoint, const std::optional<std::string>& token) {
    std::string text(kSetupPromptTemplate);
    replace_all(text, "{endpoint}", endpoint);
    // Without a token the prompt shows kMissingTokenText, while client_config_snippet falls back
    // to an empty token and yields "Bearer " with nothing after it.
    replace_all(text, "{bearer}", token ? std::string_view(*token) : kMissingTokenText);
    replace_all(text, "{analyst_skills}", analyst_skill_names());
    return text;
}

ClientConfigFolders client_config_folders() {
    // Linux keeps per-user application configuration in $XDG_CONFIG_HOME
    // (absolute only), else ~/.config: the counterpart of the roaming folder.
    const auto home = util::home_dir();
    std::filesystem::path config;
    // An unset variable gives null and an empty one fails the slash test, so both go on to the
    // home folder. With home /home/user, a value of "conf" is ignored and the result is
    // /home/user/.config.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        config = x;
    else if (home)
        config = *home / ".config";
    else
        config = ".";
    return {config, folder_or_dot(home)};
}

std::string client_config_snippet(std::string_view endpoint, const std::optional<std::string>& token) {
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"korvessa\": {\n"
           "      \"headers\": {\n"
           "        \"Authorization\": " +
           json_string("Bearer " + token.value_or("")) +
           "\n"
           "      },\n"
           "      \"url\": " +
           json_string(endpoint) +
           "\n"
           "    }\n"
           "  }\n"
           "}";
}

std::vector<commands::McpClientConfig> mcp_client_configs(std::string_view endpoint,
                                                          const std::optional<std::string>& token,
                                                          const ClientConfigFolders& folders) {
    // One snippet serves the three entries, which differ in path and advice. The generic entry has
    // an empty path because the file's location depends on the client.
    const std::string snippet = client_config_snippet(endpoint, token);
    return {
        {"claude-desktop", "Claude Desktop",
         util::path_text(folders.app_config / "Claude" / "claude_desktop_config.json"), snippet, "json",
         "Merge the \"mcpServers\" object into your existing claude_desktop_config.json — do NOT replace the "
         "whole file "
         "(you may already have a \"preferences\" key)."},
        {"cursor", "Cursor", util::path_text(folders.home / ".cursor" / "mcp.json"), snippet, "json",
         "Merge into ~/.cursor/mcp.json (global). Cursor also supports per-project .cursor/mcp.json."},
        {"generic", "Other / generic", "", snippet, "json",
         "For other MCP clients (e.g. Hermes, ZCode), add a streamable-HTTP server pointing at <endpoint> "
         "with header "
         "Authorization: Bearer <token>. See your client's docs for the config file location."},
    };
}

std::vector<commands::McpClientConfig> mcp_client_configs(std::string_view endpoint,
                                                          const std::optional<std::string>& token) {
    return mcp_client_configs(endpoint, token, client_config_folders());
}

commands::McpTexts front_end_texts() {
    commands::McpTexts t;
    t.operational_skill = &operational_skill_markdown;
    t.skill_list = &skill_list;
    // The name may be unknown: a null lookup becomes an error whose text is built from that name.
    // On a hit the markdown goes into the result as its value.
    t.analyst_skill = [](std::string_view name) -> Result<std::string> {
        if (const AnalystSkill* s = find_analyst_skill(name))
            return Result<std::string>(boost::system::in_place_value, *s->markdown);
        return Error(unknown_analyst_skill_text(name));
    };
    t.setup_prompt = &setup_prompt_text;
    // Calls the overload without folders, so the environment is read again at each request.
    t.client_configs = [](std::string_view endpoint, const std::optional<std::string>& token) {
        return mcp_client_configs(endpoint, token);
    };
    return t;
}

Result<void> register_mcp_commands(app::Dispatcher& dispatcher) {
    return commands::register_mcp_commands(dispatcher, front_end_texts());
}

}  // namespace korvessa::mcp

/*
 * Serves two MCP prompts, each a playbook text whose wording depends on the arguments given. One
 * record type per prompt drives everything: its schema supplies the advertised argument list, and
 * prompt_route decodes a call into it, passes it to the text function and wraps the text as a
 * message. build_prompt_table ties these parts together under the prompt's name, and
 * prompts_list_result renders the same table as the JSON listing, once per process. The text
 * functions are pure, so equal arguments give equal text.
 */
#include "mcp/tools/prompts.hpp"

#include <set>

#include "mcp/tools/input_schema.hpp"

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

// The argument list comes from the record's schema: properties in byte
// order of their names, required exactly when listed in "required".
std::vector<PromptArgument> arguments_from_schema(const json::Value& schema) {
    // Tolerates gaps in the schema instead of failing: without a "required" array every argument
    // is optional, and without a "properties" object the list is empty.
    std::vector<PromptArgument> out;
    std::set<std::string> required;
    // Entries that aren't strings are skipped. A required name with no matching property has no
    // effect, because the loop below walks the properties alone.
    if (auto it = schema.find("required"); it != schema.end() && it->is_array())
        for (const auto& r : *it)
            if (r.is_string()) required.insert(r.get<std::string>());
    auto props = schema.find("properties");
    if (props == schema.end() || !props->is_object()) return out;
    for (const auto& [name, prop] : props->items()) {
        PromptArgument a;
        a.name = name;
        // Without a string description the field stays empty, and prompts_list_result then leaves
        // the key out.
        if (auto d = prop.find("description"); d != prop.end() && d->is_string())
            a.description = d->get<std::string>();
        a.required = required.contains(name);
        out.push_back(std::move(a));
    }
    return out;
}

// Builds {"messages": [{"role": "user", "content": {"type": "text", "text": ...}}]}: one message
// whose content is a single object, not an array. The writer appends to `out`, so the begin and
// end calls must pair up before it is returned.
std::string prompt_result(const std::string& text) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("messages");
    w.begin_array();
    w.element();
    w.begin_object();
    w.key("role");
    w.string("user");
    w.key("content");
    w.begin_object();
    w.key("type");
    w.string("text");
    w.key("text");
    // Goes through the writer because the playbooks contain quotes and line breaks that have to be
    // escaped inside a JSON string.
    w.string(text);
    w.end_object();
    w.end_object();
    w.end_array();
    w.end_object();
    return out;
}

// Body is a template argument, so each instantiation is an ordinary function with the same
// signature and its address can be stored in the prompt table. The invocation is taken by value,
// which keeps it alive in the coroutine frame.
template <class A, std::string (*Body)(const A&)>
asio::awaitable<RpcOutcome> prompt_route(PromptInvocation inv) {
    // Remembered because it decides both what gets decoded and how an error is worded.
    const bool given = inv.arguments.has_value();
    // A call without arguments is decoded as an empty object, so a record whose fields may all be
    // left out still succeeds and yields the general text. A record with a required field fails
    // here instead.
    auto decoded = json::from_value<A>(given ? *inv.arguments : json::Value::object());
    if (!decoded) {
        // A decoding failure is returned as an invalid-params error value, not thrown. The prefix
        // separates arguments that were sent but don't fit from arguments that were not sent at
        // all.
        co_return RpcError{kInvalidParams,
                           (given ? "Failed to parse parameters: " : "Missing required parameters: ") +
                               decoded.error().message,
                           std::nullopt};
    }
    co_return RpcResult{prompt_result(Body(*decoded))};
}

// Adjacent literals are joined with nothing between them, so each piece has to bring its own space
// at the break. The same holds for the long texts below.
constexpr std::string_view kClientReportDescription =
    "Playbook for a white-label client report on a project Korvessa already tracks: ask for the user's brand "
    "and "
    "format once, pull the period's numbers, before/after map images and competitor movement, optionally add "
    "a "
    "profile and website audit, then build the report in the user's format.";
constexpr std::string_view kProspectReportDescription =
    "End-to-end playbook for producing a finished Korvessa prospect report for one business: create (or "
    "find) the "
    "report, wait for collection, study the captured screenshots, write every missing AI field from the "
    "report's own "
    "data, then export the PDF first and the HTML screen version when the user wants one.";

}  // namespace

std::string client_report_prompt_text(const ClientReportPromptArgs& a) {
    // With project_id "p1" the sentence reads project_id: "p1"; without one, the reader is told
    // how to look the project up.
    const std::string project =
        a.project_id ? "project_id: \"" + *a.project_id + "\""
                     : std::string("the client's project (find it with get_projects(kind: \"client\"))");
    // One bound is enough to get an explicit range, and the other is filled with words: only
    // `from` = A gives "from A to today", only `to` = B gives "from 30 days before the end to B".
    // The values are inserted as text and not parsed as dates.
    const std::string period =
        (a.from || a.to)
            ? "from " + a.from.value_or("30 days before the end") + " to " + a.to.value_or("today")
            : std::string("the last 30 days (or the period the user names)");
    // Tool names and argument keys appear here as plain words, so renaming a tool or a key means
    // editing this text as well; no compile error will point to it. The two averages in step 3
    // differ like this: ranks 1 and 3 plus one not-found point give avg_rank_all (1 + 3 + 20) / 3
    // = 8, but avg_rank_found (1 + 3) / 2 = 2.
    return "Build a white-label client report for " + project + ", covering " + period +
           ". Korvessa supplies the data; you build the report. Load the full method first with "
           "get_mcp_analyst_skill(name: \"client-report\").\n"
           "\n"
           "1. Brand and format: reuse a saved brand file from the user's workspace if there is one. "
           "Otherwise ask "
           "once for the agency name and logo, colors, format (HTML, PDF, slides or doc), tone and length, "
           "then save "
           "the answers for next time. Don't mention Korvessa in the report unless the user asks.\n"
           "2. Data: get_project_period_summary(project_id, from, to) gives each keyword's baseline and "
           "latest scan, "
           "the change, competitor movement and a note when no change can be shown. "
           "get_keyword_history(project_id) "
           "gives the trend. Report the numbers as returned, and repeat each note in plain words.\n"
           "3. Average rank: avg_rank_all counts not-found points as 20 and is the Average Rank printed on "
           "the map "
           "images; avg_rank_found averages only found points. Pick one, name it in the report, and remember "
           "a "
           "negative change is an improvement.\n"
           "4. Maps: export_scan_image for the baseline and latest scan of the keywords that moved most "
           "(absolute .png "
           "paths under Downloads, Desktop, Documents or home; one at a time). Look at each image before "
           "describing "
           "it.\n"
           "5. Optional profile and website health: client_audit_create(project_id), poll report_get until "
           "complete, "
           "read sections and score. It's data-only; the pitch tools refuse it. Delete it with report_delete "
           "afterwards unless the user wants to keep it.\n"
           "6. Write the report: summary, per-keyword movement, maps, competitors, optional profile and "
           "website, next "
           "steps, and a method note. Draft the next steps from the data and confirm them with the user. "
           "Don't start "
           "scans to fill gaps.";
}

std::string prospect_report_prompt_text(const ProspectReportPromptArgs& a) {
    // Both ids are needed for a ready-made report_create call; with one or neither, the general
    // wording is used. Neither variant ends in a line break, because the literal that follows it
    // in the full text starts with one.
    const std::string step2 =
        (a.scan_id && a.place_id)
            ? "2. Create the report: report_create(scan_id: \"" + *a.scan_id + "\", place_id: \"" +
                  *a.place_id +
                  "\"). If a report for that business already exists, report_list finds it and you can skip "
                  "ahead."
            : std::string(
                  "2. Get the report: report_create(scan_id, place_id) for any business observed in a "
                  "completed scan (any place_id from get_scan_results' top_results works — competitors "
                  "included), or report_list to find an existing one.");
    // Only step 2 varies. The steps build on one another: the goal asked for in step 1 is stored
    // after the report exists, and polling must finish before assets and needs are read. Step 7
    // states which copy field feeds which sheet and how overflow is reported, so a change to the
    // report layout or to the render response has to be carried over here.
    return "Produce a finished Korvessa prospect report for one business. Follow these steps in order.\n"
           "\n"
           "1. Ask the user what the report is for before you build it: sell local SEO services, sell review "
           "and "
           "reputation work, sell website design, sell Google listing management, or get more calls or walk "
           "in "
           "visits. If the user already told you the goal in an earlier conversation, reuse that answer "
           "instead of "
           "asking again. Once the report is created and collection finishes, store the goal with "
           "report_set_extras(goal: ...).\n" +
           step2 +
           "\n"
           "3. Poll report_get until report.status is \"complete\". Collection runs on the app's "
           "single-worker queue; "
           "while queued or collecting the response carries a note telling you to poll again. If stale_score "
           "is "
           "true, the report was scored under an older scoring version: create a fresh one from the latest "
           "completed "
           "scan instead.\n"
           "For a business Korvessa isn't tracking yet, create its project with create_project(kind: "
           "\"prospect\", "
           "grid_size: 7, grid_shape: \"circle\") and scan it first. start_scan never refuses for daily scan "
           "counts; "
           "when local scan health is yellow or red the response carries a warning to pass on to the user. "
           "The only "
           "hard refusal is the monthly DataForSEO spend cap set in the app; tell the user rather than "
           "retrying. "
           "Client reports for existing clients use the korvessa-client-report prompt instead.\n"
           "3b. Optional enrichment: report_run_market for the keyword's monthly search volume (bills "
           "DataForSEO; "
           "once per report), and report_set_extras for the money inputs (ONLY figures the user gave you) "
           "and a "
           "per-report footer. For a follow-up pitch, report_compare against an id from report_get's "
           "comparables. "
           "The prospect-pipeline analyst skill covers this and the new-prospect scan flow.\n"
           "4. Call report_get_assets and actually LOOK at the returned images (open each path with your "
           "image "
           "tool): the rank grid plus the desktop and mobile screenshots of the website. Your design "
           "critique must "
           "describe what you see, not what you assume about the site.\n"
           "5. Fill EVERY entry in report_get's needs array with report_set_section, one field at a time. "
           "Follow each "
           "field's writing_rules and respect max_chars. Shape the headline, the highlights, the fix_plan "
           "effects, "
           "and the close_pitch around the goal. The headline must not contain the business name (the report "
           "prints "
           "it above the headline), and the summary is one or two sentences. Tone: plain unless the user "
           "asked "
           "otherwise. Never invent numbers: every claim must come from the report's sections, findings, or "
           "score. "
           "Load the full methodology first with get_mcp_analyst_skill(name: \"prospect-report\").\n"
           "6. Export the PDF first with report_render(mode: \"leave_behind\", format: \"pdf\", path: "
           "<absolute .pdf "
           "path under Downloads/Desktop/Documents/home>). Name it "
           "Business-Name-Local-Search-Review-YYYY-MM-DD.pdf, "
           "built from the business name and the date. Keep internal labels like RC- or leave-behind out of "
           "the "
           "name.\n"
           "7. After the export, read pages, overflow, and overflow_checked from the report_render response. "
           "An empty "
           "overflow with overflow_checked: true means every sheet fits. A warning names the sheet that ran "
           "long; a "
           "warning with over_px 0 means the content runs past the right edge, so shorten the longest word "
           "or link. "
           "The app already re-renders overflowing sheets in a compact style and lists them in compacted, so "
           "any "
           "warning that remains after that needs shorter copy: shorten the AI copy that feeds it with "
           "report_set_section, then render again (headline, summary, highlights and the first fix_plan "
           "item's fix and effect feed sheet 1; fix_plan "
           "feeds "
           "sheet 3 (sheet 2 when the report has no grid image and the plan is short); close_pitch "
           "feeds sheet 4; sheet 2 carries the report's data, not your copy). A sheet "
           "that "
           "still clips its footer past the safety band fails the call instead of returning a clipped "
           "document: the "
           "HTML path still wrote the file and names it (treat it as a draft), the PDF path wrote nothing; "
           "on that "
           "error, shorten the named sheet's copy with report_set_section and render again with the same "
           "mode and "
           "options.\n"
           "8. Export the HTML too when the user wants a version to show on screen or walk through: "
           "report_render(format: \"html\", mode: \"full\", path: <absolute .html path under "
           "Downloads/Desktop/Documents/home>). It is one self-contained file.";
}

// Each name is written twice, as the table key and inside the definition, and the two must stay
// equal, since the listing prints the one in the definition. A repeated key would replace the
// earlier entry without notice.
PromptTable build_prompt_table() {
    PromptTable table;
    table.insert_or_assign(
        "korvessa-client-report",
        PromptEntry{PromptDefinition{"korvessa-client-report", kClientReportDescription,
                                     arguments_from_schema(*input_schema_for<ClientReportPromptArgs>())},
                    &prompt_route<ClientReportPromptArgs, &client_report_prompt_text>});
    // The record type given to input_schema_for has to be the one given to prompt_route; otherwise
    // the advertised arguments would differ from those the call decodes.
    table.insert_or_assign(
        "korvessa-prospect-report",
        PromptEntry{PromptDefinition{"korvessa-prospect-report", kProspectReportDescription,
                                     arguments_from_schema(*input_schema_for<ProspectReportPromptArgs>())},
                    &prompt_route<ProspectReportPromptArgs, &prospect_report_prompt_text>});
    return table;
}

// The text is built on the first call and kept in a function-local static, whose initialization is
// thread-safe. The returned reference therefore stays valid, and later calls do no work.
const std::string& prompts_list_result() {
    static const std::string text = [] {
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("prompts");
        w.begin_array();
        // The temporary table lives until the loop ends because it is the range expression itself,
        // so the references to its entries hold throughout the body.
        for (const auto& [name, entry] : build_prompt_table()) {
            w.element();
            w.begin_object();
            w.key("name");
            w.string(entry.definition.name);
            w.key("description");
            w.string(entry.definition.description);
            w.key("arguments");
            // Written even for a prompt with no arguments, which then shows an empty array.
            w.begin_array();
            for (const auto& a : entry.definition.arguments) {
                w.element();
                w.begin_object();
                w.key("name");
                w.string(a.name);
                // An absent description drops the key entirely instead of writing null, whereas
                // "required" is written for every argument, false included.
                if (a.description) {
                    w.key("description");
                    w.string(*a.description);
                }
                w.key("required");
                w.boolean(a.required);
                w.end_object();
            }
            w.end_array();
            w.end_object();
        }
        w.end_array();
        w.end_object();
        return out;
    }();
    return text;
}

}  // namespace korvessa::mcp

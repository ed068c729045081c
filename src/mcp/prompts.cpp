/*
 * Builds the two report prompts that MCP clients can list and fetch. Each table entry pairs a
 * definition, whose arguments are derived from the input schema of an argument record, with a
 * route that decodes the call's arguments into that same record and renders the text.
 * prompts_list_result walks the table to produce the listing, while a fetch goes through the
 * entry's route. Because schema and decoder share one record type, a field added to the record
 * should be reflected in the text function as well.
 */
#include "mcp/prompts.hpp"

#include "mcp/input_schema.hpp"

#include <set>

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

// The argument list comes from the record's schema: properties in byte
// order of their names, required exactly when listed in "required".
std::vector<PromptArgument> arguments_from_schema(const json::Value& schema) {
    std::vector<PromptArgument> out;
    // Collected before the properties are walked, so that each property needs just one lookup by
    // name. A "required" that is missing or not an array leaves the set empty, which makes every
    // argument optional.
    std::set<std::string> required;
    if (auto it = schema.find("required"); it != schema.end() && it->is_array())
        for (const auto& r : *it)
            if (r.is_string()) required.insert(r.get<std::string>());
    // A schema without an object of properties describes a prompt that takes no arguments, and the
    // empty list says so.
    auto props = schema.find("properties");
    if (props == schema.end() || !props->is_object()) return out;
    for (const auto& [name, prop] : props->items()) {
        PromptArgument a;
        a.name = name;
        // The description stays unset unless it is a string, and the listing then leaves the
        // member out.
        if (auto d = prop.find("description"); d != prop.end() && d->is_string()) a.description = d->get<std::string>();
        a.required = required.contains(name);
        out.push_back(std::move(a));
    }
    return out;
}

// Wraps the text as the result of a prompt fetch: one message with the role "user" and one text
// content. The writer escapes quotes and line breaks, so the text functions can return plain text.
std::string prompt_result(const std::string& text) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("messages");
    w.begin_array();
    // Must come before the object opens, since element() writes the separator that belongs in
    // front of an array element.
    w.element();
    w.begin_object();
    w.key("role");
    w.string("user");
    w.key("content");
    w.begin_object();
    w.key("type");
    w.string("text");
    w.key("text");
    w.string(text);
    w.end_object();
    w.end_object();
    w.end_array();
    w.end_object();
    return out;
}

// The record type and the text function are template parameters, so each instantiation is an
// ordinary function whose address fits in a table entry without any captured state.
template <class A, std::string (*Body)(const A&)>
asio::awaitable<RpcOutcome> prompt_route(PromptInvocation inv) {
    // Remembered because it chooses the wording of a failure: bad arguments "failed to parse",
    // while a call without arguments that cannot be decoded is "missing required parameters".
    const bool given = inv.arguments.has_value();
    // Absent arguments are decoded as an empty object, so both cases go through the same decoder
    // and the same rules for required fields.
    auto decoded = json::from_value<A>(given ? *inv.arguments : json::Value::object());
    if (!decoded) {
        co_return RpcError{kInvalidParams,
                           (given ? "Failed to parse parameters: " : "Missing required parameters: ") +
                               decoded.error().message,
                           std::nullopt};
    }
    co_return RpcResult{prompt_result(Body(*decoded))};
}

constexpr std::string_view kClientReportDescription =
    "Playbook for a white-label client report on a project Korvessa already tracks: ask for the user's brand and "
    "format once, pull the period's numbers, before/after map images and competitor movement, optionally add a "
    "profile and website audit, then build the report in the user's format.";
constexpr std::string_view kProspectReportDescription =
    "End-to-end playbook for producing a finished Korvessa prospect report for one business: create (or find) the "
    "report, wait for collection, study the captured screenshots, write every missing AI field from the report's own "
    "data, then export the PDF first and the HTML screen version when the user wants one.";

}  // namespace

std::string client_report_prompt_text(const ClientReportPromptArgs& a) {
    const std::string project = a.project_id
                                    ? "project_id \"" + *a.project_id + "\""
                                    : std::string("the client's project (find it with get_projects, kind \"client\")");
    // One given bound is enough to use the explicit range, and the other gets a wording of its
    // own. With just from = "2030-01-01" the text reads "from 2030-01-01 to today"; with just `to`
    // it starts "from 30 days before the end". With neither, the last 30 days are named.
    const std::string period =
        (a.from || a.to) ? "from " + a.from.value_or("30 days before the end") + " to " + a.to.value_or("today")
                         : std::string("the last 30 days (or the period the user names)");
    return "Build a white-label client report for " + project + " covering " + period +
           ".\n\n"
           "1. Ask the user once for their brand (name, logo, contact) and the format they want.\n"
           "2. Load the client-report analyst skill with get_mcp_analyst_skill (name: client-report).\n"
           "3. Pull the numbers with get_project_period_summary and get_keyword_history.\n"
           "4. Export before/after map images with export_scan_image and read competitor movement with "
           "get_competitor_trends (pass keyword).\n"
           "5. Optionally add a profile and website audit with client_audit_create, then report_get.\n"
           "6. Build the report in the user's format, stating every number with the metric definitions.";
}

std::string prospect_report_prompt_text(const ProspectReportPromptArgs& a) {
    // The direct instruction needs both ids. With just one of them the general wording is used and
    // the given id does not appear in the text.
    const std::string create =
        (a.scan_id && a.place_id)
            ? "Call report_create with scan_id \"" + *a.scan_id + "\" and place_id \"" + *a.place_id +
                  "\" (it returns the existing report when there is one)."
            : std::string("Find a completed scan (get_projects, get_project_scans) and a business in it "
                          "(get_scan_competitors), then call report_create with its scan_id and place_id.");
    return "Produce a finished Korvessa prospect report for one business.\n\n"
           "1. Load the prospect-report analyst skill with get_mcp_analyst_skill (name: prospect-report).\n"
           "2. " +
           create +
           "\n"
           "3. Wait for collection with report_get (wait_seconds up to 120) until status is \"complete\".\n"
           "4. Study the captured screenshots listed by report_get_assets.\n"
           "5. Write every entry of needs with report_set_section, using only the report's own data.\n"
           "6. Export the PDF with report_render first, then the HTML screen version when the user wants one.";
}

PromptTable build_prompt_table() {
    PromptTable table;
    // The key and the name inside the definition must stay equal: a fetch looks up the key, while
    // the listing shows the definition's name.
    table.insert_or_assign(
        "korvessa-client-report",
        PromptEntry{PromptDefinition{"korvessa-client-report", kClientReportDescription,
                                     arguments_from_schema(*input_schema_for<ClientReportPromptArgs>())},
                    &prompt_route<ClientReportPromptArgs, &client_report_prompt_text>});
    table.insert_or_assign(
        "korvessa-prospect-report",
        PromptEntry{PromptDefinition{"korvessa-prospect-report", kProspectReportDescription,
                                     arguments_from_schema(*input_schema_for<ProspectReportPromptArgs>())},
                    &prompt_route<ProspectReportPromptArgs, &prospect_report_prompt_text>});
    return table;
}

const std::string& prompts_list_result() {
    // Rendered on the first call and kept for the program's life, so the returned reference stays
    // valid and later calls cost no rendering. Initialization of a local static is thread-safe.
    static const std::string text = [] {
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("prompts");
        w.begin_array();
        // The table returned here is a temporary, which the range-for keeps alive until the loop
        // ends.
        for (const auto& [name, entry] : build_prompt_table()) {
            w.element();
            w.begin_object();
            w.key("name");
            w.string(entry.definition.name);
            w.key("description");
            w.string(entry.definition.description);
            w.key("arguments");
            w.begin_array();
            for (const auto& a : entry.definition.arguments) {
                w.element();
                w.begin_object();
                w.key("name");
                w.string(a.name);
                if (a.description) {
                    w.key("description");
                    w.string(*a.description);
                }
                // Written for optional arguments too, as false, unlike the description, which is
                // left out when unset.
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

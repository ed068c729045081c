// The tool table and the input schemas generated from the parameter records.
#include "json/schema.hpp"
#include "mcp/tools/input_schema.hpp"
#include "mcp/tools/tools.hpp"
#include "unit/mcp/fixture.hpp"

#include <set>

namespace korvessa::mcp {
namespace {

using Value = json::Value;

// The URI expected as "$schema" in the generated schemas that declare a dialect. The schema of
// tools without parameters has no such member, as SharedSchemasAreSharedObjects checks.
const std::string kDialect = "https://json-schema.org/draft/2020-12/schema";

// Replaces {D} with the dialect URI.
std::string with_dialect(std::string s) {
    // The search restarts at the front after each replacement, so this ends only because the URI
    // itself does not contain {D}. The 3 is the length of the placeholder. Text without a
    // placeholder comes back unchanged.
    for (auto at = s.find("{D}"); at != std::string::npos; at = s.find("{D}")) s.replace(at, 3, kDialect);
    return s;
}

// Works on its own copy, so the schema held by a tool table stays as it was. It recurses through
// objects and arrays and goes by the key alone: a member called "description" is dropped at
// whatever depth it sits, whatever its value is.
Value without_descriptions(Value v) {
    if (v.is_object()) {
        // Erased before the walk, so the loop below neither visits the text nor has the object
        // change under it. An object without the key is left alone.
        v.erase("description");
        // e refers to the element inside v, so assigning to it puts the stripped child back in
        // place.
        for (auto& [k, e] : v.items()) e = without_descriptions(e);
    } else if (v.is_array()) {
        for (auto& e : v) e = without_descriptions(e);
    }
    // Strings, numbers, booleans and null match neither branch and end the recursion unchanged.
    return v;
}

// Two orders are pinned here. tool_names_in_order() starts with get_projects and ends with
// report_delete, while the tools/list answer is sorted by name. A new tool has to appear in the
// table, in the ordered names and in kToolCount together.
TEST(McpRegistry, FortySevenToolsInTheirOrder) {
    const ToolTable table = build_tool_table();
    ASSERT_EQ(table.size(), kToolCount);
    // ASSERT rather than EXPECT: a wrong count stops the test before front(), back() and the fixed
    // index 11 are read.
    ASSERT_EQ(tool_names_in_order().size(), kToolCount);
    EXPECT_EQ(tool_names_in_order().front(), "get_projects");
    // The index counts from zero, so start_scan is the twelfth name. Inserting a tool ahead of it
    // moves it and fails here.
    EXPECT_EQ(tool_names_in_order()[11], "start_scan");
    EXPECT_EQ(tool_names_in_order().back(), "report_delete");
    for (auto name : tool_names_in_order()) EXPECT_TRUE(table.contains(name)) << name;
    // Names are matched with their case: get_project is in the table, but the same word with a
    // capital G is not.
    EXPECT_FALSE(table.contains("Get_project"));

    // tools_list_result() returns JSON text. It is parsed for the checks on content, while the
    // last check of this test reads the raw text, since the order of members can be seen only
    // there.
    const Value list = Value::parse(tools_list_result());
    // "tools" is the sole member, so the whole list comes in one answer with no cursor for a next
    // page.
    ASSERT_EQ(list.size(), 1u);
    const auto& tools = list["tools"];
    ASSERT_EQ(tools.size(), kToolCount);
    std::vector<std::string> names;
    for (const auto& t : tools) {
        names.push_back(t["name"]);
        // Exactly three members per tool, so adding an optional one such as a title or annotations
        // fails here.
        EXPECT_EQ(t.size(), 3u) << t["name"];
        EXPECT_TRUE(t["description"].is_string() && t["inputSchema"].is_object()) << t["name"];
        // Only the top level of the schema is looked at. Descriptions on single properties are
        // allowed, and ByteForByte expects them for several tools.
        EXPECT_FALSE(t["inputSchema"].contains("title")) << t["name"];
        EXPECT_FALSE(t["inputSchema"].contains("description")) << t["name"];
    }
    // Compares neighbours in byte order. Equal neighbours would pass, so this alone does not prove
    // the names unique.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"cancel_scan", "clear_logs", "client_audit_create"}));
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"update_project", "update_schedule", "update_settings"}));
    // Members are written name, description, inputSchema.
    EXPECT_TRUE(tools_list_result().starts_with(R"({"tools":[{"name":"cancel_scan","description":"Cancel a running or queued scan.","inputSchema":{"$schema":)"));
}

// Schemas are compared by address, not by content: an equal copy made for a second table or a
// second tool would fail. Giving one of the tools listed below a parameter of its own means taking
// it out of its group here.
TEST(McpRegistry, SharedSchemasAreSharedObjects) {
    const ToolTable a = build_tool_table();
    const ToolTable b = build_tool_table();
    // Walks the first table and looks each name up in the second, so two separate builds must hand
    // out the same schema object per tool.
    for (const auto& [name, entry] : a)
        EXPECT_EQ(entry.definition.input_schema.get(), b.at(name).definition.input_schema.get()) << name;
    // Tools that take no arguments share one schema, which has neither "$schema" nor "required".
    for (const char* name : {"get_daily_scan_info", "get_settings", "get_schedules", "clear_logs", "report_get_config"}) {
        EXPECT_EQ(a.at(name).definition.input_schema.get(), empty_input_schema().get()) << name;
        EXPECT_EQ(json::dump(*a.at(name).definition.input_schema), R"({"properties":{},"type":"object"})");
    }
    // These take a single required "id", the schema written out for get_project in ByteForByte.
    for (const char* name : {"cancel_scan", "delete_project", "delete_scan", "delete_schedule", "report_get_assets",
                             "report_clear_ai", "report_run_market", "report_delete"})
        EXPECT_EQ(a.at(name).definition.input_schema, a.at("get_project").definition.input_schema) << name;
    // The same sharing for tools whose one parameter is "project_id".
    for (const char* name : {"get_project_dashboard", "get_project_schedules"})
        EXPECT_EQ(a.at(name).definition.input_schema, a.at("get_project_scans").definition.input_schema) << name;
    // Both take "id" and the optional "wait_seconds", whose description therefore speaks of a scan
    // or report.
    EXPECT_EQ(a.at("report_get").definition.input_schema, a.at("get_scan").definition.input_schema);
}

// Compares serialized text, so spacing and member order count as well as content. Object keys come
// out sorted, but "required" keeps its own order: start_scan lists keyword before project_id under
// "properties", yet requires ["project_id","keyword"]. Optional parameters allow null and are
// absent from "required".
TEST(McpSchemas, ByteForByte) {
    struct Case {
        const char* tool;
        std::string text;
    };
    // A row with descriptions pins their wording too; a row without them pins structure only. In
    // report_set_data, "payload" is the empty schema {}, which accepts any JSON value.
    const Case cases[] = {
        {"get_project",
         R"({"$schema":"{D}","properties":{"id":{"description":"The Korvessa ID of the resource.","type":"string"}},"required":["id"],"type":"object"})"},
        {"get_project_scans",
         R"({"$schema":"{D}","properties":{"project_id":{"description":"The Korvessa ID of the project.","type":"string"}},"required":["project_id"],"type":"object"})"},
        {"get_scan",
         R"({"$schema":"{D}","properties":{"id":{"description":"The Korvessa ID of the resource.","type":"string"},"wait_seconds":{"description":"Optional: block up to this many seconds (max 120) until the scan or report leaves its pending state, then return. Replaces a polling loop. Omit or 0 to return immediately.","format":"uint32","minimum":0,"type":["integer","null"]}},"required":["id"],"type":"object"})"},
        {"get_competitor_trends",
         R"({"$schema":"{D}","properties":{"keyword":{"description":"Optional keyword: limit the trend window to this keyword's scans. Omit it and the window spans every keyword, so one competitor's line can mix keywords. Pass it for client reports.","type":["string","null"]},"limit":{"description":"Maximum number of competitors to return trend lines for. Default 6; values are clamped to 1-10.","format":"int32","type":["integer","null"]},"project_id":{"description":"The Korvessa ID of the project.","type":"string"}},"required":["project_id"],"type":"object"})"},
        {"get_scan_results",
         R"({"$schema":"{D}","properties":{"id":{"description":"The Korvessa ID of the scan.","type":"string"},"top_results":{"description":"Maximum number of businesses kept per grid point in top_results. Default 20; 0 = unlimited (all stored businesses).","format":"uint","minimum":0,"type":["integer","null"]}},"required":["id"],"type":"object"})"},
        {"get_projects",
         R"({"$schema":"{D}","properties":{"brief":{"type":["boolean","null"]},"kind":{"type":["string","null"]}},"type":"object"})"},
        {"get_scan_competitors",
         R"({"$schema":"{D}","properties":{"project_id":{"type":"string"},"scan_id":{"type":"string"}},"required":["project_id","scan_id"],"type":"object"})"},
        {"get_keyword_history",
         R"({"$schema":"{D}","properties":{"keyword":{"type":["string","null"]},"limit":{"format":"uint","minimum":0,"type":["integer","null"]},"project_id":{"type":"string"}},"required":["project_id"],"type":"object"})"},
        {"start_scan",
         R"({"$schema":"{D}","properties":{"keyword":{"type":"string"},"project_id":{"type":"string"}},"required":["project_id","keyword"],"type":"object"})"},
        {"export_scan_image",
         R"({"$schema":"{D}","properties":{"output_path":{"type":["string","null"]},"place_id":{"type":["string","null"]},"scan_id":{"type":"string"},"zoom":{"type":["string","null"]}},"required":["scan_id"],"type":"object"})"},
        {"get_logs",
         R"({"$schema":"{D}","properties":{"category":{"type":["string","null"]},"limit":{"format":"int64","type":["integer","null"]},"offset":{"format":"int64","type":["integer","null"]},"search":{"type":["string","null"]},"severity":{"type":["string","null"]}},"type":"object"})"},
        {"report_render",
         R"({"$schema":"{D}","properties":{"format":{"type":"string"},"id":{"type":"string"},"mode":{"type":["string","null"]},"omit":{"items":{"type":"string"},"type":["array","null"]},"path":{"type":"string"},"theme":{"type":["string","null"]}},"required":["id","format","path"],"type":"object"})"},
        {"report_create",
         R"({"$schema":"{D}","properties":{"force_new":{"type":["boolean","null"]},"place_id":{"type":"string"},"scan_id":{"type":"string"}},"required":["scan_id","place_id"],"type":"object"})"},
        {"report_set_data",
         R"({"$schema":"{D}","properties":{"id":{"type":"string"},"method":{"type":"string"},"payload":{},"section":{"type":"string"}},"required":["id","section","payload","method"],"type":"object"})"},
        {"report_set_extras",
         R"({"$defs":{"ReportBrandParam":{"properties":{"contact_name":{"type":["string","null"]},"contact_phone":{"type":["string","null"]},"contact_url":{"type":["string","null"]}},"type":"object"},"ReportMoneyParam":{"properties":{"avg_customer_value":{"format":"double","type":["number","null"]},"lost_customers_per_month":{"format":"double","type":["number","null"]}},"type":"object"}},"$schema":"{D}","properties":{"brand":{"anyOf":[{"$ref":"#/$defs/ReportBrandParam"},{"type":"null"}]},"goal":{"default":null,"type":["string","null"]},"id":{"type":"string"},"money":{"anyOf":[{"$ref":"#/$defs/ReportMoneyParam"},{"type":"null"}]}},"required":["id"],"type":"object"})"},
        {"report_set_config",
         R"({"$defs":{"ReportContactConfigParam":{"properties":{"name":{"default":null,"type":["string","null"]},"phone":{"default":null,"type":["string","null"]},"url":{"default":null,"type":["string","null"]}},"type":"object"}},"$schema":"{D}","properties":{"contact":{"anyOf":[{"$ref":"#/$defs/ReportContactConfigParam"},{"type":"null"}]}},"type":"object"})"},
        {"create_project",
         R"({"$defs":{"CreateProjectInput":{"properties":{"address":{"type":["string","null"]},"business_name":{"type":"string"},"grid_shape":{"anyOf":[{"$ref":"#/$defs/GridShape"},{"type":"null"}]},"grid_size":{"format":"int32","type":["integer","null"]},"grid_spacing_meters":{"format":"double","type":["number","null"]},"keywords":{"items":{"type":"string"},"type":"array"},"kind":{"anyOf":[{"$ref":"#/$defs/ProjectKind"},{"type":"null"}],"default":null},"latitude":{"format":"double","type":"number"},"longitude":{"format":"double","type":"number"},"name":{"type":"string"}},"required":["name","business_name","latitude","longitude","keywords"],"type":"object"},"GridShape":{"enum":["square","hexagon","circle"],"type":"string"},"ProjectKind":{"enum":["client","prospect"],"type":"string"}},"$schema":"{D}","properties":{"input":{"$ref":"#/$defs/CreateProjectInput"}},"required":["input"],"type":"object"})"},
    };
    const ToolTable table = build_tool_table();
    for (const auto& c : cases) {
        const Value& schema = *table.at(c.tool).definition.input_schema;
        const std::string expected = with_dialect(c.text);
        // Descriptions are stripped from the schema only when the expected text has none and the
        // schema has some. For get_project the text has them, so the full schema is compared and a
        // lost or reworded description fails. A row written without them, such as get_projects,
        // passes whatever wording the schema carries.
        if (Value::parse(expected) == without_descriptions(Value::parse(expected)) &&
            schema != without_descriptions(schema))
            EXPECT_EQ(json::dump(without_descriptions(schema)), expected) << c.tool;
        else
            EXPECT_EQ(json::dump(schema), expected) << c.tool;
    }
}

// Covers tools that take one whole model as a single argument. The property is a "$ref" into
// "$defs", where the model and the enums it uses sit side by side.
TEST(McpSchemas, WrappedModelsAndTheirDefinitions) {
    const ToolTable table = build_tool_table();
    struct Case {
        const char* tool;
        const char* key;
        std::vector<std::string> defs;
    };
    // The definition names are in sorted order, because they are compared with the keys as the
    // walk over "$defs" yields them.
    const Case cases[] = {
        {"update_project", "project", {"GridShape", "Project", "ProjectKind"}},
        {"create_schedule", "input", {"CreateScheduleInput", "ScheduleFrequency"}},
        {"update_schedule", "schedule", {"Schedule", "ScheduleFrequency"}},
        {"update_settings", "settings", {"AppSettings", "CloseAction", "GridShape", "MissedScheduleAction"}},
    };
    for (const auto& c : cases) {
        // Through a const reference, [] cannot add a missing key, so the members read below have
        // to exist in each of these schemas.
        const Value& s = *table.at(c.tool).definition.input_schema;
        std::vector<std::string> defs;
        for (const auto& [k, v] : s["$defs"].items()) defs.push_back(k);
        // Comparing whole vectors makes an extra definition fail as well as a missing one.
        EXPECT_EQ(defs, c.defs) << c.tool;
        // For update_project this is ["project"]: the wrapper itself is mandatory.
        EXPECT_EQ(s["required"], Value::array({c.key})) << c.tool;
        EXPECT_EQ(s["properties"].size(), 1u) << c.tool;
        EXPECT_EQ(s["properties"][c.key].size(), 2u) << c.tool;  // "$ref" and "description"
    }
    // The model definitions are the models' own.
    const Value& settings = *table.at("update_settings").definition.input_schema;
    // Compared as text with what the model generates by itself, so a tool schema cannot drift from
    // its model in either content or member order.
    EXPECT_EQ(json::dump(settings["$defs"]["AppSettings"]), json::definition_text<models::AppSettings>());
    EXPECT_EQ(json::dump(table.at("update_schedule").definition.input_schema->at("$defs")["Schedule"]),
              json::definition_text<models::Schedule>());
    // The description belongs to the wrapping property, beside its "$ref", not to the AppSettings
    // definition. The escape is a real dash in the C++ string, matched against the decoded JSON
    // value.
    EXPECT_EQ(settings["properties"]["settings"]["description"],
              "Full AppSettings object. The mcp_token field is ignored on write \u2014 rotate it in the GUI.");
}

}  // namespace
}  // namespace korvessa::mcp

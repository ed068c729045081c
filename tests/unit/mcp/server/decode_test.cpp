// Decoding of tool arguments: the exact failure texts, by tool, and the
// values a decoded record carries.
#include "mcp/tools/tool_handlers.hpp"
#include "mcp/tools/tools.hpp"
#include "unit/mcp/fixture.hpp"

namespace korvessa::mcp {
namespace {

using Value = json::Value;

class McpDecodeTest : public McpSessionTest {
public:
    // "ok" when decoding passed (the handler ran, whatever it answered), else
    // the decoding text after the prefix.
    // Decoding only, "ok" stands for the fixed answer that replaces the handler's.
    std::string decoding(const std::string& tool, const std::string& arguments, ToolCalls tools = ToolCalls::run) {
        json::Value params{{"name", tool}};
        if (!arguments.empty()) params["arguments"] = json::Value::parse(arguments);
        auto outcome = korvessa::testing::run_awaitable(io, handle_mcp_request(*session, "tools/call", params, tools));
        if (auto* e = std::get_if<RpcError>(&outcome)) {
            if (e->code == kInternalError && tools == ToolCalls::run) return "ok";
            return "rpc error " + std::to_string(e->code) + ": " + e->message;
        }
        if (tools == ToolCalls::decode_only && std::get<RpcResult>(outcome).json ==
                                                   R"({"content":[{"type":"text","text":"\"decoded\""}],"isError":false})")
            return "ok";
        auto r = Value::parse(std::get<RpcResult>(outcome).json);
        if (!r["isError"].get<bool>()) return "ok";
        std::string text = r["content"][0]["text"];
        const std::string prefix = "failed to deserialize parameters: ";
        if (!text.starts_with(prefix)) return "refusal: " + text;
        return text.substr(prefix.size());
    }
};

TEST_F(McpDecodeTest, FailureTextsByTool) {
    struct Case {
        const char* tool;
        const char* arguments;  // "" for none
        const char* expected;
    };
    const Case cases[] = {
        // shared records
        {"get_project", "", "missing field `id`"},
        {"get_project", "{}", "missing field `id`"},
        {"get_project", R"({"ID":"p"})", "missing field `id`"},
        {"get_project", R"({"id":12})", "invalid type: integer `12`, expected a string"},
        {"get_project", R"({"id":null})", "invalid type: null, expected a string"},
        {"get_project", R"({"id":""})", "ok"},
        {"delete_project", R"({"id":true})", "invalid type: boolean `true`, expected a string"},
        {"get_project_scans", R"({"id":"p"})", "missing field `project_id`"},
        {"get_scan", R"({"id":"s","wait_seconds":null})", "ok"},
        {"get_scan", R"({"id":"s","wait_seconds":4294967295})", "ok"},
        {"get_scan", R"({"id":"s","wait_seconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"get_scan", R"({"id":"s","wait_seconds":-1})", "invalid value: integer `-1`, expected u32"},
        {"get_scan", R"({"id":"s","wait_seconds":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {"get_scan", R"({"id":"s","wait_seconds":5.0})", "invalid type: floating point `5.0`, expected u32"},
        {"get_scan", R"({"id":"s","wait_seconds":"30"})", "invalid type: string \"30\", expected u32"},
        {"get_scan", R"({"id":1,"wait_seconds":-1})", "invalid type: integer `1`, expected a string"},
        {"get_scan", R"({"wait_seconds":"x"})", "invalid type: string \"x\", expected u32"},
        // read tools
        {"get_projects", R"({"kind":5})", "invalid type: integer `5`, expected a string"},
        {"get_projects", R"({"brief":"true"})", "invalid type: string \"true\", expected a boolean"},
        {"get_projects", R"({"brief":1})", "invalid type: integer `1`, expected a boolean"},
        {"get_projects", R"({"kind":null,"brief":null})", "ok"},
        {"get_scan_results", R"({"id":"s","top_results":0})", "ok"},
        {"get_scan_results", R"({"id":"s","top_results":-1})", "invalid value: integer `-1`, expected usize"},
        {"get_scan_results", R"({"id":"s","top_results":2.5})", "invalid type: floating point `2.5`, expected usize"},
        {"get_scan_competitors", "", "missing field `project_id`"},
        {"get_scan_competitors", R"({"scan_id":"s"})", "missing field `project_id`"},
        {"get_scan_competitors", R"({"project_id":"p"})", "missing field `scan_id`"},
        {"get_competitor_trends", R"({"project_id":"p","limit":-3})", "ok"},
        {"get_competitor_trends", R"({"project_id":"p","limit":3000000000})",
         "invalid value: integer `3000000000`, expected i32"},
        {"get_keyword_history", R"({"project_id":"p","limit":-1})", "invalid value: integer `-1`, expected usize"},
        {"get_project_period_summary", R"({"project_id":"p","from":"last week"})", "ok"},
        {"get_mcp_skill_markdown", "", "ok"},
        {"get_mcp_analyst_skill", "", "missing field `name`"},
        {"get_mcp_analyst_skill", R"({"name":null})", "invalid type: null, expected a string"},
        // scans and exports
        {"start_scan", R"({"keyword":"k"})", "missing field `project_id`"},
        {"start_scan", R"({"project_id":7,"keyword":"k"})", "invalid type: integer `7`, expected a string"},
        {"start_scan", R"({"project_id":"p","keyword":"k","x":[1]})", "ok"},
        {"export_csv", R"({})", "missing field `scan_id`"},
        {"export_scan_image", R"({"scan_id":"s","zoom":null,"place_id":null,"output_path":null})", "ok"},
        {"export_scan_image", R"({"scan_id":"s","zoom":1,"output_path":false})",
         "invalid type: boolean `false`, expected a string"},
        {"geocode_address", R"({"address":null})", "invalid type: null, expected a string"},
        // projects, settings, logs
        {"create_project", R"({"name":"n","business_name":"b"})", "missing field `input`"},
        {"create_project", R"({"input":{"name":"n","business_name":"b"}})", "missing field `latitude`"},
        {"create_project", R"({"input":{"latitude":"45"}})", "invalid type: string \"45\", expected f64"},
        {"create_project", R"({"input":null})", "invalid type: null, expected struct CreateProjectInput"},
        {"create_project",
         R"({"input":{"name":"n","business_name":"b","latitude":45,"longitude":1,"keywords":[],"grid_size":7.5}})",
         "invalid type: floating point `7.5`, expected i32"},
        {"create_project",
         R"({"input":{"name":"n","business_name":"b","latitude":45,"longitude":1,"keywords":["k"],"kind":"Prospect"}})",
         "unknown variant `Prospect`, expected `client` or `prospect`"},
        {"create_project",
         R"({"input":{"name":"n","business_name":"b","latitude":45,"longitude":1,"keywords":["k"],"grid_shape":"triangle"}})",
         "unknown variant `triangle`, expected one of `square`, `hexagon`, `circle`"},
        {"create_project", R"({"input":["n","b",null,45,1,["k"],null,null,null]})", "ok"},
        {"create_project", R"({"input":["n","b",null,45,1,["k"],null,null]})",
         "invalid length 8, expected struct CreateProjectInput with 10 elements"},
        {"create_project", R"({"input":["n","b",null,45,1,["k"],null,null,null,null,1]})",
         "invalid length 11, expected fewer elements in array"},
        {"create_project", R"({"input":{"name":"n","business_name":"b","latitude":45,"longitude":1,"keywords":[1]}})",
         "invalid type: integer `1`, expected a string"},
        {"create_project", R"({"input":{"name":"n","business_name":"b","latitude":45,"longitude":1,"keywords":"k"}})",
         "invalid type: string \"k\", expected a sequence"},
        {"update_project", R"({"input":{}})", "missing field `project`"},
        {"update_project",
         R"({"project":{"id":"i","name":"n","business_name":"b","latitude":1,"longitude":2,"keywords":[],"grid_size":7,"grid_spacing_meters":1000,"grid_shape":"square","created_at":"c","updated_at":"u","kind":null}})",
         "invalid type: null, expected string or map"},
        {"update_project",
         R"({"project":{"id":"i","name":"n","business_name":"b","latitude":1,"longitude":2,"keywords":[],"grid_size":7,"grid_spacing_meters":1000,"grid_shape":"square","updated_at":"u"}})",
         "missing field `created_at`"},
        {"update_settings",
         R"({"settings":{"default_grid_size":7,"default_grid_spacing":1000,"min_delay_ms":1,"max_delay_ms":2,"map_theme":"dark","auto_export_image":false,"ignore_sponsored":true,"default_grid_shape":"square"}})",
         "missing field `concurrency`"},
        {"update_settings", R"({"settings":{"min_delay_ms":-1}})", "invalid value: integer `-1`, expected u64"},
        {"update_settings", R"({"settings":{"dataforseo_mode":null}})", "invalid type: null, expected a string"},
        {"get_logs", R"({"category":null,"severity":null,"search":null,"limit":null,"offset":null})", "ok"},
        {"get_logs", R"({"limit":"10"})", "invalid type: string \"10\", expected i64"},
        {"get_logs", R"({"limit":10.5})", "invalid type: floating point `10.5`, expected i64"},
        // schedules
        {"create_schedule", R"({"project_id":"p"})", "missing field `input`"},
        {"create_schedule", R"({"input":{"project_id":"p","frequency":"weekly"}})", "missing field `time_of_day`"},
        {"create_schedule", R"({"input":{"enabled":"true"}})", "invalid type: string \"true\", expected a boolean"},
        {"create_schedule", R"({"input":{"frequency":"Weekly"}})",
         "unknown variant `Weekly`, expected one of `weekly`, `biweekly`, `monthly`"},
        {"create_schedule", R"({"input":{"day_of_week":2.0}})", "invalid type: floating point `2.0`, expected i32"},
        {"create_schedule", R"({"input":["p","weekly",1,null,"09:00",true,false]})", "ok"},
        {"create_schedule", R"({"input":["p",{"monthly":null},null,1,"09:00",true,false]})", "ok"},
        {"update_schedule", R"({"input":{}})", "missing field `schedule`"},
        // reports
        {"report_create", "", "missing field `scan_id`"},
        {"report_create", R"({"scan_id":"s"})", "missing field `place_id`"},
        {"report_create", R"({"scan_id":"s","place_id":"p","force_new":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"report_list", "", "ok"},
        {"client_audit_create", R"({"scan_id":"s"})", "missing field `project_id`"},
        {"report_compare", R"({"other_id":"o"})", "missing field `id`"},
        {"report_render", R"({"id":"r"})", "missing field `format`"},
        {"report_render", R"({"id":"r","format":"pdf","path":"/p","omit":"market"})",
         "invalid type: string \"market\", expected a sequence"},
        {"report_render", R"({"id":"r","format":"pdf","path":"/p","omit":[]})", "ok"},
        {"report_set_assets", R"({"desktop":7})", "invalid type: integer `7`, expected a string"},
        {"report_set_assets", R"({"competitor":1,"desktop":true,"id":"r","method":"m"})",
         "invalid type: integer `1`, expected a string"},
        {"report_set_assets", R"({"id":"r"})", "missing field `method`"},
        {"report_set_section", R"({"id":"r","text":"t"})", "missing field `section`"},
        {"report_set_section", R"({"id":"r","section":"headline","text":["a"]})", "invalid type: sequence, expected a string"},
        {"report_set_data", R"({"id":"r","section":"s","payload":null})", "missing field `method`"},
        {"report_set_data", R"({"id":"r","section":"s","payload":null,"method":"m"})", "ok"},
        {"report_set_extras", R"({"brand":1})", "invalid type: integer `1`, expected struct ReportBrandParam"},
        {"report_set_extras", R"({"id":"r","goal":5})", "invalid type: integer `5`, expected a string"},
        {"report_set_extras", R"({"id":"r","money":{"avg_customer_value":"250"}})",
         "invalid type: string \"250\", expected f64"},
        {"report_set_extras", R"({"id":"r","money":[100]})",
         "invalid length 1, expected struct ReportMoneyParam with 2 elements"},
        {"report_set_extras", R"({"id":"r","money":[100,2,3]})", "invalid length 3, expected fewer elements in array"},
        {"report_set_extras", R"({"id":"r","brand":"Acme"})", "invalid type: string \"Acme\", expected struct ReportBrandParam"},
        {"report_set_config", R"({"contact":{"phone":12}})", "invalid type: integer `12`, expected a string"},
        {"report_set_config", R"({"contact":["Jo",null,"u",4]})", "invalid length 4, expected fewer elements in array"},
        {"report_set_config", R"({"contact":5})", "invalid type: integer `5`, expected struct ReportContactConfigParam"},
        // tools without parameters look at nothing
        {"get_daily_scan_info", R"({"anything":1})", "ok"},
        {"clear_logs", R"({"x":null})", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoding(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
        EXPECT_EQ(decoding(c.tool, c.arguments, ToolCalls::decode_only), c.expected) << c.tool << " " << c.arguments;
    }
}

TEST_F(McpDecodeTest, DecodeOnlyCallsNeverRunAHandler) {
    // Every tool has its decoding route: {} decodes or is refused for a missing field.
    for (auto tool : tool_names_in_order()) {
        const std::string text = decoding(std::string(tool), "{}", ToolCalls::decode_only);
        EXPECT_TRUE(text == "ok" || text.starts_with("missing field")) << tool << ": " << text;
    }
    // A call that would write (or reach the network) does nothing.
    EXPECT_EQ(decoding("create_project",
                       R"({"input":{"name":"n","business_name":"b","latitude":45,"longitude":1,"keywords":["k"]}})",
                       ToolCalls::decode_only),
              "ok");
    EXPECT_EQ(decoding("geocode_address", R"({"address":"https://maps.app.goo.gl/AbC"})", ToolCalls::decode_only), "ok");
    EXPECT_EQ(result("tools/call", Value{{"name", "get_projects"}})["content"][0]["text"], "[]");
}

TEST(McpDecode, NullAbsentAndTriState) {
    auto extras = [](const char* text) { return decode_tool_arguments<ReportSetExtrasParam>(Value::parse(text)).value(); };
    auto e = extras(R"({"id":"r1"})");
    EXPECT_FALSE(e.brand);
    EXPECT_FALSE(e.money);
    EXPECT_FALSE(e.goal);  // left out: keep
    e = extras(R"({"id":"r1","brand":null,"money":null,"goal":null})");
    EXPECT_FALSE(e.brand);
    EXPECT_FALSE(e.money);
    ASSERT_TRUE(e.goal);
    EXPECT_FALSE(*e.goal);  // null: clear
    e = extras(R"({"id":"r1","goal":"","brand":{},"money":[100,2.5]})");
    EXPECT_EQ(e.goal, TriState(std::optional<std::string>("")));
    ASSERT_TRUE(e.brand);
    EXPECT_FALSE(e.brand->contact_name);
    EXPECT_EQ(e.money->avg_customer_value, 100.0);
    EXPECT_EQ(e.money->lost_customers_per_month, 2.5);

    auto config = [](const char* text) { return decode_tool_arguments<ReportSetConfigParam>(Value::parse(text)).value(); };
    EXPECT_FALSE(config("{}").contact);
    EXPECT_FALSE(config(R"({"contact":null})").contact);
    auto c = config(R"({"contact":{"name":null}})").contact.value();
    EXPECT_EQ(c.name, TriState(std::optional<std::string>()));
    EXPECT_FALSE(c.phone);
    c = config(R"({"contact":["Jo",null]})").contact.value();
    EXPECT_EQ(c.name, TriState(std::optional<std::string>("Jo")));
    EXPECT_EQ(c.phone, TriState(std::optional<std::string>()));
    EXPECT_FALSE(c.url);

    auto data = decode_tool_arguments<ReportSetDataParam>(
                    Value::parse(R"({"id":"r","section":"contentSeo","payload":[1,{"a":null}],"method":"m"})"))
                    .value();
    EXPECT_EQ(data.payload, Value::parse(R"([1,{"a":null}])"));
    EXPECT_EQ(data.section, "contentSeo");

    auto project = decode_tool_arguments<UpdateProjectParam>(Value::parse(
                       R"({"project":{"id":"i","name":"n","business_name":"b","latitude":1,"longitude":2,"keywords":[],"grid_size":7,"grid_spacing_meters":1000,"grid_shape":"circle","created_at":"c","updated_at":"u","kind":"prospect"}})"))
                       .value();
    EXPECT_EQ(project.project.kind, models::ProjectKind::prospect);
    auto input = decode_tool_arguments<CreateProjectParam>(
                     Value::parse(R"({"input":{"name":"n","business_name":"b","latitude":45,"longitude":1,"keywords":["k"],"id":"x"}})"))
                     .value();
    EXPECT_EQ(input.input.latitude, 45.0);
    EXPECT_FALSE(input.input.kind);
    auto settings = decode_tool_arguments<UpdateSettingsParam>(Value::parse(
                        R"({"settings":{"default_grid_size":7,"default_grid_spacing":1000,"min_delay_ms":1,"max_delay_ms":2,"concurrency":9,"map_theme":"dark","auto_export_image":false,"ignore_sponsored":true,"default_grid_shape":"square","keep_last_scans_per_keyword":-3}})"))
                        .value();
    EXPECT_EQ(settings.settings.week_start, "sunday");
    EXPECT_EQ(settings.settings.date_format, "system");
    EXPECT_EQ(settings.settings.close_action, models::CloseAction::ask);
    EXPECT_EQ(settings.settings.concurrency, 9);
    EXPECT_EQ(settings.settings.keep_last_scans_per_keyword, -3);
    auto keywords = decode_tool_arguments<KeywordHistoryParam>(Value::parse(R"({"project_id":"p","limit":18446744073709551615})")).value();
    EXPECT_EQ(keywords.limit, Count{18446744073709551615ULL});
}

}  // namespace
}  // namespace korvessa::mcp

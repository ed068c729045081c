/*
 * Checks the JSON Schema text generated from the model records against literals written out in
 * full. The templates in the json namespace work from a type's RecordInfo, which gives its name
 * and field list, and a small argument record defined here shows how a type joins in. The first
 * tests compare single definitions of records and enumerations; the last two look at how
 * references are gathered under $defs, from a root schema and from one generator shared by several
 * records. Since whole texts are compared, a changed field, default or description must be changed
 * in its literal too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/project.hpp"
#include "models/schedule.hpp"
#include "models/settings.hpp"

namespace korvessa::models {

// The argument record of the settings update tool, as the tool registry builds it.
struct UpdateSettingsArgs {
    // A record nested as a field, so the root schema has to reach AppSettings through a reference
    // and pull in the types it uses in turn.
    AppSettings settings;
};

}  // namespace korvessa::models

// The specialization must follow the definition of UpdateSettingsArgs, since it takes a pointer to
// its member, and must precede the first use that would instantiate the template for this type. It
// stands outside the models namespace because RecordInfo belongs to korvessa::json and can be
// specialized only from that namespace or one enclosing it.
template <>
struct korvessa::json::RecordInfo<korvessa::models::UpdateSettingsArgs> {
    static constexpr std::string_view name = "UpdateSettingsArgs";
    // Names inside the specialization are looked up from korvessa::json outward, so field needs no
    // prefix and models:: finds korvessa::models. The string is the key that appears under
    // properties.
    static constexpr auto fields = std::make_tuple(field("settings", &models::UpdateSettingsArgs::settings));
};

namespace korvessa::models {
namespace {

// The definitions agents read, whole: property keys in byte order, "required"
// in declaration order, defaults and descriptions where the records carry them.
const char* kScheduleDef =
    R"J({"properties":{"api_mode":{"default":null,)J"
    R"J("description":"Per-schedule DataForSEO delivery mode override: \"live\", \"priority\" or\n)J"
    R"J(\"standard\". Only meaningful when `scan_type` is \"dataforseo\".\n)J"
    R"J(When absent, inherits the global `AppSettings.dataforseo_mode`.\n)J"
    R"J(Stored as a nullable TEXT column.","type":["string","null"]},"created_at":{"type":"string"},)J"
    R"J("day_of_month":{"format":"int32","type":["integer","null"]},"day_of_week":{"format":"int32",)J"
    R"J("type":["integer","null"]},"enabled":{"type":"boolean"},)J"
    R"J("frequency":{"$ref":"#/$defs/ScheduleFrequency"},"id":{"type":"string"},)J"
    R"J("last_run_at":{"type":["string","null"]},"next_run_at":{"type":["string","null"]},)J"
    R"J("project_id":{"type":"string"},"scan_all_keywords":{"type":"boolean"},)J"
    R"J("scan_type":{"default":null,)J"
    R"J("description":"Per-schedule scan type override: \"native\" (local browser) or )J"
    R"J(\"dataforseo\"\n)J"
    R"J((DataForSEO API). When absent, inherits the global `AppSettings.dataforseo_enabled`.\n)J"
    R"J(Stored as a nullable TEXT column; an absent value keeps existing schedules\n)J"
    R"J(behaving exactly as before.","type":["string","null"]},"selected_keywords":{"default":null,)J"
    R"J("description":"Specific keywords to scan. Only used when `scan_all_keywords` is false\n)J"
    R"J(AND this is non-empty; otherwise falls back to the first keyword\n)J"
    R"J((legacy behavior). Stored as JSON. Keywords here should be a subset of\n)J"
    R"J(the project's keywords (the scheduler intersects them at scan time, so\n)J"
    R"J(stale entries are harmlessly dropped).","items":{"type":"string"},"type":["array","null"]},)J"
    R"J("time_of_day":{"type":"string"}},"required":["id","project_id","frequency","time_of_day",)J"
    R"J("enabled","scan_all_keywords","created_at"],"type":"object"})J";

// The four server-owned fields are absent from properties, not just from required. The weekday and
// month day also stay out of required although their descriptions tie them to a frequency; the
// schema carries that rule only as prose. The three members with a null default are the same three
// an array may leave off at its end. In these raw literals \n and \" are two characters each, the
// JSON escapes as they stand in the generated text.
const char* kCreateScheduleInputDef =
    R"J({"description":"Input for creating a schedule. Excludes server-owned fields (`id`,\n)J"
    R"J(`created_at`, `next_run_at`, `last_run_at`) which are assigned by\n)J"
    R"J(`create_schedule_impl`. Used by the MCP `create_schedule` tool so its JSON\n)J"
    R"J(schema doesn't mark generated fields as required.","properties":{"api_mode":{"default":null,)J"
    R"J("description":"Optional per-schedule DataForSEO mode: `\"live\"` | `\"priority\"` |\n)J"
    R"J(`\"standard\"`. Only valid when `scan_type` is `\"dataforseo\"`; omit/null\n)J"
    R"J(to inherit the global mode. `default: null` for MCP compatibility.","type":["string",)J"
    R"J("null"]},)J"
    R"J("day_of_month":{"description":"1-31 for monthly. Required when frequency is monthly.",)J"
    R"J("format":"int32","type":["integer","null"]},)J"
    R"J("day_of_week":{"description":"0-6 for weekly (0 = Sunday). Required when frequency is )J"
    R"J(weekly.","format":"int32","type":["integer","null"]},"enabled":{"type":"boolean"},)J"
    R"J("frequency":{"$ref":"#/$defs/ScheduleFrequency"},"project_id":{"type":"string"},)J"
    R"J("scan_all_keywords":{"type":"boolean"},"scan_type":{"default":null,)J"
    R"J("description":"Optional per-schedule scan type: `\"native\"` | `\"dataforseo\"`. Omit/null\n)J"
    R"J(to inherit the global settings. `default: null` so MCP clients\nomitting it still work.",)J"
    R"J("type":["string","null"]},"selected_keywords":{"default":null,)J"
    R"J("description":"Specific keywords to scan (only when `scan_all_keywords` is false).\n)J"
    R"J(Omit/null for the legacy first-keyword behavior. `default: null`\n)J"
    R"J(so MCP clients omitting it still work.","items":{"type":"string"},"type":["array","null"]},)J"
    R"J("time_of_day":{"description":"\"HH:MM\" in local time.","type":"string"}},)J"
    R"J("required":["project_id","frequency","time_of_day","enabled","scan_all_keywords"],)J"
    R"J("type":"object"})J";

// Nullability nests here: last_scan_ranks may be null as a whole and each rank in it may be null
// too, so both levels list null in type. The kind member keeps its default and description beside
// the $ref, which draft 2020-12 allows. Its default keeps kind out of required, while address and
// last_scan_ranks stay out because they are nullable.
const char* kProjectDef =
    R"J({"properties":{"address":{"type":["string","null"]},"business_name":{"type":"string"},)J"
    R"J("created_at":{"type":"string"},"grid_shape":{"$ref":"#/$defs/GridShape"},)J"
    R"J("grid_size":{"format":"int32","type":"integer"},"grid_spacing_meters":{"format":"double",)J"
    R"J("type":"number"},"id":{"type":"string"},"keywords":{"items":{"type":"string"},)J"
    R"J("type":"array"},"kind":{"$ref":"#/$defs/ProjectKind","default":"client",)J"
    R"J("description":"Client (default) or prospect; payloads without it read as client."},)J"
    R"J("last_scan_ranks":{"items":{"format":"int32","type":["integer","null"]},"type":["array",)J"
    R"J("null"]},"latitude":{"format":"double","type":"number"},"longitude":{"format":"double",)J"
    R"J("type":"number"},"name":{"type":"string"},"updated_at":{"type":"string"}},"required":["id",)J"
    R"J("name","business_name","latitude","longitude","keywords","grid_size","grid_spacing_meters",)J"
    R"J("grid_shape","created_at","updated_at"],"type":"object"})J";

// A nullable enumeration cannot add null to a type list, because its type sits behind $ref, so it
// becomes anyOf of the reference and null. Plain optionals such as grid_size still use the
// two-entry type list. Both optional enumerations stay out of required, but only kind carries a
// null default.
const char* kCreateProjectInputDef =
    R"J({"properties":{"address":{"type":["string","null"]},"business_name":{"type":"string"},)J"
    R"J("grid_shape":{"anyOf":[{"$ref":"#/$defs/GridShape"},{"type":"null"}]},)J"
    R"J("grid_size":{"format":"int32","type":["integer","null"]},)J"
    R"J("grid_spacing_meters":{"format":"double","type":["number","null"]},)J"
    R"J("keywords":{"items":{"type":"string"},"type":"array"},)J"
    R"J("kind":{"anyOf":[{"$ref":"#/$defs/ProjectKind"},{"type":"null"}],"default":null,)J"
    R"J("description":"Client (default) or prospect."},"latitude":{"format":"double",)J"
    R"J("type":"number"},"longitude":{"format":"double","type":"number"},"name":{"type":"string"}},)J"
    R"J("required":["name","business_name","latitude","longitude","keywords"],"type":"object"})J";

// The unsigned delays get a minimum of 0 besides their format, which the signed
// keep_last_scans_per_keyword does not. The required list holds the nine members that have neither
// a default nor a null type; chrome_path, download_path and mcp_token are nullable without a
// default. The settings argument test reuses this literal, so the definition must read the same
// when it is reached through a reference.
const char* kAppSettingsDef =
    R"J({"properties":{"auto_export_image":{"type":"boolean"},"chrome_path":{"type":["string",)J"
    R"J("null"]},"close_action":{"$ref":"#/$defs/CloseAction","default":"ask"},)J"
    R"J("concurrency":{"format":"int32","type":"integer"},"dataforseo_enabled":{"default":false,)J"
    R"J("type":"boolean"},"dataforseo_mode":{"default":"live","type":"string"},)J"
    R"J("dataforseo_monthly_cap_usd":{"default":null,"format":"double","type":["number","null"]},)J"
    R"J("date_format":{"default":"system","type":"string"},)J"
    R"J("default_grid_shape":{"$ref":"#/$defs/GridShape"},"default_grid_size":{"format":"int32",)J"
    R"J("type":"integer"},"default_grid_spacing":{"format":"double","type":"number"},)J"
    R"J("distance_unit":{"default":"metric","type":"string"},"download_path":{"type":["string",)J"
    R"J("null"]},"ignore_sponsored":{"type":"boolean"},"keep_last_scans_per_keyword":{"default":0,)J"
    R"J("format":"int64","type":"integer"},"map_logo_mode":{"default":"default","type":"string"},)J"
    R"J("map_theme":{"type":"string"},"max_delay_ms":{"format":"uint64","minimum":0,)J"
    R"J("type":"integer"},"mcp_token":{"type":["string","null"]},"min_delay_ms":{"format":"uint64",)J"
    R"J("minimum":0,"type":"integer"},)J"
    R"J("missed_schedule_action":{"$ref":"#/$defs/MissedScheduleAction","default":"ask"},)J"
    R"J("notify_scan_finished":{"default":true,"type":"boolean"},)J"
    R"J("report_contact_name":{"default":null,"type":["string","null"]},)J"
    R"J("report_contact_phone":{"default":null,"type":["string","null"]},)J"
    R"J("report_contact_url":{"default":null,"type":["string","null"]},)J"
    R"J("time_format":{"default":"system","type":"string"},"week_start":{"default":"sunday",)J"
    R"J("type":"string"},"white_label_logo":{"default":null,"type":["string","null"]}},)J"
    R"J("required":["default_grid_size","default_grid_spacing","min_delay_ms","max_delay_ms",)J"
    R"J("concurrency","map_theme","auto_export_image","ignore_sponsored","default_grid_shape"],)J"
    R"J("type":"object"})J";

// The text compared is the bare definition of one type: it may contain references into $defs but
// has no $defs block of its own.
TEST(RecordSchemas, DefinitionsAreExact) {
    struct Case {
        const char* name;
        // Holding a std::string makes EXPECT_EQ compare text; with char pointers on both sides it
        // would compare addresses.
        std::string got;
        const char* want;
    } cases[] = {
        {"Schedule", json::definition_text<Schedule>(), kScheduleDef},
        {"CreateScheduleInput", json::definition_text<CreateScheduleInput>(), kCreateScheduleInputDef},
        {"Project", json::definition_text<Project>(), kProjectDef},
        {"CreateProjectInput", json::definition_text<CreateProjectInput>(), kCreateProjectInputDef},
        {"AppSettings", json::definition_text<AppSettings>(), kAppSettingsDef},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Two forms are expected. An enumeration whose variants have no descriptions of their own becomes
// one enum list with a single string type. MissedScheduleAction describes its three variants, so
// it turns into oneOf with a const, a description and a type for each, and no type at the top.
// Variants are not sorted, as square, hexagon, circle shows.
TEST(RecordSchemas, EnumerationDefinitions) {
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {json::definition_text<GridShape>(), R"({"enum":["square","hexagon","circle"],"type":"string"})"},
        {json::definition_text<ScheduleFrequency>(),
         R"({"enum":["weekly","biweekly","monthly"],"type":"string"})"},
        {json::definition_text<ProjectKind>(),
         R"({"description":"Whether a project is a paying client (the default) or a prospect an AI\n)"
         R"(agent scanned for a sales pitch. Prospects stay out of the main Projects\n)"
         R"(list (their own tab) and can be converted to clients.","enum":["client","prospect"],"type":"string"})"},
        {json::definition_text<CloseAction>(),
         R"({"description":"What the app does when the user clicks the window close (X) button.\n)"
         R"(Persisted in `settings.close_action`. `Ask` emits a `close-requested`\n)"
         R"(event, handled by the front end's close-behaviour dialog (`CloseBehaviorModal`).",)"
         R"("enum":["ask","tray","quit"],"type":"string"})"},
        {json::definition_text<MissedScheduleAction>(),
         R"({"description":"What happens to a scheduled scan that came due while Korvessa was\n)"
         R"(closed (or the computer asleep) for longer than the grace window.\n)"
         R"(Persisted in `settings.missed_schedule_action`.","oneOf":[)"
         R"({"const":"ask","description":"Show the missed scans and let the user run or skip them.","type":"string"},)"
         R"({"const":"run","description":"Run each missed schedule once, shortly after launch.","type":"string"},)"
         R"({"const":"skip","description":"Skip it; the next occurrence runs as scheduled.","type":"string"}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Returns the keys in the order the JSON object yields them. The caller compares the whole vector,
// so that order counts as well as the names.
std::vector<std::string> definition_names(const json::Value& root) {
    std::vector<std::string> names;
    for (const auto& [k, v] : root["$defs"].items()) names.push_back(k);
    return names;
}

TEST(RecordSchemas, SettingsArgumentDefinesEachTypeOnce) {
    json::Value root = json::root_schema<UpdateSettingsArgs>();
    EXPECT_EQ(root["$schema"], "https://json-schema.org/draft/2020-12/schema");
    // The root's property holds just a reference, so the settings fields are not copied inline.
    EXPECT_EQ(json::dump(root["properties"]), R"({"settings":{"$ref":"#/$defs/AppSettings"}})");
    // The root record is not listed itself, only what it leads to. CloseAction, GridShape and
    // MissedScheduleAction are used inside AppSettings, not by the root, yet they sit beside it in
    // one flat block.
    EXPECT_EQ(definition_names(root),
              (std::vector<std::string>{"AppSettings", "CloseAction", "GridShape", "MissedScheduleAction"}));
    EXPECT_EQ(json::dump(root["$defs"]["AppSettings"]), kAppSettingsDef);
}

TEST(RecordSchemas, NoDefinitionForListsOrOptionals) {
    // One generator collects definitions over all five calls, so a type met again must not be
    // added twice: GridShape is used by Project, CreateProjectInput and AppSettings, and
    // ScheduleFrequency by both schedule records, yet each is expected once.
    json::SchemaGenerator gen;
    gen.subschema_for<Project>();
    gen.subschema_for<CreateProjectInput>();
    gen.subschema_for<Schedule>();
    gen.subschema_for<CreateScheduleInput>();
    gen.subschema_for<AppSettings>();
    std::vector<std::string> names;
    for (const auto& [k, v] : gen.definitions().items()) names.push_back(k);
    // Five records and five enumerations make ten names, sorted although Project was requested
    // first. The keyword lists and the optional GridShape and ProjectKind are written inline where
    // they are used and leave no entry of their own.
    EXPECT_EQ(names, (std::vector<std::string>{"AppSettings", "CloseAction", "CreateProjectInput",
                                               "CreateScheduleInput", "GridShape", "MissedScheduleAction",
                                               "Project", "ProjectKind", "Schedule", "ScheduleFrequency"}));
}

}  // namespace
}  // namespace korvessa::models

/*
 * Describes recurring scan plans, the input that creates one and the entries that report a missed
 * run, each with its JSON mapping. The same key can appear in three places: the struct member
 * holds the value, the RecordInfo entry gives it a JSON name and decides whether it may be
 * missing, and the SchemaInfo entry explains it to clients. A change to a plan setting usually
 * touches all three, and both Schedule and CreateScheduleInput, since nothing here derives one
 * record from the other.
 */
#pragma once
// Standing scan plans and missed runs offered to the user.
#include "models/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::models {

struct Schedule {
    std::string id;
    std::string project_id;
    ScheduleFrequency frequency = ScheduleFrequency::weekly;
    // Both day members are optional because the frequency decides which one matters: a weekly plan
    // goes by day_of_week, a monthly one by day_of_month.
    std::optional<std::int32_t> day_of_week;
    std::optional<std::int32_t> day_of_month;
    std::string time_of_day;
    bool enabled = false;
    bool scan_all_keywords = false;
    // Absent and empty are separate values, null and [] in JSON, although both mean that no
    // specific keywords were chosen. The list matters only while scan_all_keywords is false.
    std::optional<std::vector<std::string>> selected_keywords;
    // Held as text rather than as an enum, like api_mode below, so decoding accepts any string
    // here; the known words appear only in the schema texts. Absent means the global setting
    // applies, which is a different state from naming the same choice outright.
    std::optional<std::string> scan_type;
    std::optional<std::string> api_mode;
    std::optional<std::string> last_run_at;
    std::optional<std::string> next_run_at;
    std::string created_at;
    friend bool operator==(const Schedule&, const Schedule&) = default;
};

// Carries ten of the fourteen Schedule members. The other four, id, last_run_at, next_run_at and
// created_at, have no place here, so a client cannot set them through this record.
struct CreateScheduleInput {
    std::string project_id;
    ScheduleFrequency frequency = ScheduleFrequency::weekly;
    std::optional<std::int32_t> day_of_week;
    std::optional<std::int32_t> day_of_month;
    std::string time_of_day;
    bool enabled = false;
    bool scan_all_keywords = false;
    std::optional<std::vector<std::string>> selected_keywords;
    std::optional<std::string> scan_type;
    std::optional<std::string> api_mode;
    friend bool operator==(const CreateScheduleInput&, const CreateScheduleInput&) = default;
};

// Carries the project's name beside its id, so the offer can be shown without looking the project
// up.
struct MissedSchedule {
    std::string schedule_id;
    std::string project_id;
    std::string project_name;
    std::optional<std::string> scheduled_at;
    std::uint64_t keyword_count = 0;
    bool local = false;
    friend bool operator==(const MissedSchedule&, const MissedSchedule&) = default;
};

std::string serialize_schedule(const Schedule& s);
std::string schedules_to_json(const std::vector<Schedule>& s);
Result<Schedule> deserialize_schedule(const json::Value& v);
Result<CreateScheduleInput> deserialize_create_schedule_input(const json::Value& v);
std::optional<std::size_t> schedule_field_id(std::string_view key);
// The store's list as a JSON array, "[]" when empty.
std::string serialize_missed_schedules(const std::vector<MissedSchedule>& missed);

}  // namespace korvessa::models

namespace korvessa::json {
template <>
struct RecordInfo<models::Schedule> {
    using T = models::Schedule;
    static constexpr std::string_view name = "Schedule";
    // The three per-schedule choices came later: older payloads (and arrays) may lack them.
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("project_id", &T::project_id), field("frequency", &T::frequency),
        field("day_of_week", &T::day_of_week), field("day_of_month", &T::day_of_month),
        field("time_of_day", &T::time_of_day), field("enabled", &T::enabled),
        field("scan_all_keywords", &T::scan_all_keywords),
        field_or_default("selected_keywords", &T::selected_keywords),
        field_or_default("scan_type", &T::scan_type), field_or_default("api_mode", &T::api_mode),
        field("last_run_at", &T::last_run_at), field("next_run_at", &T::next_run_at),
        field("created_at", &T::created_at));
};
template <>
struct RecordInfo<models::CreateScheduleInput> {
    using T = models::CreateScheduleInput;
    static constexpr std::string_view name = "CreateScheduleInput";
    // The members behind the three field_or_default entries are optionals without an initializer,
    // so a missing key ends as nullopt, the same state an explicit null gives.
    static constexpr auto fields = std::make_tuple(
        field("project_id", &T::project_id), field("frequency", &T::frequency),
        field("day_of_week", &T::day_of_week), field("day_of_month", &T::day_of_month),
        field("time_of_day", &T::time_of_day), field("enabled", &T::enabled),
        field("scan_all_keywords", &T::scan_all_keywords),
        field_or_default("selected_keywords", &T::selected_keywords),
        field_or_default("scan_type", &T::scan_type), field_or_default("api_mode", &T::api_mode));
};
template <>
struct SchemaInfo<models::Schedule> {
    // The first text of each entry is a JSON key and has to match its spelling in the field tuple.
    // Adjacent literals are joined with nothing between them, so the \n at the end of a piece also
    // keeps words apart: without it, "false" and "AND" would run together as "falseAND".
    static constexpr std::array fields = {
        FieldDoc{"selected_keywords",
                 "Specific keywords to scan. Only used when `scan_all_keywords` is false\n"
                 "AND this is non-empty; otherwise falls back to the first keyword\n"
                 "(legacy behavior). Stored as JSON. Keywords here should be a subset of\n"
                 "the project's keywords (the scheduler intersects them at scan time, so\n"
                 "stale entries are harmlessly dropped)."},
        FieldDoc{"scan_type",
                 "Per-schedule scan type override: \"native\" (local browser) or \"dataforseo\"\n"
                 "(DataForSEO API). When absent, inherits the global `AppSettings.dataforseo_enabled`.\n"
                 "Stored as a nullable TEXT column; an absent value keeps existing schedules\n"
                 "behaving exactly as before."},
        FieldDoc{"api_mode",
                 "Per-schedule DataForSEO delivery mode override: \"live\", \"priority\" or\n"
                 "\"standard\". Only meaningful when `scan_type` is \"dataforseo\".\n"
                 "When absent, inherits the global `AppSettings.dataforseo_mode`.\n"
                 "Stored as a nullable TEXT column."},
    };
};
template <>
struct SchemaInfo<models::CreateScheduleInput> {
    // Speaks for the record as a whole, while the entries below explain single keys. The names
    // listed here are the Schedule members that the struct leaves out, so another server-owned
    // member would have to be added to this text by hand.
    static constexpr std::string_view description =
        "Input for creating a schedule. Excludes server-owned fields (`id`,\n"
        "`created_at`, `next_run_at`, `last_run_at`) which are assigned by\n"
        "`create_schedule_impl`. Used by the MCP `create_schedule` tool so its JSON\n"
        "schema doesn't mark generated fields as required.";
    // Some of these rules go beyond what the types express: a weekly input with a null day_of_week
    // still decodes into a record, so the condition has to be applied after decoding. The array
    // takes its length from its entries, so a key can be documented without adjusting a count.
    static constexpr std::array fields = {
        FieldDoc{"day_of_week", "0-6 for weekly (0 = Sunday). Required when frequency is weekly."},
        FieldDoc{"day_of_month", "1-31 for monthly. Required when frequency is monthly."},
        FieldDoc{"time_of_day", "\"HH:MM\" in local time."},
        FieldDoc{"selected_keywords",
                 "Specific keywords to scan (only when `scan_all_keywords` is false).\n"
                 "Omit/null for the legacy first-keyword behavior. `default: null`\n"
                 "so MCP clients omitting it still work."},
        FieldDoc{"scan_type",
                 "Optional per-schedule scan type: `\"native\"` | `\"dataforseo\"`. Omit/null\n"
                 "to inherit the global settings. `default: null` so MCP clients\n"
                 "omitting it still work."},
        FieldDoc{"api_mode",
                 "Optional per-schedule DataForSEO mode: `\"live\"` | `\"priority\"` |\n"
                 "`\"standard\"`. Only valid when `scan_type` is `\"dataforseo\"`; omit/null\n"
                 "to inherit the global mode. `default: null` for MCP compatibility."},
    };
};
template <>
struct RecordInfo<models::MissedSchedule> {
    using T = models::MissedSchedule;
    static constexpr std::string_view name = "MissedSchedule";
    // All entries use plain field, as this record is produced for output and has no older payloads
    // to allow for. An absent scheduled_at is written as null, so the key is still there for the
    // receiver.
    static constexpr auto fields = std::make_tuple(
        field("schedule_id", &T::schedule_id), field("project_id", &T::project_id),
        field("project_name", &T::project_name), field("scheduled_at", &T::scheduled_at),
        field("keyword_count", &T::keyword_count), field("local", &T::local));
};
}  // namespace korvessa::json

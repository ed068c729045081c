/*
 * Pins the JSON contract of the schedule records: the exact text the writers produce, what the
 * readers accept, and the wording of the errors they return. One compact text, kWeekly, is both
 * the expected output for the record built by weekly() and the base that the reader cases alter.
 * The readers take an object or an array in field order, and the two forms treat absent members
 * differently. The later tests cover the create input, the lookup from name to position and the
 * list of missed schedules.
 */
#include "models/schedule.hpp"

#include <gtest/gtest.h>

#include "read_cases.hpp"

namespace korvessa::models {
namespace {

// Member order, spacing and the explicit nulls matter, because the writer test compares this text
// byte for byte. The reader tests patch the same text, so a change here also alters what their
// cases start from.
const char* kWeekly =
    R"({"id":"s1","project_id":"p1","frequency":"weekly","day_of_week":1,"day_of_month":null,)"
    R"("time_of_day":"09:30","enabled":true,"scan_all_keywords":true,"selected_keywords":null,)"
    R"("scan_type":null,"api_mode":null,"last_run_at":null,"next_run_at":null,)"
    R"("created_at":"2024-01-01T00:00:00+00:00"})";

// Must describe the same record as kWeekly. The optional members not assigned here stay empty, and
// those are the ones the text shows as null.
Schedule weekly() {
    Schedule s;
    s.id = "s1";
    s.project_id = "p1";
    s.frequency = ScheduleFrequency::weekly;
    s.day_of_week = 1;
    s.time_of_day = "09:30";
    s.enabled = true;
    s.scan_all_keywords = true;
    s.created_at = "2024-01-01T00:00:00+00:00";
    return s;
}

TEST(ScheduleJson, WritesFourteenMembersWithNulls) {
    EXPECT_EQ(serialize_schedule(weekly()), kWeekly);
    Schedule m = weekly();
    m.frequency = ScheduleFrequency::monthly;
    // From here the optional members flip: the weekday becomes null and the six that were null get
    // values. Together the two expected texts show each nullable member both ways.
    m.day_of_week.reset();
    m.day_of_month = 31;
    m.scan_all_keywords = false;
    m.selected_keywords = std::vector<std::string>{"a", "b"};
    m.scan_type = "dataforseo";
    m.api_mode = "priority";
    m.last_run_at = "2024-02-01T09:30:00Z";
    m.next_run_at = "2024-03-01T09:30:00Z";
    EXPECT_EQ(
        serialize_schedule(m),
        R"({"id":"s1","project_id":"p1","frequency":"monthly","day_of_week":null,"day_of_month":31,)"
        R"("time_of_day":"09:30","enabled":true,"scan_all_keywords":false,"selected_keywords":["a","b"],)"
        R"("scan_type":"dataforseo","api_mode":"priority","last_run_at":"2024-02-01T09:30:00Z",)"
        R"("next_run_at":"2024-03-01T09:30:00Z","created_at":"2024-01-01T00:00:00+00:00"})");
    auto back = deserialize_schedule(json::Value::parse(serialize_schedule(m)));
    // ASSERT_TRUE leaves the test on failure, so the dereference below never touches a failed
    // result, and the streamed error() is evaluated only in that case.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);
    EXPECT_EQ(schedules_to_json({}), "[]");
    EXPECT_EQ(schedules_to_json({weekly()}), std::string("[") + kWeekly + "]");
}

// The reader checks types, not meaning: weekday 9, time 25:99 and scan type cloud all come
// through. Code that receives a Schedule cannot assume valid ranges or a sensible mix of scan_type
// and api_mode.
TEST(ScheduleJson, ReaderLeavesRangesToTheCommands) {
    struct Case {
        const char* name;
        const char* set;
        std::vector<const char*> remove;
        void (*check)(const Schedule&);
    } cases[] = {
        {"odd values read",
         R"({"day_of_week":9,"time_of_day":"25:99","scan_type":"cloud"})",
         {},
         [](const Schedule& s) { EXPECT_EQ(s.scan_type, std::optional<std::string>("cloud")); }},
        {"api mode without scan type",
         R"({"api_mode":"live"})",
         {},
         [](const Schedule& s) { EXPECT_FALSE(s.scan_type); }},
        {"empty id and created_at",
         R"({"id":"","created_at":""})",
         {},
         [](const Schedule& s) { EXPECT_EQ(s.id, ""); }},
        {"selected null is absent",
         R"({"selected_keywords":null})",
         {},
         [](const Schedule& s) { EXPECT_FALSE(s.selected_keywords); }},
        {"selected empty is present",
         R"({"selected_keywords":[]})",
         {},
         [](const Schedule& s) { EXPECT_EQ(s.selected_keywords, std::vector<std::string>{}); }},
        {"optionals missing",
         "{}",
         {"day_of_week", "day_of_month", "selected_keywords", "scan_type", "api_mode", "last_run_at",
          "next_run_at"},
         [](const Schedule& s) {
             // In an object, a missing optional key reads the same as null. The array form is
             // stricter about last_run_at, as PositionalForm shows.
             EXPECT_FALSE(s.day_of_week);
             EXPECT_FALSE(s.next_run_at);
         }},
        {"frequency object",
         R"({"frequency":{"biweekly":null}})",
         {},
         [](const Schedule& s) { EXPECT_EQ(s.frequency, ScheduleFrequency::biweekly); }},
    };
    for (const auto& c : cases) {
        auto r = deserialize_schedule(testing::patched(kWeekly, {c.name, c.set, c.remove, ""}));
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        c.check(*r);
    }
}

// Missing keys are reported in declaration order: with created_at, enabled and frequency gone,
// frequency at position 2 is named. Bad values follow key order instead: time_of_day is written
// first with 9, yet the error is about the boolean in api_mode, which sorts first. Integers are
// strict, so 15.0 is refused for an i32 even though it has no fraction.
TEST(ScheduleJson, ReaderErrors) {
    testing::expect_read_errors(
        kWeekly,
        {
            {"missing created_at", "{}", {"created_at"}, "missing field `created_at`"},
            {"missing in declaration order",
             "{}",
             {"created_at", "enabled", "frequency"},
             "missing field `frequency`"},
            {"null id", R"({"id":null})", {}, "invalid type: null, expected a string"},
            {"daily",
             R"({"frequency":"daily"})",
             {},
             "unknown variant `daily`, expected one of `weekly`, `biweekly`, `monthly`"},
            {"capital W",
             R"({"frequency":"Weekly"})",
             {},
             "unknown variant `Weekly`, expected one of `weekly`, `biweekly`, `monthly`"},
            {"day as float",
             R"({"day_of_month":15.0})",
             {},
             "invalid type: floating point `15.0`, expected i32"},
            {"day as string", R"({"day_of_month":"15"})", {}, R"(invalid type: string "15", expected i32)"},
            {"enabled as number", R"({"enabled":1})", {}, "invalid type: integer `1`, expected a boolean"},
            {"keywords element",
             R"({"selected_keywords":["a",null]})",
             {},
             "invalid type: null, expected a string"},
            {"scan type number", R"({"scan_type":1})", {}, "invalid type: integer `1`, expected a string"},
            {"first bad key wins",
             R"({"time_of_day":9,"api_mode":true})",
             {},
             "invalid type: boolean `true`, expected a string"},
        },
        deserialize_schedule);
}

TEST(ScheduleJson, PositionalForm) {
    // An unclosed array holding positions 0 to 7, from id to scan_all_keywords; each use appends
    // the rest and the bracket.
    const char* eight = R"(["s1","p1","weekly",1,null,"09:30",true,false)";
    // Six more values bring the array to the full 14: position 8 is selected_keywords, 12 is
    // next_run_at and 13 is created_at.
    auto full = deserialize_schedule(
        json::Value::parse(std::string(eight) + R"(,["k"],"native",null,null,"2024-01-08T09:30:00Z","c"])"));
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->selected_keywords, std::vector<std::string>{"k"});
    EXPECT_EQ(full->next_run_at, std::optional<std::string>("2024-01-08T09:30:00Z"));

    // The c_str() pointers come from temporary strings that live until the end of this whole call,
    // so these rows cannot move into a table declared beforehand. Lengths count elements: 8 + 7
    // gives 15, one past the 14 fields, while five elements stop short of time_of_day at position
    // 5.
    testing::expect_whole_errors(
        {
            // the three per-schedule choices may be missing; last_run_at (11) may not
            {(std::string(eight) + "]").c_str(),
             "invalid length 11, expected struct Schedule with 14 elements"},
            {R"(["s1","p1","weekly",1,null])", "invalid length 5, expected struct Schedule with 14 elements"},
            {(std::string(eight) + R"(,null,null,null,null,null,"c",1])").c_str(),
             "invalid length 15, expected fewer elements in array"},
            {R"("s1")", R"(invalid type: string "s1", expected struct Schedule)"},
            {"null", "invalid type: null, expected struct Schedule"},
        },
        deserialize_schedule);
}

TEST(CreateScheduleInputJson, Reader) {
    const char* base = R"({"project_id":"p1","frequency":"monthly","time_of_day":"07:00","enabled":false,)"
                       R"("scan_all_keywords":false})";
    // Monthly without day_of_month is accepted, because the reader does not check one member
    // against another.
    auto minimal = deserialize_create_schedule_input(json::Value::parse(base));
    ASSERT_TRUE(minimal) << minimal.error().message;
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    // The values are positional, so a field inserted into the struct shifts them.
    EXPECT_EQ(*minimal,
              (CreateScheduleInput{"p1", ScheduleFrequency::monthly, std::nullopt, std::nullopt, "07:00",
                                   false, false, std::nullopt, std::nullopt, std::nullopt}));

    // Keys that Schedule has but this input lacks are skipped whatever their type: a numeric id or
    // an object for next_run_at changes nothing.
    auto owned = deserialize_create_schedule_input(testing::patched(
        base, {"owned keys", R"({"id":5,"created_at":null,"last_run_at":[],"next_run_at":{}})", {}, ""}));
    ASSERT_TRUE(owned) << owned.error().message;
    EXPECT_EQ(*owned, *minimal);

    testing::expect_read_errors(
        base,
        {
            {"missing in order", "{}", {"enabled", "frequency"}, "missing field `frequency`"},
            {"missing last", "{}", {"scan_all_keywords"}, "missing field `scan_all_keywords`"},
            {"bad frequency",
             R"({"frequency":"yearly"})",
             {},
             "unknown variant `yearly`, expected one of `weekly`, `biweekly`, `monthly`"},
        },
        deserialize_create_schedule_input);

    // Seven elements reach scan_all_keywords at position 6, and the last three positions fall back
    // to empty. Six elements stop short of it and fail below.
    auto seven =
        deserialize_create_schedule_input(json::Value::parse(R"(["p1","weekly",3,null,"07:00",true,true])"));
    ASSERT_TRUE(seven) << seven.error().message;
    EXPECT_EQ(seven->day_of_week, 3);
    EXPECT_FALSE(seven->selected_keywords);
    testing::expect_whole_errors(
        {
            {R"(["p1","weekly",3,null,"07:00",true])",
             "invalid length 6, expected struct CreateScheduleInput with 10 elements"},
            {R"(["p1","weekly",3,null,"07:00",true,true,null,null,null,null])",
             "invalid length 11, expected fewer elements in array"},
            {"1.5", "invalid type: floating point `1.5`, expected struct CreateScheduleInput"},
        },
        deserialize_create_schedule_input);
}

TEST(ScheduleJson, FieldIds) {
    // Ids are zero-based positions in declaration order, as in the array form, so 13 is the last
    // of 14. The match is exact: other case or a trailing space gives nullopt.
    EXPECT_EQ(schedule_field_id("id"), 0u);
    EXPECT_EQ(schedule_field_id("selected_keywords"), 8u);
    EXPECT_EQ(schedule_field_id("created_at"), 13u);
    for (const char* other : {"ID", "timeOfDay", "created_at ", "schedule_id"})
        EXPECT_EQ(schedule_field_id(other), std::nullopt) << other;
}

TEST(MissedScheduleJson, WritesTheStoreList) {
    EXPECT_EQ(serialize_missed_schedules({}), "[]");
    MissedSchedule a{"s1", "p1", "Acme \"North\"", std::nullopt, 3, true};
    // The count is the largest 64-bit unsigned value, 2^64 - 1. All twenty digits must appear,
    // which a detour through double would lose.
    MissedSchedule b{"s2", "p2", "B", "2024-01-01T09:00:00Z", 18446744073709551615ull, false};
    EXPECT_EQ(
        serialize_missed_schedules({a, b}),
        R"([{"schedule_id":"s1","project_id":"p1","project_name":"Acme \"North\"","scheduled_at":null,)"
        R"("keyword_count":3,"local":true},{"schedule_id":"s2","project_id":"p2","project_name":"B",)"
        R"("scheduled_at":"2024-01-01T09:00:00Z","keyword_count":18446744073709551615,"local":false}])");
}

}  // namespace
}  // namespace korvessa::models

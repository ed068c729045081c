/*
 * Pins how application settings are written to JSON and read back: which keys must be present,
 * what the rest default to, and the exact error for many kinds of bad value. The tests share a
 * small base, kRequired, with just the mandatory members, and the matching record from
 * required_only(). Reader cases patch that base, then check the resulting record or the error
 * text. Round trips tie writer and reader together, including for numbers JSON cannot hold. The
 * closing tests cover the array form, where position replaces name, and the lookup from name to
 * position.
 */
#include "models/settings.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "read_cases.hpp"

namespace korvessa::models {
namespace {

// The nine members an object must supply. The nullable chrome_path, download_path and mcp_token
// have no place here, because an object may omit them.
const char* kRequired =
    R"({"default_grid_size":7,"default_grid_spacing":1000.0,"min_delay_ms":2000,"max_delay_ms":5000,)"
    R"("concurrency":2,"map_theme":"light","auto_export_image":false,"ignore_sponsored":true,)"
    R"("default_grid_shape":"square"})";

// Sets the same nine members as kRequired and leaves the others to the initial values of
// AppSettings. Comparing this with a parsed kRequired therefore also shows that the reader's
// defaults agree with those of a freshly built record.
AppSettings required_only() {
    AppSettings s;
    s.default_grid_size = 7;
    s.default_grid_spacing = 1000;
    s.min_delay_ms = 2000;
    s.max_delay_ms = 5000;
    s.concurrency = 2;
    s.map_theme = "light";
    s.auto_export_image = false;
    s.ignore_sponsored = true;
    s.default_grid_shape = GridShape::square;
    return s;
}

// The writer emits all 28 members in declaration order, with null for an empty optional and the
// defaults spelled out. A spacing set as 1000 comes out as 1000.0 because it is a double.
const char* kRequiredOnlyWritten =
    R"({"chrome_path":null,"download_path":null,"default_grid_size":7,"default_grid_spacing":1000.0,)"
    R"("min_delay_ms":2000,"max_delay_ms":5000,"concurrency":2,"map_theme":"light","auto_export_image":false,)"
    R"("ignore_sponsored":true,"default_grid_shape":"square","mcp_token":null,"close_action":"ask",)"
    R"("dataforseo_enabled":false,"dataforseo_mode":"live","keep_last_scans_per_keyword":0,)"
    R"("map_logo_mode":"default","white_label_logo":null,"report_contact_name":null,)"
    R"("report_contact_phone":null,"report_contact_url":null,"dataforseo_monthly_cap_usd":null,)"
    R"("notify_scan_finished":true,"missed_schedule_action":"ask","date_format":"system",)"
    R"("time_format":"system","distance_unit":"metric","week_start":"sunday"})";

TEST(SettingsJson, RequiredKeysAloneTakeEveryDefault) {
    auto r = deserialize_app_settings(json::Value::parse(kRequired));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, required_only());
    // These repeat some defaults as literal values, so a default changed in both the reader and
    // the struct is still noticed.
    EXPECT_EQ(r->close_action, CloseAction::ask);
    EXPECT_EQ(r->missed_schedule_action, MissedScheduleAction::ask);
    EXPECT_TRUE(r->notify_scan_finished);
    EXPECT_EQ(r->week_start, "sunday");
    EXPECT_EQ(serialize_settings(*r), kRequiredOnlyWritten);
}

TEST(SettingsJson, WrittenTextReadsBackEqual) {
    AppSettings s = required_only();
    // An empty string is a value, not an absence, and must not turn into null on the way.
    s.chrome_path = "";
    s.download_path = "/home/u/Downloads";
    s.mcp_token = "tok";
    s.close_action = CloseAction::tray;
    s.dataforseo_enabled = true;
    s.dataforseo_mode = "standard";
    // A negative count survives the round trip, as neither side applies a range check to it.
    s.keep_last_scans_per_keyword = -3;
    s.white_label_logo = "data:image/png;base64,AAAA";
    s.report_contact_url = "https://example.com";
    s.dataforseo_monthly_cap_usd = 25.5;
    s.notify_scan_finished = false;
    s.missed_schedule_action = MissedScheduleAction::skip;
    // This limit survives only if the number stays an integer throughout; a double would round it
    // up to 2^64.
    s.min_delay_ms = std::numeric_limits<std::uint64_t>::max();
    s.default_grid_spacing = 500;
    std::string text = serialize_settings(s);
    // Only the start of the text is matched; the comparison after reading it back covers the other
    // members.
    EXPECT_NE(text.find(R"({"chrome_path":"","download_path":"/home/u/Downloads","default_grid_size":7,)"
                        R"("default_grid_spacing":500.0,"min_delay_ms":18446744073709551615,)"),
              std::string::npos)
        << text;
    auto back = deserialize_app_settings(json::Value::parse(text));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
    auto moved = deserialize_app_settings_value(json::Value::parse(text));
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, s);
}

TEST(SettingsJson, NonFiniteNumbers) {
    AppSettings s = required_only();
    // JSON has no infinity or NaN, so null ends up in their place. For the optional cap that null
    // reads back as absent, and the infinite value is lost without an error.
    s.dataforseo_monthly_cap_usd = std::numeric_limits<double>::infinity();
    auto back = deserialize_app_settings(json::Value::parse(serialize_settings(s)));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->dataforseo_monthly_cap_usd);

    // The required spacing has no absent state, so the same null is refused: a NaN here yields
    // text that the reader cannot load.
    s.default_grid_spacing = std::numeric_limits<double>::quiet_NaN();
    auto refused = deserialize_app_settings(json::Value::parse(serialize_settings(s)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid type: null, expected f64");
}

// These rows hold less usual forms that must still be read: an integer where a double is stored, a
// single-key object for an enumeration, and the limits of the 64-bit types. Keys match by exact
// case, so Week_start with null is skipped as unknown, where a null week_start would be an error.
// Texts such as date_format are not checked against a list.
TEST(SettingsJson, ReaderAcceptsValueForms) {
    struct Case {
        const char* name;
        const char* set;
        void (*check)(const AppSettings&);
    } cases[] = {
        {"null optional is absent", R"({"chrome_path":null,"dataforseo_monthly_cap_usd":null})",
         [](const AppSettings& s) {
             EXPECT_FALSE(s.chrome_path);
             EXPECT_FALSE(s.dataforseo_monthly_cap_usd);
         }},
        {"empty optional text is present", R"({"chrome_path":""})",
         [](const AppSettings& s) { EXPECT_EQ(s.chrome_path, std::optional<std::string>("")); }},
        {"integer spacing", R"({"default_grid_spacing":500})",
         [](const AppSettings& s) { EXPECT_EQ(s.default_grid_spacing, 500.0); }},
        {"integer cap", R"({"dataforseo_monthly_cap_usd":20})",
         [](const AppSettings& s) { EXPECT_EQ(s.dataforseo_monthly_cap_usd, 20.0); }},
        {"close action object", R"({"close_action":{"tray":null}})",
         [](const AppSettings& s) { EXPECT_EQ(s.close_action, CloseAction::tray); }},
        {"missed action", R"({"missed_schedule_action":"run"})",
         [](const AppSettings& s) { EXPECT_EQ(s.missed_schedule_action, MissedScheduleAction::run); }},
        {"u64 max", R"({"max_delay_ms":18446744073709551615})",
         [](const AppSettings& s) { EXPECT_EQ(s.max_delay_ms, UINT64_MAX); }},
        {"i64 min", R"({"keep_last_scans_per_keyword":-9223372036854775808})",
         [](const AppSettings& s) { EXPECT_EQ(s.keep_last_scans_per_keyword, INT64_MIN); }},
        {"unknown keys skipped", R"({"theme":5,"dataforseo_login":"x","Week_start":null})",
         [](const AppSettings& s) { EXPECT_EQ(s, required_only()); }},
        {"any texts accepted", R"({"date_format":"nonsense","map_logo_mode":""})",
         [](const AppSettings& s) { EXPECT_EQ(s.date_format, "nonsense"); }},
    };
    for (const auto& c : cases) {
        // Every row patches kRequired afresh, so members a row does not mention hold their
        // defaults. That is why the row with unknown keys can compare the whole record.
        auto r = deserialize_app_settings(testing::patched(kRequired, {c.name, c.set, {}, ""}));
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        c.check(*r);
    }
}

// Type errors come before missing keys: concurrency given as the string "2" is reported even with
// two required keys gone. Among several bad values the key that sorts first wins, here
// auto_export_image ahead of close_action and week_start.
TEST(SettingsJson, ReaderErrors) {
    // Integer messages depend on how the number was parsed. 9223372036854775808 is one past the
    // i64 range but fits u64, so it is an invalid value; 18446744073709551616 fits neither,
    // becomes a double and is rejected as floating point, shown rounded. Whole floats such as 2.0
    // are refused as well. Null means absence only for optionals: date_format has a default, yet
    // null for it is an error.
    testing::expect_read_errors(
        kRequired,
        {
            {"missing first required",
             "{}",
             {"default_grid_size", "default_grid_shape"},
             "missing field `default_grid_size`"},
            {"type error before missing",
             R"({"concurrency":"2"})",
             {"default_grid_size", "default_grid_shape"},
             R"(invalid type: string "2", expected i32)"},
            {"missing last required", "{}", {"default_grid_shape"}, "missing field `default_grid_shape`"},
            {"first bad key wins",
             R"({"week_start":1,"close_action":"Tray","auto_export_image":0})",
             {},
             "invalid type: integer `0`, expected a boolean"},
            {"float for i32",
             R"({"concurrency":2.0})",
             {},
             "invalid type: floating point `2.0`, expected i32"},
            {"negative u64", R"({"min_delay_ms":-1})", {}, "invalid value: integer `-1`, expected u64"},
            {"float u64", R"({"min_delay_ms":1.5})", {}, "invalid type: floating point `1.5`, expected u64"},
            {"string u64", R"({"max_delay_ms":"5"})", {}, R"(invalid type: string "5", expected u64)"},
            {"u64 too big",
             R"({"max_delay_ms":18446744073709551616})",
             {},
             "invalid type: floating point `18446744073709552000.0`, expected u64"},
            {"i64 too big",
             R"({"keep_last_scans_per_keyword":9223372036854775808})",
             {},
             "invalid value: integer `9223372036854775808`, expected i64"},
            {"i64 float",
             R"({"keep_last_scans_per_keyword":5.0})",
             {},
             "invalid type: floating point `5.0`, expected i64"},
            {"bool as number",
             R"({"dataforseo_enabled":1})",
             {},
             "invalid type: integer `1`, expected a boolean"},
            {"bool null", R"({"notify_scan_finished":null})", {}, "invalid type: null, expected a boolean"},
            {"null defaulted text", R"({"date_format":null})", {}, "invalid type: null, expected a string"},
            {"null required text", R"({"map_theme":null})", {}, "invalid type: null, expected a string"},
            {"number optional text",
             R"({"mcp_token":5})",
             {},
             "invalid type: integer `5`, expected a string"},
            {"string optional double",
             R"({"dataforseo_monthly_cap_usd":"20"})",
             {},
             R"(invalid type: string "20", expected f64)"},
            {"close action capital",
             R"({"close_action":"Tray"})",
             {},
             "unknown variant `Tray`, expected one of `ask`, `tray`, `quit`"},
            {"close action null",
             R"({"close_action":null})",
             {},
             "invalid type: null, expected string or map"},
            {"close action object value",
             R"({"close_action":{"tray":true}})",
             {},
             "invalid type: boolean `true`, expected unit"},
            {"close action two members",
             R"({"close_action":{"tray":null,"quit":null}})",
             {},
             "invalid value: map, expected map with a single key"},
            {"missed action unknown",
             R"({"missed_schedule_action":"never"})",
             {},
             "unknown variant `never`, expected one of `ask`, `run`, `skip`"},
            {"shape unknown",
             R"({"default_grid_shape":"Square"})",
             {},
             "unknown variant `Square`, expected one of `square`, `hexagon`, `circle`"},
        },
        deserialize_app_settings);

    testing::expect_whole_errors(
        {{R"("settings")", R"(invalid type: string "settings", expected struct AppSettings)"},
         {"3", "invalid type: integer `3`, expected struct AppSettings"},
         {"null", "invalid type: null, expected struct AppSettings"},
         {"true", "invalid type: boolean `true`, expected struct AppSettings"}},
        deserialize_app_settings);
}

TEST(SettingsJson, ArrayForm) {
    // Twelve elements reach mcp_token at position 11, the last one an array must supply; the 16
    // after it, from close_action on, have defaults. The nullable positions 0, 1 and 11 may hold
    // null but cannot be left out, unlike in an object.
    const char* twelve = R"([null,"/dl",7,500,0,10,1,"dark",true,false,"hexagon",null])";
    auto r = deserialize_app_settings(json::Value::parse(twelve));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->download_path, std::optional<std::string>("/dl"));
    EXPECT_EQ(r->default_grid_shape, GridShape::hexagon);
    EXPECT_EQ(r->dataforseo_mode, "live");
    EXPECT_TRUE(r->notify_scan_finished);
    EXPECT_EQ(r->week_start, "sunday");

    // Eleven elements fail for want of mcp_token. The third row has 12 + 17 = 29 elements, one
    // more than the 28 fields, and fails on the surplus. A value given in the defaulted tail is
    // still checked, as "Ask" at position 12 shows.
    testing::expect_whole_errors(
        {
            {R"([null,"/dl",7,500,0,10,1,"dark",true,false,"hexagon"])",
             "invalid length 11, expected struct AppSettings with 28 elements"},
            {"[]", "invalid length 0, expected struct AppSettings with 28 elements"},
            {R"([null,"/dl",7,500,0,10,1,"dark",true,false,"hexagon",null,"ask",false,"live",0,"default",null,)"
             R"(null,null,null,null,true,"ask","system","system","metric","sunday",null])",
             "invalid length 29, expected fewer elements in array"},
            {R"([null,"/dl",7,500,0,10,1,"dark",true,false,"hexagon",null,"Ask"])",
             "unknown variant `Ask`, expected one of `ask`, `tray`, `quit`"},
        },
        deserialize_app_settings);
    // All 28 positions are given. The tail values checked below differ from their defaults, so a
    // reader that ignored the tail would be noticed: 12.5 sits at position 21 and monday at 27.
    auto with_tail = deserialize_app_settings(json::Value::parse(
        R"([null,"/dl",7,500,0,10,1,"dark",true,false,"hexagon",null,"quit",true,"priority",5,"custom",null,)"
        R"(null,null,null,12.5,false,"skip","dmy","24h","imperial","monday"])"));
    ASSERT_TRUE(with_tail) << with_tail.error().message;
    EXPECT_EQ(with_tail->close_action, CloseAction::quit);
    EXPECT_EQ(with_tail->dataforseo_monthly_cap_usd, 12.5);
    EXPECT_EQ(with_tail->week_start, "monday");
}

TEST(SettingsJson, FieldIds) {
    // Positions count from zero in declaration order: 10 is the last required member and 27 the
    // last of 28. The match is exact, so a capital, camel case, a trailing space or an empty name
    // gives nullopt.
    EXPECT_EQ(app_settings_field_id("chrome_path"), 0u);
    EXPECT_EQ(app_settings_field_id("default_grid_shape"), 10u);
    EXPECT_EQ(app_settings_field_id("mcp_token"), 11u);
    EXPECT_EQ(app_settings_field_id("week_start"), 27u);
    for (const char* other : {"Chrome_path", "chromePath", "chrome_path ", "", "theme", "dataforseo_login"})
        EXPECT_EQ(app_settings_field_id(other), std::nullopt) << other;
}

}  // namespace
}  // namespace korvessa::models

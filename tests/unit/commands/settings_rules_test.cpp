// update_settings normalises every record before it is stored.
#include "app/settings_service.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "fixture.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;

json::Value base_settings() {
    return json::Value{{"chrome_path", nullptr},         {"download_path", nullptr},
                       {"default_grid_size", 7},         {"default_grid_spacing", 1000.0},
                       {"min_delay_ms", 2500},           {"max_delay_ms", 6000},
                       {"concurrency", 1},               {"map_theme", "dark"},
                       {"auto_export_image", true},      {"ignore_sponsored", false},
                       {"default_grid_shape", "circle"}, {"mcp_token", nullptr}};
}

struct Rule {
    std::string name;
    json::Value given;     // merged into the base record
    json::Value expected;  // fields of the stored record
};

class UpdateSettings : public CommandsFixture {
protected:
    fs::path folder = fs::temp_directory_path() / ("korvessa-settings-" + std::to_string(::getpid()));
    void SetUp() override {
        fs::create_directories(folder);
        std::ofstream(folder / "file.txt") << "x";
    }
    void TearDown() override { fs::remove_all(folder); }
};

TEST_F(UpdateSettings, EveryRuleAppliesBeforeTheRecordIsStored) {
    const std::string long_logo = "data:image/png;base64," + std::string(1'398'166 - 22, 'A');
    const std::string max_logo = "data:image/png;base64," + std::string(1'398'165 - 22, 'A');
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "é";
    std::string accented_120;
    for (int i = 0; i < 120; ++i) accented_120 += "é";

    const Rule rules[] = {
        {"concurrency and delays, 1",
         {{"concurrency", 0}, {"min_delay_ms", 100}, {"max_delay_ms", 100}},
         {{"concurrency", 1}, {"min_delay_ms", 2000}, {"max_delay_ms", 3000}}},
        {"concurrency 2 floor",
         {{"concurrency", 2}, {"min_delay_ms", 0}, {"max_delay_ms", 0}},
         {{"concurrency", 2}, {"min_delay_ms", 3000}, {"max_delay_ms", 4000}}},
        {"concurrency 3 floor",
         {{"concurrency", 3}, {"min_delay_ms", 4000}, {"max_delay_ms", 4200}},
         {{"concurrency", 3}, {"min_delay_ms", 4500}, {"max_delay_ms", 5500}}},
        {"concurrency above 3 uses the floor of what was given",
         {{"concurrency", 9}, {"min_delay_ms", 100}},
         {{"concurrency", 3}, {"min_delay_ms", 4500}, {"max_delay_ms", 6000}}},
        {"negative concurrency",
         {{"concurrency", -4}, {"min_delay_ms", 2500}, {"max_delay_ms", 2600}},
         {{"concurrency", 1}, {"min_delay_ms", 2500}, {"max_delay_ms", 3500}}},
        {"delays already apart stay", {{"min_delay_ms", 8000}, {"max_delay_ms", 20000}},
         {{"min_delay_ms", 8000}, {"max_delay_ms", 20000}}},
        {"the largest minimum does not wrap the maximum",
         {{"min_delay_ms", std::numeric_limits<std::uint64_t>::max()}, {"max_delay_ms", 0}},
         {{"min_delay_ms", std::numeric_limits<std::uint64_t>::max()},
          {"max_delay_ms", std::numeric_limits<std::uint64_t>::max()}}},
        {"mode priority", {{"dataforseo_mode", "priority"}}, {{"dataforseo_mode", "priority"}}},
        {"mode standard", {{"dataforseo_mode", "standard"}}, {{"dataforseo_mode", "standard"}}},
        {"mode in capitals", {{"dataforseo_mode", "Live"}}, {{"dataforseo_mode", "live"}}},
        {"mode unknown", {{"dataforseo_mode", "turbo"}}, {{"dataforseo_mode", "live"}}},
        {"retention above 100", {{"keep_last_scans_per_keyword", 500}}, {{"keep_last_scans_per_keyword", 100}}},
        {"retention negative", {{"keep_last_scans_per_keyword", -3}}, {{"keep_last_scans_per_keyword", 0}}},
        {"retention kept", {{"keep_last_scans_per_keyword", 50}}, {{"keep_last_scans_per_keyword", 50}}},
        {"formats kept",
         {{"date_format", "dmy"}, {"time_format", "24h"}, {"distance_unit", "imperial"}, {"week_start", "monday"}},
         {{"date_format", "dmy"}, {"time_format", "24h"}, {"distance_unit", "imperial"}, {"week_start", "monday"}}},
        {"formats unknown",
         {{"date_format", "DMY"}, {"time_format", "13h"}, {"distance_unit", "miles"}, {"week_start", "saturday"}},
         {{"date_format", "system"}, {"time_format", "system"}, {"distance_unit", "metric"},
          {"week_start", "sunday"}}},
        {"other formats", {{"date_format", "ymd"}, {"time_format", "12h"}},
         {{"date_format", "ymd"}, {"time_format", "12h"}}},
        {"download folder trimmed", {{"download_path", "  " + folder.string() + "\t"}},
         {{"download_path", folder.string()}}},
        // Created by the first export.
        {"download folder not made yet", {{"download_path", " /no/such/folder "}},
         {{"download_path", "/no/such/folder"}}},
        {"download path relative", {{"download_path", "Exports"}}, {{"download_path", nullptr}}},
        {"download path blank", {{"download_path", "   "}}, {{"download_path", nullptr}}},
        {"download path cut by a NUL", {{"download_path", folder.string() + std::string("\0/x", 3)}},
         {{"download_path", nullptr}}},
        {"cap negative", {{"dataforseo_monthly_cap_usd", -1}}, {{"dataforseo_monthly_cap_usd", nullptr}}},
        {"cap zero", {{"dataforseo_monthly_cap_usd", 0}}, {{"dataforseo_monthly_cap_usd", 0.0}}},
        {"cap kept", {{"dataforseo_monthly_cap_usd", 25.5}}, {{"dataforseo_monthly_cap_usd", 25.5}}},
        {"logo mode hidden", {{"map_logo_mode", "hidden"}}, {{"map_logo_mode", "hidden"}}},
        {"logo mode unknown", {{"map_logo_mode", "huge"}}, {{"map_logo_mode", "default"}}},
        {"custom logo kept",
         {{"map_logo_mode", "custom"}, {"white_label_logo", "data:image/png;base64,AAAA"}},
         {{"map_logo_mode", "custom"}, {"white_label_logo", "data:image/png;base64,AAAA"}}},
        {"custom without a logo", {{"map_logo_mode", "custom"}},
         {{"map_logo_mode", "default"}, {"white_label_logo", nullptr}}},
        {"logo that is no data URL",
         {{"map_logo_mode", "custom"}, {"white_label_logo", "https://example.com/logo.png"}},
         {{"map_logo_mode", "default"}, {"white_label_logo", nullptr}}},
        {"shortest logo", {{"white_label_logo", "data:image/"}}, {{"white_label_logo", "data:image/"}}},
        {"longest logo", {{"white_label_logo", max_logo}}, {{"white_label_logo", max_logo}}},
        {"logo one byte too long", {{"map_logo_mode", "custom"}, {"white_label_logo", long_logo}},
         {{"map_logo_mode", "default"}, {"white_label_logo", nullptr}}},
        {"contacts trimmed",
         {{"report_contact_name", "  Jane Roe "}, {"report_contact_phone", "\u00a0+1 555 0100\n"}},
         {{"report_contact_name", "Jane Roe"}, {"report_contact_phone", "+1 555 0100"}}},
        {"blank contacts", {{"report_contact_name", "   "}, {"report_contact_phone", ""}},
         {{"report_contact_name", nullptr}, {"report_contact_phone", nullptr}}},
        {"contact cut to 120 characters", {{"report_contact_name", accented}},
         {{"report_contact_name", accented_120}}},
        {"website kept as typed", {{"report_contact_url", " https://Example.com/contact "}},
         {{"report_contact_url", "https://Example.com/contact"}}},
        {"website without a scheme", {{"report_contact_url", "example.com"}}, {{"report_contact_url", nullptr}}},
        {"website of another scheme", {{"report_contact_url", "ftp://example.com"}},
         {{"report_contact_url", nullptr}}},
        {"website with a bad host", {{"report_contact_url", "https://exa mple.com"}},
         {{"report_contact_url", nullptr}}},
        {"other fields untouched",
         {{"map_theme", "anything"}, {"chrome_path", " /usr/bin/chromium "}, {"notify_scan_finished", false}},
         {{"map_theme", "anything"}, {"chrome_path", " /usr/bin/chromium "}, {"notify_scan_finished", false},
          {"default_grid_shape", "circle"}, {"auto_export_image", true}}},
    };

    for (const auto& rule : rules) {
        json::Value given = base_settings();
        given.update(rule.given);
        json::Value answer = ok("update_settings", {{"settings", given}});
        json::Value stored = ok("get_settings");
        for (const auto& [key, value] : rule.expected.items()) {
            EXPECT_EQ(answer[key], value) << rule.name << ": answer." << key;
            EXPECT_EQ(stored[key], value) << rule.name << ": stored." << key;
        }
        EXPECT_EQ(answer, stored) << rule.name;
    }
}

TEST_F(UpdateSettings, NonFiniteCapsAreDropped) {
    // JSON cannot carry them; an agent's record built in code can.
    models::AppSettings s;
    for (double cap : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        s.dataforseo_monthly_cap_usd = cap;
        EXPECT_FALSE(app::sanitize_settings(s).dataforseo_monthly_cap_usd) << cap;
    }
}

TEST_F(UpdateSettings, TheTokenNeitherChangesNorComesBackAndTheChangeIsLogged) {
    ASSERT_TRUE(db::set_mcp_token(*state.db, "stored-token-1234"));
    json::Value given = base_settings();
    given["mcp_token"] = "attacker-chosen";
    json::Value answer = ok("update_settings", {{"settings", given}});
    EXPECT_TRUE(answer["mcp_token"].is_null());
    EXPECT_TRUE(ok("get_settings")["mcp_token"].is_null());
    EXPECT_EQ(db::get_mcp_token(*state.db).value(), std::optional<std::string>("stored-token-1234"));

    auto logs = db::query_system_logs(*state.db, {});
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)[0].event_type, "settings_updated");
    EXPECT_EQ((*logs)[0].description, "Settings updated");
    EXPECT_EQ((*logs)[0].category, models::LogCategory::system);
    EXPECT_FALSE((*logs)[0].details);
}

TEST_F(UpdateSettings, AMissingRequiredFieldIsRefusedAndNothingIsStored) {
    json::Value given = base_settings();
    given.erase("map_theme");
    EXPECT_EQ(error("update_settings", {{"settings", given}}),
              "invalid args `settings` for command `update_settings`: missing field `map_theme`");
    EXPECT_EQ(error("update_settings", json::Value::object()),
              "command update_settings missing required key settings");
    EXPECT_EQ(ok("get_settings")["map_theme"], "light");
    EXPECT_TRUE(db::query_system_logs(*state.db, {})->empty());
}

TEST_F(UpdateSettings, StoredValuesAreNormalisedOnTheWayOut) {
    ASSERT_TRUE(state.db->with_connection([](db::LockedConnection& c) {
        return c.execute_batch("UPDATE settings SET concurrency = 9, min_delay_ms = 10, week_start = 'friday'");
    }));
    json::Value s = ok("get_settings");
    EXPECT_EQ(s["concurrency"], 3);
    EXPECT_EQ(s["min_delay_ms"], 4500);
    EXPECT_EQ(s["max_delay_ms"], 5500);
    EXPECT_EQ(s["week_start"], "sunday");
}

}  // namespace
}  // namespace korvessa::testing

// update_settings normalises every record before it is stored.
#include "unit/platform/scoped_env.hpp"
#include "unit/util/temp_tree.hpp"
#include "app/settings_service.hpp"
#include "db/settings.hpp"
#include "db/system_log.hpp"
#include "fixture.hpp"
#include "platform/folders.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;

// A record that holds the required fields, so a test names only what it changes. Several values
// differ from what a new database gives: map_theme is "dark" here and "light" there, which lets a
// test see whether a record was stored.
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

// HOME and the XDG folders point into a throw-away tree, so the export
// folder rules judge folders of that tree.
class UpdateSettings : public CommandsFixture {
protected:
    // The members are initialised in the order they are declared, so the tree and its home folder
    // exist before the variables point at them. On the way out the environment is restored before
    // the tree is removed. Exports comes into being as the parent folder of the file placed in it.
    UpdateSettings() {
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("XDG_DATA_HOME", (home / ".local" / "share").string());
        tree.dir("home/Downloads");
        tree.file("home/Exports/file.txt");
    }
    TempTree tree;
    ScopedEnv env;
    fs::path home = tree.dir("home");
    fs::path folder = home / "Exports";
};

// Blank values are not all treated alike: a blank download path or contact becomes null, while a
// blank browser path stays an empty string. A cap of zero is kept, and only a negative one is
// dropped. The logo mode "custom" holds only with a usable logo, so a rejected logo also resets
// the mode to "default".
TEST_F(UpdateSettings, EveryRuleAppliesBeforeTheRecordIsStored) {
    // The prefix is 22 characters long, so subtracting it makes the complete URLs 1,398,166 and
    // 1,398,165 characters, one past the limit and exactly on it.
    const std::string long_logo = "data:image/png;base64," + std::string(1'398'166 - 22, 'A');
    const std::string max_logo = "data:image/png;base64," + std::string(1'398'165 - 22, 'A');
    std::string accented;
    // This letter takes two bytes in UTF-8. The input is 130 characters in 260 bytes, and the
    // expected value is 120 characters in 240 bytes, so a limit counted in bytes, or a cut through
    // the middle of a letter, would fail.
    for (int i = 0; i < 130; ++i) accented += "é";
    std::string accented_120;
    for (int i = 0; i < 120; ++i) accented_120 += "é";

    // Concurrency is brought into 1 to 3 and sets the floor for the minimum delay: 2000, 3000 or
    // 4500 ms. The maximum must then be at least 1000 above the minimum. With concurrency 3, a
    // minimum of 4000 becomes 4500 and a maximum of 4200 becomes 5500. With 9, concurrency becomes
    // 3, the minimum of 100 becomes 4500, and the base maximum of 6000 stays. For the largest
    // 64-bit minimum the addition stops at the largest value instead of wrapping round to a small
    // one.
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
        {"download folder not made yet", {{"download_path", " " + (home / "Downloads/new/deep").string() + " "}},
         {{"download_path", (home / "Downloads/new/deep").string()}}},
        {"download path blank", {{"download_path", "   "}}, {{"download_path", nullptr}}},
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
        {"browser path trimmed", {{"chrome_path", "  /usr/bin/chromium "}}, {{"chrome_path", "/usr/bin/chromium"}}},
        {"browser path blank", {{"chrome_path", ""}}, {{"chrome_path", ""}}},
        {"other fields untouched",
         {{"map_theme", "anything"}, {"notify_scan_finished", false}},
         {{"map_theme", "anything"}, {"notify_scan_finished", false}, {"default_grid_shape", "circle"},
          {"auto_export_image", true}}},
    };

    for (const auto& rule : rules) {
        json::Value given = base_settings();
        // The fields of the rule replace those of the base record, so a delay or theme that a rule
        // leaves out comes from the base and can take part in the result.
        given.update(rule.given);
        json::Value answer = ok("update_settings", {{"settings", given}});
        // Read back separately, because the answer to the update must be the record as it was
        // normalised and stored, not the one that was sent.
        json::Value stored = ok("get_settings");
        for (const auto& [key, value] : rule.expected.items()) {
            EXPECT_EQ(answer[key], value) << rule.name << ": answer." << key;
            EXPECT_EQ(stored[key], value) << rule.name << ": stored." << key;
        }
        // This covers the fields a rule does not name, so the answer and the stored record cannot
        // drift apart in one of those.
        EXPECT_EQ(answer, stored) << rule.name;
    }
}

// Refusal is the opposite of the quiet correction above: a path that breaks the rules fails the
// whole update with a reason, and no field is stored. A bad delay or theme setting can be replaced
// by a sensible one, but a path cannot be.
TEST_F(UpdateSettings, PathsTheExportRulesRefuseAreRefusedWithTheReason) {
    tree.dir("home/.config/autostart");
    tree.dir("home/.ssh");
    tree.dir("outside");
    // The link lies inside an allowed folder but leads out of the home folder. It is judged by its
    // target, which is also the path the message must show.
    tree.link("home/Exports/escape", tree.root() / "outside");
    // The message lists the folders that apply here. The tree has Downloads but no Desktop or
    // Documents, so only Downloads and the home folder appear.
    const std::string allowed = (home / "Downloads").string() + ", " + home.string();
    const std::string hidden =
        "Export folder: Export path must not be inside a hidden folder of the home directory or the program's own "
        "folders: it resolved to ";
    // Takes the path after links are followed, which can differ from the one that was given:
    // Exports/escape is reported as the outside folder of the tree.
    auto outside = [&](const fs::path& resolved) {
        return "Export folder: Export path must be within Downloads, Desktop, Documents, or home directory: it "
               "resolved to " +
               resolved.string() + " (after following links), which is outside the allowed folders (" + allowed +
               ")";
    };
    const std::string control = "Invalid path: path must not contain control characters";
    struct Refusal {
        std::string name;
        json::Value given;
        std::string error;
    };
    // Strings with a NUL are built with an explicit length, 22 for the first, because a plain
    // literal would end at the NUL and leave an acceptable path. Folders that do not exist yet are
    // judged too, and one hidden step anywhere below home is enough, as in Downloads/a/.b/c. A
    // path with ".." is refused for that alone. The browser name is trimmed before it is quoted,
    // so " chromium " is reported as chromium.
    const Refusal refusals[] = {
        {"browser path with a NUL", {{"chrome_path", std::string("/usr/bin/chromium\0 --x", 22)}},
         "Chrome Executable Path: " + control},
        {"browser path with a line feed", {{"chrome_path", "/usr/bin/chromium\n--x"}},
         "Chrome Executable Path: " + control},
        {"browser path with a carriage return", {{"chrome_path", "/usr/bin/chromium\r"}},
         "Chrome Executable Path: " + control},
        // Found in whatever folder the program was started from.
        {"browser by name", {{"chrome_path", " chromium "}},
         "Chrome Executable Path: the browser must be given by its absolute path (got chromium)"},
        {"browser in the current folder", {{"chrome_path", "./bin/chrome"}},
         "Chrome Executable Path: the browser must be given by its absolute path (got ./bin/chrome)"},
        {"browser under the home sign", {{"chrome_path", "~/chrome"}},
         "Chrome Executable Path: the browser must be given by its absolute path (got ~/chrome)"},
        {"folder with a NUL", {{"download_path", folder.string() + std::string("\0/x", 3)}},
         "Export folder: " + control},
        {"folder with a line feed", {{"download_path", folder.string() + "\nx"}}, "Export folder: " + control},
        {"autostart folder", {{"download_path", (home / ".config/autostart").string()}},
         hidden + (home / ".config/autostart").string()},
        {"a new folder in the configuration folder", {{"download_path", (home / ".config/new").string()}},
         hidden + (home / ".config/new").string()},
        {"hidden folder of the home folder", {{"download_path", (home / ".ssh").string()}},
         hidden + (home / ".ssh").string()},
        {"hidden folder inside Downloads", {{"download_path", (home / "Downloads/.hidden").string()}},
         hidden + (home / "Downloads/.hidden").string()},
        {"new folder deep below a hidden one", {{"download_path", (home / "Downloads/a/.b/c").string()}},
         hidden + (home / "Downloads/a/.b/c").string()},
        {"hidden folder inside a chosen folder", {{"download_path", (folder / ".cache").string()}},
         hidden + (folder / ".cache").string()},
        {"outside the user's folders", {{"download_path", (tree.root() / "outside").string()}},
         outside(tree.root() / "outside")},
        {"a link out of the home folder", {{"download_path", (folder / "escape").string()}},
         outside(tree.root() / "outside")},
        {"system folder", {{"download_path", "/etc"}}, outside("/etc")},
        {"relative", {{"download_path", "Exports"}},
         "Export folder: Export path must be absolute and within Downloads, Desktop, Documents, or home directory "
         "(got the relative path Exports)"},
        {"parent step", {{"download_path", (home / "Downloads/../.ssh").string()}},
         "Export folder: Path traversal detected: path must not contain '..'"},
    };

    // Valid paths are stored first, so an unchanged row can be told from one that a refused update
    // has cleared or overwritten.
    json::Value good = base_settings();
    good["download_path"] = folder.string();
    good["chrome_path"] = "/usr/bin/chromium";
    ok("update_settings", {{"settings", good}});
    for (const auto& r : refusals) {
        // Each case starts from the valid record again, so exactly one path is wrong and the
        // message can only be about that one.
        json::Value given = good;
        given.update(r.given);
        EXPECT_EQ(error("update_settings", {{"settings", given}}), r.error) << r.name;
        // The row is read directly and not with get_settings, which shows a refused path as null
        // and would hide that it had been stored.
        auto stored = db::load_settings(*state.db);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->download_path, folder.string()) << r.name << ": nothing stored";
        EXPECT_EQ(stored->chrome_path, "/usr/bin/chromium") << r.name << ": nothing stored";
    }
}

TEST_F(UpdateSettings, AStoredPathTheRulesRefuseIsDroppedNotFatal) {
    // A row written before the path rules applied.
    tree.dir("home/Downloads/.old");
    // Both pairs break both rules, so neither bad path may keep the other from being dropped. The
    // second browser path has 17 characters, a NUL and one more, hence the length of 19.
    for (const auto& [download_path, chrome_path] :
         {std::pair{(home / "Downloads/.old").string(), std::string("chromium")},
          std::pair{(home / ".config/autostart").string(), std::string("/usr/bin/chromium\0x", 19)}}) {
        auto bad = db::load_settings(*state.db).value();
        bad.download_path = download_path;
        bad.chrome_path = chrome_path;
        // Saving through the database layer skips the checks of update_settings, which is the only
        // way such a row can be made here.
        ASSERT_TRUE(db::save_settings(*state.db, bad));
        json::Value shown = ok("get_settings");
        EXPECT_TRUE(shown["download_path"].is_null()) << download_path;
        EXPECT_TRUE(shown["chrome_path"].is_null()) << chrome_path;
    }
    auto bad = db::load_settings(*state.db).value();
    json::Value shown = ok("get_settings");
    // Exports go to the default folder meanwhile.
    auto folder_now = platform::resolve_export_folder(bad);
    ASSERT_TRUE(folder_now);
    EXPECT_TRUE(folder_now->is_default);
    EXPECT_EQ(folder_now->path, home / "Downloads" / "Korvessa Scans");
    // Saving what the page was shown works and clears the row.
    shown["map_theme"] = "light";
    ok("update_settings", {{"settings", shown}});
    // The page was shown null for both paths and sent that back, so an ordinary save that changes
    // only the theme also removes the bad values from the row.
    EXPECT_FALSE(db::load_settings(*state.db)->download_path);
    EXPECT_FALSE(db::load_settings(*state.db)->chrome_path);
}

TEST_F(UpdateSettings, NonFiniteCapsAreDropped) {
    // JSON cannot carry them; an agent's record built in code can.
    models::AppSettings s;
    // Neither value is below zero, and NaN fails every ordering comparison, so the check that
    // drops negative caps would let both through. They need a test for finite numbers of their
    // own.
    for (double cap : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        s.dataforseo_monthly_cap_usd = cap;
        // The rules are called directly here, without the dispatcher, since the record cannot
        // arrive as JSON.
        EXPECT_FALSE(app::sanitize_settings(s).dataforseo_monthly_cap_usd) << cap;
    }
}

TEST_F(UpdateSettings, TheTokenNeitherChangesNorComesBackAndTheChangeIsLogged) {
    // The token has its own setter and getter, apart from the settings record. The checks below
    // need one in place that could be overwritten or shown.
    ASSERT_TRUE(db::set_mcp_token(*state.db, "stored-token-1234"));
    json::Value given = base_settings();
    given["mcp_token"] = "attacker-chosen";
    json::Value answer = ok("update_settings", {{"settings", given}});
    // Null is answered both to the caller who sent a token and to a later reader, so the page
    // cannot learn the stored one.
    EXPECT_TRUE(answer["mcp_token"].is_null());
    EXPECT_TRUE(ok("get_settings")["mcp_token"].is_null());
    // The token sent with the settings was dropped without an error, and the rest of the update
    // still went through.
    EXPECT_EQ(db::get_mcp_token(*state.db).value(), std::optional<std::string>("stored-token-1234"));

    auto logs = db::query_system_logs(*state.db, {});
    ASSERT_TRUE(logs);
    // One update gives one entry, and storing the token beforehand gave none.
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)[0].event_type, "settings_updated");
    EXPECT_EQ((*logs)[0].description, "Settings updated");
    EXPECT_EQ((*logs)[0].category, models::LogCategory::system);
    // The entry says that settings changed but not which ones or to what value, so no setting ends
    // up in the log.
    EXPECT_FALSE((*logs)[0].details);
}

TEST_F(UpdateSettings, AMissingRequiredFieldIsRefusedAndNothingIsStored) {
    json::Value given = base_settings();
    given.erase("map_theme");
    // The record is present but incomplete, so the error names both the argument and the field.
    // The next call leaves out the whole argument and gets a different text, which names only the
    // key.
    EXPECT_EQ(error("update_settings", {{"settings", given}}),
              "invalid args `settings` for command `update_settings`: missing field `map_theme`");
    EXPECT_EQ(error("update_settings", json::Value::object()),
              "command update_settings missing required key settings");
    // "light" is what an untouched database gives. The refused record had no theme at all, and its
    // other fields must not have been stored or logged either.
    EXPECT_EQ(ok("get_settings")["map_theme"], "light");
    EXPECT_TRUE(db::query_system_logs(*state.db, {})->empty());
}

TEST_F(UpdateSettings, StoredValuesAreNormalisedOnTheWayOut) {
    // The values are written with plain SQL because update_settings would have corrected them
    // before they were stored.
    ASSERT_TRUE(state.db->with_connection([](db::LockedConnection& c) {
        return c.execute_batch("UPDATE settings SET concurrency = 9, min_delay_ms = 10, week_start = 'friday'");
    }));
    json::Value s = ok("get_settings");
    EXPECT_EQ(s["concurrency"], 3);
    EXPECT_EQ(s["min_delay_ms"], 4500);
    // The maximum was not part of the statement. It follows from the others: concurrency 9 becomes
    // 3, which lifts the minimum from 10 to 4500, and the maximum must be 1000 above that.
    EXPECT_EQ(s["max_delay_ms"], 5500);
    EXPECT_EQ(s["week_start"], "sunday");
}

}  // namespace
}  // namespace korvessa::testing

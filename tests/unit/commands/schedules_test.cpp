// Schedule commands through the dispatcher over an in-memory database, and
// the validation rules in their order with their exact texts.
#include "commands/schedules.hpp"
#include "db/projects.hpp"
#include "db/schedules.hpp"
#include "fixture.hpp"
#include "platform/credentials.hpp"
#include "unit/platform/scoped_env.hpp"
#include "unit/util/temp_tree.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace korvessa::testing {
namespace {

using json::Value;
using models::ScheduleFrequency;
using Strings = std::vector<std::string>;

// Each row with an error text expects that text exactly, and a row that breaks several rules pins
// which check comes first. The weekly row with day 7, "25:00", a blank keyword, "x" and "y" must
// report the time alone. Later rows place blank keywords ahead of a bad scan_type, and a bad
// scan_type ahead of a bad api_mode.
TEST(ValidateSchedule, FirstBrokenRuleInOrder) {
    constexpr auto W = ScheduleFrequency::weekly;
    constexpr auto B = ScheduleFrequency::biweekly;
    constexpr auto M = ScheduleFrequency::monthly;
    using OptS = std::optional<std::string>;
    using OptI = std::optional<std::int32_t>;
    struct Case {
        ScheduleFrequency f;
        OptI dow, dom;
        const char* time;
        std::optional<Strings> selected;
        OptS scan_type, api_mode;
        const char* error;  // nullptr: valid
    };
    const char* bad_type =
        "scan_type must be \"native\" or \"dataforseo\" (or null to inherit global settings), got 'Native'";
    const char* needs_dfs =
        "api_mode requires scan_type=\"dataforseo\" (api_mode is meaningless for native scans and cannot be set while "
        "inheriting)";
    // The valid rows show that the day field of the other frequency is ignored: a weekly schedule
    // passes with day_of_month 40 and a monthly one with day_of_week 9. An hour of one digit,
    // "9:05", is accepted, while seconds are not. A keyword made only of blanks counts as empty,
    // including one written in non-ASCII bytes. An api_mode needs an explicit "dataforseo": both
    // an absent scan_type and "native" give the same refusal.
    const Case cases[] = {
        {W, 1, {}, "09:00", {}, {}, {}, nullptr},
        {W, 0, 40, "23:59", {}, {}, {}, nullptr},
        {M, {}, 31, "00:00", Strings{"a"}, "dataforseo", "standard", nullptr},
        {M, 9, 1, "9:05", {}, "native", {}, nullptr},
        {W, 7, {}, "25:00", Strings{""}, "x", "y", "time_of_day must be HH:MM (24-hour), got '25:00'"},
        {W, 1, {}, "09:30:00", {}, {}, {}, "time_of_day must be HH:MM (24-hour), got '09:30:00'"},
        {M, 1, {}, "09:00", {}, {}, {}, "monthly schedule requires day_of_month (1-31)"},
        {M, {}, 0, "09:00", {}, {}, {}, "day_of_month must be 1-31"},
        {M, {}, 32, "09:00", {}, {}, {}, "day_of_month must be 1-31"},
        {B, {}, 3, "09:00", {}, {}, {}, "weekly/biweekly schedule requires day_of_week (0-6, 0=Sunday)"},
        {W, 7, {}, "09:00", {}, {}, {}, "day_of_week must be 0-6 (0=Sunday)"},
        {B, -1, {}, "09:00", {}, {}, {}, "day_of_week must be 0-6 (0=Sunday)"},
        {W, 1, {}, "09:00", Strings{"a", " \t"}, "x", {}, "selected_keywords must not contain empty strings"},
        {W, 1, {}, "09:00", Strings{"\xE3\x80\x80"}, {}, {}, "selected_keywords must not contain empty strings"},
        {W, 1, {}, "09:00", {}, "Native", "bad", bad_type},
        {W, 1, {}, "09:00", {}, {}, "fast",
         "api_mode must be \"live\", \"priority\", or \"standard\" (or null to inherit the global mode), got 'fast'"},
        {W, 1, {}, "09:00", {}, {}, "live", needs_dfs},
        {W, 1, {}, "09:00", {}, "native", "live", needs_dfs},
    };
    for (const auto& c : cases) {
        auto r = commands::validate_schedule(c.f, c.dow, c.dom, c.time, c.selected, c.scan_type, c.api_mode);
        if (c.error) {
            // This stops the test instead of going on, because the next line reads the error of a
            // result that must not hold a value.
            ASSERT_FALSE(r) << "accepted; expected " << c.error;
            EXPECT_EQ(r.error().message, c.error);
        } else {
            EXPECT_TRUE(r) << c.time << ": " << r.error().message;
        }
    }
}

class ScheduleCommands : public CommandsFixture {
protected:
    // Project "p1" is seeded because create_schedule refuses a schedule whose project does not
    // exist. Its single keyword, "plumber", also decides which selected keywords still count when
    // a schedule is run now. The checks are EXPECT and not ASSERT because a fatal assertion
    // returns from the function, which a constructor does not allow.
    ScheduleCommands() {
        EXPECT_TRUE(commands::register_schedule_commands(dispatcher));
        models::Project p;
        p.id = "p1";
        p.name = "Acme";
        p.business_name = "Acme Plumbing";
        p.keywords = {"plumber"};
        p.grid_size = 3;
        p.grid_spacing_meters = 500;
        p.created_at = p.updated_at = "2024-01-01T00:00:00+00:00";
        EXPECT_TRUE(db::insert_project(*state.db, p));
    }
    // A complete weekly input that passes validation. The id, created_at and next_run_at values
    // are deliberately recognisable: create_schedule must replace them, and a next run in 1999
    // would show at once if it were taken over. created_at has to be present all the same, since
    // leaving it out is refused.
    static Value schedule(std::string project_id = "p1") {
        return {{"id", "ignored"},     {"project_id", project_id}, {"frequency", "weekly"},
                {"day_of_week", 1},    {"time_of_day", "09:00"},   {"enabled", true},
                {"scan_all_keywords", true}, {"created_at", "ignored"}, {"next_run_at", "1999-01-01T00:00:00Z"}};
    }
    // Reads the row from the database and not through a command, because update_schedule and
    // run_schedule_now answer null and their effect shows only in storage. An unknown id marks the
    // test as failed and gives back a default schedule.
    models::Schedule stored(const std::string& id) {
        for (auto& s : db::list_schedule_rows(*state.db).value())
            if (s.id == id) return s;
        ADD_FAILURE() << "no schedule " << id;
        return {};
    }
};

// Two creates from identical input must give two schedules with different ids, so the id comes
// from the command and not from the caller.
TEST_F(ScheduleCommands, CreateAssignsIdTimesAndListsNewestFirst) {
    Value a = ok("create_schedule", {{"schedule", schedule()}});
    Value b = ok("create_schedule", {{"schedule", schedule()}});
    const std::string id = a["id"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_NE(id, b["id"].get<std::string>());
    const std::string created = a["created_at"].get<std::string>();
    // The two times use different UTC spellings: created_at ends in "+00:00", while next_run_at
    // has the 20-character form ending in Z, as in 2024-01-01T00:00:00Z.
    EXPECT_EQ(created.substr(created.size() - 6), "+00:00");
    const std::string next = a["next_run_at"].get<std::string>();
    EXPECT_EQ(next.size(), 20u);
    EXPECT_EQ(next.back(), 'Z');
    // Comparing the strings compares the times, because both sides have the same fixed-width
    // layout and the same Z suffix. The other time checks on next_run_at rest on this too.
    EXPECT_GT(next, util::now_utc_z(util::SystemClock::instance()));
    EXPECT_EQ(a["last_run_at"], Value());

    EXPECT_EQ(ok("get_schedules").size(), 2u);
    EXPECT_EQ(ok("get_project_schedules", {{"projectId", "p1"}}).size(), 2u);
    // A project id that matches nothing gives an empty array here, unlike create_schedule, which
    // treats it as an error.
    EXPECT_EQ(ok("get_project_schedules", {{"projectId", "nope"}}), Value::array());
    EXPECT_EQ(stored(id).next_run_at, next);
}

TEST_F(ScheduleCommands, CreateRefusals) {
    EXPECT_EQ(error("create_schedule", {{"schedule", schedule("nope")}}), "Project not found");
    // Both the project and the time are wrong, and the time is what gets reported, so the settings
    // are validated before the project is looked up.
    Value bad = schedule("nope");
    bad["time_of_day"] = "25:00";
    EXPECT_EQ(error("create_schedule", {{"schedule", bad}}), "time_of_day must be HH:MM (24-hour), got '25:00'");
    // created_at is required by the input record even though its value is thrown away. Only the
    // field name is looked for in the message, not the whole text.
    Value missing = schedule();
    missing.erase("created_at");
    EXPECT_NE(error("create_schedule", {{"schedule", missing}}).find("created_at"), std::string::npos);
    EXPECT_TRUE(ok("get_schedules").empty());
}

TEST_F(ScheduleCommands, UpdateReplacesSettingsAndRecomputesTheNextRun) {
    Value s = schedule();
    s["scan_type"] = "dataforseo";
    s["api_mode"] = "live";
    const std::string id = ok("create_schedule", {{"schedule", s}})["id"].get<std::string>();
    // Known run times are written past the commands so that the update can be judged: the last run
    // must survive it, and the next run, set to the year 2000, must be replaced by one in the
    // future.
    ASSERT_TRUE(db::set_schedule_run_times(*state.db, id, "2024-01-01T00:00:00Z", "2000-01-01T00:00:00Z"));

    Value changed = schedule("someone-else");
    changed["id"] = id;
    changed["frequency"] = "monthly";
    changed["day_of_month"] = 31;
    changed["enabled"] = false;
    // A schedule never moves to another project, and says so rather than ignoring it.
    EXPECT_EQ(error("update_schedule", {{"schedule", changed}}), "A schedule cannot be moved to another project");
    changed["project_id"] = "p1";
    // The omitted scan_type and api_mode were "dataforseo" and "live" before this call. An update
    // therefore replaces all the settings it covers and does not merge them, and a caller must
    // send the choices it wants to keep.
    EXPECT_EQ(ok("update_schedule", {{"schedule", changed}}), Value());
    const auto after = stored(id);
    EXPECT_EQ(after.frequency, ScheduleFrequency::monthly);
    EXPECT_FALSE(after.enabled);
    EXPECT_FALSE(after.scan_type) << "an omitted choice is cleared";
    EXPECT_FALSE(after.api_mode);
    EXPECT_EQ(after.project_id, "p1");
    EXPECT_EQ(after.last_run_at, "2024-01-01T00:00:00Z");
    EXPECT_GT(*after.next_run_at, util::now_utc_z(util::SystemClock::instance())) << "computed even when paused";
}

TEST_F(ScheduleCommands, UnknownIdsAreRefused) {
    Value s = schedule();
    s["id"] = "no-such-schedule";
    EXPECT_EQ(error("update_schedule", {{"schedule", s}}), "Schedule not found");
    EXPECT_EQ(error("delete_schedule", {{"scheduleId", "no-such-schedule"}}), "Schedule not found");
    EXPECT_EQ(error("run_schedule_now", {{"scheduleId", "no-such-schedule"}}), "Schedule not found");
    // The update with an unknown id must not have inserted a schedule under that id.
    EXPECT_TRUE(ok("get_schedules").empty());

    const std::string id = ok("create_schedule", {{"schedule", schedule()}})["id"].get<std::string>();
    EXPECT_EQ(ok("delete_schedule", {{"scheduleId", id}}), Value());
    EXPECT_TRUE(ok("get_schedules").empty());
}

TEST_F(ScheduleCommands, RunNowMakesAnEnabledScheduleDue) {
    Value paused = schedule();
    paused["enabled"] = false;
    const std::string p = ok("create_schedule", {{"schedule", paused}})["id"].get<std::string>();
    // A refused run must leave the planned time alone, so it is kept here for the comparison after
    // the call.
    const auto before = stored(p).next_run_at;
    EXPECT_EQ(error("run_schedule_now", {{"scheduleId", p}}), "This schedule is paused. Resume it to run it.");
    EXPECT_EQ(stored(p).next_run_at, before);

    const std::string id = ok("create_schedule", {{"schedule", schedule()}})["id"].get<std::string>();
    // The clock is read before and after the call, and the new next_run_at must lie between the
    // two readings. Equality is allowed at both ends because the times carry whole seconds and all
    // three can fall in the same one.
    const auto earliest = util::now_utc_z(util::SystemClock::instance());
    EXPECT_EQ(ok("run_schedule_now", {{"scheduleId", id}}), Value());
    const auto due = *stored(id).next_run_at;
    EXPECT_GE(due, earliest);
    EXPECT_LE(due, util::now_utc_z(util::SystemClock::instance()));
    // The command only moves next_run_at to now. No run is recorded by it, so last_run_at stays
    // empty.
    EXPECT_FALSE(stored(id).last_run_at);
}

// "Run now" promises scans within 30 seconds; a pass that could run none is
// refused with what to do instead, and the schedule stays as it was.
TEST_F(ScheduleCommands, RunNowIsRefusedWhenThePassCouldRunNothing) {
    TempTree tree;
    const auto bin = tree.dir("bin");
    // An executable stub named chromium plays the installed browser. A row has a browser exactly
    // when PATH is pointed at the stub's folder.
    std::filesystem::permissions(tree.file("bin/chromium", "#!/bin/sh\n"), std::filesystem::perms::owner_all);
    ScopedEnv env;
    // Without this, a CHROME value from the environment that started the tests could decide the
    // rows meant to have no browser.
    env.unset("CHROME");
    // A native schedule needs a browser, and a stored login does not help it. A DataForSEO
    // schedule runs with either a login or a browser, so it is refused only when both are absent,
    // and its message then names both remedies.
    struct Case {
        const char* name;
        Value changes;
        bool browser, login;
        const char* refusal;  // nullptr: made due
    } cases[] = {
        {"local, no browser", {{"scan_type", "native"}}, false, true,
         "Chromium is not installed: install the chromium package, set its path in Settings, or use the "
         "DataForSEO provider"},
        {"local, a browser", {{"scan_type", "native"}}, true, false, nullptr},
        {"DataForSEO without a login, no browser", {{"scan_type", "dataforseo"}}, false, false,
         "DataForSEO is switched on but has no login stored, and Chromium is not installed: add your "
         "DataForSEO login in Settings, install the chromium package, or set its path in Settings"},
        {"DataForSEO with a login, no browser", {{"scan_type", "dataforseo"}}, false, true, nullptr},
        {"DataForSEO without a login, a browser", {{"scan_type", "dataforseo"}}, true, false, nullptr},
        {"no keyword left", {{"scan_all_keywords", false}, {"selected_keywords", {"drain"}}}, true, true,
         "This schedule has no keywords left to scan: edit it and choose from the project's keywords"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.set("PATH", c.browser ? bin.string() : "");
        // The credential store is shared by all rows, so each row sets its own login state and
        // does not rely on the row before. Two rows without a login follow each other, so deleting
        // credentials that are already gone must also succeed.
        if (c.login)
            ASSERT_TRUE(platform::store_dataforseo_credentials(*store, {"login@example.com", "secret"}));
        else
            ASSERT_TRUE(platform::delete_dataforseo_credentials(*store));
        Value input = schedule();
        for (const auto& [key, value] : c.changes.items()) input[key] = value;
        // Creation succeeds even for rows that cannot run, because readiness is judged when the
        // run is asked for. In the last row the only selected keyword is "drain" while the project
        // has just "plumber", so nothing is left to scan.
        const std::string id = ok("create_schedule", {{"schedule", input}})["id"].get<std::string>();
        const auto before = stored(id).next_run_at;
        if (c.refusal) {
            EXPECT_EQ(error("run_schedule_now", {{"scheduleId", id}}), c.refusal);
            EXPECT_EQ(stored(id).next_run_at, before);
        } else {
            EXPECT_EQ(ok("run_schedule_now", {{"scheduleId", id}}), Value());
            EXPECT_LE(*stored(id).next_run_at, util::now_utc_z(util::SystemClock::instance()));
        }
    }
}

TEST_F(ScheduleCommands, MissedScheduleCommands) {
    const std::string id = ok("create_schedule", {{"schedule", schedule()}})["id"].get<std::string>();
    // The entries are put straight into the shared state, and only the first refers to a schedule
    // that exists in the database. The second has no scheduled time, which must reach the page as
    // null.
    state.missed_schedules->put({id, "p1", "Acme", "2024-01-01T00:00:00Z", 1, true});
    state.missed_schedules->put({"other", "p1", "Acme", std::nullopt, 2, false});

    const Value listed = ok("get_missed_schedules");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["schedule_id"], id);
    EXPECT_EQ(listed[1]["scheduled_at"], Value());

    EXPECT_NE(error("run_missed_schedules").find("scheduleIds"), std::string::npos);
    // The answer is the number of entries handled. Running one of the two by id takes it off the
    // list and leaves the other.
    EXPECT_EQ(ok("run_missed_schedules", {{"scheduleIds", Value::array({id})}}), 1);
    EXPECT_EQ(ok("get_missed_schedules").size(), 1u);
    // Without ids, dismissing clears whatever is left: one entry now, then none. Dismissing an
    // empty list is no error and answers 0.
    EXPECT_EQ(ok("dismiss_missed_schedules"), 1);
    EXPECT_EQ(ok("dismiss_missed_schedules"), 0);
    EXPECT_EQ(ok("get_missed_schedules"), Value::array());
}

}  // namespace
}  // namespace korvessa::testing

// The calendar rules of schedules: local wall-clock arithmetic in real zones,
// clock changes, month ends and leap years.
#include "scheduler/next_run.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace korvessa::scheduler::testing {
namespace {

using models::ScheduleFrequency;

// One row of the table: a moment in UTC, a schedule in a zone, and the next run as the exact UTC
// text that gets stored. An empty day stands for a schedule that has none set.
struct NextRunCase {
    const char* what;
    const char* zone;
    const char* now;  // UTC
    ScheduleFrequency frequency;
    std::optional<int> day;  // day of week or of month
    const char* time_of_day;
    const char* expected;
};

// The single day goes to the field that matches the frequency; the other field is not set, so a
// row can't pass by having the wrong one read.
models::Schedule schedule_of(const NextRunCase& c) {
    models::Schedule s;
    s.frequency = c.frequency;
    if (c.frequency == ScheduleFrequency::monthly)
        s.day_of_month = c.day;
    else
        s.day_of_week = c.day;
    s.time_of_day = c.time_of_day;
    return s;
}

constexpr auto W = ScheduleFrequency::weekly;
constexpr auto B = ScheduleFrequency::biweekly;
constexpr auto M = ScheduleFrequency::monthly;
constexpr const char* NY = "America/New_York";
constexpr const char* BER = "Europe/Berlin";
constexpr const char* LH = "Australia/Lord_Howe";

// The rows pin these rules. A run time equal to now is past. A passed biweekly day moves 14 days:
// 10 January gives 24 January. A skipped wall time moves a whole hour, even in Lord Howe's
// half-hour gap: 02:15 becomes 03:15 at +11:00, which is 16:15Z, later than the run for 02:45 at
// 15:45Z. In a repeated hour the first instant is used unless it has passed while the wall clock
// again shows an earlier time: at 06:10Z New York shows 01:10, so 01:30 means 06:30Z. At 05:30:20Z
// it shows 01:30:20, so the run moves to next week.
const NextRunCase kCases[] = {
    // Weekdays (New York, EST = UTC-5 in January; 2024-01-10 is a Wednesday).
    {"no weekday means Monday", NY, "2024-01-10T17:00:00Z", W, std::nullopt, "09:00", "2024-01-15T14:00:00Z"},
    {"today, later", NY, "2024-01-10T13:00:00Z", W, 3, "09:00", "2024-01-10T14:00:00Z"},
    {"today, a fraction before", NY, "2024-01-10T13:59:59.5Z", W, 3, "09:00", "2024-01-10T14:00:00Z"},
    {"today, exactly now", NY, "2024-01-10T14:00:00Z", W, 3, "09:00", "2024-01-17T14:00:00Z"},
    {"today, seconds into the minute", NY, "2024-01-10T14:00:30Z", W, 3, "09:00", "2024-01-17T14:00:00Z"},
    {"Saturday to Sunday", NY, "2024-01-13T17:00:00Z", W, 0, "09:00", "2024-01-14T14:00:00Z"},
    {"midnight run", NY, "2024-01-10T17:00:00Z", W, 4, "00:00", "2024-01-11T05:00:00Z"},
    {"biweekly today, past", NY, "2024-01-10T15:00:00Z", B, 3, "09:00", "2024-01-24T14:00:00Z"},
    {"biweekly tomorrow", NY, "2024-01-10T15:00:00Z", B, 4, "09:00", "2024-01-11T14:00:00Z"},
    // Spring forward in New York: 2024-03-10 02:00 EST -> 03:00 EDT.
    {"weekly across spring keeps 09:00", NY, "2024-03-03T14:00:30Z", W, 0, "09:00", "2024-03-10T13:00:00Z"},
    {"biweekly across spring keeps 09:00", NY, "2024-03-03T14:00:30Z", B, 0, "09:00", "2024-03-17T13:00:00Z"},
    {"skipped hour moves one hour on", NY, "2024-03-09T17:00:00Z", W, 0, "02:30", "2024-03-10T07:30:00Z"},
    {"02:00 itself is skipped", NY, "2024-03-09T17:00:00Z", W, 0, "02:00", "2024-03-10T07:00:00Z"},
    {"after the jump, next week", NY, "2024-03-10T07:31:00Z", W, 0, "02:30", "2024-03-17T06:30:00Z"},
    // Fall back in New York: 2024-11-03 02:00 EDT -> 01:00 EST; 01:30 happens twice.
    {"repeated hour takes the first", NY, "2024-11-02T16:00:00Z", W, 0, "01:30", "2024-11-03T05:30:00Z"},
    {"just ran at the first", NY, "2024-11-03T05:30:20Z", W, 0, "01:30", "2024-11-10T06:30:00Z"},
    {"first already past: the second", NY, "2024-11-03T06:10:00Z", W, 0, "01:30", "2024-11-03T06:30:00Z"},
    {"weekly across fall keeps 09:00", NY, "2024-10-27T13:00:30Z", W, 0, "09:00", "2024-11-03T14:00:00Z"},
    {"biweekly across fall keeps 09:00", NY, "2024-10-27T13:00:30Z", B, 0, "09:00", "2024-11-10T14:00:00Z"},
    // Berlin: CET = UTC+1, CEST = UTC+2; month ends and leap years.
    {"UTC+2 stores 07:00Z", BER, "2024-06-03T05:00:00Z", W, 1, "09:00", "2024-06-03T07:00:00Z"},
    {"day 31 in April", BER, "2024-04-10T10:00:00Z", M, 31, "09:00", "2024-04-30T07:00:00Z"},
    {"day 31 after 30 April", BER, "2024-04-30T08:00:00Z", M, 31, "09:00", "2024-05-31T07:00:00Z"},
    {"day 31 to leap February", BER, "2024-01-31T09:00:00Z", M, 31, "09:00", "2024-02-29T08:00:00Z"},
    {"day 31 to plain February", BER, "2023-01-31T09:00:00Z", M, 31, "09:00", "2023-02-28T08:00:00Z"},
    {"day 29 in a leap February", BER, "2024-02-10T09:00:00Z", M, 29, "09:00", "2024-02-29T08:00:00Z"},
    {"day 30 after leap 29 Feb", BER, "2024-02-29T09:00:00Z", M, 30, "09:00", "2024-03-30T08:00:00Z"},
    {"December to January", BER, "2024-12-20T12:00:00Z", M, 15, "09:00", "2025-01-15T08:00:00Z"},
    {"no day: the first, still ahead", BER, "2024-06-01T05:00:00Z", M, std::nullopt, "09:00", "2024-06-01T07:00:00Z"},
    {"day 0: the first of next month", BER, "2024-06-01T08:00:00Z", M, 0, "09:00", "2024-07-01T07:00:00Z"},
    {"monthly across spring", BER, "2024-03-20T12:00:00Z", M, 31, "02:30", "2024-03-31T01:30:00Z"},
    {"Berlin repeated hour", BER, "2024-10-26T10:00:00Z", W, 0, "02:30", "2024-10-27T00:30:00Z"},
    {"monthly across fall", BER, "2024-10-20T12:00:00Z", M, 31, "09:00", "2024-10-31T08:00:00Z"},
    // Lord Howe moves its clocks by 30 minutes: +10:30 standard, +11:00 summer.
    // Spring 2024-10-06 02:00 -> 02:30: a skipped 02:15 still moves a whole hour.
    {"30-minute gap", LH, "2024-10-05T01:30:00Z", W, 0, "02:15", "2024-10-05T16:15:00Z"},
    {"after the 30-minute gap", LH, "2024-10-05T01:30:00Z", W, 0, "02:45", "2024-10-05T15:45:00Z"},
    // Fall 2024-04-07 02:00 -> 01:30: 01:45 happens twice.
    {"30-minute overlap: first", LH, "2024-04-06T01:00:00Z", W, 0, "01:45", "2024-04-06T14:45:00Z"},
    {"30-minute overlap: first past", LH, "2024-04-06T15:05:00Z", W, 0, "01:45", "2024-04-06T15:15:00Z"},
    {"weekly across Lord Howe fall", LH, "2024-03-31T09:00:30Z", W, 0, "20:00", "2024-04-07T09:30:00Z"},
    // Unreadable stored times run at 09:00.
    {"24:00 falls back", NY, "2024-01-10T13:00:00Z", W, 3, "24:00", "2024-01-10T14:00:00Z"},
    {"seconds fall back", NY, "2024-01-10T13:00:00Z", W, 3, "09:30:00", "2024-01-10T14:00:00Z"},
};

TEST(ComputeNextRun, Table) {
    for (const auto& c : kCases) {
        // Names the row in the output, since all rows share one test and the comparison alone
        // would not tell them apart.
        SCOPED_TRACE(std::string(c.what) + " (" + c.zone + ", now " + c.now + ")");
        util::ManualClock clock(utc(c.now));
        const auto* zone = util::find_zone(c.zone);
        // A null zone has a meaning of its own, the process's local zone, as the TZ test below
        // uses it. Without this check an unknown name would be tested against whatever zone the
        // machine has.
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(compute_next_run(schedule_of(c), util::LocalCalendar{&clock, zone}), c.expected);
    }
}

// With a null zone the calendar has to follow TZ. At 00:00Z it is 05:30 on Wednesday in Kolkata,
// so 09:00 is still ahead that day, and at UTC+5:30 it falls on 03:30Z.
TEST(ComputeNextRun, HonoursTheTzVariable) {
    const char* saved = std::getenv("TZ");
    // The value is copied because the pointer from getenv may stop being valid once setenv changes
    // the variable.
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TZ", "Asia/Kolkata", 1);
    util::ManualClock clock(utc("2024-01-10T00:00:00Z"));
    models::Schedule s;
    s.frequency = W;
    s.day_of_week = 3;
    s.time_of_day = "09:00";
    const auto next = compute_next_run(s, util::LocalCalendar{&clock, nullptr});
    // TZ belongs to the whole process, so it is put back before the check, and removed if it was
    // not set before. Otherwise later tests would run in Kolkata time.
    if (old)
        setenv("TZ", old->c_str(), 1);
    else
        unsetenv("TZ");
    EXPECT_EQ(next, "2024-01-10T03:30:00Z");
}

// A one-digit hour is accepted, but seconds, signs, surrounding spaces and a missing colon or
// minute are not. Schedules with such times still run: compute_next_run uses 09:00 for them, as
// the last rows of its table show.
TEST(TimeOfDay, ReadsOnlyTwentyFourHourHoursAndMinutes) {
    for (const char* good : {"00:00", "23:59", "09:05", "9:05"}) EXPECT_TRUE(parse_time_of_day(good)) << good;
    for (const char* bad : {"24:00", "12:60", "09:30:00", "0930", "", "ab:cd", " 09:30", "09:30 ", "-1:30", "09:"})
        EXPECT_FALSE(parse_time_of_day(bad)) << bad;
}

TEST(KeywordsForRun, AllSelectionOrFirst) {
    const std::vector<std::string> project = {"a", "b", "c"};
    struct Case {
        bool all;
        std::optional<std::vector<std::string>> selection;
        std::vector<std::string> project;
        std::vector<std::string> expected;
    };
    // With all set, the selection is ignored. Otherwise the selection gives the order, drops names
    // the project lacks, keeps repeats and compares case: b, x, a gives b, a. A selection that is
    // missing or empty falls back to the project's first keyword, but one whose names are all
    // unknown gives nothing, so no keyword is scanned that the user did not pick.
    const Case cases[] = {
        {true, std::vector<std::string>{"x"}, project, {"a", "b", "c"}},
        {false, std::vector<std::string>{"b", "x", "a"}, project, {"b", "a"}},
        {false, std::vector<std::string>{"b", "b"}, project, {"b", "b"}},
        {false, std::vector<std::string>{"B"}, project, {}},
        {false, std::vector<std::string>{"x"}, project, {}},
        {false, std::vector<std::string>{}, project, {"a"}},
        {false, std::nullopt, project, {"a"}},
        {false, std::nullopt, {}, {}},
        {true, std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        models::Schedule s;
        s.scan_all_keywords = c.all;
        s.selected_keywords = c.selection;
        // 99 in the message marks a missing selection, to tell it from an empty one, which prints
        // 0.
        EXPECT_EQ(keywords_for_run(s, c.project), c.expected)
            << "all=" << c.all << " selection=" << (c.selection ? c.selection->size() : 99);
    }
}

// A schedule may change which provider is used and its mode, while the other settings must come
// through as they are.
TEST(ScheduleScanOptions, OverridesTheProviderOnly) {
    models::AppSettings global;
    global.dataforseo_enabled = true;
    global.dataforseo_mode = "standard";
    struct Case {
        std::optional<std::string> scan_type, api_mode;
        bool enabled;
        const char* mode;
    };
    // The mode is taken over only together with the exact scan type dataforseo: priority without a
    // type and live with native both leave standard in place. Types are matched by case, so Native
    // and DataForSEO act like no type at all.
    const Case cases[] = {
        {std::nullopt, "priority", true, "standard"},   {"native", "live", false, "standard"},
        {"dataforseo", std::nullopt, true, "standard"}, {"dataforseo", "live", true, "live"},
        {"Native", std::nullopt, true, "standard"},     {"DataForSEO", "live", true, "standard"},
    };
    for (const auto& c : cases) {
        auto out = schedule_scan_options(global, c.scan_type, c.api_mode);
        EXPECT_EQ(out.dataforseo_enabled, c.enabled) << c.scan_type.value_or("none");
        EXPECT_EQ(out.dataforseo_mode, c.mode) << c.scan_type.value_or("none");
        // Resetting the two fields that may differ lets one comparison cover the other settings,
        // including fields added later if the equality operator compares them.
        auto rest = out;
        rest.dataforseo_enabled = global.dataforseo_enabled;
        rest.dataforseo_mode = global.dataforseo_mode;
        EXPECT_EQ(rest, global);
    }
    global.dataforseo_enabled = false;
    // The override works in both directions: a schedule can turn DataForSEO on while it is off
    // globally.
    EXPECT_TRUE(schedule_scan_options(global, "dataforseo", std::nullopt).dataforseo_enabled);
}

}  // namespace
}  // namespace korvessa::scheduler::testing

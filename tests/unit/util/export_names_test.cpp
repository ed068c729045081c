// File and folder names of saved exports.
#include "util/export_names.hpp"

#include <gtest/gtest.h>

namespace korvessa::testing {
namespace {

using util::export_file_name;

// Forbidden characters become "-", and runs of blanks or control characters become one space.
// Spaces and dots at the ends go, and "Untitled" stands in when nothing is left. Reserved device
// names match in any letter case on the part before the dot, so "nul.txt" gets an underscore but
// "console" and "COM10" do not.
TEST(ExportFileName, CleansUserTextIntoOneComponent) {
    struct Case {
        std::string in;
        std::string out;
    };
    // With " .more" behind it, the cut at 80 characters falls right after the space. The expected
    // 79 show that the ends are trimmed again after the cut.
    const std::string a79(79, 'a');
    const Case cases[] = {
        {"Q1: Sales/Marketing", "Q1- Sales-Marketing"},
        {"  Joe's   Plumbing  ", "Joe's Plumbing"},
        {"A\tB\r\nC", "A B C"},
        {"A \t-\t B", "A - B"},
        {"A\x01" "B", "A B"},
        {"A\u0085B\u00a0C\u3000D\u007fE", "A B C D E"},
        {"", "Untitled"},
        {"    ", "Untitled"},
        {"...", "Untitled"},
        {" . . ", "Untitled"},
        {"\t\n", "Untitled"},
        {"..Report..", "Report"},
        {"Week 2.", "Week 2"},
        {std::string(100, 'x'), std::string(80, 'x')},
        {a79 + " .more", a79},
        {"con", "con_"},
        {"Con", "Con_"},
        {"nul.txt", "nul.txt_"},
        {"com7", "com7_"},
        {"LPT0.csv", "LPT0.csv_"},
        {"COM10", "COM10"},
        {"console", "console"},
        {"CONS.txt", "CONS.txt"},
        {"auxiliary", "auxiliary"},
        {"\u00c4UX", "\u00c4UX"},
        {"a\"b*c<d>e?f\\g|h", "a-b-c-d-e-f-g-h"},
        {"bad\xff" "byte", "bad\uFFFDbyte"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_file_name(c.in), c.out) << "input: " << c.in;
}

TEST(ExportFileName, CountsCharactersNotBytesAndMarksReservedLongNames) {
    std::string umlauts;
    // Each of these letters takes two bytes in UTF-8, so the 80 that are kept fill 160 bytes. A
    // limit in bytes would have kept 40.
    for (int i = 0; i < 100; ++i) umlauts += "\u00e4";
    std::string expected;
    for (int i = 0; i < 80; ++i) expected += "\u00e4";
    EXPECT_EQ(export_file_name(umlauts), expected);

    // "CON." and 76 letters make exactly 80 characters, so nothing is cut. The underscore is added
    // after the limit was applied, which is why the name may reach 81.
    const std::string long_reserved = "CON." + std::string(76, 'x');
    const std::string name = export_file_name(long_reserved);
    EXPECT_EQ(name, long_reserved + "_");
    EXPECT_EQ(name.size(), 81u);
}

// A manual clock and a fixed zone make the expected names independent of the machine. The name
// helper always passes the folder "/exports" and the project "Acme: North", which appears cleaned
// as "Acme- North" in each path.
class ImageNames : public ::testing::Test {
protected:
    ImageNames() {
        // The calendar keeps a pointer to the fixture's clock, so both must live equally long.
        cal.clock = &clock;
        cal.zone = util::find_zone("Europe/Paris");  // +01:00 in March 2024
    }
    static util::ImageScan scan(std::string id, std::string keyword, bool completed,
                                std::optional<std::string> started, std::optional<std::string> finished) {
        return {std::move(id), std::move(keyword), completed, std::move(started), std::move(finished)};
    }
    std::string name(const util::ImageScan& s, const std::vector<util::ImageScan>& all,
                     std::optional<std::string> label = std::nullopt) {
        return util::scan_image_file_name("/exports", "Acme: North", s, all, label, cal).string();
    }

    util::ManualClock clock{util::SysTime{} + std::chrono::hours(24 * 19800)};  // 2024-03-18
    util::LocalCalendar cal;
};

TEST_F(ImageNames, UseTheLocalDateAndTimeOnlyWhenTheDayIsShared) {
    // 23:30 UTC on the 7th is 00:30 on the 8th in Paris, so the file carries the later date. The
    // scan is in its own list, and that alone does not make the day shared.
    auto late = scan("s1", "plumber near me", true, std::nullopt, "2024-03-07T23:30:00+00:00");
    EXPECT_EQ(name(late, {late}), "/exports/Acme- North/plumber near me/2024-03-08.png");

    // The finish counts, not the start: 08:30 UTC gives 0930, where the start would have given
    // 0900. In UTC the two scans lie on different days, but in Paris they share the 8th.
    auto morning = scan("s2", "plumber near me", true, "2024-03-08T08:00:00+00:00", "2024-03-08T08:30:00+00:00");
    EXPECT_EQ(name(morning, {late, morning}), "/exports/Acme- North/plumber near me/2024-03-08 0930.png");
    EXPECT_EQ(name(late, {late, morning}), "/exports/Acme- North/plumber near me/2024-03-08 0030.png");

    // Other letter case, other status and unreadable times do not count.
    auto other_case = scan("s3", "Plumber near me", true, std::nullopt, "2024-03-08T10:00:00+00:00");
    auto failed = scan("s4", "plumber near me", false, std::nullopt, "2024-03-08T10:00:00+00:00");
    auto unreadable = scan("s5", "plumber near me", true, "yesterday", std::nullopt);
    EXPECT_EQ(name(late, {late, other_case, failed, unreadable}),
              "/exports/Acme- North/plumber near me/2024-03-08.png");
}

TEST_F(ImageNames, FallBackToTheStartAndThenToNow) {
    // Without a finish the start gives the date. The list of scans may be empty, so the scan
    // itself need not be in it.
    auto running = scan("r", "plumber", false, "2024-03-09T12:00:00+00:00", std::nullopt);
    EXPECT_EQ(name(running, {}), "/exports/Acme- North/plumber/2024-03-09.png");
    // Neither time can be read, so the date comes from the manual clock.
    auto timeless = scan("t", "plumber", false, "garbage", "also garbage");
    EXPECT_EQ(name(timeless, {}), "/exports/Acme- North/plumber/2024-03-18.png");
}

TEST_F(ImageNames, AddTheCleanedLabel) {
    auto s = scan("s", "plumber", true, std::nullopt, "2024-03-08T08:30:00+00:00");
    EXPECT_EQ(name(s, {}, "Top 3 / week"), "/exports/Acme- North/plumber/2024-03-08 - Top 3 - week.png");
    // A blank or empty label counts as none and adds no separator. "..." is a label, but cleaning
    // leaves nothing of it, so it becomes "Untitled".
    EXPECT_EQ(name(s, {}, "   "), "/exports/Acme- North/plumber/2024-03-08.png");
    EXPECT_EQ(name(s, {}, ""), "/exports/Acme- North/plumber/2024-03-08.png");
    EXPECT_EQ(name(s, {}, "..."), "/exports/Acme- North/plumber/2024-03-08 - Untitled.png");
}

TEST(FormatLocalTime, UsesTheCalendarsZone) {
    util::LocalCalendar cal;
    cal.zone = util::find_zone("America/Chicago");
    // Chicago is on summer time on this date, five hours behind UTC, so 14:30:05 becomes 09:30:05.
    // The fraction of a second is dropped, not rounded up.
    auto t = util::parse_rfc3339("2026-03-14T14:30:05.75+00:00");
    ASSERT_TRUE(t);
    auto secs = std::chrono::time_point_cast<util::SysTime::duration>(*t);
    EXPECT_EQ(util::format_local_time(secs, "%Y%m%d_%H%M%S", cal), "20260314_093005");
    EXPECT_EQ(util::format_local_time(secs, "%Y-%m-%d %H%M%S", cal), "2026-03-14 093005");
}

}  // namespace
}  // namespace korvessa::testing

/*
 * Checks the two text forms of a point in time, and the clocks that feed them. RFC 3339 text
 * carries an offset and up to nine fraction digits; the Z form has whole seconds and one fixed
 * layout. Most expected instants are built with the helper at, so parsing is compared with
 * calendar arithmetic and not only with the formatter. The refusal cases pin the exact error text.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace korvessa::util {
namespace {

using namespace std::chrono;

// Builds an instant in UTC by adding the parts to midnight of the given day. The time parts are
// not range-checked, so an hour of 24 would land on the next day.
SysNanos at(int y, unsigned m, unsigned d, int h, int mi, int s, long ns = 0) {
    return SysNanos{sys_days{year{y} / month{m} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
           nanoseconds{ns};
}

TEST(Rfc3339, FormatsWithFewestFractionDigits) {
    struct Case {
        long ns;
        const char* text;
    } cases[] = {
        {0, "2024-05-01T12:30:05+00:00"},
        {500'000'000, "2024-05-01T12:30:05.500+00:00"},
        {1'000'000, "2024-05-01T12:30:05.001+00:00"},
        {123'456'000, "2024-05-01T12:30:05.123456+00:00"},
        {1'000, "2024-05-01T12:30:05.000001+00:00"},
        {123'456'789, "2024-05-01T12:30:05.123456789+00:00"},
        {1, "2024-05-01T12:30:05.000000001+00:00"},
    };
    // The fraction has zero, three, six or nine digits, whichever is the shortest that loses
    // nothing: 1'000 ns needs six and gives .000001. Parsing the text back must return the same
    // instant.
    for (const auto& c : cases) {
        auto t = at(2024, 5, 1, 12, 30, 5, c.ns);
        EXPECT_EQ(format_rfc3339(t), c.text) << c.ns;
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, t) << c.text;
    }
    EXPECT_EQ(format_rfc3339(SysNanos{}), "1970-01-01T00:00:00+00:00");
    // This instant is one millisecond before the epoch. The seconds must be rounded down to -1
    // with 999 ms left over; rounding towards zero would give second 0 and a negative fraction.
    EXPECT_EQ(format_rfc3339(at(1969, 12, 31, 23, 59, 59, 999'000'000)), "1969-12-31T23:59:59.999+00:00");
}

TEST(Rfc3339, ParsesOffsetsAndOtherForms) {
    struct Case {
        const char* text;
        SysNanos want;
    } cases[] = {
        {"2024-05-01T12:30:05Z", at(2024, 5, 1, 12, 30, 5)},
        {"2024-05-01t12:30:05z", at(2024, 5, 1, 12, 30, 5)},
        {"2024-05-01 12:30:05+00:00", at(2024, 5, 1, 12, 30, 5)},
        {"2024-05-01T14:30:05+02:00", at(2024, 5, 1, 12, 30, 5)},
        {"2024-05-01T00:15:00-05:30", at(2024, 5, 1, 5, 45, 0)},
        {"2024-05-01T12:30:05.1Z", at(2024, 5, 1, 12, 30, 5, 100'000'000)},
        {"2024-05-01T12:30:05.1234567891234Z", at(2024, 5, 1, 12, 30, 5, 123'456'789)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
    };
    // The offset is subtracted to reach UTC: 14:30:05+02:00 is 12:30:05, and 00:15-05:30 is 05:45.
    // Fraction digits after the ninth add nothing, and second 60 rolls over into the next minute,
    // here into the new year.
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(*r, c.want) << c.text;
    }
}

TEST(Rfc3339, RefusesMalformedText) {
    // The years 9999 and 1000 are well formed but refused: a 64-bit count of nanoseconds from 1970
    // reaches only from 1677 to 2262.
    const char* bad[] = {
        "",
        "2024-05-01",
        "2024-05-01T12:30:05",
        "2024-05-01T12:30:05+0000",
        "2024-05-01T12:30:05+00",
        "2024-05-01T12:30:05.Z",
        "2024-13-01T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:00Z",
        "2024-05-01T12:30:05Zjunk",
        "2024/05/01T12:30:05Z",
        "+2024-05-01T12:30:05Z",
        "2024-05-01T12:30:05+24:00",
        "9999-12-31T23:59:59Z",
        "1000-01-01T00:00:00Z",
        " 2024-05-01T12:30:05Z",
    };
    for (const char* text : bad) {
        auto r = parse_rfc3339(text);
        ASSERT_FALSE(r) << text;
        // The message quotes the input unchanged, even when it is empty or starts with a space.
        EXPECT_EQ(r.error().message, "invalid RFC 3339 timestamp: `" + std::string(text) + "`");
    }
}

TEST(ScheduleTime, FormatsAndParsesTheZForm) {
    // The cast is needed because the system clock's tick may be coarser than a nanosecond.
    auto t = time_point_cast<SysTime::duration>(at(2024, 3, 9, 7, 5, 0, 999'999'999));
    EXPECT_EQ(format_utc_z(t), "2024-03-09T07:05:00Z");  // whole seconds, truncated
    auto back = parse_utc_z("2024-03-09T07:05:00Z");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, time_point_cast<SysTime::duration>(at(2024, 3, 9, 7, 5, 0)));
    // Stricter than the RFC 3339 parser: an offset of +00:00, a space for the T or a fraction is
    // refused here, though the other parser takes all three.
    for (const char* bad : {"2024-03-09T07:05:00+00:00", "2024-03-09T07:05:00", "2024-03-09 07:05:00Z",
                            "2024-03-09T07:05:00.5Z", "2024-03-32T07:05:00Z"}) {
        auto r = parse_utc_z(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message,
                  "invalid UTC time `" + std::string(bad) + "`, expected %Y-%m-%dT%H:%M:%SZ");
    }
    // The two forms sort alike as text, which the scheduler relies on.
    EXPECT_LT(format_utc_z(t), format_utc_z(t + seconds{1}));
}

TEST(Clocks, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(time_point_cast<SysTime::duration>(at(2024, 1, 1, 0, 0, 0)));
    EXPECT_EQ(now_rfc3339(clock), "2024-01-01T00:00:00+00:00");
    // After 1.5 s the RFC 3339 form shows .500, while the Z form cuts back to second 1.
    clock.advance(milliseconds{1500});
    EXPECT_EQ(now_rfc3339(clock), "2024-01-01T00:00:01.500+00:00");
    EXPECT_EQ(now_utc_z(clock), "2024-01-01T00:00:01Z");
    clock.set(time_point_cast<SysTime::duration>(at(2030, 6, 1, 8, 0, 0)));
    EXPECT_EQ(now_utc_z(clock), "2030-06-01T08:00:00Z");

    const Clock& sys = SystemClock::instance();
    auto before = system_clock::now();
    auto now = sys.now();
    EXPECT_GE(now, before);
    // The text must keep the clock's full precision; cut to whole seconds, the parsed time would
    // usually fall before the earlier reading.
    auto parsed = parse_rfc3339(now_rfc3339(sys));
    ASSERT_TRUE(parsed);
    EXPECT_GE(*parsed, before);
}

}  // namespace
}  // namespace korvessa::util

/*
 * Pins how the text helpers treat UTF-8 as code points rather than bytes. The first tests cover
 * trimming, counting, repair and truncation one at a time; the last covers clean_outside_text,
 * where dropping, space folding, repair, trimming and the length limit act on the same string.
 * Throughout, malformed bytes turn into U+FFFD and are neither dropped nor refused.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvessa::util {
namespace {

TEST(UnicodeText, TrimsWhiteSpaceProperty) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"  a b  ", "a b"},
        {"\t\n\r\v\fx\x0B", "x"},
        {"\xC2\xA0"
         "Caf\xC3\xA9\xC2\xA0",
         "Caf\xC3\xA9"},                                                                   // NBSP
        {"\xE3\x80\x80\xE6\x9D\xB1\xE4\xBA\xAC\xE2\x80\x83", "\xE6\x9D\xB1\xE4\xBA\xAC"},  // U+3000, U+2003
        {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                          // line and paragraph separators
        {"\xC2\x85x", "x"},                                          // NEL
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is not White_Space
        {" \xC2\xA0 \xE3\x80\x80 ", ""},
        {" \xFF x \xC3", "\xEF\xBF\xBD x \xEF\xBF\xBD"},  // invalid bytes become U+FFFD
    };
    // Repair also applies inside the trimmed text. In the last case the outer space goes, but the
    // broken byte at the end becomes U+FFFD, which is not white space, and so shields the space
    // before it.
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
    EXPECT_TRUE(is_blank_unicode(" \t\xC2\xA0\xE3\x80\x80"));
    EXPECT_TRUE(is_blank_unicode(""));
    // A malformed byte counts as content, so text holding one is not blank.
    EXPECT_FALSE(is_blank_unicode(" \xFF "));
    EXPECT_FALSE(is_blank_unicode("\xE2\x80\x8B"));
}

TEST(UnicodeText, CountsCodePointsAndSurvivesBadUtf8) {
    struct Case {
        // A std::string, not a char pointer, so that one case can carry a NUL in the middle.
        std::string in;
        std::size_t count;
        bool valid;
    } cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"Caf\xC3\xA9", 4, true},
        {"\xF0\x9F\x98\x80", 1, true},  // one emoji, two UTF-16 units
        {"\xE6\x9D\xB1\xE4\xBA\xAC", 2, true},
        {std::string("a\0b", 3), 3, true},
        {"\xFF", 1, false},
        {"\xC3", 1, false},              // truncated
        {"\xE6\x9D", 1, false},          // truncated three-byte: one maximal subpart
        {"\xED\xA0\x80", 3, false},      // encoded surrogate
        {"\xC0\xAF", 2, false},          // overlong
        {"\xF4\x90\x80\x80", 4, false},  // above U+10FFFF
        {"a\x80\x80z", 4, false},
    };
    // For malformed input the count is the number of U+FFFD the repair would write. ED cannot be
    // followed by A0, so the surrogate ED A0 80 has no valid prefix longer than one byte and
    // counts as 3, while the cut-off E6 9D is a valid prefix and counts as 1.
    for (const auto& c : cases) {
        EXPECT_EQ(count_code_points(c.in), c.count) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        std::string fixed = to_valid_utf8(c.in);
        EXPECT_TRUE(is_valid_utf8(fixed)) << c.in;
        // Each bad sequence is replaced by exactly one code point, so repair must leave the count
        // unchanged.
        EXPECT_EQ(count_code_points(fixed), c.count) << c.in;
        if (c.valid) {
            EXPECT_EQ(fixed, c.in);
        }
    }
}

TEST(UnicodeText, TruncatesOnCodePointBoundaries) {
    // Four code points in 1 + 2 + 4 + 1 = 8 bytes, so a limit of 3 keeps 7 bytes.
    std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";
    EXPECT_EQ(truncate_code_points(s, 0), "");
    EXPECT_EQ(truncate_code_points(s, 2), "a\xC3\xA9");
    EXPECT_EQ(truncate_code_points(s, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(truncate_code_points(s, 99), s);
    // The limit applies to the repaired text: two bad bytes become two U+FFFD, six bytes in all,
    // and the x falls outside.
    EXPECT_EQ(truncate_code_points("\xFF\xFFx", 2), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvessa::util

namespace korvessa::util {
namespace {

TEST(CleanOutsideText, DropsControlAndDirectionCharactersAndBoundsTheLength) {
    struct Case {
        const char* name;
        std::string given;
        std::size_t limit;
        std::string expected;
    };
    // Some literals are split because a hex escape takes every hex digit that follows, so \x07
    // directly before an e would swallow it. Only the ESC byte itself is removed, which leaves the
    // [31m behind it as plain text. NEL lies in the C1 range but counts as a line break, so it
    // gives a space where other C1 controls vanish.
    const Case cases[] = {
        {"plain", "12 Main Street, Springfield", 100, "12 Main Street, Springfield"},
        {"NUL, ESC, BEL and DEL", std::string("Joe\0's\x1b[31m Caf\x07" "e\x7f", 18), 100, "Joe's[31m Cafe"},
        {"C1 controls", "A\xC2\x80" "B\xC2\x9B" "C\xC2\x9F", 100, "ABC"},
        {"line breaks become one space", "Main St\r\nSpringfield\n\tIL", 100, "Main St Springfield IL"},
        {"NEL and line separators", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", 100, "a b c d"},
        {"right-to-left override", "Cafe \xE2\x80\xAE" "gnp.exe", 100, "Cafe gnp.exe"},
        {"every embedding and isolate",
         "\xE2\x80\xAA" "a\xE2\x80\xAB" "b\xE2\x80\xAC" "c\xE2\x80\xAD" "d\xE2\x81\xA6" "e\xE2\x81\xA7"
         "f\xE2\x81\xA8" "g\xE2\x81\xA9",
         100, "abcdefg"},
        {"right-to-left letters kept", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 100, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"ends trimmed", " \n\t Cafe \xC2\xA0\r\n", 100, "Cafe"},
        {"bad UTF-8 replaced", "a\xFF" "b", 100, "a\xEF\xBF\xBD" "b"},
        {"cut at the limit, by code points", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"no trailing space after a cut", "abc def", 4, "abc"},
        {"only controls", "\x01\x02\x1b", 100, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_outside_text(c.given, c.limit), c.expected) << c.name;
    // Input far longer than the limit must still come back as exactly the first 500 characters.
    const std::string huge(512 * 1024, 'x');
    EXPECT_EQ(clean_outside_text(huge, 500), std::string(500, 'x'));
}

}  // namespace
}  // namespace korvessa::util

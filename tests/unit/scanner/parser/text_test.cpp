/*
 * Tests the text helpers that sit between raw page bytes and parsed values: UTF-8 repair, number
 * reading, white space handling and lower-casing. The number readers report unusable input as an
 * empty optional.
 */
#include "scanner/parser/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvessa::scanner::parser::text {
namespace {

TEST(Utf8Text, ValidTextIsViewedInPlace) {
    const std::string s = "Caf\u00E9 \U0001F355";
    const Utf8Text t(s);
    // Equal pointers prove that nothing was copied, so the source string must outlive the
    // Utf8Text.
    EXPECT_EQ(t.view().data(), s.data());
}

TEST(Utf8Text, IllFormedSubsequencesBecomeReplacementCharacters) {
    const std::string r = "\uFFFD";
    // "\xF0\x9F\x8D" could begin a valid character and yields one replacement, while in
    // "\xE0\x80\x80" the second byte can never follow the first, so each byte gets its own. The
    // "a\xFF" literal is split because "b" would be read as another hex digit.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC3", r},                          // truncated two-byte sequence
        {"\xF0\x9F\x8D", r},                  // truncated four-byte sequence: one maximal subpart
        {"\xE0\x80\x80", r + r + r},          // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xC0\xAF", r + r},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    for (const auto& c : cases) {
        const Utf8Text t(c.in);
        EXPECT_EQ(t.view(), c.out);
        EXPECT_TRUE(is_valid_utf8(t.view()));
    }
}

TEST(Numbers, RatingsReviewCountsAndCoordinates) {
    // A comma also serves as the decimal point.
    EXPECT_EQ(read_rating("4,7"), 4.7);
    EXPECT_EQ(read_rating("4."), 4.0);
    EXPECT_EQ(read_rating("45"), 45.0);  // no range check
    EXPECT_EQ(read_rating(""), std::nullopt);
    EXPECT_EQ(read_rating("4.5.1"), std::nullopt);
    EXPECT_EQ(read_rating("1e3"), std::nullopt);
    EXPECT_EQ(read_decimal("-74.0060"), -74.006);
    EXPECT_EQ(read_decimal(".5"), 0.5);
    EXPECT_EQ(read_decimal("."), std::nullopt);
    EXPECT_EQ(read_decimal("-"), std::nullopt);
    EXPECT_EQ(read_review_count("1,234"), 1234);
    // Both separators are dropped as grouping marks, so "1.234" is 1234 here, whereas read_rating
    // treats the point as decimal.
    EXPECT_EQ(read_review_count("1.234"), 1234);
    EXPECT_EQ(read_review_count("12.345"), 12345);
    EXPECT_EQ(read_review_count("2147483647"), 2147483647);
    EXPECT_EQ(read_review_count("-2147483648"), INT32_MIN);
    // One past the 32-bit maximum is refused, not wrapped or clamped.
    EXPECT_EQ(read_review_count("2147483648"), std::nullopt);
    EXPECT_EQ(read_review_count("3000000000"), std::nullopt);
    EXPECT_EQ(read_review_count(""), std::nullopt);
    EXPECT_EQ(read_review_count(",."), std::nullopt);
    EXPECT_EQ(read_review_count("+"), std::nullopt);
    EXPECT_EQ(read_review_count("12a"), std::nullopt);
}

TEST(WhiteSpace, TrimAndCollapseUseUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\u00A0\t Joe's \u3000\n"), "Joe's");
    EXPECT_EQ(trim(" \u2003 "), "");
    EXPECT_EQ(trim("a\u200Bb"), "a\u200Bb");  // zero-width space is not White_Space
    // A mixed run becomes one plain space, and the ends are trimmed.
    EXPECT_EQ(collapse_white_space("  a \u00A0\n b\t"), "a b");
    EXPECT_EQ(collapse_white_space(""), "");
}

TEST(Lower, FullUnicodeLowerCasing) {
    EXPECT_EQ(to_lower("ABC def"), "abc def");
    EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // one character becomes two
    // Sigma's lower case depends on its neighbours, so characters cannot be mapped one at a time.
    EXPECT_EQ(to_lower("\u039F\u0394\u039F\u03A3."), "\u03BF\u03B4\u03BF\u03C2.");  // final sigma
    EXPECT_EQ(to_lower("\u03A3\u0391"), "\u03C3\u03B1");
}

}  // namespace
}  // namespace korvessa::scanner::parser::text

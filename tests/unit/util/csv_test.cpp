// CSV fields, number forms and strict Base64.
#include "util/base64.hpp"
#include "util/csv.hpp"

#include <gtest/gtest.h>

namespace korvessa::testing {
namespace {

// A comma, a double quote, a line feed or a carriage return puts the field in quotes, and quotes
// inside are doubled. Semicolons and parentheses leave it as it is.
TEST(CsvFields, QuoteOnlyWhatNeedsIt) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"Alpha Plumbing (4.8); Beta Co", "Alpha Plumbing (4.8); Beta Co"},
        {"Smith, Jones & Co", "\"Smith, Jones & Co\""},
        {"The \"Best\" Plumber", "\"The \"\"Best\"\" Plumber\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rhere", "\"cr\rhere\""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::csv_escape(c.in), c.out) << c.in;
}

// Only the first character decides: =, +, -, @, tab or carriage return gets an apostrophe in
// front, while a later = or one behind a space does not. Quoting comes afterwards, so the
// apostrophe of "\rReturn" stands inside the quotes.
TEST(CsvFields, TextThatASpreadsheetWouldRunIsMadeInert) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1 Plumbing", "'+1 Plumbing"},
        {"-Minus Co", "'-Minus Co"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTabbed", "'\tTabbed"},
        {"\rReturn", "\"'\rReturn\""},
        {"Plain = fine", "Plain = fine"},
        {" =leading space", " =leading space"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::csv_text_cell(c.in), c.out) << c.in;
}

// Plain numbers use the fewest digits that still name the value and are written out without an
// exponent, even for 1e16 and 0.00001. Negative zero loses its sign. The two-decimal form rounds
// and keeps trailing zeros.
TEST(CsvNumbers, ShortestPlainAndTwoDecimals) {
    EXPECT_EQ(util::format_plain_number(30.0), "30");
    EXPECT_EQ(util::format_plain_number(-97.0), "-97");
    EXPECT_EQ(util::format_plain_number(-96.99), "-96.99");
    EXPECT_EQ(util::format_plain_number(30.008993), "30.008993");
    EXPECT_EQ(util::format_plain_number(0.00001), "0.00001");
    EXPECT_EQ(util::format_plain_number(1e16), "10000000000000000");
    EXPECT_EQ(util::format_plain_number(-0.0), "0");
    EXPECT_EQ(util::format_plain_number(4.8), "4.8");
    EXPECT_EQ(util::format_two_decimals(1234.5678), "1234.57");
    EXPECT_EQ(util::format_two_decimals(0.0), "0.00");
    EXPECT_EQ(util::format_two_decimals(999.984), "999.98");
}

TEST(StrictBase64, AcceptsOnlyPaddedStandardText) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    };
    // Unused bits: "TQ==" holds 12 bits for one byte, so the last four must be zero. Q is 010000
    // and passes, R is 010001 and is refused. With one "=", the last two bits must be zero, which
    // F (000101) breaks.
    const Case cases[] = {
        {"", true, ""},
        {"TQ==", true, "M"},
        {"TWE=", true, "Ma"},
        {"TWFu", true, "Man"},
        {"iVBORw0KGgo=", true, std::string("\x89PNG\r\n\x1a\n", 8)},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"TQ", false, ""},           // unpadded
        {"TR==", false, ""},         // unused bits set
        {"TWF=", false, ""},         // unused bits set
        {"T===", false, ""},         // too much padding
        {"TQ==TWFu", false, ""},     // padding inside
        {"TW=u", false, ""},         // padding in the middle of a group
        {"TWFu\n", false, ""},       // line break
        {"TW Fu", false, ""},        // space
        {"TWF-", false, ""},         // URL-safe alphabet
        {"data:image/png;base64,TWFu", false, ""},
    };
    for (const auto& c : cases) {
        auto r = util::decode_base64_strict(c.in);
        EXPECT_EQ(bool(r), c.ok) << c.in;
        // The text is compared only if decoding succeeded as expected. A wrong verdict is already
        // reported above, and a failed result has no text to read.
        if (r && c.ok) {
            EXPECT_EQ(*r, c.out) << c.in;
        }
    }
}

}  // namespace
}  // namespace korvessa::testing

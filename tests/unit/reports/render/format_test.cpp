/*
 * Pins the helpers that turn report values into printed text: dates, image URLs, numbers,
 * shortened sentences, the first-fix pitch, plan items and the embedded fonts, along with the
 * helper that measures overflowing sheets. Most tests walk a table of inputs and exact results, so
 * the edge cases are the rows themselves. The pitch tests build findings by hand and pass them
 * with separate sections, because a pitch needs both a suitable status and inputs that show the
 * fault.
 */
#include "reports/render/format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "reports/render/format_fonts.hpp"
#include "unit/reports/text_helpers.hpp"

namespace korvessa::reports {
namespace {

using test_text::kEll;

TEST(ReportFormat, ReportDate) {
    // The calendar date is taken as written, with no shift by the offset, and the time may be
    // absent or follow a T, a t or a space. Text that is not a real date in this form, such as 30
    // February, comes back unchanged rather than as an error.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-07T22:15:00Z", "7 Mar 2025"},
        {"2025-03-07T22:15:00-05:00", "7 Mar 2025"},
        {"2025-03-07T23:30:00-05:00", "7 Mar 2025"},  // the writer's date, not UTC's
        {"2025-03-08t01:30:00.123+09:00", "8 Mar 2025"},
        {"2025-03-08 01:30:00Z", "8 Mar 2025"},
        {"2025-12-01", "1 Dec 2025"},
        {"2025-02-30", "2025-02-30"},
        {"07/03/2025", "07/03/2025"},
        {"yesterday", "yesterday"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(format_report_date(in), want) << in;
}

TEST(ReportFormat, ImageDataUrlMediaType) {
    // The media type follows the leading bytes. Only the JPEG start is told apart here, and
    // anything else, including WebP, GIF and empty data, is labelled PNG.
    EXPECT_EQ(image_data_url(std::string("\xFF\xD8\xFF\xE0", 4)), "data:image/jpeg;base64,/9j/4A==");
    EXPECT_EQ(image_data_url("\x89PNG"), "data:image/png;base64,iVBORw==");
    EXPECT_EQ(image_data_url("RIFF....WEBP"), "data:image/png;base64,UklGRi4uLi5XRUJQ");
    EXPECT_EQ(image_data_url("GIF89a"), "data:image/png;base64,R0lGODlh");
    // Two bytes are too few to be recognised as JPEG, so the PNG label applies.
    EXPECT_EQ(image_data_url(std::string("\xFF\xD8", 2)), "data:image/png;base64,/9g=");
    EXPECT_EQ(image_data_url(""), "data:image/png;base64,");
}

TEST(ReportFormat, Thousands) {
    // The sign is not counted as a digit, so -999 gets no comma. The smallest 64-bit value is
    // included because its positive counterpart does not fit in the type, so simply negating it
    // would overflow.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {-1200, "-1,200"},
        {-999, "-999"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(format_thousands(n), want) << n;
}

TEST(ReportFormat, FixedDecimalsRoundExactValueTiesToEven) {
    // 0.5 and 2.5 are exact in binary, so they are true ties and go to the even neighbour, 0 and
    // 2.
    EXPECT_EQ(fixed_decimals(0.5, 0), "0");
    EXPECT_EQ(fixed_decimals(2.5, 0), "2");
    EXPECT_EQ(fixed_decimals(3.44, 1), "3.4");
    EXPECT_EQ(fixed_decimals(0.05, 1), "0.1");  // 0.05 is stored a little above .05
    EXPECT_EQ(fixed_decimals(0.1, 3), "0.100");
    // Ties go away from zero here, so 2.5 gives 3 where fixed_decimals gives 2. The two are not
    // interchangeable.
    EXPECT_EQ(round_to_int64(2.5), 3);
    EXPECT_EQ(round_to_int64(-2.5), -3);
    // Values beyond the range stop at the limit, as converting them directly would be undefined
    // behaviour.
    EXPECT_EQ(round_to_int64(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST(ReportFormat, EllipsizeCountsCharacters) {
    const std::string a140(140, 'a');
    // The limit covers the kept text and the ellipsis comes on top: 141 characters become 140 plus
    // the mark, while exactly 140 stay as they are.
    EXPECT_EQ(ellipsize_chars(a140, 140), a140);
    EXPECT_EQ(ellipsize_chars(a140 + "b", 140), a140 + kEll);
    // Each of these characters takes two bytes, so a limit of 2 keeps four bytes and never splits
    // one.
    EXPECT_EQ(ellipsize_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9" + kEll);
    EXPECT_EQ(ellipsize_chars("  keep  ", 10), "  keep  ");
}

TEST(ReportFormat, TruncateAtWordAndFirstSentence) {
    struct Case {
        const char* input;
        std::size_t limit;
        std::string want;
    };
    // The space after a word must also fall within the limit: "Fix the opening" is 15 characters
    // long, yet it is kept only from 16. A single long word is cut inside at the limit. Outer
    // spaces are trimmed before measuring, so "padded words" fits in 12, while inner double spaces
    // stay.
    const Case words[] = {
        {"Fix the opening hours today", 15, "Fix the" + kEll},
        {"Fix the opening hours today", 16, "Fix the opening" + kEll},
        {"Unbreakablewordhere", 5, "Unbre" + kEll},
        {"Short text", 40, "Short text"},
        {"  padded words  ", 12, "padded words"},
        {"a  b  cdefgh", 5, "a  b" + kEll},
    };
    for (const auto& c : words)
        EXPECT_EQ(truncate_at_word(c.input, c.limit), c.want) << c.input << " " << c.limit;

    // A sentence ends at a mark followed by a space and a capital, including a non-ASCII one, or
    // at the end of the text. An initial such as "J." does not end it, nor does a mark before a
    // lower-case word.
    const std::pair<const char*, std::string> sentences[] = {
        {"Add hours. Then reply to reviews.", "Add hours."},
        {"Call J. Smith today. Then wait.", "Call J. Smith today."},
        {"Speed is 3.5 s on phones", "Speed is 3.5 s on phones"},
        {"Wow! amazing results", "Wow! amazing results"},
        {"Is it open? Yes.", "Is it open?"},
        {"Use e.g. schema.  Next", "Use e.g. schema."},
        {"  Ends here.  ", "Ends here."},
        {". Next", "."},
        {"Straße zu. Übermorgen mehr", "Straße zu."},
        {"", ""},
    };
    for (const auto& [in, want] : sentences) EXPECT_EQ(first_sentence(in), want) << in;
    // With no sentence end to stop at, the text is capped at 140 characters plus the ellipsis.
    EXPECT_EQ(first_sentence(std::string(150, 'x')), std::string(140, 'x') + kEll);
}

// The status is given by the caller and not graded from inputs, so a test can pair a failure with
// sections that show no fault.
Finding finding(std::string id, CheckStatus status, std::string recommendation) {
    Finding f = new_finding(check_row(id), status, "", recommendation);
    return f;
}

TEST(ReportFormat, FirstFixPitchLeadsWithTheFirstFault) {
    // Description and hours stay unset, so the unclaimed title names only the owner and its kind
    // ends in ".alone". SPF is present so that a failed SPF finding has nothing to name.
    ReportSections s;
    s.google_profile.claimed = false;
    s.trust_security.spf = true;
    s.trust_security.dmarc = false;
    EXPECT_FALSE(first_fix_pitch({}, s).has_value());
    const auto unclaimed =
        first_fix_pitch({finding("gbp_unclaimed", CheckStatus::fail, "Claim it. Then verify."),
                         finding("trust_no_dmarc", CheckStatus::fail, "Add a DMARC record.")},
                        s);
    ASSERT_TRUE(unclaimed);
    EXPECT_EQ(unclaimed->title, "Your Google listing has no owner. It is unclaimed.");
    EXPECT_EQ(unclaimed->detail, "Claim it.");
    EXPECT_EQ(unclaimed->kind, "check.gbp_unclaimed.alone");
    // A check that passed names no fault, so it never leads.
    const auto passed =
        first_fix_pitch({finding("trust_no_spf", CheckStatus::pass, "Add an SPF record"),
                         finding("trust_no_dmarc", CheckStatus::partial, "Add a DMARC record")},
                        s);
    // The passed finding is skipped rather than ending the search, and a partial result is enough
    // to lead.
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->title, "Your domain has no DMARC email record.");
    EXPECT_FALSE(first_fix_pitch({finding("trust_no_spf", CheckStatus::pass, "x"),
                                  finding("gbp_no_hours", CheckStatus::not_assessed, "x")},
                                 s));
    // Nor does a failure whose inputs show no fault to name.
    EXPECT_FALSE(first_fix_pitch({finding("trust_no_spf", CheckStatus::fail, "x")}, s));
}

// The detail under the first fix ends where a sentence or a clause ends.
TEST(ReportFormat, FirstFixDetailReadsWhole) {
    // The long runs of one letter push a sentence past the length that is printed whole and offer
    // no break inside. In the second case the commas within "name, address, and phone" survive,
    // and only the last two kept items are joined with "and".
    const std::pair<std::string, std::string> cases[] = {
        // The most common first fix: its first sentence is 172 characters long.
        // Cut after a list's second item, the two kept items are joined, never spliced with a comma.
        {"Add your service city and exact categories to your Google Business Profile, keep posting weekly "
         "updates, and ask happy customers for reviews to reach the top 3 in more map searches.",
         "Add your service city and exact categories to your Google Business Profile and keep posting "
         "weekly updates."},
        {"Make your business name, address, and phone identical on your website, Google Business Profile, "
         "and local directories so search engines trust your details.",
         "Make your business name, address, and phone identical on your website and Google Business "
         "Profile."},
        // A cut at a colon keeps the clause before it as it is.
        {"Speed up, at last: " + std::string(150, 'z') + " more.", "Speed up, at last."},
        {"Short advice. More after it.", "Short advice."},
        // A comma inside a figure is no clause break.
        {"Publish 1,250 words: " + std::string(150, 'x') + " and more.", "Publish 1,250 words."},
        // No clause break at all: the last whole word, marked as cut.
        {std::string("Word ") + std::string(140, 'y') + " tail.", "Word" + std::string(kEll)},
    };
    ReportSections s;
    // Hours that are present but empty are what show the gbp_no_hours fault. Left unset, they
    // would give no pitch at all.
    s.google_profile.hours = std::vector<HoursEntry>{};
    for (const auto& [recommendation, detail] : cases) {
        const auto pitch = first_fix_pitch({finding("gbp_no_hours", CheckStatus::fail, recommendation)}, s);
        ASSERT_TRUE(pitch);
        EXPECT_EQ(pitch->detail, detail);
    }
}

TEST(ReportFormat, AiFixPlanItemsKeepEveryItem) {
    ReportExtras extras;
    EXPECT_TRUE(ai_fix_plan_items(extras).empty());
    // Having the overrides without a plan in them counts the same as having no overrides.
    extras.ai = AiOverrides{};
    EXPECT_TRUE(ai_fix_plan_items(extras).empty());
    // Fields are trimmed, but an item left blank is kept, so the numbers still match the positions
    // in the plan, starting at 1.
    extras.ai->fix_plan = std::vector<FixItem>{{" gap ", "\tfix\n", "effect"}, {"  ", "", " "}};
    const auto items = ai_fix_plan_items(extras);
    ASSERT_EQ(items.size(), 2u);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(items[0], (FixPlanItemView{"gap", "fix", "effect", 1}));
    EXPECT_EQ(items[1], (FixPlanItemView{"", "", "", 2}));
}

TEST(ReportFormat, OverflowingSheets) {
    // The tolerance of 2 is taken off the excess: 1100 against 1050 reports 48, 1052 is just
    // within it and is left out, and 1053 reports 1.
    EXPECT_EQ(overflowing_sheets({{1, 1100, 1050, 0, 0}, {2, 1052, 1050, 0, 0}, {3, 1053, 1050, 0, 0}}, 2),
              (std::vector<SheetOverflow>{{1, 48}, {3, 1}}));
    const auto max = std::numeric_limits<std::uint32_t>::max();
    // An excess of 1 is within the tolerance. Adding the tolerance to the available height instead
    // would wrap around in 32 bits and report a false overflow.
    EXPECT_TRUE(overflowing_sheets({{1, max, max - 1, 0, 0}}, 2).empty());
}

TEST(ReportFormat, FontFacesEmbedOneFaceAWeight) {
    const std::string& css = report_font_faces();
    // Equal addresses show that the text is built once and shared, not assembled on each call.
    EXPECT_EQ(&css, &report_font_faces());
    for (const auto& font : report_fonts()) {
        ASSERT_GE(font.woff2.size(), 4u) << font.family;
        EXPECT_EQ(font.woff2.substr(0, 4), "wOF2") << font.family;
    }
    std::string order;
    // Collects family, style and weight of each face in the order written. The 13 is the length of
    // "font-family: ", so each slice starts at the family name and stops before the font-display
    // part.
    for (auto at = css.find("font-family: "); at != std::string::npos; at = css.find("font-family: ", at + 1))
        order += css.substr(at + 13, css.find("; font-display", at) - at - 13) + "\n";
    EXPECT_EQ(order,
              "Inter; font-style: normal; font-weight: 400\n"
              "Inter; font-style: normal; font-weight: 600\n"
              "Inter; font-style: normal; font-weight: 700\n"
              "Plus Jakarta Sans; font-style: normal; font-weight: 700\n"
              "Plus Jakarta Sans; font-style: normal; font-weight: 800\n"
              "Outfit; font-style: normal; font-weight: 600\n");
    EXPECT_TRUE(css.starts_with("@font-face { font-family: Inter; font-style: normal; font-weight: 400; "
                                "font-display: swap; src: url(data:font/woff2;base64,d09GMg"));
    EXPECT_NE(css.find(") format(woff2); }\n  @font-face { font-family: Inter;"), std::string::npos);
    EXPECT_TRUE(css.ends_with(") format(woff2); }"));
}

}  // namespace
}  // namespace korvessa::reports

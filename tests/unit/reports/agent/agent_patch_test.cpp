/*
 * Checks the two steps by which JSON changes a report section. parse_section_patch reads a payload
 * for one writable section and returns a normalised patch or an error, and the table test compares
 * either result as exact text. The merge functions then apply a patch to a section struct, filling
 * fields that are null and refusing to replace a value that differs. The merge tests pass them
 * plainly parsed JSON without running the patch parser first, so the rules of each step are tested
 * apart. A further test covers how section names are matched.
 */
#include "reports/agent/agent_patch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "unit/reports/text_helpers.hpp"

namespace korvessa::reports {
namespace {

using test_text::repeat;

// Puts a comma before each copy but the first, so a quoted x with n of 3 gives ["x","x","x"] and n
// of 0 gives []. The item goes in verbatim, so a text item must bring its own quotes.
std::string list_of(const std::string& item, std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

// Starts with a full stop because it is appended directly to the reason. The names follow the
// order in the parser's message, which is not byte order, so sorting them here would break the
// comparisons.
constexpr const char* kProfileFields =
    ". Writable fields: claimed, categories, primary_category, hours, description, phone";
constexpr const char* kSeoFields =
    ". Writable fields: title, meta_description, h1_count, h1_text, has_localbusiness_schema, has_canonical, "
    "has_og_title, has_og_image, viewport_ok, nap_consistent, word_count";

// The payload is JSON text that the loop parses first; ok decides whether expected is held against
// the dumped patch or against the error message.
struct PatchCase {
    const char* name;
    WritableSection section;
    std::string payload;
    std::string expected;  // the patch's JSON text, or the error text
    bool ok;
};

// Wraps a reason the way errors found while reading are reported. Rows refused by a limit must not
// use it, since those messages carry neither the section prefix nor the field list.
std::string profile_error(const std::string& reason) {
    return "invalid google_profile payload: " + reason + kProfileFields;
}
// Whether a count error is wrapped depends on the stage that refuses it: 4294967296 is one above
// the largest u32 and fails while reading, so it is wrapped, while 100001 fits a u32 and gets the
// bare limit message.
std::string seo_error(const std::string& reason) {
    return "invalid content_seo payload: " + reason + kSeoFields;
}

TEST(ParseSectionPatch, Table) {
    using W = WritableSection;
    // Shared by two rows, because a null under an unknown key is refused just like a number,
    // although nulls under known keys are simply dropped.
    const std::string unknown_rating =
        "unknown field `rating`, expected one of `claimed`, `categories`, `primary_category`, `hours`, "
        "`description`, `phone`";
    // Several rows pair up around a limit, such as 20 and 21 categories or 7 and 8 days. The 120 é
    // characters take 240 bytes and still pass, so length is counted in characters. Payloads with
    // two faults fix the order of checks: a 751-character title beside a word_count of "x" reports
    // the type, so reading finishes before limits apply. A long title is reported ahead of
    // h1_count 100001, so limits do not follow byte order. Control characters are reported ahead
    // of excess length.
    const std::vector<PatchCase> cases = {
        // accepted
        {"empty object", W::google_profile, "{}", "{}", true},
        {"only nulls", W::google_profile, R"({"phone":null,"claimed":null})", "{}", true},
        {"profile fields", W::google_profile,
         R"({"phone":"","claimed":false,"categories":[],"hours":[["Mon","8am-5pm"]]})",
         R"({"categories":[],"claimed":false,"hours":[["Mon","8am-5pm"]],"phone":""})", true},
        {"content keys in byte order", W::content_seo, R"({"word_count":0,"title":""})",
         R"({"title":"","word_count":0})", true},
        {"20 categories", W::google_profile, R"({"categories":)" + list_of("\"x\"", 20) + "}",
         R"({"categories":)" + list_of("\"x\"", 20) + "}", true},
        {"120 two-byte characters", W::google_profile, R"({"phone":")" + repeat("é", 120) + "\"}",
         R"({"phone":")" + repeat("é", 120) + "\"}", true},
        {"line feed allowed", W::google_profile, R"({"description":"a\nb"})", R"({"description":"a\nb"})",
         true},
        {"7 days of hours", W::google_profile, R"({"hours":)" + list_of(R"(["d","h"])", 7) + "}",
         R"({"hours":)" + list_of(R"(["d","h"])", 7) + "}", true},
        {"750-character description", W::google_profile, R"({"description":")" + repeat("a", 750) + "\"}",
         R"({"description":")" + repeat("a", 750) + "\"}", true},
        {"h1_count 100000", W::content_seo, R"({"h1_count":100000})", R"({"h1_count":100000})", true},
        {"trust flags", W::trust_security, R"({"spf":true,"https":false})", R"({"https":false,"spf":true})",
         true},
        // refused while reading
        {"unknown field", W::google_profile, R"({"rating":4.5})", profile_error(unknown_rating), false},
        {"unknown field even when null", W::google_profile, R"({"rating":null})",
         profile_error(unknown_rating), false},
        {"case matters", W::google_profile, R"({"Claimed":true})",
         profile_error(
             "unknown field `Claimed`, expected one of `claimed`, `categories`, `primary_category`, "
             "`hours`, `description`, `phone`"),
         false},
        {"quoted boolean", W::google_profile, R"({"claimed":"true"})",
         profile_error("invalid type: string \"true\", expected a boolean"), false},
        {"first bad key in byte order", W::google_profile, R"({"phone":5,"claimed":1})",
         profile_error("invalid type: integer `1`, expected a boolean"), false},
        {"null inside categories", W::google_profile, R"({"categories":["a",null]})",
         profile_error("invalid type: null, expected a string"), false},
        {"hours as an object", W::google_profile, R"({"hours":{"Mon":"9-5"}})",
         profile_error("invalid type: map, expected a sequence"), false},
        {"hours entry of one text", W::google_profile, R"({"hours":[["Mon"]]})",
         profile_error("invalid length 1, expected a tuple of size 2"), false},
        {"hours entry of three texts", W::google_profile, R"({"hours":[["Mon","9","5"]]})",
         profile_error("invalid length 3, expected fewer elements in array"), false},
        {"negative count", W::content_seo, R"({"h1_count":-1})",
         seo_error("invalid value: integer `-1`, expected u32"), false},
        {"count beyond u32", W::content_seo, R"({"word_count":4294967296})",
         seo_error("invalid value: integer `4294967296`, expected u32"), false},
        {"fractional count", W::content_seo, R"({"h1_count":2.5})",
         seo_error("invalid type: floating point `2.5`, expected u32"), false},
        {"count as text", W::content_seo, R"({"h1_count":"5"})",
         seo_error("invalid type: string \"5\", expected u32"), false},
        {"reading before limits", W::content_seo,
         R"({"title":")" + repeat("a", 751) + R"(","word_count":"x"})",
         seo_error("invalid type: string \"x\", expected u32"), false},
        {"quotes escaped in the reason", W::ai_readiness, R"({"llms_txt":"a\"b"})",
         "invalid ai_readiness payload: invalid type: string \"a\\\"b\", expected a boolean. Writable "
         "fields: "
         "ai_crawlers_allowed, structured_data, llms_txt",
         false},
        // refused by a limit (unwrapped)
        {"21 categories", W::google_profile, R"({"categories":)" + list_of("\"x\"", 21) + "}",
         "categories has more than 20 entries", false},
        {"121-character category", W::google_profile, R"({"categories":[")" + repeat("a", 121) + "\"]}",
         "categories is longer than 120 characters", false},
        {"121-character hours text", W::google_profile, R"({"hours":[["Mon",")" + repeat("a", 121) + "\"]]}",
         "hours is longer than 120 characters", false},
        {"8 days of hours", W::google_profile, R"({"hours":)" + list_of(R"(["d","h"])", 8) + "}",
         "hours has more than 7 days", false},
        {"121 two-byte characters", W::google_profile, R"({"phone":")" + repeat("é", 121) + "\"}",
         "phone is longer than 120 characters", false},
        {"751-character description", W::google_profile, R"({"description":")" + repeat("a", 751) + "\"}",
         "description is longer than 750 characters", false},
        {"tab", W::google_profile, R"({"phone":"1\t2"})", "phone contains control characters", false},
        {"carriage return", W::content_seo, R"({"title":"a\rb"})", "title contains control characters",
         false},
        {"U+0085, also too long", W::content_seo, R"({"h1_text":"\u0085)" + repeat("a", 800) + "\"}",
         "h1_text contains control characters", false},
        {"h1_count 100001", W::content_seo, R"({"h1_count":100001})", "h1_count must be at most 100000",
         false},
        {"title before h1_count", W::content_seo,
         R"({"h1_count":100001,"title":")" + repeat("a", 751) + "\"}", "title is longer than 750 characters",
         false},
        {"meta description before word count", W::content_seo,
         R"({"word_count":100001,"meta_description":")" + repeat("a", 751) + "\"}",
         "meta_description is longer than 750 characters", false},
    };
    for (const auto& c : cases) {
        // Names the row in failure output, since the rows share one loop body. A failing ASSERT
        // returns from the whole test, so the rows after it do not run.
        SCOPED_TRACE(c.name);
        auto payload = json::parse_value(c.payload);
        // Invalid JSON would be a mistake in the row itself, so it is caught here, before the
        // value is dereferenced, and is not mistaken for a refusal by the patch parser.
        ASSERT_TRUE(payload) << payload.error().message;
        auto patch = parse_section_patch(c.section, *payload);
        if (c.ok) {
            ASSERT_TRUE(patch) << patch.error().message;
            // Comparing dumped text also checks key order and the dropping of nulls: a payload
            // with only null phone and claimed must come back as {}.
            EXPECT_EQ(json::dump(*patch), c.expected);
        } else {
            // The streamed dump is evaluated only when the assertion fails, which is when the
            // patch holds a value to dereference.
            ASSERT_FALSE(patch) << json::dump(*patch);
            EXPECT_EQ(patch.error().message, c.expected);
        }
    }
}

// Case, hyphens and underscores make no difference, which is why contentSeo matches without a
// separator, but a space does. Other section names give no result, and neither does a name made
// only of separators, which must not match by being reduced to nothing.
TEST(ParseDataSection, LenientNames) {
    EXPECT_EQ(parse_data_section("content-seo"), WritableSection::content_seo);
    EXPECT_EQ(parse_data_section("Content_SEO"), WritableSection::content_seo);
    EXPECT_EQ(parse_data_section("CONTENT-SEO"), WritableSection::content_seo);
    EXPECT_EQ(parse_data_section("contentSeo"), WritableSection::content_seo);
    EXPECT_EQ(parse_data_section("Google-Profile"), WritableSection::google_profile);
    EXPECT_EQ(parse_data_section("aiReadiness"), WritableSection::ai_readiness);
    EXPECT_FALSE(parse_data_section("content seo"));
    EXPECT_FALSE(parse_data_section("map_visibility"));
    EXPECT_FALSE(parse_data_section("website_speed"));
    EXPECT_FALSE(parse_data_section(""));
    EXPECT_FALSE(parse_data_section("-_"));
}

// Takes the value without checking for an error first, so pass it only text known to be valid
// JSON.
json::Value patch_of(const std::string& text) { return json::parse_value(text).value(); }

// The steps build on each other: the second merge writes word_count, and the third relies on
// finding 300 there.
TEST(MergeSectionPatch, FillsNullsAndRefusesMeasuredValues) {
    ContentSeoSection s;
    // An optional that holds an empty string, false or zero counts as measured; only an optional
    // without a value may be filled.
    s.title = "";             // measured: empty
    s.has_canonical = false;  // measured: no
    s.h1_count = 0u;          // measured: zero
    const ContentSeoSection before = s;

    // Every differing measured field is named, in byte order; nothing is written.
    auto r = merge_content_seo_patch(
        s, patch_of(R"({"title":"Home","has_canonical":true,"h1_count":2,"word_count":300})"));
    // The patch also offers word_count, which is still null and could be filled, yet one
    // conflicting field refuses the whole patch.
    ASSERT_FALSE(r);
    // In byte order h1_count precedes has_canonical, because the digit 1 sorts before the letter
    // a.
    EXPECT_EQ(
        r.error().message,
        "already measured by the collector, so they cannot be overwritten: h1_count, has_canonical, title. "
        "Only fields that are null (not collected) can be supplied.");
    EXPECT_EQ(s, before);

    // Equal values are passed over; only the null field is written.
    r = merge_content_seo_patch(s, patch_of(R"({"title":"","h1_count":0,"word_count":300})"));
    ASSERT_TRUE(r) << r.error().message;
    // The result lists the fields actually written, so title and h1_count, supplied with equal
    // values, are absent.
    EXPECT_EQ(*r, std::vector<std::string>{"word_count"});
    EXPECT_EQ(s.word_count, 300u);
    EXPECT_EQ(s.title, "");

    // All equal: an empty list and no change.
    const ContentSeoSection filled = s;
    r = merge_content_seo_patch(s, patch_of(R"({"word_count":300})"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(s, filled);
}

TEST(MergeSectionPatch, ListsCompareInOrderAndBookkeepingSurvives) {
    GoogleProfileSection g = google_profile_not_assessed("2024-05-01T00:00:00+00:00");
    g.categories = std::vector<std::string>{"Plumber", "Heating"};
    g.review_sample = {ReviewSampleItem{"Ann", 5.0, "Great", true}};
    // Holds the same two categories in reverse order, which counts as a different value and is
    // refused.
    auto r = merge_google_profile_patch(g, patch_of(R"({"categories":["Heating","Plumber"]})"));
    ASSERT_FALSE(r);
    // The colon before and the full stop after show that categories is the only field named.
    EXPECT_NE(r.error().message.find(": categories."), std::string::npos);

    r = merge_google_profile_patch(g, patch_of(R"({"hours":[["Mon","9-5"]],"phone":"555"})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (std::vector<std::string>{"hours", "phone"}));
    EXPECT_EQ(g.hours, (std::vector<HoursEntry>{{"Mon", "9-5"}}));
    // Sample reviews are not part of the patch and must outlast the merge, so a merge may not
    // rebuild the section from writable fields alone.
    EXPECT_EQ(g.review_sample.size(), 1u);
    EXPECT_EQ(g.source, "not_assessed");  // marking the source is the caller's step
}

// The merge checks the patch's shape itself, so an array gives an error even when the patch parser
// has not run.
TEST(MergeSectionPatch, PatchThatIsNoObject) {
    AiReadinessSection a;
    auto r = merge_ai_readiness_patch(a, json::Value::array());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "section is not an object");
}

}  // namespace
}  // namespace korvessa::reports

/*
 * Checks the readers that turn JSON text into report copy, the writers that turn optional values
 * back into JSON, and a few shared conversions. Reader tests pair a successful parse with a table
 * of refused inputs, whose messages are compared after the line and column are stripped. The
 * readers differ in strictness: fix plan items and close pitches refuse unknown keys, while the
 * enclosing overrides object skips them. The writers differ in how they treat an absent value,
 * which some write as null and the profile patch leaves out.
 */
#include "reports/agent/ai_copy.hpp"
#include "reports/agent/extras_values.hpp"
#include "reports/audit/conversions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include "unit/reports/text_helpers.hpp"

namespace korvessa::reports {
namespace {

using test_text::without_position;

// Kept free of the position so that rows need not change when only the spacing of an input does.
struct TextCase {
    const char* input;
    const char* message;  // without the position; empty: reads
};

TEST(AiCopy, FixPlanReader) {
    // An item may be an object with its keys in any order or an array in the fixed order gap, fix,
    // effect, so ["G2","F2","E2"] becomes gap G2, fix F2, effect E2. Whitespace around the list is
    // accepted.
    auto plan = parse_fix_plan(R"( [{"effect":"E","gap":"G","fix":"F"}, ["G2","F2","E2"]] )");
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(*plan, (std::vector<FixItem>{{"G", "F", "E"}, {"G2", "F2", "E2"}}));
    EXPECT_TRUE(parse_fix_plan("[]").value().empty());

    // When several fields are missing, the first in declared order is reported: an item with only
    // effect lacks both gap and fix, and the message names gap. An array item must have exactly
    // three elements; two and four fail with different messages.
    const std::vector<TextCase> cases = {
        {R"({"gap":"G","fix":"F","effect":"E"})", "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {R"([{"gap":"G","fix":"F","effect":"E","note":"n"}])",
         "unknown field `note`, expected one of `gap`, `fix`, `effect`"},
        {R"([{"gap":"G","fix":"F"}])", "missing field `effect`"},
        {R"([{"effect":"E"}])", "missing field `gap`"},
        {R"([{"gap":"G","gap":"H","fix":"F","effect":"E"}])", "duplicate field `gap`"},
        {R"([{"gap":null,"fix":"F","effect":"E"}])", "invalid type: null, expected a string"},
        {R"([["G","F"]])", "invalid length 2, expected struct FixItem with 3 elements"},
        {R"([["G","F","E","X"]])", "invalid length 4, expected fewer elements in array"},
        {R"(["G"])", "invalid type: string \"G\", expected struct FixItem"},
        {R"([] [])", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto r = parse_fix_plan(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(without_position(r.error().message), c.message) << c.input;
    }
    // The loop strips positions, so this one comparison of the full message covers the line and
    // column suffix.
    EXPECT_EQ(parse_fix_plan("{}").error().message, "invalid type: map, expected a sequence at line 1 column 2");
}

TEST(AiCopy, ClosePitchAndOverridesReaders) {
    EXPECT_EQ(parse_close_pitch(R"({"steps":["a","b","c","d","e"],"cta":"Call"})").value(),
              (ClosePitch{"Call", {"a", "b", "c", "d", "e"}}));
    // An empty object lacks both fields, and cta is the one reported, since it is declared first.
    const std::vector<TextCase> pitch_cases = {
        {R"({"cta":"c","steps":[],"x":1})", "unknown field `x`, expected `cta` or `steps`"},
        {R"({"cta":"c"})", "missing field `steps`"},
        {R"({})", "missing field `cta`"},
        {R"("call")", "invalid type: string \"call\", expected struct ClosePitch"},
        {R"({"cta":"c","steps":"one"})", "invalid type: string \"one\", expected a sequence"},
    };
    for (const auto& c : pitch_cases) {
        auto r = parse_close_pitch(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(without_position(r.error().message), c.message) << c.input;
    }

    // A literal null reads successfully as no overrides, whereas an empty object gives an
    // overrides value with nothing set; callers can tell the two apart.
    EXPECT_EQ(parse_ai_overrides("null").value(), std::nullopt);
    EXPECT_EQ(parse_ai_overrides("{}").value(), AiOverrides{});
    // At 5000 characters, it shows that the reader accepts a headline far longer than the limits
    // used for section patches.
    const std::string long_headline(5000, 'h');
    auto ai = parse_ai_overrides(R"({"headline":")" + long_headline +
                                 R"(","future":{"a":1},"fix_plan":null,"close_pitch":{"cta":"c","steps":["s"]},)"
                                 R"("highlights":["x"],"tone":null})");
    ASSERT_TRUE(ai) << ai.error().message;
    // Two layers need checking: the assertion before this one covers the parse result, and this
    // one covers the optional inside it, which a null document would leave empty.
    ASSERT_TRUE(*ai);
    EXPECT_EQ((*ai)->headline, long_headline);
    EXPECT_FALSE((*ai)->fix_plan);
    EXPECT_EQ((*ai)->close_pitch, (ClosePitch{"c", {"s"}}));
    EXPECT_EQ((*ai)->highlights, std::vector<std::string>{"x"});

    // A repeated key is refused even if its first value was null, so null still counts as an
    // occurrence. Nested objects keep their own strictness: the key extra fails inside
    // close_pitch, although an unknown key beside it would be skipped.
    const std::vector<TextCase> ai_cases = {
        {R"({"tone":null,"tone":"warm"})", "duplicate field `tone`"},
        {R"({"highlights":"one"})", "invalid type: string \"one\", expected a sequence"},
        {R"({"summary":5})", "invalid type: integer `5`, expected a string"},
        {R"({"close_pitch":{"cta":"c","steps":[],"extra":1}})", "unknown field `extra`, expected `cta` or `steps`"},
        {R"({"fix_plan":[{"gap":"g","fix":"f"}]})", "missing field `effect`"},
        {R"("copy")", "invalid type: string \"copy\", expected struct AiOverrides"},
    };
    for (const auto& c : ai_cases) {
        auto r = parse_ai_overrides(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(without_position(r.error().message), c.message) << c.input;
    }
}

TEST(ExtrasValues, ValueFormsSortKeysAndWriteNulls) {
    EXPECT_TRUE(brand_overrides_to_value(std::nullopt).is_null());
    // Once the overrides exist, a member without a value is written as null and not omitted, so
    // the object keeps its three keys.
    EXPECT_EQ(json::dump(brand_overrides_to_value(BrandOverrides{"Ann", std::nullopt, "https://a.example"})),
              R"({"contact_name":"Ann","contact_phone":null,"contact_url":"https://a.example"})");
    EXPECT_TRUE(money_inputs_to_value(std::nullopt).is_null());
    EXPECT_EQ(json::dump(money_inputs_to_value(MoneyInputs{250, std::nullopt})),
              R"({"avg_customer_value":250.0,"lost_customers_per_month":null})");
    // JSON has no infinity, so it is written as null and looks the same in the text as a value
    // that was not given.
    EXPECT_EQ(json::dump(money_inputs_to_value(MoneyInputs{std::numeric_limits<double>::infinity(), 3.5})),
              R"({"avg_customer_value":null,"lost_customers_per_month":3.5})");

    // These two writers set their own key in an object the caller supplies. Without a value they
    // store null, and a later call replaces it, which is why the same object serves both checks.
    json::Value ai = json::Value::object();
    fix_plan_to_value(ai, std::nullopt);
    close_pitch_to_value(ai, std::nullopt);
    EXPECT_EQ(json::dump(ai), R"({"close_pitch":null,"fix_plan":null})");
    fix_plan_to_value(ai, std::vector<FixItem>{{"A", "a", "1"}, {"B", "b", "2"}, {"C", "c", "3"}});
    close_pitch_to_value(ai, ClosePitch{"Call us", {"one", "two"}});
    EXPECT_EQ(json::dump(ai),
              R"({"close_pitch":{"cta":"Call us","steps":["one","two"]},"fix_plan":[{"effect":"1","fix":"a","gap":"A"},)"
              R"({"effect":"2","fix":"b","gap":"B"},{"effect":"3","fix":"c","gap":"C"}]})");

    // Here an unset field is left out, unlike in the writers above, so an empty patch becomes {}.
    EXPECT_EQ(json::dump(google_profile_patch_to_value(GoogleProfilePatch{})), "{}");
    GoogleProfilePatch phone_only;
    phone_only.phone = "555-0100";
    EXPECT_EQ(json::dump(google_profile_patch_to_value(phone_only)), R"({"phone":"555-0100"})");
    // False, an empty list and an empty string are set values and must be written; only a missing
    // optional is omitted. The initialisers are positional, so the empty string is the description
    // and "1" the phone.
    GoogleProfilePatch full{false, std::vector<std::string>{}, "Plumber",
                            std::vector<std::pair<std::string, std::string>>{{"Mon", "9-5"}}, "", "1"};
    EXPECT_EQ(json::dump(google_profile_patch_to_value(full)),
              R"({"categories":[],"claimed":false,"description":"","hours":[["Mon","9-5"]],"phone":"1",)"
              R"("primary_category":"Plumber"})");
}

TEST(SharedConversions, FallbacksAndNumbers) {
    EXPECT_EQ(or_unknown(std::nullopt), "unknown");
    // Only a missing value gets the fallback; an empty string is returned as it is.
    EXPECT_EQ(or_unknown(std::string()), "");
    EXPECT_EQ(or_unknown(std::string("3m 2s")), "3m 2s");

    models::Project empty;
    // A default-constructed project passes, because the check concerns presence and not content.
    EXPECT_EQ(require_report_project(empty).value(), empty);
    auto gone = require_report_project(std::nullopt);
    ASSERT_FALSE(gone);
    // Pins the length separately, since the comparison with the constant would still pass if its
    // wording changed.
    EXPECT_EQ(gone.error().message.size(), 88u);
    EXPECT_EQ(gone.error().message, kReportProjectGone);

    const json::Value obj = json::Value::parse(
        R"({"zero":0,"neg":-42,"max":18446744073709551615,"f":1.5,"t":"12","n":null,"b":true,"a":[1],"o":{}})");
    // Turns a missing key into a null pointer, so the conversion is tested for absence as well as
    // for wrong types.
    auto num = [&](const char* key) {
        auto it = obj.find(key);
        return json_number_value(it == obj.end() ? nullptr : &*it);
    };
    EXPECT_EQ(num("zero"), 0.0);
    EXPECT_EQ(num("neg"), -42.0);
    // The input is 2^64 - 1, which a double cannot hold exactly; it rounds to 2^64.
    EXPECT_EQ(num("max"), std::ldexp(1.0, 64));
    EXPECT_EQ(num("f"), 1.5);
    // Nothing is coerced: the text "12" and the boolean true give no number, just like a missing
    // key.
    for (const char* key : {"missing", "t", "n", "b", "a", "o"}) EXPECT_EQ(num(key), std::nullopt) << key;

    EXPECT_EQ(error_text(Result<int>(5)).value(), 5);
    // An empty message still marks a failure, so success must be judged by the result's state and
    // not by its text.
    EXPECT_EQ(error_text(Result<int>(Error(std::string()))).error().message, "");
}

}  // namespace
}  // namespace korvessa::reports

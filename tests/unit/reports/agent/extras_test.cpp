/*
 * Exercises the optional extras document of a report at three levels. The first tests turn a
 * ReportExtras into JSON text and back, then run validate_extras over one changed document at a
 * time. The CopyFields tests feed raw text to set_copy_field, which parses and checks it before it
 * touches the AiOverrides, and ask copy_field_guide which sections are still unset. The
 * StoredExtras fixture joins these parts on a fresh database: an edit loads the stored document,
 * applies a callback, validates the result and writes it back, provided the report is complete.
 */
#include "reports/agent/extras.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "reports/agent/copy_fields.hpp"
#include "unit/db/db_fixtures.hpp"
#include "unit/reports/text_helpers.hpp"

namespace korvessa::reports {
namespace {

using test_text::repeat;

// Unset sections are written as explicit nulls, and comparisons are on exact text, so both the
// five keys and their order are fixed here.
constexpr const char* kEmpty = R"({"ai":null,"brand":null,"money":null,"market":null,"goal":null})";

// Builds a document that passes validation as it stands, which the "valid" case proves. Its lists
// sit at the lower limits: three highlights, three fixes and three steps. Dropping one item from a
// list is therefore enough to break a rule, and tests may dereference ai, brand, money and market
// without checking them first.
ReportExtras full_extras() {
    ReportExtras e;
    e.ai = AiOverrides{};
    e.ai->headline = "More calls from the map";
    e.ai->highlights = std::vector<std::string>{"a", "b", "c"};
    e.ai->fix_plan = std::vector<FixItem>{{"g1", "f1", "e1"}, {"g2", "f2", "e2"}, {"g3", "f3", "e3"}};
    e.ai->close_pitch = ClosePitch{"Call us", {"one", "two", "three"}};
    e.ai->tone = "plain";
    e.brand = BrandOverrides{"Ann", std::nullopt, "https://agency.example/"};
    e.money = MoneyInputs{250.0, 4.0};
    e.market =
        MarketData{"plumber", 1900, "DataForSEO (United States)", "2024-06-01T10:00:00+00:00", std::nullopt};
    e.goal = "Win the monthly retainer";
    return e;
}

// Reading has no error result: a text that cannot be read gives the same value as no text. One bad
// part discards the whole document, so with_bad_ai loses its good goal and brand because headline
// appears twice inside ai.
TEST(ExtrasDocument, EmptyAndUnreadableTextsReadAsTheEmptyDocument) {
    EXPECT_EQ(write_report_extras(ReportExtras{}), kEmpty);
    const std::string with_bad_ai =
        R"({"goal":"g","ai":{"headline":"a","headline":"b"},"brand":{"contact_name":"x"}})";
    // The list covers no text, a JSON null, cut-off JSON, text after the closing brace, a repeated
    // key, an extra key inside a fix and inside a close pitch, a market without its other keys,
    // and a number given as text.
    for (const std::string& text :
         {std::string(), std::string("null"), std::string("{"), std::string("{} x"), with_bad_ai,
          std::string(R"({"ai":{"fix_plan":[{"gap":"g","fix":"f","effect":"e","x":1}]}})"),
          std::string(R"({"ai":{"close_pitch":{"cta":"c","steps":[],"more":1}}})"),
          std::string(R"({"market":{"keyword":"k","source":"s"}})"),
          std::string(R"({"money":{"avg_customer_value":"10"}})")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_report_extras(text), ReportExtras{});
    }
}

// Unknown keys are tolerated at the top level and directly inside ai and money, unlike in the
// items of fix_plan and in close_pitch, where the previous test shows that they make the document
// unreadable.
TEST(ExtrasDocument, RoundTripDropsUnknownKeys) {
    const auto e = full_extras();
    const std::string text = write_report_extras(e);
    EXPECT_EQ(read_report_extras(text), e);
    // The first 76 bytes end just after the first highlight, which pins the key order and shows
    // that the unset summary is written as null instead of being left out.
    EXPECT_EQ(text.substr(0, 76),
              R"({"ai":{"headline":"More calls from the map","summary":null,"highlights":["a")");
    EXPECT_NE(text.find(R"("money":{"avg_customer_value":250.0,"lost_customers_per_month":4.0})"),
              std::string::npos);
    EXPECT_NE(
        text.find(
            R"x("market":{"keyword":"plumber","monthly_searches":1900,"source":"DataForSEO (United States)",)x"
            R"x("collected_at":"2024-06-01T10:00:00+00:00","error":null})x"),
        std::string::npos);

    // Three unknown keys (future, extra, novel) sit beside known ones, and the whole number 10
    // stands where a floating-point value is stored.
    const auto read = read_report_extras(
        R"({"future":1,"goal":"g","money":{"avg_customer_value":10,"extra":true},"ai":{"novel":[1],"tone":"cheeky"}})");
    EXPECT_EQ(read.goal, "g");
    EXPECT_EQ(read.money->avg_customer_value, 10.0);
    EXPECT_EQ(read.ai->tone, "cheeky");
    // Writing the value back shows what was kept: the three unknown keys are gone, 10 has become
    // 10.0, and a section that was present lists its unset fields as nulls while an absent one is
    // a single null.
    EXPECT_EQ(
        write_report_extras(read),
        R"({"ai":{"headline":null,"summary":null,"highlights":null,"design_critique":null,"fix_plan":null,)"
        R"("close_pitch":null,"outreach_email":null,"outreach_dm":null,"outreach_walk_in":null,"tone":"cheeky",)"
        R"("model":null,"generated_at":null},"brand":null,"money":{"avg_customer_value":10.0,)"
        R"("lost_customers_per_month":null},"market":null,"goal":"g"})");
}

// Validation reports one message, the first fault in a fixed order, so cases with two faults show
// which rule comes first. The texts are compared in full; rewording a message means changing it
// here too.
TEST(ValidateExtras, RulesInOrder) {
    struct Case {
        const char* name;
        std::function<void(ReportExtras&)> change;
        std::optional<std::string> error;
    };
    // Lengths count characters, not bytes: 200 emoji take 800 bytes in UTF-8 and still pass.
    // Nothing is trimmed before counting, so a blank, 199 letters and a blank make 201 and fail,
    // although a goal of blanks alone counts as empty.
    const std::vector<Case> cases = {
        {"valid", [](auto&) {}, std::nullopt},
        {"blank goal", [](auto& e) { e.goal = "   "; },
         "goal must not be empty; clear it by setting the field to null"},
        {"goal of 200", [](auto& e) { e.goal = repeat("a", 200); }, std::nullopt},
        {"goal of 201", [](auto& e) { e.goal = repeat("a", 201); },
         "goal is 201 characters; the maximum is 200"},
        {"astral character counts once", [](auto& e) { e.goal = repeat("\U0001F600", 200); }, std::nullopt},
        {"blanks count toward the maximum", [](auto& e) { e.goal = " " + repeat("a", 199) + " "; },
         "goal is 201 characters; the maximum is 200"},
        {"goal before headline",
         [](auto& e) {
             // Both fields are empty, yet the expected message names the goal, so goal is checked
             // before the ai section.
             e.goal = "";
             e.ai->headline = "";
         },
         "goal must not be empty; clear it by setting the field to null"},
        {"carriage return in summary", [](auto& e) { e.ai->summary = "a\rb"; },
         "summary contains control characters (only newlines and tabs are allowed)"},
        {"tabs and line feeds pass", [](auto& e) { e.ai->summary = "a\tb\nc"; }, std::nullopt},
        {"two highlights",
         [](auto& e) {
             // Both items are empty as well, so the message about the count shows that the number
             // of items is tested before their content.
             e.ai->highlights = std::vector<std::string>{"", ""};
         },
         "highlights must have 3 to 4 items, got 2"},
        {"six fixes",
         [](auto& e) {
             // Keeps the three fixes of the base document and appends three copies, one above the
             // maximum of 5. The case after it changes index 1 and expects "item 2", because
             // messages count items from 1.
             e.ai->fix_plan->resize(6, FixItem{"g", "f", "e"});
         },
         "fix_plan must have 3 to 5 items, got 6"},
        {"long fix", [](auto& e) { (*e.ai->fix_plan)[1].fix = repeat("f", 221); },
         "fix_plan item 2 fix is 221 characters; the maximum is 220"},
        {"cta before step count",
         [](auto& e) {
             // The order here is the reverse of highlights: the empty cta is reported although the
             // two steps are also one short.
             e.ai->close_pitch = ClosePitch{"", {"a", "b"}};
         },
         "close_pitch cta must not be empty; clear it by setting the field to null"},
        {"two steps", [](auto& e) { e.ai->close_pitch->steps.pop_back(); },
         "close_pitch must have exactly 3 steps, got 2"},
        {"tone with a capital", [](auto& e) { e.ai->tone = "Plain"; },
         "tone must be one of [\"plain\", \"friendly\", \"cheeky\"], got 'Plain'"},
        {"upper-case scheme passes", [](auto& e) { e.brand->contact_url = " HTTPS://Agency.example "; },
         std::nullopt},
        {"other scheme", [](auto& e) { e.brand->contact_url = "ftp://agency.example/"; },
         "brand.contact_url must be an absolute http or https URL"},
        {"no scheme", [](auto& e) { e.brand->contact_url = "agency.example"; },
         "brand.contact_url must be an absolute http or https URL"},
        {"negative money", [](auto& e) { e.money->avg_customer_value = -0.5; },
         "avg_customer_value must be zero or more (got -0.5)"},
        {"negative whole money", [](auto& e) { e.money->lost_customers_per_month = -5; },
         "lost_customers_per_month must be zero or more (got -5)"},
        {"minus zero passes", [](auto& e) { e.money->avg_customer_value = -0.0; }, std::nullopt},
        {"empty market keyword", [](auto& e) { e.market->keyword = ""; },
         "market.keyword must not be empty; clear it by setting the field to null"},
        {"long market error", [](auto& e) { e.market->error = repeat("x", 301); },
         "market.error is 301 characters; the maximum is 300"},
    };
    // Each case starts from a new full document, so a change cannot leak into the next one. A
    // negative amount is quoted in its shortest form, -5 and not -5.0, while minus zero passes
    // because it does not compare less than zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = full_extras();
        c.change(e);
        EXPECT_EQ(validate_extras(e), c.error);
    }
}

// ---------------------------------------------------------------- copy fields

TEST(CopyFields, NamesAreExact) {
    // Names match exactly: neither a capital letter nor a trailing blank is forgiven. The message
    // for an unknown name quotes it unchanged and lists the valid names in the same order that the
    // guide uses.
    EXPECT_EQ(parse_copy_field("fix_plan"), CopyField::fix_plan);
    EXPECT_FALSE(parse_copy_field("Headline"));
    EXPECT_FALSE(parse_copy_field("headline "));
    EXPECT_EQ(
        unknown_copy_field_message("Headline"),
        "Unknown report section 'Headline'. Valid: headline, summary, highlights, design_critique, fix_plan, "
        "close_pitch, outreach_email, outreach_dm, outreach_walk_in.");
}

// Text for a copy field is trimmed before it is checked, which validate_extras does not do: two
// blanks, 90 letters and a line ending are 94 characters, yet the headline fits its limit of 90.
TEST(CopyFields, Table) {
    struct Case {
        const char* name;
        CopyField field;
        std::string text;
        std::optional<std::string> error;
    };
    const std::string three = R"(["one","two","three"])";
    const std::string fixes = R"([{"gap":"g","fix":"f","effect":"e"},{"gap":"g","fix":"f","effect":"e"},)"
                              R"({"gap":"g","fix":"f","effect":"e"},{"gap":"g","fix":"f","effect":"e"}])";
    // For list fields the raw text is measured first, so 481 letters that are not JSON give the
    // length message and not a parse error. The items are checked after decoding: the carriage
    // return written as an escape passes as raw text and is caught inside item 2.
    const std::vector<Case> cases = {
        {"headline of 90 inside blanks", CopyField::headline, "  " + repeat("h", 90) + "\r\n", std::nullopt},
        {"headline of 91", CopyField::headline, repeat("h", 91),
         "headline is 91 characters; the maximum is 90"},
        {"blank headline", CopyField::headline, "   ",
         "headline must not be empty; clear it by setting the field to null"},
        {"carriage return inside", CopyField::headline, "a\rb",
         "headline contains control characters (only newlines and tabs are allowed)"},
        {"highlights over 480 before JSON", CopyField::highlights, repeat("x", 481),
         "highlights is 481 characters; the maximum is 480"},
        {"blank second highlight", CopyField::highlights, R"(["one","   ","three"])",
         "highlights item 2 must not be empty; clear it by setting the field to null"},
        {"escaped carriage return in a highlight", CopyField::highlights, R"(["one","a\rb","three"])",
         "highlights item 2 contains control characters (only newlines and tabs are allowed)"},
        {"four fixes", CopyField::fix_plan, fixes, std::nullopt},
        {"close pitch with four steps", CopyField::close_pitch, R"({"cta":"Call","steps":["a","b","c","d"]})",
         "close_pitch must have exactly 3 steps, got 4"},
        {"long cta before steps", CopyField::close_pitch,
         R"({"cta":")" + repeat("c", 91) + R"(","steps":["a","b","c","d"]})",
         "close_pitch cta is 91 characters; the maximum is 90"},
        {"three highlights", CopyField::highlights, three, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiOverrides ai;
        ai.tone = "plain";
        // A copy taken before the call proves that a refused text leaves the overrides exactly as
        // they were, with no half-applied list or pitch.
        const AiOverrides before = ai;
        auto e = set_copy_field(c.field, ai, c.text);
        EXPECT_EQ(e, c.error);
        if (c.error) {
            EXPECT_EQ(ai, before);
        }
        // Checked on success too, since setting one field must not reset its neighbours; tone is
        // not a copy field and has to survive every case.
        EXPECT_EQ(ai.tone, "plain");
    }
}

// The overrides object is shared through the whole test. The three faulty texts come first and
// store nothing, so the later checks see the values of the accepted calls.
TEST(CopyFields, JsonFaultsAndStoredValues) {
    AiOverrides ai;
    auto e = set_copy_field(CopyField::highlights, ai, R"(["a","b","c"] x)");
    ASSERT_TRUE(e);
    // Calling rfind with position 0 tests for a prefix. The parser's own wording follows the colon
    // and is left open here, so it may vary without failing the test.
    EXPECT_EQ(e->rfind("highlights must be a JSON array of strings: ", 0), 0u);
    // Keys are strict here: an extra key in a fix and a missing cta in a pitch are each refused
    // and named in the message.
    e = set_copy_field(CopyField::fix_plan, ai, R"([{"gap":"g","fix":"f","effect":"e","extra":1}])");
    ASSERT_TRUE(e);
    EXPECT_EQ(
        e->rfind(
            "fix_plan must be a JSON array of {\"gap\", \"fix\", \"effect\"} objects: unknown field `extra`",
            0),
        0u);
    e = set_copy_field(CopyField::close_pitch, ai, R"({"steps":["a","b","c"]})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rfind("close_pitch must be a JSON object of {\"cta\", \"steps\"}: missing field `cta`", 0),
              0u);

    // List items are trimmed one by one before they are stored, and a second text for the same
    // field replaces the first.
    ASSERT_FALSE(set_copy_field(CopyField::highlights, ai, R"([" one ","two "," three"])"));
    EXPECT_EQ(ai.highlights, (std::vector<std::string>{"one", "two", "three"}));
    ASSERT_FALSE(set_copy_field(CopyField::summary, ai, " first "));
    ASSERT_FALSE(set_copy_field(CopyField::summary, ai, "second"));
    EXPECT_EQ(ai.summary, "second");
}

// The guide holds one entry for each unset copy field. With no ai section at all it has nine, and
// setting the summary leaves eight, with highlights moving up to directly follow headline.
TEST(CopyFields, GuideListsWhatIsMissing) {
    ReportExtras extras;
    EXPECT_EQ(copy_field_guide(extras).size(), 9u);
    extras.ai = AiOverrides{};
    ASSERT_FALSE(set_copy_field(CopyField::summary, *extras.ai, "Your map reach is thin."));
    const auto guide = copy_field_guide(extras);
    ASSERT_EQ(guide.size(), 8u);
    EXPECT_EQ(guide[0].field, "headline");
    EXPECT_EQ(guide[1].field, "highlights");
    EXPECT_EQ(json::dump(copy_field_guide_to_value(guide[0])).substr(0, 60),
              R"({"description":"A short hook at the top of the report and in)");
    // The limit handed to the writer is the same 90 that set_copy_field enforces on a headline.
    EXPECT_EQ(copy_field_guide_to_value(guide[0]).at("max_chars"), 90);
}

// ---------------------------------------------------------------- stored extras

class StoredExtras : public ::testing::Test {
   protected:
    // Runs before each test. The project row comes first because the report is created under its
    // id "p". The new report is not complete yet, so tests that need to store extras must call
    // complete().
    void SetUp() override {
        ASSERT_TRUE(db::insert_project(*db, db::testing::make_project("p")));
        report = db::create_report(*db, "p", "s", "ChIJ1", "Joe's", models::ReportKind::prospect, clock)
                     .value()
                     .id;
    }
    // Takes the report through its states in order: collection is started, then the report is
    // completed.
    void complete() {
        ASSERT_TRUE(db::start_report_collection(*db, report, clock).value());
        ASSERT_TRUE(db::complete_report(*db, report, "{}", "{}", 2, clock).value());
    }
    // Unwraps the database result, so a failing query throws here and the tests look only at the
    // outcome of the edit.
    ExtrasEdit edit(const ExtrasChange& change) {
        return edit_report_extras(*db, report, change, clock).value();
    }

    std::shared_ptr<db::Database> db = db::testing::fresh_db();
    util::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 6 / 1}};
    std::string report;
};

// Follows one report through its life, so the steps depend on their order: each check relies on
// the status and text left by those before it. A missing report loads as no value, whereas an
// existing one without extras loads as the empty document.
TEST_F(StoredExtras, RoundTripOnlyForCompleteReports) {
    using O = ExtrasEdit::Outcome;
    EXPECT_EQ(load_report_extras(*db, "missing").value(), std::nullopt);
    EXPECT_EQ(load_report_extras(*db, report).value(), ReportExtras{});  // NULL column
    auto set_goal = [](ReportExtras& e) -> std::optional<std::string> {
        e.goal = "Win the retainer";
        return std::nullopt;
    };
    // The same callback gives different outcomes by report state: collecting before completion,
    // unavailable for an unknown id, stored once complete.
    EXPECT_EQ(edit(set_goal).outcome, O::collecting);
    EXPECT_EQ(edit_report_extras(*db, "missing", set_goal, clock).value().outcome, O::unavailable);

    complete();
    auto stored = edit(set_goal);
    ASSERT_EQ(stored.outcome, O::stored);
    EXPECT_EQ(load_report_extras(*db, report).value()->goal, "Win the retainer");

    // A refused change and an invalid document store nothing.
    auto refused = edit([](ReportExtras& e) -> std::optional<std::string> {
        // The callback edits a working copy and then refuses, so the new goal must be dropped
        // together with it. In the next edit the callback agrees, but validation rejects the blank
        // goal; the reload afterwards covers both.
        e.goal = "changed";
        return std::string("no");
    });
    EXPECT_EQ(refused.outcome, O::refused);
    EXPECT_EQ(refused.message, "no");
    auto invalid = edit([](ReportExtras& e) -> std::optional<std::string> {
        e.goal = " ";
        return std::nullopt;
    });
    EXPECT_EQ(invalid.outcome, O::invalid);
    EXPECT_EQ(load_report_extras(*db, report).value()->goal, "Win the retainer");

    // A hand-written unreadable document reads as empty and is replaced by the next change.
    db::testing::exec(*db, "UPDATE reports SET extra_json = '{\"goal\":1}' WHERE id = '" + report + "'");
    EXPECT_EQ(load_report_extras(*db, report).value(), ReportExtras{});
    ASSERT_EQ(edit(set_goal).outcome, O::stored);
    EXPECT_EQ(db::testing::text(*db, "SELECT extra_json FROM reports WHERE id = '" + report + "'"),
              R"({"ai":null,"brand":null,"money":null,"market":null,"goal":"Win the retainer"})");

    // A failed report refuses edits like a missing one, even though it still holds a stored
    // document.
    db::testing::exec(*db, "UPDATE reports SET status = 'failed' WHERE id = '" + report + "'");
    EXPECT_EQ(edit(set_goal).outcome, O::unavailable);
}

}  // namespace
}  // namespace korvessa::reports

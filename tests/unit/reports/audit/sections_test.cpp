/*
 * Checks how report sections are read from JSON text, written back and turned into value trees,
 * and which message a bad document gets. Most tests start from the full or the minimal fixture
 * document, change a piece of its text or a field of the parsed struct, and then read or write
 * again. Whole texts and messages are compared, so key order, the written form of numbers and the
 * wording of errors are all fixed here. Replacements look for exact pieces of the fixtures, so the
 * fixtures and these tests must be changed together. Each test parses its own copy, and none
 * depends on another having run.
 */
#include "reports/audit/sections.hpp"

#include "unit/reports/section_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include "unit/reports/text_helpers.hpp"

namespace korvessa::reports {
namespace {

using testing::full_document;
using testing::kAt;
using testing::minimal_document;

// Throws when the piece is not found. Returning the text unchanged would leave a case testing the
// untouched fixture after the fixture had been edited. The first match alone is replaced, so a
// piece that occurs more than once needs enough text around it to hit the right place.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto pos = text.find(from);
    if (pos == std::string::npos) throw std::runtime_error("fixture lacks " + from);
    return text.replace(pos, from.size(), to);
}

// The reader's message without its " at line {} column {}" suffix.
using test_text::without_position;

std::string written(const ReportSections& s) { return serialize_report_data(s).value(); }

// Comparing the text catches what comparing structs would miss, such as a changed key order or
// 2100.0 written as 2100. The field checks after it catch a value that is read into the wrong
// member and written back from there.
TEST(SectionsDocument, FullDocumentReadsAndWritesBackByteForByte) {
    auto doc = parse_report_sections(full_document());
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(written(*doc), full_document());

    EXPECT_EQ(doc->map_visibility.grid_shape, models::GridShape::hexagon);
    // A null rank keeps its place as nullopt. Dropping it would move 12 to the second grid point.
    EXPECT_EQ(doc->map_visibility.point_ranks, (std::vector<std::optional<std::int32_t>>{3, std::nullopt, 12}));
    EXPECT_EQ(doc->google_profile.address, "1 Main St\nSpringfield");
    EXPECT_EQ(doc->google_profile.review_sample.at(0).text, "Great \\ fast");
    EXPECT_EQ(doc->google_profile.categories, std::vector<std::string>{});  // collected, none: not absent
    // std::get throws if the measurement holds the other variant, so this also checks that the psi
    // key chose the right type.
    const auto& psi = std::get<SpeedMeasurement::Psi>(doc->website_speed.measurement->value);
    EXPECT_EQ(psi.cls, 0.05);
    EXPECT_FALSE(psi.performance_score);
    // 4294967295 is 2^32 - 1, the largest value the field can hold; the refused documents below
    // include the next one up.
    EXPECT_EQ(doc->content_seo.h1_count, 4294967295u);
    EXPECT_EQ(doc->grid_capture, (GridCaptureMeta{"light", "13"}));
}

TEST(SectionsDocument, MissingOptionalPartsReadAsAbsentAndAreWrittenInFull) {
    auto doc = parse_report_sections(minimal_document());
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_TRUE(doc->blockers.empty());
    EXPECT_TRUE(doc->agent_supplied.empty());
    EXPECT_FALSE(doc->grid_capture);
    EXPECT_FALSE(doc->website_speed.measurement);
    const std::string out = written(*doc);
    // The percentage is written with a fraction even when it is whole, so that it stays a
    // floating-point number for whoever reads it.
    EXPECT_NE(out.find(R"("top3_pct":0.0,)"), std::string::npos);
    EXPECT_NE(out.find(R"("ai_readiness":{"ai_crawlers_allowed":null,"structured_data":null,"llms_txt":null,)"
                       R"("robots_url":null,"collected_at":"t","source":"s"})"),
              std::string::npos);
    // The three optional members come last and are always written out, empty lists as [] and the
    // missing capture as null.
    EXPECT_TRUE(out.ends_with(R"(,"blockers":[],"agent_supplied":[],"grid_capture":null})")) << out;
    // The written text is longer than the one first read, but it must mean the same.
    EXPECT_EQ(parse_report_sections(out).value(), *doc);

    // Unknown keys at any level are skipped and gone after the next write.
    auto extra = replaced(minimal_document(), R"("website_speed":{)", R"("note":{"a":[1]},"website_speed":{"x":1,)");
    EXPECT_EQ(written(parse_report_sections(extra).value()), out);
}

// One edit of the full document and the error it must cause. The from text has to occur in the
// fixture, or replaced() throws; an empty to deletes it.
struct Mutation {
    const char* name;
    const char* from;
    const char* to;
    const char* message;  // without the position
};

// Each case breaks one thing, so that the expected message can come from that edit alone. The
// messages are compared in full, which makes a reworded one fail here.
TEST(SectionsDocument, ReaderRefusesBadDocumentsWithTheReadersMessage) {
    // Some edits rename a key instead of deleting it, or put the old value under an unknown key
    // such as "x", so the JSON stays well formed and the intended check is reached. The second
    // map_visibility is an empty object, yet the message is about the duplicate, so a repeated key
    // is refused before its value is read. A null counts as a first value too. The number cases
    // sit just past the limits: 4294967296 is 2^32 and 9223372036854775808 is 2^63. "Invalid type"
    // means the wrong kind of value, "invalid value" the right kind out of range.
    const std::vector<Mutation> cases = {
        {"section missing", R"("content_seo":{)", R"("other":{)", "missing field `content_seo`"},
        {"first missing in table order", R"("google_profile":{)", R"("g":{)", "missing field `google_profile`"},
        {"section twice", R"("ai_readiness":{)", R"("map_visibility":{},"ai_readiness":{)",
         "duplicate field `map_visibility`"},
        {"blockers null", R"("blockers":[{"section":"website_speed","reason":"timeout","detail":"timed out",)"
                          R"("asset_slot":null,"resolved_by":"agent"}])",
         R"("blockers":null)", "invalid type: null, expected a sequence"},
        {"agent_supplied null", R"("agent_supplied":[)", R"("agent_supplied":null,"x":[)",
         "invalid type: null, expected a sequence"},
        {"blocker key twice", R"("reason":"timeout")", R"("reason":"timeout","reason":"x")",
         "duplicate field `reason`"},
        {"duplicate after null", R"("description":null)", R"("description":null,"description":"d")",
         "duplicate field `description`"},
        {"required null", R"("found_points":10)", R"("found_points":null)",
         "invalid type: null, expected u32"},
        {"integer as float", R"("found_points":10)", R"("found_points":10.0)",
         "invalid type: floating point `10.0`, expected u32"},
        {"integer as text", R"("found_points":10)", R"("found_points":"10")",
         "invalid type: string \"10\", expected u32"},
        {"negative unsigned", R"("grid_size":7)", R"("grid_size":-1)", "invalid value: integer `-1`, expected u32"},
        {"fractional grid size", R"("grid_size":7)", R"("grid_size":12.5)",
         "invalid type: floating point `12.5`, expected u32"},
        {"beyond u32", R"("h1_count":4294967295)", R"("h1_count":4294967296)",
         "invalid value: integer `4294967296`, expected u32"},
        {"beyond i64", R"("review_count":-1)", R"("review_count":9223372036854775808)",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"unknown grid shape", R"("grid_shape":"hexagon")", R"("grid_shape":"triangle")",
         "unknown variant `triangle`, expected one of `square`, `hexagon`, `circle`"},
        {"point ranks null", R"("point_ranks":[3,null,12])", R"("point_ranks":null)",
         "invalid type: null, expected a sequence"},
        {"review sample missing", R"("review_sample":[)", R"("reviews":[)", "missing field `review_sample`"},
        {"hours entry short", R"(["Mon","8am-5pm"])", R"(["Mon"])", "invalid length 1, expected a tuple of size 2"},
        {"hours entry long", R"(["Mon","8am-5pm"])", R"(["Mon","8am","5pm"])",
         "invalid length 3, expected fewer elements in array"},
        {"claimed as text", R"("claimed":true)", R"("claimed":"yes")",
         "invalid type: string \"yes\", expected a boolean"},
        {"categories as text", R"("categories":[])", R"("categories":"Plumber")",
         "invalid type: string \"Plumber\", expected a sequence"},
        {"section as text", R"("trust_security":{"https":true,"www_redirects":null,"spf":false,"dmarc":null,)"
                            R"("website_url":"https://example.com/","collected_at":"2024-05-01T12:00:00+00:00",)"
                            R"("source":"fetched"})",
         R"("trust_security":"x")", "invalid type: string \"x\", expected struct TrustSecuritySection"},
        {"section source missing", R"(,"source":"fetched"},"conversion_tracking")", R"(},"conversion_tracking")",
         "missing field `source`"},
        {"fields null", R"("fields":["phone"])", R"("fields":null)", "invalid type: null, expected a sequence"},
        {"supplied_at missing", R"(,"supplied_at":"2024-05-02T08:00:00.5+00:00")", "",
         "missing field `supplied_at`"},
        {"zoom as number", R"("zoom":"13")", R"("zoom":13)", "invalid type: integer `13`, expected a string"},
        {"competitor without name", R"("name":"Other",)", "", "missing field `name`"},
        {"psi figure missing", R"("lcp_ms":2100.0,"cls":0.05,)", R"("lcp_ms":2100.0,)", "missing field `cls`"},
        {"psi without field data", R"(,"field_data_present":false)", "", "missing field `field_data_present`"},
        {"measurement as bare name", R"({"psi":{"lcp_ms":2100.0,"cls":0.05,"ttfb_ms":300.0,)"
                                     R"("performance_score":null,"field_data_present":false}})",
         R"("psi")", "invalid type: unit variant, expected struct variant"},
        {"measurement with two tags", R"({"psi":{"lcp_ms")", R"({"local":{},"psi":{"lcp_ms")",
         "invalid value: map, expected map with a single key"},
        {"measurement empty object", R"({"psi":{"lcp_ms":2100.0,"cls":0.05,"ttfb_ms":300.0,)"
                                     R"("performance_score":null,"field_data_present":false}})",
         "{}", "invalid value: map, expected map with a single key"},
        {"measurement unknown tag", R"({"psi":{)", R"({"Local":{)", "unknown variant `Local`, expected `local` or `psi`"},
        {"request count fractional", R"({"psi":{"lcp_ms":2100.0,"cls":0.05,"ttfb_ms":300.0,)"
                                     R"("performance_score":null,"field_data_present":false}})",
         R"({"local":{"request_count":31.0}})", "invalid type: floating point `31.0`, expected u32"},
        {"transfer bytes negative", R"({"psi":{"lcp_ms":2100.0,"cls":0.05,"ttfb_ms":300.0,)"
                                    R"("performance_score":null,"field_data_present":false}})",
         R"({"local":{"transfer_bytes":-1}})", "invalid value: integer `-1`, expected u64"},
        {"short positional section", R"("grid_capture":{"theme":"light","zoom":"13"})",
         R"("grid_capture":["light"])", "invalid length 1, expected struct GridCaptureMeta with 2 elements"},
        {"trailing value", R"("zoom":"13"}})", R"("zoom":"13"}} {})", "trailing characters"},
        {"syntax", R"("zoom":"13"}})", R"("zoom":"13"})", "EOF while parsing an object"},
    };
    for (const auto& c : cases) {
        auto r = parse_report_sections(replaced(full_document(), c.from, c.to));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(without_position(r.error().message), c.message) << c.name;
        // The column depends on where the edit falls, so only its presence is checked. The line is
        // 1 because the fixture has no line breaks outside its strings.
        EXPECT_NE(r.error().message.find(" at line 1 column "), std::string::npos) << c.name;
    }
    // The wrong value is read to its end before it is refused, so the column is 3, the length of
    // "x" with its quotes.
    auto text = parse_report_sections("\"x\"");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "invalid type: string \"x\", expected struct ReportSections at line 1 column 3");
    // An array is accepted in place of the object, which is why the message speaks of length. The
    // ten elements are the seven sections and the three optional members.
    EXPECT_EQ(parse_report_sections("[]").error().message,
              "invalid length 0, expected struct ReportSections with 10 elements at line 1 column 2");
    auto trailing = parse_report_sections(minimal_document() + "\n x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().message, "trailing characters at line 2 column 2");
}

TEST(SectionsDocument, MeasurementVariantsAndNumbers) {
    auto doc = parse_report_sections(minimal_document()).value();
    // A local measurement without any figures is not the same as no measurement: the tag is
    // written with five nulls and must come back as Local.
    doc.website_speed.measurement = SpeedMeasurement{SpeedMeasurement::Local{}};
    std::string out = written(doc);
    EXPECT_NE(out.find(R"("measurement":{"local":{"lcp_ms":null,"cls":null,"ttfb_ms":null,"transfer_bytes":null,)"
                       R"("request_count":null}})"),
              std::string::npos);
    EXPECT_EQ(parse_report_sections(out).value(), doc);

    // A figure that is not finite is written as null and reads back absent.
    doc.website_speed.measurement =
        SpeedMeasurement{SpeedMeasurement::Local{2100, std::numeric_limits<double>::quiet_NaN(), 412.5,
                                                 18446744073709551615ull, 31}};
    // The byte count is 2^64 - 1. A double cannot hold it exactly, so it has to stay an integer
    // all the way through writing and reading.
    out = written(doc);
    EXPECT_NE(out.find(R"({"local":{"lcp_ms":2100.0,"cls":null,"ttfb_ms":412.5,)"
                       R"("transfer_bytes":18446744073709551615,"request_count":31}})"),
              std::string::npos);
    const auto back =
        std::get<SpeedMeasurement::Local>(parse_report_sections(out).value().website_speed.measurement->value);
    // The NaN became null, so this document does not come back equal to the one written, and the
    // fields are compared one by one.
    EXPECT_FALSE(back.cls);
    EXPECT_EQ(back.transfer_bytes, 18446744073709551615ull);

    // The one-key object form of a grid shape is read and written as its text.
    auto shaped = replaced(full_document(), R"("grid_shape":"hexagon")", R"("grid_shape":{"circle":null})");
    EXPECT_EQ(parse_report_sections(shaped).value().map_visibility.grid_shape, models::GridShape::circle);
}

TEST(SectionsDocument, PositionalArrayForms) {
    auto doc = parse_report_sections(full_document()).value();
    // Sections as arrays of their field values; the last three members may be left off.
    const std::string positional =
        R"([{"found_points":1,"total_points":2,"top3_count":0,"top3_pct":0,"point_ranks":[null,1],)"
        R"("competitor_table":[],"collected_at":"t","source":"s"},)"
        R"([null,null,null,null,null,null,null,null,null,null,[["Bob",null,"ok",true]],null,"t","s"],)"
        R"([{"local":[1,2,3,4,5]},null,null,null,"t","s"],{"collected_at":"t","source":"s"},)"
        R"([null,null,null,null,null,"t","s"],{"collected_at":"t","source":"s"},[null,null,null,null,"t","s"]])";
    // Objects and arrays are mixed on purpose, since each section may take either form on its own.
    // Inside an array position alone gives the meaning, so adding or moving a field changes what
    // these documents say.
    auto read = parse_report_sections(positional);
    ASSERT_TRUE(read) << read.error().message;
    // The review is itself an array inside the array, so the positional form works at inner levels
    // too.
    EXPECT_EQ(read->google_profile.review_sample.at(0).reviewer, "Bob");
    // The figures are numbered 1 to 5 in field order, so the last one shows that none was skipped
    // or swapped.
    EXPECT_EQ(std::get<SpeedMeasurement::Local>(read->website_speed.measurement->value).request_count, 5u);
    EXPECT_TRUE(read->blockers.empty());

    auto short_psi = parse_report_sections(
        replaced(full_document(), R"({"psi":{"lcp_ms":2100.0,"cls":0.05,"ttfb_ms":300.0,"performance_score":null,)"
                                  R"("field_data_present":false}})",
                 R"({"psi":[1,2,3,4]})"));
    // Four figures of five: the message gives the number found and names the variant, not just the
    // type around it.
    ASSERT_FALSE(short_psi);
    EXPECT_EQ(without_position(short_psi.error().message),
              "invalid length 4, expected struct variant SpeedMeasurement::Psi with 5 elements");
    // Inside a section nothing may be left off the end, unlike the last three members of the whole
    // document. Here the source is missing, and five values of six are refused.
    auto short_section = parse_report_sections(replaced(
        full_document(), R"("ai_readiness":{"ai_crawlers_allowed":null,"structured_data":null,"llms_txt":null,)"
                         R"("robots_url":null,"collected_at":"2024-05-01T12:00:00+00:00","source":"not_assessed"})",
        R"("ai_readiness":[null,null,null,null,"t"])"));
    ASSERT_FALSE(short_section);
    EXPECT_EQ(without_position(short_section.error().message),
              "invalid length 5, expected struct AiReadinessSection with 6 elements");
    (void)doc;
}

TEST(SectionsDocument, ValueTreesSortKeysAndKeepNulls) {
    const auto doc = parse_report_sections(full_document()).value();
    // Written text keeps the order in which the fields are declared, but a value tree sorts its
    // keys. Code that dumps a tree therefore gives other bytes than serialize_report_data for the
    // same document.
    const json::Value tree = sections_to_value(doc);
    std::vector<std::string> keys;
    for (auto it = tree.begin(); it != tree.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"agent_supplied", "ai_readiness", "blockers", "content_seo",
                                              "conversion_tracking", "google_profile", "grid_capture",
                                              "map_visibility", "trust_security", "website_speed"}));
    // First and last key of one section, to show that sorting reaches the inner objects too.
    EXPECT_EQ(tree["map_visibility"].begin().key(), "avg_rank");
    EXPECT_EQ((--tree["map_visibility"].end()).key(), "worst_rank");
    // Nothing known is null, while a list that was collected and found empty is an array. The tree
    // must keep the two apart as the struct does.
    EXPECT_TRUE(tree["google_profile"]["description"].is_null());
    EXPECT_TRUE(tree["google_profile"]["categories"].is_array());
    // Fractions and whole numbers keep their own kinds in the tree, because the reader refuses
    // 10.0 where an integer is expected.
    EXPECT_TRUE(tree["map_visibility"]["top3_pct"].is_number_float());
    EXPECT_TRUE(tree["map_visibility"]["best_rank"].is_number_integer());
    // The same figures as in the fixture, where lcp_ms comes first; sorted, cls does.
    EXPECT_EQ(json::dump(tree["website_speed"]["measurement"]),
              R"({"psi":{"cls":0.05,"field_data_present":false,"lcp_ms":2100.0,"performance_score":null,)"
              R"("ttfb_ms":300.0}})");
    EXPECT_EQ(json::dump(ai_readiness_to_value(doc.ai_readiness)),
              R"({"ai_crawlers_allowed":null,"collected_at":"2024-05-01T12:00:00+00:00","llms_txt":null,)"
              R"("robots_url":null,"source":"not_assessed","structured_data":null})");
    EXPECT_EQ(json::dump(blocker_to_value(doc.blockers)),
              R"([{"asset_slot":null,"detail":"timed out","reason":"timeout","resolved_by":"agent",)"
              R"("section":"website_speed"}])");
    // There is one overload for the list and one for a single entry, and the list form must be an
    // array of what the single form gives.
    EXPECT_EQ(agent_supplied_to_value(doc.agent_supplied), json::Value::array({agent_supplied_to_value(doc.agent_supplied[0])}));

    // Each writable section reads back from its tree unchanged.
    EXPECT_EQ(section_from_value<GoogleProfileSection>(google_profile_to_value(doc.google_profile)).value(),
              doc.google_profile);
    EXPECT_EQ(section_from_value<ContentSeoSection>(content_seo_to_value(doc.content_seo)).value(), doc.content_seo);
    EXPECT_EQ(section_from_value<ConversionTrackingSection>(conversion_tracking_to_value(doc.conversion_tracking))
                  .value(),
              doc.conversion_tracking);
    EXPECT_EQ(section_from_value<TrustSecuritySection>(trust_security_to_value(doc.trust_security)).value(),
              doc.trust_security);
    // The whole document can be read from its tree, so sorted keys are no hindrance to the reader.
    EXPECT_EQ(json::from_value<ReportSections>(tree).value(), doc);
    // The review list is required even though it may be empty. A tree has no lines or columns, so
    // the message comes without a position and is compared as it is.
    auto broken = google_profile_to_value(doc.google_profile);
    broken.erase("review_sample");
    EXPECT_EQ(section_from_value<GoogleProfileSection>(broken).error().message, "missing field `review_sample`");
}

TEST(SectionsDocument, TextsThatAreNotUtf8AreCleanedSoTheDocumentStaysReadable) {
    auto doc = parse_report_sections(minimal_document()).value();
    // C3 A9 is a valid two-byte character and must stay. Each E9 stands alone, which UTF-8 does
    // not allow, so each becomes U+FFFD, the bytes EF BF BD. The quotes and the line break check
    // that cleaning does not disturb escaping.
    doc.content_seo.title = std::string("Caf\xC3\xA9 \xE9t\xE9 \"best\"\n");  // a Latin-1 page next to UTF-8
    doc.blockers.push_back({"content_seo", "fetch_failed", std::string("bad \xFF\xFE byte"), std::nullopt,
                            std::nullopt});
    auto out = serialize_report_data(doc);
    // Bad bytes are replaced and do not make the write fail, so one badly encoded page cannot cost
    // the whole report.
    ASSERT_TRUE(out);
    auto back = parse_report_sections(*out);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->content_seo.title, "Caf\xC3\xA9 \xEF\xBF\xBDt\xEF\xBF\xBD \"best\"\n");
    // Two bad bytes in a row give two replacement characters; they are not merged into one.
    EXPECT_EQ(back->blockers.at(0).detail, "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
    // The tree has to be cleaned the same way as the text, or the two forms of one document would
    // differ.
    EXPECT_EQ(sections_to_value(doc)["content_seo"]["title"], *back->content_seo.title);
    EXPECT_EQ(json::dump(content_seo_to_value(doc.content_seo)["title"]),
              "\"Caf\xC3\xA9 \xEF\xBF\xBDt\xEF\xBF\xBD \\\"best\\\"\\n\"");
}

TEST(SectionsDocument, NotAssessedFormsAndSourceTexts) {
    auto profile = google_profile_not_assessed(kAt);
    // The figures are null, but review_sample is an empty list, since the reader requires that
    // field. The time and the source are still filled in, so a reader can tell a section that was
    // not assessed from one whose checks found nothing.
    EXPECT_EQ(json::to_json(profile),
              R"({"claimed":null,"rating":null,"review_count":null,"categories":null,"primary_category":null,)"
              R"("phone":null,"address":null,"website_url":null,"hours":null,"description":null,"review_sample":[],)"
              R"("panel_url":null,"collected_at":"2024-05-01T12:00:00+00:00","source":"not_assessed"})");
    // The measurement as a whole is null here, not a variant full of nulls as in the test above.
    EXPECT_EQ(json::to_json(website_speed_not_assessed(kAt)),
              R"({"measurement":null,"desktop_screenshot":null,"mobile_screenshot":null,"website_url":null,)"
              R"("collected_at":"2024-05-01T12:00:00+00:00","source":"not_assessed"})");
    EXPECT_EQ(json::to_json(content_seo_not_assessed(kAt)),
              R"({"title":null,"meta_description":null,"h1_count":null,"h1_text":null,)"
              R"("has_localbusiness_schema":null,"has_canonical":null,"has_og_title":null,"has_og_image":null,)"
              R"("viewport_ok":null,"nap_consistent":null,"word_count":null,"website_url":null,)"
              R"("collected_at":"2024-05-01T12:00:00+00:00","source":"not_assessed"})");
    EXPECT_EQ(json::to_json(ai_readiness_not_assessed(kAt)),
              R"({"ai_crawlers_allowed":null,"structured_data":null,"llms_txt":null,"robots_url":null,)"
              R"("collected_at":"2024-05-01T12:00:00+00:00","source":"not_assessed"})");
    // One template serves both sections made up of yes-or-no answers. The type cannot be worked
    // out from the time argument, so it has to be named.
    EXPECT_EQ(json::to_json(flag_section_not_assessed<TrustSecuritySection>(kAt)),
              R"({"https":null,"www_redirects":null,"spf":null,"dmarc":null,"website_url":null,)"
              R"("collected_at":"2024-05-01T12:00:00+00:00","source":"not_assessed"})");
    EXPECT_EQ(json::to_json(flag_section_not_assessed<ConversionTrackingSection>(kAt)),
              R"({"has_click_to_call":null,"has_analytics":null,"has_pixel":null,"has_booking_or_contact":null,)"
              R"("website_url":null,"collected_at":"2024-05-01T12:00:00+00:00","source":"not_assessed"})");

    // These texts go into the report as the source of a section, so their wording is compared in
    // full, with the quotes around the search phrase and the time exactly as it was passed in.
    EXPECT_EQ(map_visibility_source("plumber near me"), "grid scan for 'plumber near me'");
    EXPECT_EQ(panel_scraped_source(kAt), "scraped 2024-05-01T12:00:00+00:00 from Google Maps panel");
    EXPECT_EQ(website_fetched_source(kAt, "https://a.example/"),
              "fetched 2024-05-01T12:00:00+00:00 from https://a.example/");
}

}  // namespace
}  // namespace korvessa::reports

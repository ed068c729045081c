/*
 * Pins the stored JSON text of ReportScore: exact output, the object and positional forms the
 * reader accepts, and the message and position of each error. One sample object and its text are
 * shared by the tests, and the error cases are made by replacing a piece of that text. The last
 * test covers the tree form with sorted keys and the texts of the category, status and kind
 * enumerations.
 */
#include "models/report_record.hpp"
#include "models/report_score.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace korvessa::models {
namespace {

std::string without_position(const std::string& message) {
    auto pos = message.rfind(" at line ");
    return pos == std::string::npos ? message : message.substr(0, pos);
}

// One category has a score and one has none, so both written forms of score are covered.
// total_categories is 7 although only two are listed; neither writer nor reader compares the
// counts with the list.
ReportScore sample_score() {
    return ReportScore{62,
                       {{ScoreCategory::map_visibility, 80, 3, 3}, {ScoreCategory::google_profile, std::nullopt, 0, 8}},
                       1, 7, 2};
}

// Expected output and also the text that ReaderErrors edits, so a change here can stop its search
// strings from matching.
constexpr const char* kSampleText =
    R"({"overall":62,"categories":[{"category":"mapVisibility","score":80,"assessed_checks":3,"total_checks":3},)"
    R"({"category":"googleProfile","score":null,"assessed_checks":0,"total_checks":8}],"assessed_categories":1,)"
    R"("total_categories":7,"score_version":2})";

TEST(ReportScoreForms, StoredTextRoundTripsExactly) {
    EXPECT_EQ(serialize_report_score(sample_score()), kSampleText);
    EXPECT_EQ(parse_report_score(kSampleText).value(), sample_score());
    // A default-constructed score has zeros and an empty list, and it is still written with all of
    // its keys.
    EXPECT_EQ(serialize_report_score(ReportScore{}),
              R"({"overall":0,"categories":[],"assessed_categories":0,"total_categories":0,"score_version":0})");

    // Any key order, unknown keys skipped (and lost on the next write), white space around.
    auto reordered = parse_report_score(
        R"( {"note":{"x":[1]},"score_version":2,"total_categories":7,"assessed_categories":1,)"
        R"("categories":[{"total_checks":3,"assessed_checks":3,"category":"mapVisibility","score":80,"x":null},)"
        R"({"category":"googleProfile","assessed_checks":0,"total_checks":8}],"overall":62} )");
    ASSERT_TRUE(reordered) << reordered.error().message;
    // The second category in that text leaves score out altogether, and the result still equals
    // the sample, so a missing score reads the same as null.
    EXPECT_EQ(*reordered, sample_score());
    // The positional forms.
    EXPECT_EQ(parse_report_score(R"([62,[["mapVisibility",80,3,3],["googleProfile",null,0,8]],1,7,2])").value(),
              sample_score());
    // 4294967295 is 2^32 - 1, the largest value the field holds; the error table below has the
    // next integer refused.
    EXPECT_EQ(parse_report_score(R"({"overall":4294967295,"categories":[],"assessed_categories":0,)"
                                 R"("total_categories":0,"score_version":0})")
                  .value()
                  .overall,
              4294967295u);
}

TEST(ReportScoreForms, ReaderErrors) {
    // from is a piece of kSampleText, to is what takes its place, and message is the expected
    // error without its position.
    struct Case {
        const char* from;
        const char* to;
        const char* message;
    };
    // The edits keep the text well formed wherever the error is meant to come from the reader. In
    // the null categories case, for example, the old list is handed to an unknown key x, so null
    // is the only thing wrong. The duplicate, by contrast with the tree reader, can be seen here
    // because the text is read directly.
    const std::vector<Case> cases = {
        {R"("overall":62)", R"("overall":-1)", "invalid value: integer `-1`, expected u32"},
        {R"("overall":62)", R"("overall":4294967296)", "invalid value: integer `4294967296`, expected u32"},
        {R"("overall":62)", R"("overall":90.0)", "invalid type: floating point `90.0`, expected u32"},
        {R"("overall":62)", R"("overall":null)", "invalid type: null, expected u32"},
        {R"("overall":62)", R"("overall":"62")", "invalid type: string \"62\", expected u32"},
        {R"("overall":62,)", "", "missing field `overall`"},
        {R"(,"score_version":2)", "", "missing field `score_version`"},
        {R"("overall":62)", R"("overall":62,"overall":1)", "duplicate field `overall`"},
        {R"("mapVisibility")", R"("map_visibility")",
         "unknown variant `map_visibility`, expected one of `mapVisibility`, `googleProfile`, `websiteSpeed`, "
         "`contentSeo`, `conversionTracking`, `trustSecurity`, `aiReadiness`"},
        {R"("mapVisibility")", R"("MapVisibility")",
         "unknown variant `MapVisibility`, expected one of `mapVisibility`, `googleProfile`, `websiteSpeed`, "
         "`contentSeo`, `conversionTracking`, `trustSecurity`, `aiReadiness`"},
        {R"(,"total_checks":3)", "", "missing field `total_checks`"},
        {R"("category":"mapVisibility",)", "", "missing field `category`"},
        {R"("score":80)", R"("score":80.5)", "invalid type: floating point `80.5`, expected u32"},
        {R"("categories":[)", R"("categories":null,"x":[)", "invalid type: null, expected a sequence"},
        {R"({"category":"googleProfile","score":null,"assessed_checks":0,"total_checks":8})", R"(["googleProfile",null,0])",
         "invalid length 3, expected struct CategoryScore with 4 elements"},
        {R"("score_version":2})", R"("score_version":2} {})", "trailing characters"},
    };
    for (const auto& c : cases) {
        std::string text = kSampleText;
        // Replaces the first match only. A from that no longer occurs makes find return npos, and
        // replace then throws std::out_of_range, so an outdated case can't pass unnoticed.
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        auto r = parse_report_score(text);
        ASSERT_FALSE(r) << c.from << " -> " << c.to;
        EXPECT_EQ(without_position(r.error().message), c.message) << c.to;
        // The position was cut off for the comparison above, so its presence is checked
        // separately. The line is 1 because the sample has no line breaks.
        EXPECT_NE(r.error().message.find(" at line 1 column "), std::string::npos) << c.to;
    }
    // Here the column is exact: the text is ten characters long, and the shortage is noticed at
    // the closing bracket, the tenth.
    EXPECT_EQ(parse_report_score("[1,[],0,7]").error().message,
              "invalid length 4, expected struct ReportScore with 5 elements at line 1 column 10");
    EXPECT_EQ(without_position(parse_report_score("[1,[],0,7,2,9]").error().message),
              "invalid length 6, expected fewer elements in array");
}

TEST(ReportScoreForms, ValueFormSortsKeys) {
    // Sorting applies at each level: the inner objects also start with assessed_checks, not with
    // category as in the stored text.
    EXPECT_EQ(json::dump(report_score_to_value(sample_score())),
              R"({"assessed_categories":1,"categories":[{"assessed_checks":3,"category":"mapVisibility","score":80,)"
              R"("total_checks":3},{"assessed_checks":0,"category":"googleProfile","score":null,"total_checks":8}],)"
              R"("overall":62,"score_version":2,"total_categories":7})");
    EXPECT_EQ(score_category_to_value(ScoreCategory::ai_readiness), "aiReadiness");
    EXPECT_EQ(report_status_to_value(ReportStatus::collecting), "collecting");
    EXPECT_EQ(report_kind_to_value(ReportKind::client), "client");
    // Lists the statuses with their texts, so that report_status_str is compared for each of the
    // four.
    const std::pair<ReportStatus, const char*> statuses[] = {{ReportStatus::queued, "queued"},
                                                             {ReportStatus::collecting, "collecting"},
                                                             {ReportStatus::complete, "complete"},
                                                             {ReportStatus::failed, "failed"}};
    for (auto [s, text] : statuses) EXPECT_EQ(report_status_str(s), text);
}

}  // namespace
}  // namespace korvessa::models

/*
 * Pins how report records, list rows, comparison sides and metric definitions are written as JSON.
 * The serialize functions write text directly in declaration order, while the to_value functions
 * build a json::Value whose dump has its keys sorted, so the same record has two expected texts.
 * The last test checks that both paths treat bytes that are not UTF-8 alike.
 */
#include "models/report_record.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvessa::models {
namespace {

ReportRecord sample_record() {
    ReportRecord r;
    r.id = "r1";
    r.kind = ReportKind::client;
    r.project_id = "p1";
    r.scan_id = "s1";
    r.place_id = "ChIJ1";
    r.business_name = "Joe's \"Pipes\"";
    r.status = ReportStatus::complete;
    // This field is a string that happens to contain JSON. It is written as an escaped string, not
    // as a nested object, which the expected texts below show.
    r.sections_json = R"({"a":1})";
    r.score_json = std::nullopt;
    r.score_version = std::nullopt;
    r.error = std::nullopt;
    r.created_at = "2024-05-01T12:00:00+00:00";
    r.updated_at = "2024-05-01T12:00:00.25+00:00";
    return r;
}

TEST(ReportRecordForms, WrittenWithEveryKeyInOrder) {
    EXPECT_EQ(serialize_report_record(sample_record()),
              R"({"id":"r1","kind":"client","project_id":"p1","scan_id":"s1","place_id":"ChIJ1",)"
              R"("business_name":"Joe's \"Pipes\"","status":"complete","sections_json":"{\"a\":1}",)"
              R"("score_json":null,"score_version":null,"error":null,"created_at":"2024-05-01T12:00:00+00:00",)"
              R"("updated_at":"2024-05-01T12:00:00.25+00:00"})");
    // Reading the written text back must give an equal record, including the three absent fields
    // that were written as null.
    EXPECT_EQ(json::from_text<ReportRecord>(serialize_report_record(sample_record())).value(), sample_record());
    // Same members as above but in byte order of the keys, since this text comes from the tree and
    // not from the direct writer.
    EXPECT_EQ(json::dump(report_record_to_value(sample_record())),
              R"({"business_name":"Joe's \"Pipes\"","created_at":"2024-05-01T12:00:00+00:00","error":null,)"
              R"("id":"r1","kind":"client","place_id":"ChIJ1","project_id":"p1","scan_id":"s1",)"
              R"("score_json":null,"score_version":null,"sections_json":"{\"a\":1}","status":"complete",)"
              R"("updated_at":"2024-05-01T12:00:00.25+00:00"})");

    // Aggregate initialisation goes by position: the two nullopt values are project_name and
    // overall_score, and both must appear as null instead of being left out.
    ReportListRow row{"r1", ReportKind::prospect, "p1", std::nullopt, "s1", "ChIJ1", "Joe", ReportStatus::queued,
                      std::nullopt, "c", "u", "boom"};
    EXPECT_EQ(serialize_report_list({row}),
              R"([{"id":"r1","kind":"prospect","project_id":"p1","project_name":null,"scan_id":"s1",)"
              R"("place_id":"ChIJ1","business_name":"Joe","status":"queued","overall_score":null,"created_at":"c",)"
              R"("updated_at":"u","error":"boom"}])");
    EXPECT_EQ(serialize_report_list({}), "[]");
    EXPECT_EQ(report_list_row_to_value(row)["overall_score"], nullptr);
}

TEST(ReportRecordForms, ComparisonSideAndMetricDefinitions) {
    // avg_rank is NaN and found_pct is absent. Both come out as null, so a reader of the text
    // can't tell them apart.
    ComparedReport side{"r1",         "c", "", 71,         12.5, std::numeric_limits<double>::quiet_NaN(),
                        std::nullopt, 4.0, 12, "grid.png", "s"};
    EXPECT_EQ(serialize_compared_report(side),
              R"({"report_id":"r1","created_at":"c","scan_keyword":"","overall_score":71,"top3_pct":12.5,)"
              R"("avg_rank":null,"found_pct":null,"rating":4.0,"review_count":12,"grid_asset":"grid.png",)"
              R"("scan_completed_at":"s"})");
    // The function takes no input and its text is compared in full, so any rewording has to be
    // made here as well.
    EXPECT_EQ(serialize_metric_definitions(),
              R"({"found_pct":"Share of grid points where the business appears in the top 20 Google Maps results.",)"
              R"("top3_pct":"Share of grid points where the business ranks 1 to 3 (the map pack people see first).",)"
              R"("avg_rank_found":"Average rank over only the points where the business was found.",)"
              R"("avg_rank_all":"Average rank over every point, counting a not-found point as 20. This is the )"
              R"(\"Average Rank\" printed on Korvessa's map images.",)"
              R"("change":"Later value minus earlier value. For the two rank fields a NEGATIVE change is an )"
              R"(improvement; for found_pct and top3_pct a positive change is."})");
}

TEST(ReportRecordForms, StoredBytesThatAreNotUtf8StillSerialise) {
    auto r = sample_record();
    // 0xE9 alone is a Latin-1 letter; in UTF-8 it opens a three-byte sequence that never follows,
    // so the stored name is malformed.
    r.business_name = "Caf\xE9";
    // The bad byte is replaced by U+FFFD, written as EF BF BD, and the rest of the name is kept,
    // so one bad name can't make the record unwritable.
    EXPECT_NE(serialize_report_record(r).find("\"Caf\xEF\xBF\xBD\""), std::string::npos);
    EXPECT_EQ(report_record_to_value(r)["business_name"], "Caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvessa::models

#pragma once
// Two complete reports of one business side by side: each condensed into the
// figures an owner cares about, and six display rows saying which moved for
// the better. Only the loading of a report can fail; missing figures give
// nulls.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "json/codec.hpp"
#include "models/report_record.hpp"
#include "reports/audit/sections.hpp"
#include "util/error.hpp"

namespace korvessa::reports {

struct ComparisonRow {
    std::string label;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::optional<bool> better;  // null unless both sides have the figure
    friend bool operator==(const ComparisonRow&, const ComparisonRow&) = default;
};

struct Comparison {
    std::string business_name;  // of the "after" report
    models::ComparedReport before;
    models::ComparedReport after;
    std::vector<ComparisonRow> rows;
};

// The report when it is complete; else "Report {} not found", the failed or
// still-collecting text, or the database error.
Result<models::ReportRecord> compare_status_error(db::Database& db, std::string_view report_id);
// "stored report sections are unreadable: {}" (no sections read as null).
Result<ReportSections> read_compare_sections(const models::ReportRecord& report);
std::string score_unreadable_error(std::string_view reader_message);
// What a side needs of its report's scan.
struct CompareScan {
    std::string keyword;                      // "" when the scan is gone or unreadable
    std::optional<std::string> completed_at;  // RFC 3339
    std::optional<std::string> started_at;
};
// Nothing (every field empty) when the scan is gone or unreadable.
CompareScan compare_scan_facts(db::Database& db, std::string_view scan_id);

// Whether report `a` (with its scan) measured the business earlier than `b`:
// by the time each scan completed (or started, for a scan that never did),
// falling back to the report's creation time when its scan is gone; equal
// scan times (one scan) go by creation time. Times are compared as instants,
// an unreadable one as text.
bool measured_earlier(const models::ReportRecord& a, const CompareScan& a_scan, const models::ReportRecord& b,
                      const CompareScan& b_scan);

models::ComparedReport compare_side_metrics(const models::ReportRecord& report,
                                            const ReportSections& sections, CompareScan scan);
Comparison build_compare_rows(const models::ReportRecord& before, const ReportSections& before_sections,
                              CompareScan before_scan, const models::ReportRecord& after,
                              const ReportSections& after_sections, CompareScan after_scan);

// "40%" for a whole figure, else "37.5%".
std::string percent_text(double value);
// {"business_name","before","after","rows"} in that order.
std::string serialize_comparison(const Comparison& comparison);

}  // namespace korvessa::reports

namespace korvessa::json {
template <>
struct RecordInfo<reports::ComparisonRow> {
    using T = reports::ComparisonRow;
    static constexpr std::string_view name = "ComparisonRow";
    static constexpr auto fields = std::make_tuple(field("label", &T::label), field("before", &T::before),
                                                   field("after", &T::after), field("better", &T::better));
};
template <>
struct RecordInfo<reports::Comparison> {
    using T = reports::Comparison;
    static constexpr std::string_view name = "Comparison";
    static constexpr auto fields =
        std::make_tuple(field("business_name", &T::business_name), field("before", &T::before),
                        field("after", &T::after), field("rows", &T::rows));
};
}  // namespace korvessa::json

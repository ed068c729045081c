#pragma once
// A stored report (one row of `reports` without its extras), one row of the
// report list, one side of a report comparison, and the metric definitions
// that client-report answers carry. Written with every key in declaration
// order (null for an absent value), or as value trees.
#include "json/codec.hpp"
#include "models/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::models {

// The row "Interrupted by app restart" is written to for reports that were
// queued or collecting when the program ended.
inline constexpr std::string_view kReportInterruptedError = "Interrupted by app restart";

struct ReportRecord {
    std::string id;
    ReportKind kind = ReportKind::prospect;
    std::string project_id;
    std::string scan_id;
    std::string place_id;
    std::string business_name;
    ReportStatus status = ReportStatus::queued;
    std::optional<std::string> sections_json;  // the stored sections document, as text
    std::optional<std::string> score_json;     // the stored score, as text
    std::optional<std::uint32_t> score_version;
    std::optional<std::string> error;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const ReportRecord&, const ReportRecord&) = default;
};

struct ReportListRow {
    std::string id;
    ReportKind kind = ReportKind::prospect;
    std::string project_id;
    std::optional<std::string> project_name;  // absent when the project row is gone
    std::string scan_id;
    std::string place_id;
    std::string business_name;
    ReportStatus status = ReportStatus::queued;
    std::optional<std::uint32_t> overall_score;  // absent without a readable stored score
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> error;
    friend bool operator==(const ReportListRow&, const ReportListRow&) = default;
};

// One side ("before" or "after") of a comparison of two complete reports.
struct ComparedReport {
    std::string report_id;
    std::string created_at;
    std::string scan_keyword;  // empty when the scan cannot be read
    std::optional<std::uint32_t> overall_score;
    std::optional<double> top3_pct;
    std::optional<double> avg_rank;
    std::optional<double> found_pct;
    std::optional<double> rating;
    std::optional<std::int32_t> review_count;
    std::optional<std::string> grid_asset;
    std::optional<std::string> scan_completed_at;  // absent when the scan is gone or never completed
    friend bool operator==(const ComparedReport&, const ComparedReport&) = default;
};

// What the figures of a client report mean, so an agent states them correctly.
struct MetricDefinitions {
    std::string found_pct = "Share of grid points where the business appears in the top 20 Google Maps results.";
    std::string top3_pct = "Share of grid points where the business ranks 1 to 3 (the map pack people see first).";
    std::string avg_rank_found = "Average rank over only the points where the business was found.";
    std::string avg_rank_all =
        "Average rank over every point, counting a not-found point as 20. This is the \"Average Rank\" printed on "
        "Korvessa's map images.";
    std::string change =
        "Later value minus earlier value. For the two rank fields a NEGATIVE change is an improvement; for "
        "found_pct and top3_pct a positive change is.";
    friend bool operator==(const MetricDefinitions&, const MetricDefinitions&) = default;
};

std::string_view report_status_str(ReportStatus status);

// Compact JSON text, every key in declaration order, valid UTF-8.
std::string serialize_report_record(const ReportRecord& record);
std::string serialize_report_list(const std::vector<ReportListRow>& rows);
std::string serialize_compared_report(const ComparedReport& side);
std::string serialize_metric_definitions();

// Value trees (object members in ascending key order).
json::Value report_record_to_value(const ReportRecord& record);
json::Value report_list_row_to_value(const ReportListRow& row);
json::Value report_status_to_value(ReportStatus status);
json::Value report_kind_to_value(ReportKind kind);

}  // namespace korvessa::models

namespace korvessa::json {
template <>
struct RecordInfo<models::ReportRecord> {
    using T = models::ReportRecord;
    static constexpr std::string_view name = "ReportRecord";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("kind", &T::kind), field("project_id", &T::project_id),
        field("scan_id", &T::scan_id), field("place_id", &T::place_id), field("business_name", &T::business_name),
        field("status", &T::status), field("sections_json", &T::sections_json), field("score_json", &T::score_json),
        field("score_version", &T::score_version), field("error", &T::error), field("created_at", &T::created_at),
        field("updated_at", &T::updated_at));
};
template <>
struct RecordInfo<models::ReportListRow> {
    using T = models::ReportListRow;
    static constexpr std::string_view name = "ReportListRow";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("kind", &T::kind), field("project_id", &T::project_id),
        field("project_name", &T::project_name), field("scan_id", &T::scan_id), field("place_id", &T::place_id),
        field("business_name", &T::business_name), field("status", &T::status),
        field("overall_score", &T::overall_score), field("created_at", &T::created_at),
        field("updated_at", &T::updated_at), field("error", &T::error));
};
template <>
struct RecordInfo<models::ComparedReport> {
    using T = models::ComparedReport;
    static constexpr std::string_view name = "ComparedReport";
    static constexpr auto fields = std::make_tuple(
        field("report_id", &T::report_id), field("created_at", &T::created_at),
        field("scan_keyword", &T::scan_keyword), field("overall_score", &T::overall_score),
        field("top3_pct", &T::top3_pct), field("avg_rank", &T::avg_rank), field("found_pct", &T::found_pct),
        field("rating", &T::rating), field("review_count", &T::review_count),
        field("grid_asset", &T::grid_asset), field("scan_completed_at", &T::scan_completed_at));
};
template <>
struct RecordInfo<models::MetricDefinitions> {
    using T = models::MetricDefinitions;
    static constexpr std::string_view name = "MetricDefinitions";
    static constexpr auto fields = std::make_tuple(
        field("found_pct", &T::found_pct), field("top3_pct", &T::top3_pct),
        field("avg_rank_found", &T::avg_rank_found), field("avg_rank_all", &T::avg_rank_all),
        field("change", &T::change));
};
}  // namespace korvessa::json

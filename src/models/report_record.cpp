/*
 * Turns report records into JSON text or value trees, sending free text through the clean-up
 * helpers so a stray byte cannot spoil the result, and copying enum texts into owned strings where
 * a value is wanted.
 */
#include "models/report_record.hpp"

#include "models/report_text.hpp"

namespace korvessa::models {

std::string_view report_status_str(ReportStatus status) { return json::enum_text(status); }

std::string serialize_report_record(const ReportRecord& record) { return to_clean_json(record); }
std::string serialize_report_list(const std::vector<ReportListRow>& rows) { return to_clean_json(rows); }
std::string serialize_compared_report(const ComparedReport& side) { return to_clean_json(side); }
// Needs no clean-up, because a default-constructed MetricDefinitions holds only ASCII literals.
std::string serialize_metric_definitions() { return json::to_json(MetricDefinitions{}); }

json::Value report_record_to_value(const ReportRecord& record) { return to_clean_value(record); }
json::Value report_list_row_to_value(const ReportListRow& row) { return to_clean_value(row); }
json::Value report_status_to_value(ReportStatus status) { return std::string(json::enum_text(status)); }
json::Value report_kind_to_value(ReportKind kind) { return std::string(json::enum_text(kind)); }

}  // namespace korvessa::models

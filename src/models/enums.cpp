/*
 * Writes enumerations as JSON and reads their stored texts back without ever reporting an error,
 * since an unknown text becomes a fixed fallback. Both directions use the EnumInfo tables of the
 * header, except for the two kinds, which are parsed by comparing with a single text.
 */
#include "models/enums.hpp"

namespace korvessa::models {

namespace {
// The caller names the fallback, so an unknown or empty text is indistinguishable from a stored
// fallback.
template <class E>
E parse_or(std::string_view s, E fallback) {
    auto e = json::enum_from_text<E>(s);
    return e ? *e : fallback;
}
}  // namespace

void serialize_grid_shape(json::Writer& w, GridShape shape) { json::write(w, shape); }
void serialize_project_kind_field(json::Writer& w, ProjectKind kind) {
    w.key("kind");
    json::write(w, kind);
}
void serialize_scan_status_field(json::Writer& w, ScanStatus status) {
    w.key("status");
    json::write(w, status);
}
void serialize_report_kind_field(json::Writer& w, ReportKind kind) {
    w.key("kind");
    json::write(w, kind);
}

ScanStatus parse_scan_status(std::string_view s) { return parse_or(s, ScanStatus::pending); }
ReportStatus parse_report_status(std::string_view s) { return parse_or(s, ReportStatus::queued); }
// Only the exact text "client" counts, so "Client" gives prospect; parse_project_kind_stored falls
// the other way.
ReportKind parse_report_kind(std::string_view s) { return s == "client" ? ReportKind::client : ReportKind::prospect; }
GridShape parse_grid_shape_stored(std::string_view s) { return parse_or(s, GridShape::square); }
ProjectKind parse_project_kind_stored(std::string_view s) {
    return s == "prospect" ? ProjectKind::prospect : ProjectKind::client;
}
LogCategory parse_log_category(std::string_view s) { return parse_or(s, LogCategory::system); }
LogSeverity parse_log_severity(std::string_view s) { return parse_or(s, LogSeverity::info); }

}  // namespace korvessa::models

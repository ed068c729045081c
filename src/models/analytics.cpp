/*
 * Turns ranking views into JSON and chooses the note that explains a keyword's period comparison.
 * Some serializers return a complete JSON text, while those taking a Writer add one member to an
 * object the caller has already opened and must close. The field names and their order come from
 * the RecordInfo specializations in the header.
 */
#include "models/analytics.hpp"

#include "models/grid_point.hpp"

namespace korvessa::models {

std::string serialize_grid_preview(const std::vector<GridPoint>& points) { return json::to_json(points); }

std::string serialize_competitor_trends(const std::vector<CompetitorTrend>& trends) {
    return json::to_json(trends);
}

std::string serialize_scan_competitors(const ScanCompetitors& competitors) {
    return json::to_json(competitors);
}

std::string serialize_geocode_result(const GeocodeResult& result) { return json::to_json(result); }

void serialize_period_summary(json::Writer& w, const std::vector<KeywordPeriodSummary>& keywords) {
    w.key("keywords");
    json::write(w, keywords);
}

void serialize_scan_summary(json::Writer& w, std::string_view member,
                            const std::optional<ScanSummary>& summary) {
    w.key(member);
    json::write(w, summary);
}

void serialize_scan_metrics(json::Writer& w, std::string_view member,
                            const std::optional<ScanMetrics>& metrics) {
    w.key(member);
    json::write(w, metrics);
}

// For example, 49 and 81 give "(49 vs 81 points)".
std::string note_different_grids(std::int64_t baseline_points, std::int64_t latest_points) {
    return "The baseline and latest scans cover different grids (" + std::to_string(baseline_points) +
           " vs " + std::to_string(latest_points) +
           " points), so the change compares unlike grids; say so in the report.";
}

// The order of the tests matters: a keyword never scanned also lacks a latest scan, and both
// optionals must be known to be set before their ids are compared.
std::optional<std::string> keyword_period_note(bool ever_scanned, const std::optional<ScanSummary>& baseline,
                                               const std::optional<ScanSummary>& latest) {
    if (!ever_scanned) return std::string(kNoteNeverScanned);
    if (!latest) return std::string(kNoteNoScanInPeriod);
    if (!baseline) return std::nullopt;
    if (baseline->scan_id == latest->scan_id) return std::string(kNoteSingleScan);
    // An absent count differs from a present one and is shown as 0; two absent counts are equal
    // and give no note.
    if (baseline->result_points != latest->result_points)
        return note_different_grids(baseline->result_points.value_or(0), latest->result_points.value_or(0));
    return std::nullopt;
}

}  // namespace korvessa::models

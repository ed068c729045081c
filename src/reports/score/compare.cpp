#include "reports/score/compare.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "db/reports.hpp"
#include "db/scans.hpp"
#include "models/report_score.hpp"
#include "models/scan.hpp"

namespace korvessa::reports {

namespace {

std::string compare_one_decimal(double v) { return fmt::format("{:.1f}", v); }

// Cut toward zero; NaN gives 0 and anything past the 64-bit range its end.
std::int64_t whole_part(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

template <class T, class Show, class Better>
ComparisonRow row(std::string label, const std::optional<T>& before, const std::optional<T>& after, Show show,
                  Better better) {
    ComparisonRow r{std::move(label), std::nullopt, std::nullopt, std::nullopt};
    if (before) r.before = show(*before);
    if (after) r.after = show(*after);
    if (before && after) r.better = better(*before, *after);
    return r;
}

constexpr auto rose = [](auto b, auto a) { return a > b; };
constexpr auto fell = [](auto b, auto a) { return a < b; };

}  // namespace

std::string percent_text(double value) {
    if (std::fabs(value - std::trunc(value)) < std::numeric_limits<double>::epsilon())
        return fmt::format("{}%", whole_part(value));
    return compare_one_decimal(value) + "%";
}

Result<models::ReportRecord> compare_status_error(db::Database& db, std::string_view report_id) {
    auto report = db::get_report(db, report_id);
    if (!report) return report.error();
    if (!*report) return Error("Report " + std::string(report_id) + " not found");
    switch ((*report)->status) {
        case models::ReportStatus::queued:
        case models::ReportStatus::collecting:
            return Error(
                "report still collecting — wait for collection to finish before comparing (status: " +
                std::string(models::report_status_str((*report)->status)) + ")");
        case models::ReportStatus::failed:
            return Error("report collection failed, so there is nothing to compare (last error: " +
                         (*report)->error.value_or("unknown") + ")");
        case models::ReportStatus::complete:
            break;
    }
    return std::move(**report);
}

Result<ReportSections> read_compare_sections(const models::ReportRecord& report) {
    auto sections =
        parse_report_sections(report.sections_json ? std::string_view(*report.sections_json) : "null");
    if (!sections) return Error("stored report sections are unreadable: " + sections.error().message);
    return std::move(*sections);
}

std::string score_unreadable_error(std::string_view reader_message) {
    return "stored report score is unreadable: " + std::string(reader_message);
}

std::string compare_scan_field(db::Database& db, std::string_view scan_id) {
    auto scan = db::get_scan_row(db, scan_id);
    if (!scan || !*scan) return "";
    return (*scan)->keyword;
}

models::ComparedReport compare_side_metrics(const models::ReportRecord& report,
                                            const ReportSections& sections, std::string keyword) {
    const auto& map = sections.map_visibility;
    const auto& profile = sections.google_profile;
    models::ComparedReport side;
    side.report_id = report.id;
    side.created_at = report.created_at;
    side.scan_keyword = std::move(keyword);
    if (report.score_json)
        if (auto score = models::parse_report_score(*report.score_json)) side.overall_score = score->overall;
    side.top3_pct = map.top3_pct;
    side.avg_rank = map.avg_rank;
    if (map.total_points != 0)
        side.found_pct =
            static_cast<double>(map.found_points) * 100.0 / static_cast<double>(map.total_points);
    side.rating = profile.rating;
    if (profile.review_count) side.review_count = static_cast<std::int32_t>(*profile.review_count);
    side.grid_asset = map.grid_asset;
    return side;
}

Comparison build_compare_rows(const models::ReportRecord& before, const ReportSections& before_sections,
                              std::string before_keyword, const models::ReportRecord& after,
                              const ReportSections& after_sections, std::string after_keyword) {
    Comparison c;
    c.business_name = after.business_name;
    c.before = compare_side_metrics(before, before_sections, std::move(before_keyword));
    c.after = compare_side_metrics(after, after_sections, std::move(after_keyword));
    const auto& b = c.before;
    const auto& a = c.after;
    const auto score = [](std::uint32_t v) { return fmt::format("{}/100", v); };
    const auto count = [](std::int32_t v) { return fmt::format("{}", v); };
    c.rows.push_back(row("Overall score", b.overall_score, a.overall_score, score, rose));
    c.rows.push_back(row("Top 3 map presence", b.top3_pct, a.top3_pct, percent_text, rose));
    c.rows.push_back(row("Average map rank", b.avg_rank, a.avg_rank, compare_one_decimal, fell));
    c.rows.push_back(row("Grid coverage", b.found_pct, a.found_pct, percent_text, rose));
    c.rows.push_back(row("Rating", b.rating, a.rating, compare_one_decimal, rose));
    c.rows.push_back(row("Reviews", b.review_count, a.review_count, count, rose));
    return c;
}

std::string serialize_comparison(const Comparison& comparison) { return json::to_json(comparison); }

}  // namespace korvessa::reports

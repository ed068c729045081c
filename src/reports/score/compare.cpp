/*
 * Loads what a comparison needs and condenses two reports into display rows. compare_status_error
 * lets a complete report through, read_compare_sections parses its sections, and
 * compare_scan_facts adds keyword and times from its scan. measured_earlier tells which report
 * came first; build_compare_rows does not check this and trusts the caller's before and after.
 * Each side is reduced by compare_side_metrics, and the rows are built from those two reductions
 * alone, so the texts and the verdicts rest on the same figures.
 */
#include "reports/score/compare.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "db/reports.hpp"
#include "db/scans.hpp"
#include "models/report_score.hpp"
#include "models/scan.hpp"
#include "reports/score/rating.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace korvessa::reports {

namespace {

std::string compare_one_decimal(double v) { return fmt::format("{:.1f}", v); }

// Cut toward zero; NaN gives 0 and anything past the 64-bit range its end.
std::int64_t whole_part(double v) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // This literal has no exact double and rounds up to 2^63, so >= catches the first value that
    // does not fit. The lower bound, -2^63, is exact.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Formats one figure for both sides. show and better run only on values that are present, so a
// figure missing on one side leaves that cell and the verdict null while the other side is still
// shown.
template <class T, class Show, class Better>
ComparisonRow row(std::string label, const std::optional<T>& before, const std::optional<T>& after, Show show,
                  Better better) {
    ComparisonRow r{std::move(label), std::nullopt, std::nullopt, std::nullopt};
    if (before) r.before = show(*before);
    if (after) r.after = show(*after);
    if (before && after) r.better = better(*before, *after);
    return r;
}

// Strict on purpose of the flag's meaning: 70 to 70 gives false, so false covers both worse and
// unchanged.
constexpr auto rose = [](auto b, auto a) { return a > b; };
// For ranks, where 1 is the top: 4.2 to 3.1 counts as better.
constexpr auto fell = [](auto b, auto a) { return a < b; };

}  // namespace

// The whole-figure test looks at the unrounded value. 40.0 gives "40%" and 33.333 gives "33.3%",
// but 39.96 has a fraction and gives "40.0%".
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
    // The outer layer is the Result and the inner one the optional, both checked above; the record
    // is moved out instead of copied.
    return std::move(**report);
}

Result<ReportSections> read_compare_sections(const models::ReportRecord& report) {
    // A report without stored sections is parsed as the JSON literal null, so it takes the same
    // path as one that stored null.
    auto sections =
        parse_report_sections(report.sections_json ? std::string_view(*report.sections_json) : "null");
    if (!sections) return Error("stored report sections are unreadable: " + sections.error().message);
    return std::move(*sections);
}

// Only words the message. compare_side_metrics does not use it: there a score that fails to parse
// just leaves overall_score empty.
std::string score_unreadable_error(std::string_view reader_message) {
    return "stored report score is unreadable: " + std::string(reader_message);
}

CompareScan compare_scan_facts(db::Database& db, std::string_view scan_id) {
    auto scan = db::get_scan_row(db, scan_id);
    // A failed read and a missing scan end alike, with no times, which makes measured_earlier fall
    // back to the report's creation time.
    if (!scan || !*scan) return {};
    return {(*scan)->keyword, (*scan)->completed_at, (*scan)->started_at};
}

namespace {
// -1, 0 or 1 as instant `a` is before, equal to or after `b`; text order for
// a time that cannot be read.
int compare_instants(const std::string& a, const std::string& b) {
    const auto pa = util::parse_rfc3339(a);
    const auto pb = util::parse_rfc3339(b);
    // Instants are used only if both sides parse, since offsets make text order misleading:
    // 12:00+02:00 is earlier than 11:00Z on the same day, yet sorts after it as text.
    if (pa && pb) return *pa < *pb ? -1 : *pb < *pa ? 1 : 0;
    return a < b ? -1 : b < a ? 1 : 0;
}
}  // namespace

bool measured_earlier(const models::ReportRecord& a, const CompareScan& a_scan, const models::ReportRecord& b,
                      const CompareScan& b_scan) {
    // The explicit return type hands back a reference into the arguments, which outlive the
    // comparison, so no string is copied.
    const auto when = [](const models::ReportRecord& r, const CompareScan& s) -> const std::string& {
        if (s.completed_at) return *s.completed_at;
        if (s.started_at) return *s.started_at;
        return r.created_at;
    };
    // Zero must not decide here: it moves on to the creation times. If those are equal too, the
    // result is false whichever report is passed first.
    if (const int by_scan = compare_instants(when(a, a_scan), when(b, b_scan)); by_scan != 0)
        return by_scan < 0;
    // Two reports of one scan: the one made first.
    return compare_instants(a.created_at, b.created_at) < 0;
}

models::ComparedReport compare_side_metrics(const models::ReportRecord& report,
                                            const ReportSections& sections, CompareScan scan) {
    const auto& map = sections.map_visibility;
    const auto& profile = sections.google_profile;
    models::ComparedReport side;
    side.report_id = report.id;
    side.created_at = report.created_at;
    side.scan_keyword = std::move(scan.keyword);
    side.scan_completed_at = std::move(scan.completed_at);
    if (report.score_json)
        if (auto score = models::parse_report_score(*report.score_json)) side.overall_score = score->overall;
    side.top3_pct = map.top3_pct;
    side.avg_rank = map.avg_rank;
    // Guards the division; a scan without points has no coverage figure rather than 0%. With 30 of
    // 49 points found the value is about 61.22, shown as "61.2%".
    if (map.total_points != 0)
        side.found_pct =
            static_cast<double>(map.found_points) * 100.0 / static_cast<double>(map.total_points);
    // As the documents print it, so "4.8" is never sent as 4.799999999999999
    // and two ratings that print alike are not a change.
    if (profile.rating) side.rating = rating_value(*profile.rating);
    if (profile.review_count) side.review_count = static_cast<std::int32_t>(*profile.review_count);
    side.grid_asset = map.grid_asset;
    return side;
}

Comparison build_compare_rows(const models::ReportRecord& before, const ReportSections& before_sections,
                              CompareScan before_scan, const models::ReportRecord& after,
                              const ReportSections& after_sections, CompareScan after_scan) {
    Comparison c;
    c.business_name = after.business_name;
    c.before = compare_side_metrics(before, before_sections, std::move(before_scan));
    c.after = compare_side_metrics(after, after_sections, std::move(after_scan));
    // Bound only after both sides are filled in; the rows below read the figures through these
    // references.
    const auto& b = c.before;
    const auto& a = c.after;
    const auto score = [](std::uint32_t v) { return fmt::format("{}/100", v); };
    const auto count = [](std::int32_t v) { return util::group_thousands(v); };
    c.rows.push_back(row("Overall score", b.overall_score, a.overall_score, score, rose));
    c.rows.push_back(row("Top 3 map presence", b.top3_pct, a.top3_pct, percent_text, rose));
    // The verdict uses the unrounded averages, so 3.12 to 3.08 prints "3.1" on both sides and is
    // still marked better.
    c.rows.push_back(row("Average map rank", b.avg_rank, a.avg_rank, compare_one_decimal, fell));
    c.rows.push_back(row("Grid coverage", b.found_pct, a.found_pct, percent_text, rose));
    c.rows.push_back(row("Rating", b.rating, a.rating, rating_text, rose));
    c.rows.push_back(row("Reviews", b.review_count, a.review_count, count, rose));
    return c;
}

// Key names and their order come from the RecordInfo specialization for Comparison.
std::string serialize_comparison(const Comparison& comparison) { return json::to_json(comparison); }

}  // namespace korvessa::reports

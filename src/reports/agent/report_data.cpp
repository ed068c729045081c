/*
 * Applies one agent edit to a stored report: it reads the row, requires a complete status, parses
 * the sections, applies the payload, scores the result and stores both. The edit works on a parsed
 * copy, so a return before the store leaves the database as it was.
 */
#include "reports/agent/report_data.hpp"

#include "db/reports.hpp"
#include "reports/agent/agent_data.hpp"

namespace korvessa::reports {

Result<ReportDataOutcome> set_report_data(db::Database& db, std::string_view report_id,
                                          std::string_view section, const json::Value& payload,
                                          std::string_view method, const util::Clock& clock) {
    const std::string now = util::now_rfc3339(clock);
    // Held until the function returns, so no other user of this lock can change the row between
    // the read and the store.
    auto conn = db.lock_connection();
    auto row = db::load_report_row(conn, report_id);
    if (!row) return row.error();
    if (!*row) return Error("Report " + std::string(report_id) + " not found");
    const auto& report = **row;
    // Tested before the general check below, which would otherwise answer a failed report with the
    // advice to wait.
    if (report.status == models::ReportStatus::failed)
        return Error("report collection failed, so there is nothing to edit (last error: " +
                     report.error.value_or("unknown") + ")");
    if (report.status != models::ReportStatus::complete)
        return Error(std::string(
            "report still collecting \u2014 wait for collection to finish before editing its data"));

    auto sections = parse_report_sections(report.sections_json.value_or(""));
    if (!sections) return Error("stored sections are unreadable: " + sections.error().message);

    auto filled = apply_agent_data(*sections, section, payload, method, now);
    // A refusal is a successful Result carrying ReportDataRefused, so callers can tell it from a
    // database or state error.
    if (!filled) return ReportDataOutcome{ReportDataRefused{filled.error().message}};

    json::Value open_fields;  // null when no guide entry names the section
    if (auto which = parse_data_section(section)) {
        // The guide is built after the edit, so the open fields reflect the sections as they will
        // be stored.
        for (const auto& entry : writable_data_guide(*sections))
            if (entry.at("section") == writable_section_key(*which)) open_fields = entry.at("open_fields");
    }
    auto score = score_report(*sections);
    auto text = serialize_report_data(*sections);
    if (!text) return text.error();
    if (auto r = db::store_report_sections(conn, report_id, *text, models::serialize_report_score(score),
                                           kScoreVersion, clock);
        !r)
        return r.error();
    return ReportDataOutcome{ReportDataWritten{std::move(*filled), std::move(score), std::move(open_fields)}};
}

}  // namespace korvessa::reports

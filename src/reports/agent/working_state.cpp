/*
 * Builds the JSON document an agent reads before finishing a report, using separate reads for the
 * report, its project, its extras and its comparables. The score and the sections are each parsed
 * once, and blockers, editable fields and field states all come from that one parsed value. A
 * missing or unreadable score or sections text turns the parts built from it into null (blockers
 * into an empty list), while a failed report, extras or comparables read ends the whole call.
 */
#include "reports/agent/working_state.hpp"

#include <optional>
#include <string>

#include "db/projects.hpp"
#include "db/reports.hpp"
#include "models/project.hpp"
#include "models/report_record.hpp"
#include "models/report_score.hpp"
#include "reports/agent/agent_data.hpp"
#include "reports/agent/extras.hpp"
#include "reports/audit/sections.hpp"
#include "reports/score/scoring.hpp"

namespace korvessa::reports {

namespace {

using json::Value;

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// A stored score that does not parse counts the same as none, so one bad text does not keep the
// agent from the rest of the report.
std::optional<models::ReportScore> read_score(const models::ReportRecord& report) {
    if (!report.score_json) return std::nullopt;
    auto score = models::parse_report_score(*report.score_json);
    if (!score) return std::nullopt;
    return std::move(*score);
}

std::optional<ReportSections> read_sections(const models::ReportRecord& report) {
    if (!report.sections_json) return std::nullopt;
    auto sections = parse_report_sections(*report.sections_json);
    if (!sections) return std::nullopt;
    return std::move(*sections);
}

bool is_waiting(models::ReportStatus status) {
    return status == models::ReportStatus::queued || status == models::ReportStatus::collecting;
}

Value summary(const models::ReportRecord& r, const std::optional<std::string>& project_name,
              const std::optional<models::ReportScore>& score) {
    return Value{{"id", r.id},
                 {"kind", models::report_kind_to_value(r.kind)},
                 {"project_id", r.project_id},
                 {"project_name", optional_text(project_name)},
                 {"scan_id", r.scan_id},
                 {"place_id", r.place_id},
                 {"business_name", r.business_name},
                 {"status", models::report_status_to_value(r.status)},
                 {"overall_score", score ? Value(score->overall) : Value(nullptr)},
                 {"created_at", r.created_at},
                 {"updated_at", r.updated_at},
                 {"error", optional_text(r.error)}};
}

// Other complete reports of the same business and kind in the project, newest first.
Result<Value> comparables(db::Database& db, const models::ReportRecord& first_read) {
    Value out = Value::array();
    // A report that was not complete on the first read gets an empty list without touching the
    // database.
    if (first_read.status != models::ReportStatus::complete) return out;
    // Read again because the status may have changed since the caller's read; the fresh row also
    // supplies the project, place and kind compared below.
    auto again = db::get_report(db, first_read.id);
    if (!again) return again.error();
    if (!*again) return Error("Report " + first_read.id + " not found");
    const models::ReportRecord& report = **again;
    if (report.status != models::ReportStatus::complete)
        return Error("report still collecting — wait for collection to finish before comparing (status: " +
                     std::string(models::report_status_str(report.status)) + ")");
    auto rows = db::list_reports(db, report.project_id);
    if (!rows) return rows.error();
    // Rows keep the order list_reports gives them; nothing is sorted here, so newest first depends
    // on that query.
    for (const auto& row : *rows) {
        // Tested before each append, so the list stops at 20 entries; skipped rows do not count.
        if (out.size() >= kMaxComparables) break;
        if (row.id == report.id || row.place_id != report.place_id || row.kind != report.kind ||
            row.status != models::ReportStatus::complete)
            continue;
        out.push_back(
            Value{{"id", row.id},
                  {"created_at", row.created_at},
                  {"overall_score", row.overall_score ? Value(*row.overall_score) : Value(nullptr)}});
    }
    return out;
}

// Open means neither marked as resolved in the stored sections nor covered by what the agent has
// supplied.
bool blocker_open(const CollectionBlocker& b, const ReportSections& s) {
    return !b.resolved_by && !blocker_is_resolved(b, s.agent_supplied);
}

Value blockers_shown(const ReportSections& s) {
    // Works on a copy, so the parsed sections stay unmarked; a blocker the agent's data covers is
    // shown with resolved_by "agent", and an existing mark is kept.
    std::vector<CollectionBlocker> shown = s.blockers;
    for (auto& b : shown)
        if (!b.resolved_by && blocker_is_resolved(b, s.agent_supplied)) b.resolved_by = "agent";
    return blocker_to_value(shown);
}

// A desktop screenshot settles it first, so a website_speed blocker beside a screenshot still
// answers "ok". Without one, "blocked" needs an open blocker; a resolved one leads to "none".
std::string_view website_capture(const ReportSections& s) {
    if (s.website_speed.desktop_screenshot) return "ok";
    for (const auto& b : s.blockers)
        if (b.section == "website_speed" && blocker_open(b, s)) return "blocked";
    return "none";
}

Value field_states(const ReportSections& s) {
    Value out = Value::object();
    const Value all = sections_to_value(s);
    // Sections that are null or not objects get no entry, so a missing key means there are no
    // fields to describe.
    for (const auto& [key, section] : all.items())
        if (section.is_object()) out[key] = section_field_states(section);
    return out;
}

Value extras_value(const ReportExtras& extras) {
    return Value{{"brand", brand_overrides_to_value(extras.brand)},
                 {"money", money_inputs_to_value(extras.money)},
                 {"goal", optional_text(extras.goal)},
                 {"market", extras.market ? json::to_value_tree(*extras.market) : Value(nullptr)}};
}

}  // namespace

Value ai_needs(const std::vector<CopyFieldGuide>& entries) {
    Value out = Value::array();
    for (const auto& e : entries)
        out.push_back(Value{{"field", e.field},
                            {"title", e.title},
                            {"max_chars", e.max_chars},
                            {"description", e.description},
                            {"writing_rules", e.writing_rules}});
    return out;
}

Result<Value> report_working_state(db::Database& db, std::string_view report_id) {
    auto loaded = db::get_report(db, report_id);
    if (!loaded) return loaded.error();
    if (!*loaded) return Error("Report " + std::string(report_id) + " not found");
    const models::ReportRecord& report = **loaded;

    // A project that cannot be read only costs the name.
    std::optional<std::string> project_name;
    if (auto project = db::get_project_row(db, report.project_id); project && *project)
        project_name = (*project)->name;
    const auto score = read_score(report);

    auto stored_extras = load_report_extras(db, report.id);
    if (!stored_extras) return stored_extras.error();
    // A report with no stored extras is treated as one with empty extras, so the parts below need
    // no separate case.
    const ReportExtras extras = stored_extras->value_or(ReportExtras{});

    auto similar = comparables(db, report);
    if (!similar) return similar.error();

    // For a client report no AI copy is asked for, whatever the extras hold.
    const Value needs =
        report.kind == models::ReportKind::client ? Value::array() : ai_needs(copy_field_guide(extras));

    Value ai = nullptr;
    Value outreach = nullptr;
    if (extras.ai) {
        ai = json::to_value_tree(*extras.ai);
        // The three outreach texts are copied out before they are erased from ai, so each shows up
        // once in the document; the other order would leave nulls here.
        outreach = Value{
            {"email", ai["outreach_email"]}, {"dm", ai["outreach_dm"]}, {"walk_in", ai["outreach_walk_in"]}};
        for (const char* key : {"outreach_email", "outreach_dm", "outreach_walk_in"}) ai.erase(key);
    }

    const auto sections = read_sections(report);
    // A report without a stored score version shows score_version null and stale_score false; only
    // a stored version lower than kScoreVersion counts as stale.
    Value state{
        {"report", summary(report, project_name, score)},
        {"sections", sections ? sections_to_value(*sections) : Value(nullptr)},
        {"score", score ? models::report_score_to_value(*score) : Value(nullptr)},
        {"ai", ai},
        {"outreach", outreach},
        {"needs", needs},
        {"extras", extras_value(extras)},
        {"score_version", report.score_version ? Value(*report.score_version) : Value(nullptr)},
        {"current_score_version", kScoreVersion},
        {"stale_score", report.score_version.has_value() && *report.score_version < kScoreVersion},
        {"comparables", std::move(*similar)},
        {"blockers", sections ? blockers_shown(*sections) : Value::array()},
        {"website_capture", sections ? Value(website_capture(*sections)) : Value(nullptr)},
        {"editable", sections ? writable_data_guide(*sections) : Value(nullptr)},
        {"field_states", sections ? field_states(*sections) : Value(nullptr)},
        {"agent_supplied", sections ? agent_supplied_to_value(sections->agent_supplied) : Value(nullptr)}};
    if (sections) {
        for (const auto& b : sections->blockers)
            if (blocker_open(b, *sections)) {
                // One open blocker is enough for the note, so the search stops there; when all are
                // resolved the key is absent.
                state["blockers_note"] = kBlockersNote;
                break;
            }
    }
    if (is_waiting(report.status)) state["note"] = kCollectingNote;
    return state;
}

}  // namespace korvessa::reports

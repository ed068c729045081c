/*
 * Defines the enumerations of the models and ties each to the texts used in storage and JSON. The
 * link is the EnumInfo specialization, whose texts stand in the order of the enumerators; the
 * writers and parsers declared at the end go through it or agree with it. SchemaInfo adds prose
 * for some of the types. A new enumerator therefore needs a text at the same position, and a
 * renamed text no longer matches values already stored.
 */
#pragma once
// Enumerations with their stored and JSON texts (numbered in declaration order).
#include "json/codec.hpp"
#include "json/schema.hpp"

#include <array>
#include <string>
#include <string_view>

namespace korvessa::models {

enum class GridShape { square, hexagon, circle };
// Client is 0 here but 1 in ReportKind, so the two kinds must not be cast into each other.
enum class ProjectKind { client, prospect };
enum class ScanStatus { pending, running, completed, cancelled, failed };
enum class ReportKind { prospect, client };
// The final state is "complete", while ScanStatus has "completed";
// parse_report_status("completed") therefore falls back to queued.
enum class ReportStatus { queued, collecting, complete, failed };
enum class ScheduleFrequency { weekly, biweekly, monthly };
enum class CloseAction { ask, tray, quit };
enum class MissedScheduleAction { ask, run, skip };
// The underscore is needed because export is a C++ keyword; the stored text is plain "export".
enum class LogCategory { scan, project, schedule, system, export_ };
// Declared from mildest to gravest, so info compares less than error.
enum class LogSeverity { info, warning, error };
enum class ScanOrigin { gui, schedule, mcp };

}  // namespace korvessa::models

namespace korvessa::json {
using namespace std::string_view_literals;
// Position is the only link between text and enumerator: hexagon has the value 1 and its text is
// at index 1. The sv suffix makes the array deduce string_view elements and their number, so
// nothing here checks that the count matches the enumeration.
template <>
struct EnumInfo<models::GridShape> {
    static constexpr std::string_view name = "GridShape";
    static constexpr std::array texts = {"square"sv, "hexagon"sv, "circle"sv};
};
template <>
struct EnumInfo<models::ProjectKind> {
    static constexpr std::string_view name = "ProjectKind";
    static constexpr std::array texts = {"client"sv, "prospect"sv};
};
template <>
struct EnumInfo<models::ScanStatus> {
    static constexpr std::string_view name = "ScanStatus";
    static constexpr std::array texts = {"pending"sv, "running"sv, "completed"sv, "cancelled"sv, "failed"sv};
};
// The order is the reverse of ProjectKind's, following the enumeration.
template <>
struct EnumInfo<models::ReportKind> {
    static constexpr std::string_view name = "ReportKind";
    static constexpr std::array texts = {"prospect"sv, "client"sv};
};
template <>
struct EnumInfo<models::ReportStatus> {
    static constexpr std::string_view name = "ReportStatus";
    static constexpr std::array texts = {"queued"sv, "collecting"sv, "complete"sv, "failed"sv};
};
template <>
struct EnumInfo<models::ScheduleFrequency> {
    static constexpr std::string_view name = "ScheduleFrequency";
    static constexpr std::array texts = {"weekly"sv, "biweekly"sv, "monthly"sv};
};
template <>
struct EnumInfo<models::CloseAction> {
    static constexpr std::string_view name = "CloseAction";
    static constexpr std::array texts = {"ask"sv, "tray"sv, "quit"sv};
};
template <>
struct EnumInfo<models::MissedScheduleAction> {
    static constexpr std::string_view name = "MissedScheduleAction";
    static constexpr std::array texts = {"ask"sv, "run"sv, "skip"sv};
};
template <>
struct EnumInfo<models::LogCategory> {
    static constexpr std::string_view name = "LogCategory";
    static constexpr std::array texts = {"scan"sv, "project"sv, "schedule"sv, "system"sv, "export"sv};
};
template <>
struct EnumInfo<models::LogSeverity> {
    static constexpr std::string_view name = "LogSeverity";
    static constexpr std::array texts = {"info"sv, "warning"sv, "error"sv};
};
template <>
struct EnumInfo<models::ScanOrigin> {
    static constexpr std::string_view name = "ScanOrigin";
    static constexpr std::array texts = {"gui"sv, "schedule"sv, "mcp"sv};
};

// Descriptions that agents read in the JSON Schemas.
template <>
struct SchemaInfo<models::ProjectKind> {
    // The adjacent literals join into one string, and the \n escapes put line breaks into the
    // description that agents read.
    static constexpr std::string_view description =
        "Whether a project is a paying client (the default) or a prospect an AI\n"
        "agent scanned for a sales pitch. Prospects stay out of the main Projects\n"
        "list (their own tab) and can be converted to clients.";
};
template <>
struct SchemaInfo<models::CloseAction> {
    static constexpr std::string_view description =
        "What the app does when the user clicks the window close (X) button.\n"
        "Persisted in `settings.close_action`. `Ask` emits a `close-requested`\n"
        "event, handled by the front end's close-behaviour dialog (`CloseBehaviorModal`).";
};
template <>
struct SchemaInfo<models::MissedScheduleAction> {
    static constexpr std::string_view description =
        "What happens to a scheduled scan that came due while Korvessa was\n"
        "closed (or the computer asleep) for longer than the grace window.\n"
        "Persisted in `settings.missed_schedule_action`.";
    // One description for each enumerator, in the order ask, run, skip; it must be kept in step
    // with the enumeration and its texts.
    static constexpr std::array values = {
        "Show the missed scans and let the user run or skip them."sv,
        "Run each missed schedule once, shortly after launch."sv,
        "Skip it; the next occurrence runs as scheduled."sv,
    };
};
}  // namespace korvessa::json

namespace korvessa::models {

// Works for an enumeration that has an EnumInfo specialization, and returns an owned copy of its
// text.
template <class E>
std::string to_string(E e) {
    return std::string(json::enum_text(e));
}

// "pending", ... ; the same text for display and storage.
inline std::string scan_status_to_string(ScanStatus s) { return to_string(s); }
// Returns a view instead of building a string as scan_status_to_string does.
inline std::string_view scan_status_display(ScanStatus s) { return json::enum_text(s); }

// Field writers: the enumeration's text, or the member "kind"/"status" with it,
// into the JSON text `w` is writing.
void serialize_grid_shape(json::Writer& w, GridShape shape);
// These writers add a key and a value, so `w` must be inside an open object; serialize_grid_shape
// writes the bare value, and its caller must supply any key.
void serialize_project_kind_field(json::Writer& w, ProjectKind kind);
void serialize_scan_status_field(json::Writer& w, ScanStatus status);
// Uses the same key "kind" as the project writer, so one object should take only one of them.
void serialize_report_kind_field(json::Writer& w, ReportKind kind);

// Stored texts: anything unknown falls back to a fixed value.
ScanStatus parse_scan_status(std::string_view s);       // else pending
// A report with an unreadable status looks as if it had not started.
ReportStatus parse_report_status(std::string_view s);   // else queued
ReportKind parse_report_kind(std::string_view s);       // "client" else prospect
GridShape parse_grid_shape_stored(std::string_view s);  // else square
// The fallback matches the default named in the schema description of ProjectKind.
ProjectKind parse_project_kind_stored(std::string_view s);  // "prospect" else client
LogCategory parse_log_category(std::string_view s);     // else system
LogSeverity parse_log_severity(std::string_view s);     // else info

}  // namespace korvessa::models


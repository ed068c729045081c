/*
 * Attaches descriptive text to the parameter records by specialising SchemaInfo for each of them.
 * When input_schema.hpp builds a record's schema, it looks up each field's text by the field's key
 * and stores it as "description"; an empty text adds no such entry. Types, defaults and the
 * required list come from the record itself, so words such as "Optional" or "Default 6" here only
 * inform the reader and must be changed together with the code they describe. The specialisations
 * are compile-time constants and have to be visible before a schema for their record is
 * instantiated.
 */
#pragma once
// The descriptions that the input schemas of the MCP tools and prompts carry
// for each parameter field. Agents read these texts: keep them exact.
#include "mcp/tools/params.hpp"

namespace korvessa::json {

// Expands to a full specialisation, so it has to be used inside korvessa::json, and Type is
// written without its mcp:: prefix. The preprocessor splits the braced entries at their commas;
// taking them as variadic arguments puts them back together unchanged. The array's element type
// and size are deduced, so at least one FieldDoc is needed. The closing semicolon comes from the
// place of use, and the #undef at the end keeps the macro out of including files.
#define KORVESSA_MCP_DOCS(Type, ...)                                        \
    template <>                                                             \
    struct SchemaInfo<mcp::Type> {                                          \
        static constexpr std::array fields = {__VA_ARGS__};                 \
    }

// Shared by the records whose "id" needs no further condition. Records that must name a project or
// a COMPLETE report spell out their own text instead.
inline constexpr std::string_view kResourceIdDoc = "The Korvessa ID of the resource.";

// The first string of each entry is the JSON key, not prose: it has to equal the key the record
// declares, since the schema builder searches by it.
KORVESSA_MCP_DOCS(IdParam, FieldDoc{"id", kResourceIdDoc});
// Kept apart from IdParam because the key differs: run_get_project reads "id",
// run_get_project_schedules reads "project_id".
KORVESSA_MCP_DOCS(ProjectIdParam, FieldDoc{"project_id", "The Korvessa ID of the project."});
// Adjacent literals are joined with nothing between them, so each piece ends in a space where a
// word gap is needed. The same holds for the long texts below.
KORVESSA_MCP_DOCS(WaitParam, FieldDoc{"id", kResourceIdDoc},
                  FieldDoc{"wait_seconds",
                           "Optional: block up to this many seconds (max 120) until the scan or report leaves its "
                           "pending state, then return. Replaces a polling loop. Omit or 0 to return immediately."});

// The kind text is a raw literal so that its quotes need no escaping. Its two values are the ones
// run_get_projects compares against; a third kind needs a branch there, a new refusal text and a
// change here.
KORVESSA_MCP_DOCS(ProjectsParam,
                  FieldDoc{"kind", R"(Optional filter: "client" or "prospect". Omit for all projects.)"},
                  FieldDoc{"brief",
                           "Optional: true returns one small row per project (id, name, business_name, kind, "
                           "keywords, keyword_count, last_scan_at, last_scan_found, last_scan_points, "
                           "last_scan_avg_rank) instead of full projects with their per-point rank arrays. Use it "
                           "to find a project; fetch details with get_project."});
// Zero is described as lifting the cap, not as asking for nothing: 0 means all stored businesses,
// while leaving the field out means 20.
KORVESSA_MCP_DOCS(GetScanResultsParam, FieldDoc{"id", "The Korvessa ID of the scan."},
                  FieldDoc{"top_results",
                           "Maximum number of businesses kept per grid point in top_results. Default 20; 0 = "
                           "unlimited (all stored businesses)."});
// Both ids are described because the scan is named together with the project that owns it.
KORVESSA_MCP_DOCS(ScanCompetitorsParam,
                  FieldDoc{"project_id", "The Korvessa ID of the project the scan belongs to."},
                  FieldDoc{"scan_id", "The Korvessa ID of the scan."});
// An out-of-range limit is described as adjusted, not refused: by this text 25 acts as 10 and 0 as
// 1. The range and the default are plain words here, so the schema gains no bounds from them.
KORVESSA_MCP_DOCS(CompetitorTrendsParam, FieldDoc{"project_id", "The Korvessa ID of the project."},
                  FieldDoc{"limit",
                           "Maximum number of competitors to return trend lines for. Default 6; values are clamped "
                           "to 1-10."},
                  FieldDoc{"keyword",
                           "Optional keyword: limit the trend window to this keyword's scans. Omit it and the window "
                           "spans every keyword, so one competitor's line can mix keywords. Pass it for client "
                           "reports."});
// The limit is described per keyword, not for the whole answer: three keywords at the default of
// 12 can bring up to 36 scans.
KORVESSA_MCP_DOCS(KeywordHistoryParam, FieldDoc{"project_id", "The Korvessa ID of the project."},
                  FieldDoc{"keyword",
                           "Optional keyword to return alone. Omit it for every keyword (the project's keywords "
                           "first, then keywords that only appear in scan history)."},
                  FieldDoc{"limit",
                           "How many of the newest completed scans to return per keyword. Default 12, max 52."});
// A bare date is read differently at each end, which makes the range inclusive: from and to both
// set to 2026-03-05 cover that whole day in UTC. The default start is counted back from 'to', not
// from now, so giving only 'to' still yields a 30-day period.
KORVESSA_MCP_DOCS(PeriodSummaryParam, FieldDoc{"project_id", "The Korvessa ID of the project."},
                  FieldDoc{"from",
                           "Period start: YYYY-MM-DD (start of that day, UTC) or an RFC 3339 timestamp. Default: 30 "
                           "days before 'to'."},
                  FieldDoc{"to",
                           "Period end: YYYY-MM-DD (end of that day, UTC) or an RFC 3339 timestamp. Default: now."});
// The first five names repeat the skill_sections table and "all" is handled separately in
// select_skill_markdown. The lists are not linked, so a renamed section has to be changed in both
// places, or agents are told a name that gets refused.
KORVESSA_MCP_DOCS(SkillSectionParam,
                  FieldDoc{"section",
                           "Optional section: quickstart (endpoint, auth, setup) | tools (the tool reference) | speed "
                           "(scan speed and resource use) | workflows (example and recommended workflows) | notes "
                           "(limits and gotchas) | all (the whole skill). Omit to get the quickstart plus a table of "
                           "contents."});
// Repeats the ten names of the analyst_skills table by hand. find_analyst_skill compares exactly
// and trims nothing, so a misspelling here would send agents to the unknown-skill answer.
KORVESSA_MCP_DOCS(AnalystSkillNameParam,
                  FieldDoc{"name",
                           "Name of the analyst skill to load. Valid: rank-diagnostics, competitor-analysis, "
                           "trend-analysis, keyword-research, gbp-audit, website-audit, schedule-planning, "
                           "prospect-report, prospect-pipeline, client-report."});

// The keyword is the search text itself, not an id, unlike the project beside it.
KORVESSA_MCP_DOCS(StartScanParam, FieldDoc{"project_id", "The Korvessa ID of the project to scan."},
                  FieldDoc{"keyword", "The search keyword to scan for."});
// A question mark marks a field that may be left out and [] marks a list. This shorthand is for
// the reader only; the structure of "input" comes from the type of the record's member.
KORVESSA_MCP_DOCS(CreateProjectParam,
                  FieldDoc{"input",
                           "Full project definition: name, business_name, address?, latitude, longitude, "
                           "keywords[], and optional grid_size/grid_spacing_meters/grid_shape."});
// The order in the text matters: get_project supplies the complete object to edit, so fields the
// agent did not mean to touch are still present when it is sent back. An id without a row yields
// null there, which leaves nothing to resubmit.
KORVESSA_MCP_DOCS(UpdateProjectParam,
                  FieldDoc{"project",
                           "Full Project object including id. Fetch with get_project first, mutate the fields, then "
                           "resubmit the whole object."});
// One field carries two kinds of input, free text or a listing link, so the text has to name both;
// the key alone suggests only the first.
KORVESSA_MCP_DOCS(AddressParam,
                  FieldDoc{"address",
                           "Free-text address or place name to geocode (e.g. '123 Main St, Spokane, WA'), or a "
                           "Google Maps listing link (maps.app.goo.gl short link or a google.com/maps URL)."});
// The permitted folders are repeated in the image and report export texts below, so a change to
// that rule touches all of them.
KORVESSA_MCP_DOCS(ExportCsvParam, FieldDoc{"scan_id", "ID of the scan to export."},
                  FieldDoc{"path",
                           "Absolute file path to write the CSV to. Must be under Downloads, Desktop, Documents, or "
                           "the user's home directory."});
// Leaving out the path and leaving out the business are separate choices: the first picks a file
// name, the second picks whose grid is drawn. The zoom text is raw because it quotes its values,
// and it sits on one source line because a line break inside a raw literal would become part of
// the description.
KORVESSA_MCP_DOCS(ExportScanImageParam, FieldDoc{"scan_id", "ID of the scan whose heatmap to render and export."},
                  FieldDoc{"output_path",
                           "Optional absolute path to write the PNG to. Must end in .png and resolve under "
                           "Downloads, Desktop, Documents, or the user's home directory. Omit to save into the "
                           "user's Downloads folder with an auto-generated name."},
                  FieldDoc{"place_id",
                           "Optional place_id of another business in this scan (a competitor) to render ITS grid "
                           "instead of the project's own business. Use get_scan_competitors to find place_ids."},
                  FieldDoc{"zoom",
                           R"(Optional framing: "close" (default; the grid fills the image, as in reports) or "wide" (one zoom level out, like the live map, showing more surroundings).)"});

// limit and offset work together for paging: at the default of 100 rows, the third page starts at
// offset 200.
KORVESSA_MCP_DOCS(GetLogsParam,
                  FieldDoc{"category", "Optional category filter: scan | project | schedule | system | export"},
                  FieldDoc{"severity", "Optional severity filter: info | warning | error"},
                  FieldDoc{"search", "Optional free-text search over log messages."},
                  FieldDoc{"limit", "Maximum number of rows to return. Default 100."},
                  FieldDoc{"offset", "Number of rows to skip for pagination. Default 0."});
// The two day fields count from different starts: day_of_week is zero-based from Sunday, so
// Wednesday is 3, while day_of_month starts at 1. Which one is needed depends on the frequency,
// and that rule is stated only in this text because the schema builder marks fields as required
// without regard to other values.
KORVESSA_MCP_DOCS(CreateScheduleParam,
                  FieldDoc{"input",
                           "Schedule fields the client controls. Server-owned fields (id, created_at, next_run_at, "
                           "last_run_at) are assigned automatically. Required: project_id, frequency "
                           "(weekly|biweekly|monthly), time_of_day (HH:MM), enabled, scan_all_keywords. Weekly needs "
                           "day_of_week (0-6, 0=Sunday); monthly needs day_of_month (1-31). Optional "
                           "selected_keywords (string[]) scans a specific subset of the project's keywords when "
                           "scan_all_keywords is false; omit/null for the legacy first-keyword behavior."});
// Tells agents that an edited next_run_at has no lasting effect, since the value is worked out
// again from the schedule.
KORVESSA_MCP_DOCS(UpdateScheduleParam,
                  FieldDoc{"schedule", "Full Schedule object including id. next_run_at is recomputed server-side."});
KORVESSA_MCP_DOCS(UpdateSettingsParam,
                  FieldDoc{"settings",
                           "Full AppSettings object. The mcp_token field is ignored on write \u2014 rotate it in the "
                           "GUI."});

// Repeated calls are described as returning the existing report, so an agent that retries gets no
// duplicate; force_new is the way to ask for a second one for the same scan and business.
KORVESSA_MCP_DOCS(ReportCreateParam,
                  FieldDoc{"scan_id", "The Korvessa ID of the COMPLETED scan to report from."},
                  FieldDoc{"place_id",
                           "The Google Maps place_id of the business to report on \u2014 any business observed in "
                           "the scan's top_results, not just the project's own business."},
                  FieldDoc{"force_new",
                           "Optional: true creates a new report even when one already exists for this scan and "
                           "business. Default false returns the existing queued, collecting or complete report "
                           "instead of a duplicate."});
// "kind" here describes reports, not projects, so it has its own entry although the two values
// look the same as in ProjectsParam.
KORVESSA_MCP_DOCS(ReportListParam,
                  FieldDoc{"project_id", "Optional Korvessa project ID to scope the list to. Omit for all projects."},
                  FieldDoc{"kind",
                           R"(Optional kind filter: "prospect" (sales pitches) or "client" (client audits). Omit for both.)"});
// The defaults build on each other: without a scan the newest completed one is taken, and without
// a place_id the business is then searched in that scan by name. By the text, " Acme Dental"
// matches "acme dental".
KORVESSA_MCP_DOCS(ClientAuditCreateParam, FieldDoc{"project_id", "The Korvessa ID of the client's project."},
                  FieldDoc{"scan_id",
                           "Optional completed scan to audit from. Default: the project's most recent completed "
                           "scan."},
                  FieldDoc{"place_id",
                           "Optional place_id of the client's business in that scan. Default: the scan business "
                           "whose name matches the project's business_name (trimmed, case-insensitive)."});
// The two ids are interchangeable by this text: swapping them gives the same comparison, because
// age decides which report is 'before'.
KORVESSA_MCP_DOCS(ReportCompareParam, FieldDoc{"id", "The Korvessa ID of one COMPLETE report."},
                  FieldDoc{"other_id",
                           "The Korvessa ID of another COMPLETE report for the SAME business (same place_id). "
                           "report_get's comparables lists the candidates. Argument order does not matter: the "
                           "older report is always 'before'."});
// Several fields depend on one another: the path ending has to agree with the format, so "pdf"
// goes with a name such as report.pdf, and the light theme is described for mode full only. In the
// raw literals the full stop before the end also matters: a bracket directly followed by a quote
// closes the literal.
KORVESSA_MCP_DOCS(ReportRenderParam, FieldDoc{"id", "The Korvessa ID of the report."},
                  FieldDoc{"format", R"(Export format: "html" (self-contained single file) or "pdf".)"},
                  FieldDoc{"path",
                           "Absolute destination path ending in .html or .pdf respectively, under Downloads, "
                           "Desktop, Documents, or the user's home directory."},
                  FieldDoc{"mode",
                           R"(Optional layout: "full" (default; every category, findings and details) or "leave_behind" (the 2 to 4 page sales summary: story, stacked grid maps, fix plan, contact).)"},
                  FieldDoc{"theme",
                           R"(Optional colour theme: "dark" (default, the brand look) or "light" (paper-friendly for printing; mode full only).)"},
                  FieldDoc{"omit",
                           "Optional blocks to leave out: any of design_critique, fix_plan, market, money, close."});
// The four images are described separately and each is optional, while "method" explains where
// they came from. The texts ask for paths on disk, not for image data inside the call.
KORVESSA_MCP_DOCS(ReportSetAssetsParam, FieldDoc{"id", "The Korvessa ID of the report."},
                  FieldDoc{"desktop",
                           "Optional absolute path to a PNG desktop screenshot of the business's homepage (above the "
                           "fold)."},
                  FieldDoc{"mobile",
                           "Optional absolute path to a PNG mobile screenshot of the business's homepage (above the "
                           "fold)."},
                  FieldDoc{"grid",
                           R"(Optional absolute path to a PNG rank grid image for this business (for example from export_scan_image with tiles "ok").)"},
                  FieldDoc{"competitor",
                           "Optional absolute path to a PNG rank grid image of the top competitor from the same "
                           "scan."},
                  FieldDoc{"method",
                           R"(How you produced the images, in one sentence (10 to 300 characters), e.g. "Captured the homepage in Chrome at 1280x800 on 2026-10-22".)"});
// Lists nine field names, the number the prospect-report skill description also speaks of. The
// text warns that copy over the cap is rejected and not shortened, so an agent has to read the
// caps from report_get before it writes.
KORVESSA_MCP_DOCS(ReportSetSectionParam, FieldDoc{"id", "The Korvessa ID of the report."},
                  FieldDoc{"section",
                           "The AI field to write. Exact names: headline | summary | highlights | design_critique | "
                           "fix_plan | close_pitch | outreach_email | outreach_dm | outreach_walk_in."},
                  FieldDoc{"text",
                           "The copy to store for that field. Trimmed; blank, over-cap, or control-character text is "
                           "rejected (never truncated). Caps are listed in report_get's needs entries; copy within them prints "
                           "whole (the first fix_plan item's fix and effect on the leave-behind's front sheet too)."});
// Covers measured data, where ReportSetSectionParam covers written copy, so the valid "section"
// names differ between the two. Empty and null are not the same here: "" or [] records that a
// check found nothing, while null is skipped and leaves the field open.
KORVESSA_MCP_DOCS(ReportSetDataParam,
                  FieldDoc{"id", "The Korvessa ID of the report (prospect report or client audit)."},
                  FieldDoc{"section",
                           "The data section to fill: google_profile | content_seo | conversion_tracking | "
                           "trust_security | ai_readiness (camelCase like contentSeo is accepted)."},
                  FieldDoc{"payload",
                           R"(JSON object of field: value for that section. Only fields listed in report_get's editable entry are accepted, and only those still null (open_fields). Use "" or [] to record that something was checked and is absent; null fields are ignored.)"},
                  FieldDoc{"method",
                           R"(How you measured these values, in one sentence (10 to 300 characters), e.g. "Fetched the homepage HTML on 2026-10-22 and read the head tags". Stored with the data as its provenance.)"});
// The three blocks are updated by different rules. brand and money are replaced as a whole, so a
// brand holding only a name does not keep the stored phone. goal has three states: a string sets
// it, null clears it and leaving it out changes nothing.
KORVESSA_MCP_DOCS(ReportSetExtrasParam, FieldDoc{"id", "The Korvessa ID of the COMPLETE report."},
                  FieldDoc{"brand",
                           "Optional footer contact block for THIS report. When given it replaces the stored block "
                           "wholesale; omit it to leave the stored block untouched."},
                  FieldDoc{"money",
                           "Optional money inputs for the report's illustrative revenue block. When given it replaces "
                           "the stored inputs wholesale; omit it to leave them untouched. The block renders only when "
                           "both values are above zero."},
                  FieldDoc{"goal",
                           "What this report is for, so the AI copy can be shaped around it: e.g. sell local SEO "
                           "services, sell review and reputation work, sell website design, sell Google listing "
                           "management, or get more calls or walk in visits. At most 200 characters. A string sets "
                           "it, null clears it, and omitting it leaves the stored goal untouched."});
// Describes one report's own contact block. An omitted field falls back to the configured default,
// not to the value this report held before, which follows from the wholesale replacement described
// in ReportSetExtrasParam.
KORVESSA_MCP_DOCS(ReportBrandParam,
                  FieldDoc{"contact_name",
                           "Contact name shown in the report footer (your own business or your own name). Omit or "
                           "null to fall back to the default from report_set_config."},
                  FieldDoc{"contact_phone",
                           "Contact phone shown in the report footer. Omit or null to fall back to the default from "
                           "report_set_config."},
                  FieldDoc{"contact_url",
                           "Contact website shown in the report footer; must be an absolute http(s) URL. Omit or null "
                           "to fall back to the default from report_set_config."});
// Zero is accepted by these texts but hides the block: 500 dollars with 0 lost customers renders
// nothing, since ReportSetExtrasParam asks for both values above zero.
KORVESSA_MCP_DOCS(ReportMoneyParam,
                  FieldDoc{"avg_customer_value",
                           "What one new customer is worth to the business, in dollars (zero or more)."},
                  FieldDoc{"lost_customers_per_month",
                           "Customers the business is estimated to lose per month to better-ranked competitors (zero "
                           "or more; decimals allowed)."});
// Sets the defaults that ReportBrandParam falls back to. Here an omitted field keeps its stored
// value, whereas in a report's own block it does not.
KORVESSA_MCP_DOCS(ReportSetConfigParam,
                  FieldDoc{"contact",
                           "The footer contact defaults to apply. At least one field is required: a string sets the "
                           "field, null clears it, omitted fields are left untouched."});

// Written out by hand because the macro produces only the field list, and this record also carries
// a description of its own as a whole.
template <>
struct SchemaInfo<mcp::ReportContactConfigParam> {
    // Each piece ends in \n, so the line breaks are part of the text; the field descriptions
    // instead end their pieces in spaces and run on as one line.
    static constexpr std::string_view description =
        "The `contact` block of `report_set_config`: the report footer contact\n"
        "defaults. Each field has three states: left out, the stored default\n"
        "stays untouched; an explicit null clears it; a string sets it.\n"
        "Telling a left-out key from a null one needs a decoder that keeps the\n"
        "difference (an absent key is not the same as a null value), which\n"
        "plain optional fields cannot do. The schema still shows each field as\n"
        "a plain nullable string.";
    // Each text repeats the three states because a field's description is stored on that field's
    // schema alone. An unacceptable url is described as clearing the stored one, so a mistyped
    // address does not leave the old value in place.
    static constexpr std::array fields = {
        FieldDoc{"name", "Contact name for the report footer. A string sets it, null clears it, omit to leave it "
                         "unchanged."},
        FieldDoc{"phone", "Contact phone for the report footer. A string sets it, null clears it, omit to leave it "
                          "unchanged."},
        FieldDoc{"url", "Contact website for the report footer; must be an absolute http(s) URL (anything else "
                        "clears it). A string sets it, null clears it, omit to leave it unchanged."},
    };
};

// Arguments of a prompt, not of a tool. The period texts are narrower than in PeriodSummaryParam:
// only plain dates are offered, and the end defaults to today instead of now.
KORVESSA_MCP_DOCS(ClientReportPromptArgs,
                  FieldDoc{"project_id", "Optional: the Korvessa ID of the client's project."},
                  FieldDoc{"from", "Optional: period start, YYYY-MM-DD. Default: 30 days before 'to'."},
                  FieldDoc{"to", "Optional: period end, YYYY-MM-DD. Default: today."});
// Both fields are optional here, while ReportCreateParam describes the same pair without that
// word, so a prompt can begin before the scan and business are chosen.
KORVESSA_MCP_DOCS(ProspectReportPromptArgs,
                  FieldDoc{"scan_id", "Optional: the Korvessa ID of the completed scan the report is for."},
                  FieldDoc{"place_id", "Optional: the Google Maps place_id of the business to report on."});

#undef KORVESSA_MCP_DOCS

}  // namespace korvessa::json

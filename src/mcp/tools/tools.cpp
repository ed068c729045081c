/*
 * Holds the one table from which the MCP tools are listed, described and called. Each row ties a
 * name and a description to the builder of an input schema and to two coroutines: one decodes the
 * arguments and runs the handler, the other stops after the decoding. build_tool_table turns the
 * rows into a map keyed by name, tools_list_result renders that map as the text of the list
 * answer, and tool_names_in_order gives the names as the rows stand. The rows, the list text and
 * the names are built on first use and stay constant afterwards, so callers share them and need no
 * set-up call.
 */
#include "mcp/tools/tools.hpp"

#include "mcp/tools/input_schema.hpp"
#include "mcp/tools/skills_tools.hpp"
#include "mcp/tools/tool_handlers.hpp"
#include "mcp/tools/tools_heatmap.hpp"
#include "mcp/tools/tools_reports.hpp"
#include "mcp/tools/tools_reports_assets.hpp"
#include "mcp/tools/tools_reports_render.hpp"
#include "mcp/tools/tools_reports_write.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace korvessa::mcp {

namespace asio = boost::asio;

namespace {

// ---------------------------------------------------------------- routes

template <class P, asio::awaitable<ToolOutcome> (*Run)(HandlerContext, P)>
asio::awaitable<ToolOutcome> route(ToolInvocation inv) {
    // Decoding comes before the client check, so arguments that do not fit P get the same refusal
    // whether or not the client is still there. A call without arguments is decoded as {}: if P
    // has a required field the call is refused for that field, and if all its fields are optional
    // the call goes on to its handler.
    auto decoded = decode_tool_arguments<P>(inv.arguments);
    // This answers with a JSON-RPC error, not with a tool result. The handler has not been entered
    // at this point, so a refused call has had no effect. The prefix is shared with whoever else
    // uses kDecodeFailurePrefix, and the decoder's own text follows it unchanged.
    if (!decoded)
        co_return RpcError{kInvalidParams, std::string(kDecodeFailurePrefix) + decoded.error().message, std::nullopt};
    // inv is a by-value parameter, so it lives in this coroutine's frame until the handler has
    // finished. Without the reset, the JSON tree would stay in memory next to the decoded record
    // for the whole call, which for a get_scan with wait_seconds 120 can be two minutes. It also
    // sets a rule for every P: the record must own its values, because a view into the arguments
    // would dangle from here on.
    inv.arguments.reset();
    // A call whose client has gone (while it waited for its turn) reads nothing.
    if (inv.watch && inv.watch->gone()) co_return client_gone();
    // The members are filled by position, in the order HandlerContext declares them: server, tool,
    // reply, watch. A new member placed between them there has to be added here and in plain_route
    // as well. The watch is moved out of inv on this line, so the check for a gone client has to
    // stay above it; afterwards the watch is reached through ctx.watch.
    HandlerContext ctx{std::move(inv.server), std::move(inv.name), std::move(inv.reply), std::move(inv.watch)};
    // Context and record are moved into the handler's own by-value parameters, so the handler owns
    // all it needs across its suspensions. Its outcome is passed on unchanged. Nothing is caught
    // here: an exception that leaves the handler travels on to whoever awaits the route.
    co_return co_await Run(std::move(ctx), std::move(*decoded));
}

// Tools without a parameter record never look at their arguments.
template <asio::awaitable<ToolOutcome> (*Run)(HandlerContext)>
asio::awaitable<ToolOutcome> plain_route(ToolInvocation inv) {
    // This is the first step here, since there is no decoding that could refuse the call before
    // it. A call without a watch simply goes on. Surplus arguments are no error: get_settings
    // called with {"x": 1} runs just as it does with no arguments at all.
    if (inv.watch && inv.watch->gone()) co_return client_gone();
    // Everything but the arguments moves on. They stay unread in inv until the route ends, and the
    // handler cannot see them, because HandlerContext has no member for them.
    HandlerContext ctx{std::move(inv.server), std::move(inv.name), std::move(inv.reply), std::move(inv.watch)};
    // The handler takes the context alone, which is the difference from route. A tool that gains
    // its first parameter therefore has to change three things together: the handler's signature,
    // plain_routes to routes with the new record, and empty_input_schema to the schema of that
    // record.
    co_return co_await Run(std::move(ctx));
}

// The decoding half of a route: what a call with these arguments would be
// refused for, without running the handler.
template <class P>
asio::awaitable<ToolOutcome> decoded(HandlerContext, P) {
    // Reached only when the arguments were decoded and the client was still there. The record is
    // dropped unread, so this answer says that the arguments have the right form, not that the
    // handler would succeed: whether a project with the given id exists, for example, is not
    // looked at. The inner quotes belong to the text, because json_tool_result is given JSON: the
    // nine characters "decoded" with their quotes are a JSON string, while the bare word would not
    // be JSON.
    co_return json_tool_result(R"("decoded")");
}

// The counterpart of decoded<P> for tools without a record. It runs behind plain_route, so
// whatever arguments are sent get this answer unless the client has gone, just as the real call
// would ignore them. The text is the same as that of decoded<P>, so a caller can treat both kinds
// of tool alike.
asio::awaitable<ToolOutcome> nothing_to_decode(HandlerContext) { co_return json_tool_result(R"("decoded")"); }

// The two ways into one tool, both started from the same kind of invocation. They are made as a
// pair from one route template, so a change to the decoding, to its refusal text or to the client
// check reaches both at once.
struct ToolRoutes {
    // The call proper: it ends in the handler, with all the effects the handler has.
    ToolRoute run;
    // The trial call: it ends in a stub in the handler's place, so even for delete_project or
    // clear_logs nothing is read or changed. Both members have the same type and are filled by
    // position, so swapping them in an initialiser would still compile, and every call would then
    // answer "decoded" without doing its work.
    ToolRoute decode;
};

// The handler is a template argument and not a stored pointer, so each pair of P and Run becomes a
// function of its own, and all rows can share the one ToolRoute type whatever record they decode.
// The compiler holds the pair together: routes<IdParam, &run_get_scan> is rejected, because
// run_get_scan takes a WaitParam. The second member is the same route template with decoded<P> as
// its handler, so its refusals match those of the real call word for word.
template <class P, asio::awaitable<ToolOutcome> (*Run)(HandlerContext, P)>
constexpr ToolRoutes routes{&route<P, Run>, &route<P, &decoded<P>>};

// For handlers that take nothing but the context; a handler with a parameter record does not fit
// this template and has to use routes. The decode member does not depend on Run, so the tools
// listed this way all share one and the same decode function.
template <asio::awaitable<ToolOutcome> (*Run)(HandlerContext)>
constexpr ToolRoutes plain_routes{&plain_route<Run>, &plain_route<&nothing_to_decode>};

// ---------------------------------------------------------------- the table

struct ToolSpec {
    // The tool's key, which has to be unique among the rows, since the map keeps one entry per
    // name. It views a string literal, so it stays valid for the life of the program and can be
    // handed out without a copy, as tool_names_in_order does.
    std::string_view name;
    // Goes to the client word for word in the tool list, so it is part of the interface an agent
    // works from. The limits quoted in these texts are plain words that nothing here ties to the
    // code: get_scan's "max 120", for example, has its counterpart in ScanWaitTiming::max_units,
    // and a change to one needs the same change to the other.
    std::string_view description;
    // A function and not a finished schema, so that writing a row builds no JSON. build_tool_table
    // calls it once for each row and does not test it for null, so a tool without parameters names
    // empty_input_schema here and does not leave the member empty.
    std::shared_ptr<const json::Value> (*schema)();
    // Made by routes or plain_routes. The record named there is checked against the handler, but
    // not against the schema member beside it: a row with schema_of<IdParam> and routes<WaitParam,
    // &run_get_scan> would compile, publish the one record and decode the other. Keep the two
    // names in a row the same.
    ToolRoutes routes;
};

// Lets a row name its schema by the record type alone. It is the address of the builder and calls
// nothing yet. Rows that take the same record, such as get_project and cancel_scan with IdParam,
// point to the same builder.
template <class P>
constexpr auto schema_of = &input_schema_for<P>;

// The single source of the tools; the map, the list text and the list of names are all derived
// from it. A new tool needs a row here, a kToolCount that counts it, and a handler whose signature
// fits its routes. The place of a row matters only to tool_names_in_order, because the map sorts
// by name.
const std::array<ToolSpec, kToolCount>& tool_specs() {
    // Built on the first call, and the language makes sure that concurrent first calls build it
    // once. The array has kToolCount places: one row too many does not compile, but one too few
    // does and leaves a last row with an empty name and a null schema function, which
    // build_tool_table would then call. So the constant and the rows have to change together. The
    // texts written as R"~( ... )~" can hold quotes without escapes, and must not themselves
    // contain the closing sequence.
    static const std::array<ToolSpec, kToolCount> specs = {{
        {"get_projects",
         R"~(List projects in Korvessa. Each project has kind "client" (a paying client) or "prospect" (scanned for a sales pitch). Pass kind to list only one. Pass brief: true for small summary rows without the per-point rank arrays (much smaller with many projects); each brief row's last_scan_avg_rank uses the product's Average Rank definition — average rank over every point, counting points where the business was not found as rank 20.)~",
         schema_of<ProjectsParam>, routes<ProjectsParam, &run_get_projects>},
        {"get_project", "Get a single project by its ID.", schema_of<IdParam>, routes<IdParam, &run_get_project>},
        {"get_project_scans", "List all scans for a project, newest first.", schema_of<ProjectIdParam>,
         routes<ProjectIdParam, &run_get_project_scans>},
        {"get_scan",
         "Get a single scan by its ID. Pass wait_seconds (max 120) to block until the scan leaves pending/running "
         "instead of polling.",
         schema_of<WaitParam>, routes<WaitParam, &run_get_scan>},
        {"get_daily_scan_info",
         R"~(Advisory daily scan usage: how many NATIVE (local browser) scans have run today (since local midnight; DataForSEO API scans are not counted), plus the soft limit (40), a traffic-light health field ("green" up to 30, "yellow" 31-40, "red" above 40), and whether the auto-concurrency-step-down is currently active. This is advisory only: scans are never refused or blocked for daily-count reasons. Above the soft limit, native scans still run but concurrency automatically steps down to 1 to protect the shared IP from Google Maps blocking. Warn the user when health is yellow or red (many local scans share one IP with Google Maps) and suggest DataForSEO API scans for further volume, since they do not count. The monthly DataForSEO spend cap is a separate mechanism and still applies to API scans. Call this before starting many scans.)~",
         empty_input_schema, plain_routes<&run_get_daily_scan_info>},
        {"get_scan_results",
         "Get the per-grid-point results for a completed (or in-progress) scan. Each point's top_results is capped "
         "to the first 20 businesses to bound the response size; pass top_results: 0 for all of them. rank and found "
         "describe the project's own business and are never affected by the cap.",
         schema_of<GetScanResultsParam>, routes<GetScanResultsParam, &run_get_scan_results>},
        {"get_scan_competitors",
         "Get the competitor leaderboard for one scan: every business appearing in the scan's top_results with "
         "presence (how many grid points it appears on, count and %), average/best/worst rank, average rating and "
         "review count, category, per-grid-point ranks, and a top-3-vs-target benchmark. The project's own business "
         "is included and flagged is_target. The scan must belong to the project.",
         schema_of<ScanCompetitorsParam>, routes<ScanCompetitorsParam, &run_get_scan_competitors>},
        {"get_competitor_trends",
         "Get cross-scan competitor trends for a project: for its top competitors (leaderboard from the most recent "
         "completed scan), average rank and presence % per scan across up to 20 recent completed scans, oldest to "
         "newest. Optional limit selects how many competitors (default 6, clamped to 1-10). Optional keyword scopes "
         "the window to that keyword's scans; without it the window spans every keyword, so pass keyword for client "
         "reports. Returns an empty array when there are no completed scans with results.",
         schema_of<CompetitorTrendsParam>, routes<CompetitorTrendsParam, &run_get_competitor_trends>},
        {"get_project_dashboard",
         R"~(Get the project dashboard: the project's scan history (one row per scan with average rank, found %, cost in USD, and provider source native|dataforseo) plus header stats (total scans, keywords tracked, total cost). Unlike get_project_scans, an unknown project id is an explicit "Project not found" error rather than an empty list.)~",
         schema_of<ProjectIdParam>, routes<ProjectIdParam, &run_get_project_dashboard>},
        {"get_keyword_history",
         "Client-report data: per-keyword history of the project's completed scans for its own business, oldest to "
         "newest (the newest `limit` per keyword, default 12, max 52). Each scan has completed_at, source "
         "(native|dataforseo), result_points, found_points, found_pct, top3_pct, avg_rank_found, avg_rank_all, "
         "best_rank, cost_usd, and change_vs_previous. The payload carries metric_definitions: state the numbers with "
         "them (avg_rank_all is the Average Rank printed on map images; for ranks a negative change is an "
         "improvement). Pair with get_project_period_summary and the client-report analyst skill.",
         schema_of<KeywordHistoryParam>, routes<KeywordHistoryParam, &run_get_keyword_history>},
        {"get_project_period_summary",
         "Client-report data for one period (default: the last 30 days). Per keyword: baseline (the last completed "
         "scan before the period, else the first one in it), latest (the newest scan in the period), their change, "
         "the latest scan's top 5 competitors plus the client with before/after presence and rank, and a note when "
         "no change can be shown. Also the project, the period bounds, the period's completed-scan count and "
         "DataForSEO spend, and metric_definitions. One call gives the numbers for a monthly client report; the "
         "client-report analyst skill covers how to build it.",
         schema_of<PeriodSummaryParam>, routes<PeriodSummaryParam, &run_get_project_period_summary>},
        {"start_scan",
         "Start a new scan for a project's keyword. Returns { scan_id, provider (dataforseo|native), api_mode, "
         "total_points, queue_ahead, estimate_seconds, estimate_note }. The scan runs in the background; wait with "
         "get_scan(id, wait_seconds) instead of a polling loop. There is no daily scan cap: scans are never refused "
         "for daily-count reasons, but when the accepted scan will run on the local browser and brings today's local "
         "count to yellow or red (31 or more), the response carries a warning field to relay to the user. Agent "
         "DataForSEO usage is capped by the user's optional monthly spend cap; a capped request is refused with the "
         "reason. Only the user can change the cap, in the app. A scan that nothing on this computer can run "
         "is refused the same way, with what the user must do: a local-browser scan when no browser is "
         "installed, or a DataForSEO scan when no DataForSEO login is stored and no browser is there to fall "
         "back to. A refusal is a result flagged isError and queues nothing: relay its text, do not retry "
         "unchanged.",
         schema_of<StartScanParam>, routes<StartScanParam, &run_start_scan>},
        {"cancel_scan", "Cancel a running or queued scan.", schema_of<IdParam>, routes<IdParam, &run_cancel_scan>},
        {"get_settings", "Get the current Korvessa application settings.", empty_input_schema,
         plain_routes<&run_get_settings>},
        {"get_schedules", "List all scan schedules.", empty_input_schema, plain_routes<&run_get_schedules>},
        {"get_logs", "Query the system log. All parameters are optional.", schema_of<GetLogsParam>,
         routes<GetLogsParam, &run_get_logs>},
        {"create_project",
         R"~(Create a new project. Returns the created Project (with generated id). Server applies default grid_size (from settings or 7), grid_spacing (1000m) and grid_shape if not provided. Set kind: "prospect" for a business scanned only to pitch it (it stays out of the user's client list); omit it, or pass "client", for a paying client.)~",
         schema_of<CreateProjectParam>, routes<CreateProjectParam, &run_create_project>},
        {"update_project",
         R"~(Update an existing project (full replace). Fetch with get_project first, change fields (e.g. append a keyword to keywords[]), then resubmit the whole Project. This is how you add or remove keywords. Full replace: echo kind back unchanged, because an omitted kind resets to "client" (set it to "client" deliberately to convert a prospect).)~",
         schema_of<UpdateProjectParam>, routes<UpdateProjectParam, &run_update_project>},
        {"delete_project",
         "Delete a project by ID. Also deletes its scans, results, and prospect reports (cascade). Destructive. "
         "Rejects if the project has a scan running or queued — cancel it first.",
         schema_of<IdParam>, routes<IdParam, &run_delete_project>},
        {"delete_scan",
         "Delete a scan and its results by scan ID. Destructive. Rejects if the scan is running or queued — cancel "
         "it first.",
         schema_of<IdParam>, routes<IdParam, &run_delete_scan>},
        {"get_project_schedules", "List all schedules for a specific project.", schema_of<ProjectIdParam>,
         routes<ProjectIdParam, &run_get_project_schedules>},
        {"create_schedule",
         R"~(Create a new scan schedule. Returns the created Schedule with generated id and computed next_run_at. Required: project_id, frequency (weekly|biweekly|monthly), time_of_day, enabled, scan_all_keywords. Weekly needs day_of_week (0-6, 0=Sunday); monthly needs day_of_month (1-31). Optional selected_keywords scans a specific keyword subset when scan_all_keywords is false. Optional per-schedule scan overrides: scan_type ("native" local browser | "dataforseo" API; omit/null inherits the global settings provider) and api_mode ("live"|"priority"|"standard"; only valid when scan_type="dataforseo", omit/null inherits the global mode).)~",
         schema_of<CreateScheduleParam>, routes<CreateScheduleParam, &run_create_schedule>},
        {"update_schedule",
         "Update an existing schedule (full replace). next_run_at is recomputed server-side. Full replace: echo back "
         "scan_type and api_mode (along with the other fields) or they reset to inherit/global — an omitted api_mode "
         "clears any existing override.",
         schema_of<UpdateScheduleParam>, routes<UpdateScheduleParam, &run_update_schedule>},
        {"delete_schedule", "Delete a schedule by ID. Destructive.", schema_of<IdParam>,
         routes<IdParam, &run_delete_schedule>},
        {"update_settings",
         R"~(Update Korvessa application settings (full replace). dataforseo_enabled and dataforseo_mode are part of the full replace like every other field; valid dataforseo_mode values are "live" (fastest, all points at once), "priority" (queue, ~1 min), and "standard" (cheapest queue tier, ~5–45+ min) — anything else is normalized to "live". concurrency clamps to 1–3 with enforced min/max delay floors per level (2000/3000/4500 ms — higher concurrency means longer mandatory delays; see the "Scan speed and resource use" skill section). DataForSEO credentials are never exposed or writable through this tool — configure them via the GUI, like the mcp_token. Returns the sanitized settings (mcp_token is redacted from the response). The mcp_token field in the request is ignored — rotate it via the GUI. chrome_path, download_path and dataforseo_monthly_cap_usd are set in the Korvessa window only: the values sent for them are not applied. The answer's not_applied lists every field you sent whose stored value differs from what you sent, each as {field, reason} with the reason "window only", "clamped" (a number brought into its range, such as the delay floors), "normalized" (a text or choice stored in its normal form) or "ignored" (a value the rules drop, or a sent mcp_token).)~",
         schema_of<UpdateSettingsParam>, routes<UpdateSettingsParam, &run_update_settings>},
        {"geocode_address",
         R"~(Geocode a free-text address into latitude/longitude using OpenStreetMap Nominatim, or resolve an https Google Maps listing link (maps.app.goo.gl short link or google.com/maps URL; https only, no port or embedded credentials) to the pin's coordinates and the place name. Useful before create_project. Returns { latitude, longitude, display_name } plus, for a Maps link, source "maps_url" and place_name.)~",
         schema_of<AddressParam>, routes<AddressParam, &run_geocode_address>},
        {"export_csv",
         "Export a scan's results to a CSV file. The path must be absolute and under Downloads, Desktop, Documents, "
         "or the user's home directory. Returns nothing on success.",
         schema_of<ExportCsvParam>, routes<ExportCsvParam, &run_export_csv>},
        {"export_scan_image",
         R"~(Export a scan's heatmap to a PNG image, rendered off-screen in the Korvessa app (the app must be running; the user's window is never moved). By default it shows the project's own business; pass place_id to render a competitor's grid from the same scan. zoom is "close" (default, the grid fills the image) or "wide". The optional output_path must be absolute, end in .png, and resolve under Downloads, Desktop, Documents, or the user's home directory; when omitted the file goes to the user's Downloads folder as {business}-{keyword}-{timestamp}.png. Blocks until written (up to ~60 s), then returns { "exported": true, "path": string, "tiles": "ok"|"missing"|"unknown", "theme": string, "zoom": "close"|"wide"|"" } — theme and zoom echo how the image was rendered (empty strings when an older app build did not report them). tiles "missing" means the basemap did not render (blank map behind the pins, plus a warning field): never send that image, retry the export instead. The image's Average Rank counts a not-found point as 20 (avg_rank_all in get_keyword_history).)~",
         schema_of<ExportScanImageParam>, routes<ExportScanImageParam, &run_export_scan_image>},
        {"clear_logs",
         "Clear all system log entries. Destructive and irreversible. Clears the visible log only: daily scan usage "
         "and DataForSEO spend are tracked in separate durable ledgers and are never reset by this.",
         empty_input_schema, plain_routes<&run_clear_logs>},
        {"get_mcp_skill_markdown",
         "Load the Korvessa operational skill — your instructions for driving Korvessa (endpoint, tools, object "
         "shapes, recommended workflows, daily-scan guardrail). Call this right after connecting. Without section it "
         "returns the quickstart plus a table of contents (with sizes) so you load only what you need; pass section: "
         "tools | speed | workflows | notes | all for the rest. Returns markdown text.",
         schema_of<SkillSectionParam>, routes<SkillSectionParam, &run_get_mcp_skill_markdown>},
        {"get_mcp_analyst_skill",
         "Load one of Korvessa's analyst skills by name — methodology for interpreting ranking data (rank "
         "diagnostics, competitor analysis, trends, keyword research, GBP audit, website audit, schedule planning) "
         "for producing prospect reports (writing them, and orchestrating them end to end), and for building "
         "white-label client reports. Pass name: rank-diagnostics | competitor-analysis | trend-analysis | "
         "keyword-research | gbp-audit | website-audit | schedule-planning | prospect-report | prospect-pipeline | "
         "client-report. Returns the skill as markdown text.",
         schema_of<AnalystSkillNameParam>, routes<AnalystSkillNameParam, &run_get_mcp_analyst_skill>},
        {"report_create",
         R"~(Create a PROSPECT report (a sales pitch) for one business observed in a completed scan. For a client's own business use client_audit_create instead. The business is any place_id from the scan's top_results — a competitor, not just the project's own business — which is the point: these reports are sales pitches FOR prospecting. Collection runs on the app's single-worker serial queue and takes a minute or two: wait with report_get(id, wait_seconds) until status is "complete". Idempotent: when a queued, collecting or complete report already exists for this scan and place_id it is returned with reused: true instead of a duplicate (force_new: true skips the reuse check and makes a fresh one). The two paths return different shapes: a fresh create returns the full report row plus reused: false, queue_position (at least 1), estimate_seconds and estimate_note; a reuse returns the lighter summary row only — id, project_id, project_name, scan_id, place_id, business_name, status, overall_score, created_at, updated_at, error, kind — plus reused: true and note.)~",
         schema_of<ReportCreateParam>, routes<ReportCreateParam, &run_report_create>},
        {"report_list",
         "List prospect reports, newest first (max 200). Each row: id, project_id, project_name, scan_id, place_id, "
         "business_name, status (queued|collecting|complete|failed), overall_score, created_at, updated_at, error. "
         "Pass project_id to scope to one project; omit it for all projects. Use this to find an existing report "
         "before creating a new one for the same business.",
         schema_of<ReportListParam>, routes<ReportListParam, &run_report_list>},
        {"client_audit_create",
         "Create a CLIENT AUDIT for a project's own business: the same Google profile, website, speed and score "
         "collection as a prospect report, but data-only (no AI copy, no outreach, no rendered pitch). Use it to add "
         "profile and website health to an agent-built client report. Without scan_id it uses the newest of the "
         "project's 10 newest completed scans that lists the client's business: by place_id when given, else by "
         "name; pass place_id when the name doesn't match exactly (the error lists the newest scan's most visible "
         "businesses and the scans searched), or scan_id for an older scan. Collection runs on the single-worker "
         "queue (a minute or two): poll report_get until status is complete, then read its sections and score. "
         "Returns the created report row (kind client).",
         schema_of<ClientAuditCreateParam>, routes<ClientAuditCreateParam, &run_client_audit_create>},
        {"report_get",
         R"~(Get one prospect report's full working state: a report summary (status, overall_score, error), the parsed sections payload (null while collecting), the score breakdown (null while collecting), the stored AI copy under ai (null until written; headline, summary, highlights, design_critique, fix_plan, close_pitch, tone, model, generated_at — the three outreach variants are NOT in ai), outreach ({ email, dm, walk_in } — the stored outreach copy under its own top-level object: null only while the whole ai object is null, and once ANY ai field is written it is an object whose not-yet-written variants are null), and needs — the list of AI-writable fields not yet written, each with field, title, max_chars, description, and writing_rules. needs is empty once all nine fields are written. Also: extras { brand, money, goal, market } (brand, money, and goal are set via report_set_extras — goal says what the report is for and shapes the AI copy; market via report_run_market; null until set), score_version vs current_score_version with stale_score (true when the report was scored under an older scoring version: create a fresh report before pitching), comparables (other COMPLETE reports of the same business in the same project, newest first, each {id, created_at, overall_score}: candidates for report_compare), blockers (what collection could not reach: [{section, reason, detail, resolved_by?}] — e.g. a site that answered 403 or a bot wall; those sections are not assessed, never failed; a blocker with resolved_by "agent" has since been filled by the agent via report_set_data / report_set_assets and no longer applies) and website_capture ("ok" | "blocked" | "none"; ok as soon as the app OR the agent supplied the desktop screenshot — check it before writing design_critique), field_states ({section: {field: "not_collected" | "absent" | "collected"}}: null in sections means not collected, never absent), editable (per writable section: fields with types, open_fields still unmeasured, and a hint; fill them with report_set_data) and agent_supplied (what an agent filled, with its method). While status is queued/collecting a top-level note explains the single-worker collection queue; pass wait_seconds (max 120) to block until collection finishes, then fill each needs entry via report_set_section.)~",
         schema_of<WaitParam>, routes<WaitParam, &run_report_get>},
        {"report_get_assets",
         "List a COMPLETE report's image assets with absolute file paths you can open directly with your Read/image "
         "tools: grid.png and grid-competitor.png when the APP captured the rank grids (for this business and the top "
         "competitor, named in its description: the you-vs-the-leader contrast), plus the desktop and mobile website "
         "screenshots (screenshot-desktop.jpg / screenshot-mobile.jpg). Any image an AGENT supplied via "
         "report_set_assets is also .jpg — agent-supplied grids are grid.jpg / grid-competitor.jpg — and screenshots "
         "are .png only on older reports; always use the exact name each entry carries. Each entry is {name, path, "
         "description, bytes}. Files that were never captured are omitted; the list can be empty. Look at these "
         "images before writing the design_critique — describe what you actually see.",
         schema_of<IdParam>, routes<IdParam, &run_report_get_assets>},
        {"report_set_assets",
         "Supply images a COMPLETE report is missing, from files you produced yourself: desktop and mobile website "
         "screenshots (when the app's capture was blocked) and the business or top-competitor grid images (when the "
         "app's grid capture failed). Each path must be absolute, a decodable PNG or JPEG (at most 20 MB, at most "
         "8000px per side, and at most ~32 million pixels in total), and resolve under Downloads, Desktop, "
         "Documents, or the user's home directory; every image is downscaled to at most 1280px wide and stored as "
         "JPEG, which keeps the exported HTML small. Only EMPTY slots can be filled: an image the app already "
         "captured is never replaced. method (required) says how you produced them and is stored as provenance. The "
         "images render into report_render exactly like captured ones. Returns { filled: [slot], assets } where "
         "assets is the updated report_get_assets list.",
         schema_of<ReportSetAssetsParam>, routes<ReportSetAssetsParam, &run_report_set_assets>},
        {"report_set_section",
         R"~(Write one AI field of a COMPLETE prospect report. section is exactly one of: headline, summary, highlights, design_critique, fix_plan, close_pitch, outreach_email, outreach_dm, outreach_walk_in. fix_plan's text is a JSON array of 3 to 5 {gap, fix, effect} objects (ranked, biggest first; gap 140 characters or fewer, fix and effect 220 each); the first item's fix and effect print whole on the leave-behind's front sheet under "The first thing we would fix". highlights' text is a JSON array of 3 to 4 short strings, each 90 characters or fewer. close_pitch's text is a JSON object {"cta", "steps"} with exactly 3 steps, each 110 characters or fewer. headline, summary, design_critique and fix_plan render into both exports; highlights and close_pitch render in the leave-behind export only (the full report does not render them); the three outreach fields are internal (for the operator's chat or CRM) and are never rendered into report_render output. text is validated (trimmed; blank, control-character, or over-cap input is rejected, never truncated) — each field's max_chars and writing_rules come from report_get's needs entries, and the prospect-report analyst skill (get_mcp_analyst_skill) carries the full writing methodology. Other fields plus tone/model/generated_at are preserved. Returns { needs: [...] } — the fields still missing after this write.)~",
         schema_of<ReportSetSectionParam>, routes<ReportSetSectionParam, &run_report_set_section>},
        {"report_set_data",
         "Fill data a COMPLETE report's collectors could not measure (sections left not assessed, e.g. a website "
         "that blocked the crawler, or a profile field the scan never saw). section is one of google_profile, "
         "content_seo, conversion_tracking, trust_security, ai_readiness; payload is {field: value} using the field "
         "names and types in report_get's editable entries. Only gaps can be filled: a field the collector already "
         "measured is rejected, never overwritten. method (required) says how you measured it and is stored as "
         "provenance; the rendered report marks agent-filled categories as reviewed by hand. Only write what you "
         "actually observed on the live site or listing, never guesses. The report is rescored immediately. Returns "
         "{ filled, score: { overall, assessed_categories, total_categories, categories }, open_fields } where "
         "open_fields lists what is still unmeasured in that section.",
         schema_of<ReportSetDataParam>, routes<ReportSetDataParam, &run_report_set_data>},
        {"report_clear_ai",
         "Clear ALL AI-written copy (headline, summary, highlights, design_critique, fix_plan, close_pitch, and the "
         "three outreach fields) of a COMPLETE prospect report, so the report falls back to its data-derived "
         "editorial copy and report_get's needs lists all nine fields again. Brand, money, goal, and market extras "
         "are untouched — the goal is not AI copy, so it is kept. Use it to start the copy over; to replace one "
         "field, just call report_set_section again.",
         schema_of<IdParam>, routes<IdParam, &run_report_clear_ai>},
        {"report_set_extras",
         "Set a COMPLETE prospect report's non-AI inputs. brand is the footer contact block for THIS report "
         "(contact_name, contact_phone, contact_url; null fields fall back to the defaults from report_set_config). "
         "money drives the illustrative revenue block (avg_customer_value in dollars, lost_customers_per_month; the "
         "block shows value x lost x 12 per year and renders only when both are above zero). goal says what the "
         "report is for (e.g. sell local SEO services, sell review and reputation work, sell website design, sell "
         "Google listing management, get more calls or walk in visits; max 200 chars) and shapes the AI copy written "
         "with report_set_section; a string sets it, null clears it, and omitting it leaves the stored goal "
         "untouched. Each object, when given, replaces the stored one wholesale; an omitted object is left "
         "untouched. At least one is required. Only use money figures the user gave you or confirmed. Never invent "
         "them. Returns { brand, money, goal } as stored.",
         schema_of<ReportSetExtrasParam>, routes<ReportSetExtrasParam, &run_report_set_extras>},
        {"report_get_config",
         "The report defaults: the footer contact block your reports fall back to (null fields are omitted from "
         "reports). Per-report values come from report_set_extras brand.",
         empty_input_schema, plain_routes<&run_report_get_config>},
        {"report_set_config",
         "Set the report footer contact defaults (partial update: strings set, null clears, omitted fields are "
         "untouched; at least one field required). Values are trimmed, capped at 120 chars, and the URL must be "
         "http(s); read back the sanitized result. These defaults apply to every report your agent builds.",
         schema_of<ReportSetConfigParam>, routes<ReportSetConfigParam, &run_report_set_config>},
        {"report_run_market",
         "Look up the monthly Google search volume for a COMPLETE report's keyword via DataForSEO and store it on "
         "the report (the leave-behind cites it as market demand). DataForSEO must be enabled and connected in the "
         "Korvessa Settings page. BILLS the user's DataForSEO account (a fraction of a cent per call), so run it once "
         "per report, not speculatively. A provider-side failure is stored and returned with error set instead of "
         "failing the call. Returns the stored market data { keyword, monthly_searches, source, collected_at, error "
         "}.",
         schema_of<IdParam>, routes<IdParam, &run_report_run_market>},
        {"report_compare",
         "Compare two COMPLETE prospect reports of the SAME business (same place_id), such as a first pitch and a "
         "follow-up after new scans. The report whose scan completed first becomes 'before' regardless of argument order or "
         "of when the reports were created (creation time only decides for a report whose scan is gone); each side "
         "carries its scan_completed_at (null when the scan is gone) next to created_at. Returns "
         "formatted metric rows (Overall score, Top 3 map presence, Average map rank, Grid coverage, Rating, "
         "Reviews), each with before and after display values and a better flag (null when not comparable). "
         "Candidates for other_id come from report_get's comparables list. Use it to write follow-up outreach that "
         "cites real movement.",
         schema_of<ReportCompareParam>, routes<ReportCompareParam, &run_report_compare>},
        {"report_render",
         R"~(Export a COMPLETE prospect report to a file. Optional mode "full" (default) or "leave_behind" (2 to 4 page sales summary), theme "dark" (default) or "light" (printable; full only), and omit (any of design_critique, fix_plan, market, money, close); options apply at render time, so a re-render never loses them. Returns { path, bytes, mode, theme, pages, overflow, overflow_checked, compacted }: pages is the PDF page count for format "pdf", the sheet count for a "leave_behind" html, and null for a "full" html, a flowing document that cannot clip and so reports clean. overflow lists the "leave_behind" sheets still running past their page after the app already re-rendered them in a compact style (compacted lists those sheet numbers); an empty overflow with overflow_checked true means every sheet fits, and overflow_checked false means the measurement could not run (for example Chrome unavailable), though the file was still written. overflow also carries horizontal warnings with over_px 0 (content runs past the right edge). A "leave_behind" sheet that still clips its footer past the safety band fails the call instead of returning a clipped document: the HTML path still writes the file and names it (treat it as a draft), the PDF path writes nothing; on that error, shorten the named sheet's copy with report_set_section and render again with the same mode and options. format "html" produces a self-contained single HTML file (all images and CSS inlined — one file you can send as-is); format "pdf" prints it in the app's own print browser, one PDF at a time. path must be absolute, end in .html/.pdf matching the format, and resolve under Downloads, Desktop, Documents, or the user's home directory.)~",
         schema_of<ReportRenderParam>, routes<ReportRenderParam, &run_report_render>},
        {"report_delete",
         "Delete a prospect report and its stored asset files by id. Destructive. Rejected while the report is still "
         "queued or collecting — wait for collection to finish first. Deleting a report never touches the scan it "
         "came from.",
         schema_of<IdParam>, routes<IdParam, &run_report_delete>},
    }};
    // The reference stays valid until the program ends its statics, so callers walk the rows in
    // place and may keep views of the names.
    return specs;
}

}  // namespace

// The schema published for tools without parameters: {"properties":{},"type":"object"}. It names
// no members and does not set additionalProperties, so by the rules of JSON Schema an object with
// extra members still passes. That agrees with plain_route, which ignores whatever it is sent.
std::shared_ptr<const json::Value> empty_input_schema() {
    // Made once and shared by the rows that name it, get_settings and clear_logs among them. The
    // value is const because a change made through one table entry would otherwise show up in all
    // the others.
    static const std::shared_ptr<const json::Value> schema =
        std::make_shared<const json::Value>(json::Value{{"properties", json::Value::object()}, {"type", "object"}});
    // Only the pointer is copied. Each table entry becomes one more owner of the same JSON value,
    // so building further tables does not build this schema again.
    return schema;
}

// Builds a new table on each call and gives it to the caller. An entry holds the definition and
// the two routes and nothing of a session: the server and the client's watch arrive with each
// ToolInvocation, so one table can serve many sessions.
ToolTable build_tool_table() {
    ToolTable table;
    // insert_or_assign lets a later row replace an earlier one of the same name without a sign. A
    // repeated name would thus cost the table a tool, while tool_names_in_order would still give
    // the name twice. The schema builder runs here, once per row. Both routes are passed by
    // position, run before decode, and since they share a type the compiler would not notice an
    // exchange.
    for (const ToolSpec& s : tool_specs())
        table.insert_or_assign(std::string(s.name), ToolEntry{ToolDefinition{s.name, s.description, s.schema()}, s.routes.run, s.routes.decode});
    return table;
}

// The names in the order of the rows, which is not the order of the list sent to clients.
// get_project_scans, for example, is third here, while in the map get_project_dashboard and
// get_project_period_summary come between it and get_project.
const std::vector<std::string_view>& tool_names_in_order() {
    // Filled by the lambda on the first call and only read afterwards. The vector is made from the
    // rows and not from a ToolTable on purpose of lifetime as well as order: the views point at
    // string literals, so they do not depend on any table staying alive.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const ToolSpec& s : tool_specs()) v.push_back(s.name);
        return v;
    }();
    return names;
}

// Renders one tool as an object with the members name, description and inputSchema, in the order
// of the calls below. The writer is driven by hand here, so the calls have to keep the shape
// themselves: each key is followed by exactly one value, and the object is closed before the text
// is used.
std::string render_tool_definition(const ToolDefinition& d) {
    std::string out;
    // The writer puts its output into out, so out is declared before it and has to outlive it.
    json::Writer w(out);
    w.begin_object();
    w.key("name");
    w.string(d.name);
    w.key("description");
    // The descriptions contain quotes, as in get_projects' kind "client", and inside a JSON string
    // these have to be escaped. That is why the text goes through the writer and is not simply
    // appended to out.
    w.string(d.description);
    // The MCP protocol spells this member in camel case, unlike the C++ field input_schema.
    // Clients look it up by this exact name.
    w.key("inputSchema");
    // Dereferenced without a test, so a definition must carry a schema. The schema is written as a
    // JSON value of its own and not as a string, so the client sees a nested object.
    w.value(*d.input_schema);
    // Until this call the text is an unfinished object. tools_list_result joins these texts
    // without looking into them, so one object left open would make the whole list unreadable.
    w.end_object();
    return out;
}

// The complete result of a tool listing as JSON text, so that a request for the list needs no
// rendering of its own. All callers share the one string, and the reference stays valid for as
// long as the program's statics do. If building it throws, the static counts as not initialised,
// and the next call tries again.
const std::string& tools_list_result() {
    // The definitions are constant, so the rendered list is made once.
    static const std::string text = [] {
        // Used for its definitions alone and dropped when the lambda returns. The sorted walk
        // gives the text a fixed order: cancel_scan comes first and update_settings last, and
        // get_project_schedules comes before get_projects, because '_' (0x5F) sorts below 's'
        // (0x73). Moving a row in the table above therefore leaves this text as it was.
        ToolTable table = build_tool_table();  // a std::map: byte order of the names
        // The frame is put together by hand because its parts are finished JSON already; written
        // as strings through a writer they would be escaped a second time. The object has no
        // nextCursor, which in MCP tells the client that this is the whole list and that there is
        // no further page to ask for.
        std::string out = "{\"tools\":[";
        bool first = true;
        for (const auto& [name, entry] : table) {
            // The comma goes in front of each entry except the first, so none is left over before
            // the closing bracket, where JSON forbids it. Three tools give two commas, and an
            // empty table would give {"tools":[]}, which is still valid.
            if (!first) out += ',';
            first = false;
            // Each definition is rendered into a string of its own and then copied in, a cost paid
            // only while the list text is first built.
            out += render_tool_definition(entry.definition);
        }
        out += "]}";
        return out;
    }();
    return text;
}

}  // namespace korvessa::mcp

// The operational skill: how an agent drives Korvessa. Kept with line feeds here; served with CR LF line ends.
#include "mcp/skills.hpp"

namespace korvessa::mcp {

// Builds the operational skill document on the first call and hands every caller a reference to
// that one stored string. The Markdown sits in the source as a raw literal, goes through with_crlf
// once, and is kept in a function-local static, so later calls do no conversion and no copying.
// The function takes no input, so the text cannot vary by caller or by running state: it carries
// the default port 1423 and the <YOUR_TOKEN> placeholder, and refers the reader to the app for the
// live endpoint and the token. No call order is needed, since the first caller triggers the build.
const std::string& operational_skill_markdown() {
    // Initialisation of a local static runs once even when several threads arrive together; if it
    // throws, the next call tries again. The md delimiter lets quotes, parentheses, backslashes
    // and code fences stand unescaped, and only a closing parenthesis followed by md and a quote
    // ends the literal. The front matter starts right after the opening parenthesis because a line
    // break there would become part of the text and push the --- off the first line. Some values
    // recur and must be changed together: the delay floors 2000, 3000 and 4500 ms stand in both
    // the recipe table and workflow 5.
    static const std::string text = with_crlf(R"md(---
name: korvessa
description: Drive Korvessa (a local SEO rank tracker for Google Maps) from any MCP-compatible AI agent — read projects, scans, and grid ranking results, start or cancel ranking scans, pull the data for white-label client reports, and generate written prospect reports for any business observed in a scan.
version: 3
---

# Korvessa MCP Skill

Korvessa is a local SEO rank tracker. It tracks where a business ranks on Google Maps across a geographic grid of search points around its location, for one or more keywords. Each scan produces a rank at every grid point, which Korvessa renders as a heatmap.

This skill connects you to a running Korvessa desktop app over a loopback MCP server, so that you can read ranking data and start scans on the user's behalf.

## Endpoint

- URL: `http://127.0.0.1:1423/mcp`
- Transport: Streamable HTTP (the standard MCP transport)
- Binding: 127.0.0.1 only; the server is not reachable from the network or from other machines.
- Port override: set `KORVESSA_MCP_PORT` before launching Korvessa and update the URL accordingly.

The port above is the default base port. When it is taken, Korvessa uses the next free one; the setup prompt in the app always shows the live endpoint.

## Auth

Every request to `/mcp` must carry the bearer token:

```
Authorization: Bearer <YOUR_TOKEN>
```

The user obtains and rotates the token in the desktop app under **AI & MCP → Generate / Rotate**. Without the header, or with a token made stale by a rotation, the server answers `401 Unauthorized`. When no token has been generated yet it answers `503 Service Unavailable`.

## Client config

A ready-to-paste `mcp.json` (the same block also works in `claude_desktop_config.json`):

```json
{
  "mcpServers": {
    "korvessa": {
      "url": "http://127.0.0.1:1423/mcp",
      "headers": {
        "Authorization": "Bearer <YOUR_TOKEN>"
      }
    }
  }
}
```

After saving, restart the client. Tools appear as `mcp__korvessa__<tool>`.

## Requirement

Korvessa must be running. The MCP server is a background task inside the desktop app: it starts shortly after the app launches and stops when the app quits. Chrome must also be configured in Korvessa's Settings for any scan to run.

## Tools

All tools return their data as a single JSON-serialised text content block. Reads are synchronous against the local SQLite database. `start_scan` enqueues a background job and returns at once with a `scan_id`.

Tools marked destructive remove data permanently. Use the matching read tool first to confirm what is about to be deleted.

### Prompts

The server also offers the MCP prompts capability, with two prompts fetched with `prompts/get`:

- `korvessa-client-report` (optional arguments `project_id`, `from`, `to`): the playbook for a white-label client report on a tracked project: brand and format, the period's numbers, before and after maps, competitors, an optional profile and website audit.
- `korvessa-prospect-report` (optional arguments `scan_id`, `place_id`): the end-to-end playbook for a finished prospect report: create, poll, look at the screenshots, write every missing field, export.

Korvessa's app has no report screens, so every report is built by you over these tools.

### Read

| Tool | Params | Returns | Description |
|---|---|---|---|
| `get_projects` | `kind?: "client" \| "prospect"`, `brief?: bool` | `Project[]` or brief rows | All projects, newest-updated first. `client` is a paying client, `prospect` a business scanned for a pitch. `brief: true` gives one small row per project (`id`, `name`, `business_name`, `kind`, `keywords`, `keyword_count`, `last_scan_at`, `last_scan_found`, `last_scan_points`, `last_scan_avg_rank`) instead of full projects with rank arrays: use it to find a project before `get_project`. |
| `get_project` | `id: string` | `Project \| null` | One project by id. |
| `get_project_scans` | `project_id: string` | `Scan[]` | All scans of a project, newest first. |
| `get_scan` | `id: string`, `wait_seconds?: int` | `Scan \| null` | One scan. With `wait_seconds` (max 120) it blocks until the scan leaves pending or running. |
| `get_scan_results` | `id: string`, `top_results?: int` | `ScanResult[]` | Per-point results of a completed or running scan. `top_results` defaults to 20 (0 = unlimited); each point stores at most 20 businesses (the top-20 tracking ceiling), so the default cap is mostly a no-op. `rank` and `found` are never affected. |
| `get_scan_competitors` | `project_id: string`, `scan_id: string` | `ScanCompetitors` | Per-scan leaderboard: presence, average, best and worst rank, ratings and reviews, per-point ranks, and a top-3-versus-target benchmark. The project's business is flagged `is_target`. |
| `get_competitor_trends` | `project_id: string`, `limit?: int`, `keyword?: string` | `CompetitorTrend[]` | Average-rank and presence history of the top competitors over up to 20 recent completed scans, oldest to newest. `limit` defaults to 6, clamped 1 to 10. `keyword` restricts the window to that keyword's scans; without it keywords mix. Empty list when no completed scan has results. |
| `get_keyword_history` | `project_id: string`, `keyword?: string`, `limit?: int` | `{ project_id, business_name, metric_definitions, keywords: [{ keyword, tracked, scans }] }` | Client-report data: per keyword the newest completed scans for the project's own business, oldest to newest (`limit` default 12, max 52). Each scan has `scan_id`, `completed_at`, `source`, `result_points`, `found_points`, `found_pct`, `top3_pct`, `avg_rank_found`, `avg_rank_all`, `best_rank`, `cost_usd`, `change_vs_previous`. `tracked` is false for a keyword removed from the project. |
| `get_project_period_summary` | `project_id: string`, `from?: string`, `to?: string` | `PeriodSummary` | `from` and `to` are "YYYY-MM-DD" or RFC 3339 (default: the last 30 days). Per keyword `baseline` (the last completed scan before the period, else the first in it), `latest` (the newest in the period), `change`, `competitors` (the client plus the top 5 rivals with before and after presence and rank) and a `note` when no change can be shown; also `project`, `period`, `scans_in_period`, `api_cost_usd`, `metric_definitions`. |
| `get_project_dashboard` | `project_id: string` | `ProjectDashboard` | Scan history (average rank, found %, cost, source per scan) and stats (total scans, keywords tracked, total cost). An unknown project id is an explicit error. |
| `get_project_schedules` | `project_id: string` | `Schedule[]` | All schedules of a project. |
| `get_schedules` | none | `Schedule[]` | All configured schedules. |
| `get_settings` | none | `AppSettings` | Current settings, token redacted. |
| `get_daily_scan_info` | none | `{ today_count, soft_limit, guardrail_active, health }` | Today's count of local (native browser) scans against the daily soft limit 40. `health` is "green" up to 30, "yellow" 31 to 40, "red" above 40; `guardrail_active` says whether the automatic concurrency step-down is on. DataForSEO scans do not count. Advisory only: scans are never refused for the daily count. Call it before batch-scanning with local scans. |
| `get_logs` | `category?`, `severity?`, `search?`, `limit?` (default 100), `offset?` (default 0) | `SystemLogEntry[]` | Queries the system log. |
| `get_mcp_skill_markdown` | `section?: "quickstart" \| "tools" \| "speed" \| "workflows" \| "notes" \| "all"` | markdown text | Loads this document. Without `section`: the quickstart plus a table of contents with sizes. |
| `get_mcp_analyst_skill` | `name: string` | markdown text | One analyst skill by name: `rank-diagnostics`, `competitor-analysis`, `trend-analysis`, `keyword-research`, `gbp-audit`, `website-audit`, `schedule-planning`, `prospect-report`, `prospect-pipeline`, `client-report`. Methodology for reading ranking data, prospect reports and client reports. |
| `report_list` | `project_id?: string`, `kind?: "prospect" \| "client"` | report summaries | Prospect reports and client audits, newest first, at most 200. Each row: `id`, `kind`, `project_id`, `project_name`, `scan_id`, `place_id`, `business_name`, `status`, `overall_score`, `created_at`, `updated_at`, `error`. |
| `report_get` | `id: string`, `wait_seconds?: int` | `{ report, sections, score, ai, outreach, needs, extras, score_version, current_score_version, stale_score, comparables, blockers, website_capture, blockers_note?, note? }` | `field_states` gives every field as `not_collected`, `absent` or `collected` (a null in `sections` means not collected, never absent). `editable` lists per writable section its fields, their types and the `open_fields` still unmeasured, to fill with `report_set_data`. `agent_supplied` records what an agent filled and how. `blockers` (`section`, `reason`, `detail`) names what collection could not reach: not assessed, never failed. `website_capture` is "ok", "blocked" or "none": check both before writing copy. `report.kind` is "prospect" or "client"; a client audit's `needs` is always empty. `sections` and `score` are null while collecting. `ai` is the stored copy without the three outreach variants; `outreach` holds `email`, `dm`, `walk_in` (null only while `ai` is null). `needs` lists the unwritten AI fields with `field`, `title`, `max_chars`, `description`, `writing_rules`. `extras` holds `brand`, `money`, `market`, `goal`. `stale_score` is true when the report was scored under an older scoring version: recreate it before pitching. `comparables` lists other complete reports of the same business in the same project (`id`, `created_at`, `overall_score`, newest first). While queued or collecting a `note` says to poll again, or `wait_seconds` (max 120) blocks until collection ends. |
| `report_get_assets` | `id: string` | `[{ name, path, bytes, description }]` | A complete report's image files with absolute paths. App-captured grids are `grid.png` and `grid-competitor.png` (the top competitor's grid from the same scan). Screenshots and every agent-supplied image are JPEG (`screenshot-desktop.jpg`, `grid.jpg`); PNG screenshots exist only on older reports, so use each entry's exact name. Look at them before writing the critique. |
| `report_get_config` | none | `{ contact: { name, phone, url } }` | The footer contact defaults reports fall back to (each text or null; null fields are left out of reports). Per-report values come from `report_set_extras` `brand`. |
| `report_compare` | `id: string`, `other_id: string` | `ReportComparison` | Two complete reports of the same business (same `place_id`) and kind; the older one is always "before". Rows Overall score, Top 3 map presence, Average map rank, Grid coverage, Rating, Reviews, each with before and after display values and a `better` flag (null when not comparable). Candidates come from `comparables`. |

### Write / action

| Tool | Params | Returns | Description |
|---|---|---|---|
| `start_scan` | `project_id: string`, `keyword: string` | `{ scan_id, provider, api_mode, total_points, queue_ahead, estimate_seconds, estimate_note, warning? }` | Returns at once with a rough duration. `provider` is "dataforseo" or "native". Wait with `get_scan` and `wait_seconds` instead of a polling loop. Never refused for daily-count reasons, but a native scan at yellow or red daily health carries a `warning` to pass on to the user. DataForSEO scans are bounded by the user's optional monthly spend cap. |
| `cancel_scan` | `id: string` | `{ cancelled: true }` | Cancels a running or queued scan. |
| `create_project` | `input: CreateProjectInput` | `Project` | The server fills `id` and the timestamps and applies the defaults (grid size from the settings or 7, spacing 1000 m, shape square, kind "client"). Create prospects with `kind: "prospect"`. |
| `update_project` | `project: Project` (whole) | `Project` | Full replace: fetch with `get_project`, change (for example append to `keywords`), resubmit. |
| `create_schedule` | `input: CreateScheduleInput` | `Schedule` | The input leaves out the server-owned `id`, `created_at`, `next_run_at`, `last_run_at`. Required: `project_id`, `frequency`, `time_of_day` ("HH:MM"), `enabled`, `scan_all_keywords`. Weekly needs `day_of_week` (0 to 6), monthly `day_of_month` (1 to 31). Optional `selected_keywords` scans a subset when `scan_all_keywords` is false (omitted or null keeps the legacy first-keyword behaviour). Optional overrides: `scan_type` ("native" local browser or "dataforseo" API; omitted or null inherits the global provider) and `api_mode` ("live", "priority", "standard"; only valid with `scan_type` "dataforseo"; omitted or null inherits the global mode). |
| `update_schedule` | `schedule: Schedule` (whole) | `{ updated: true }` | Full replace; `next_run_at` is recomputed. `scan_type` and `api_mode` must be echoed back or they reset to inherit, like `selected_keywords` (an omitted `api_mode` clears an override). |
| `update_settings` | `settings: AppSettings` (whole) | `AppSettings` | Full replace; the returned object has `mcp_token` redacted. `mcp_token` and `dataforseo_monthly_cap_usd` on input are ignored: only the desktop interface changes them. |
| `geocode_address` | `address: string` | `{ latitude, longitude, display_name, place_name?, source? }` | Geocodes a free-text address through OpenStreetMap Nominatim, or resolves a Google Maps listing link (https only: a Maps short link or a Maps place URL) to the pin's coordinates and place name (`source` "maps_url"). Useful before `create_project`. |
| `export_csv` | `scan_id: string`, `path: string` | `{ exported: true, path }` | Writes a scan's results as CSV. The path must be absolute and under Downloads, Desktop, Documents or home. |
| `export_scan_image` | `scan_id: string`, `output_path?: string`, `place_id?: string`, `zoom?: "close" \| "wide"` | `{ exported: true, path, tiles, theme, zoom, warning? }` | Renders the heatmap off screen in the app as PNG, so the app must run, but its window is never navigated or taken over. Blocks until the file is written (up to 60 s). `tiles` is "ok", "missing" or "unknown": "missing" means the basemap did not render, so never send that image; retry the export. `theme` and `zoom` echo the capture's provenance (empty when an older app build did not report them). "close" (default) fills the image with the grid as in reports; "wide" is one zoom level out like the live map. `place_id` renders a competitor's grid from the same scan. `output_path` must be absolute, end in ".png" and lie under Downloads, Desktop, Documents or home; without it the file goes to Downloads as "{business}-{keyword}-{YYYYMMDD-HHmmss}.png". Export images one at a time. |
| `client_audit_create` | `project_id: string`, `scan_id?: string`, `place_id?: string` | `ReportRecord` | A data-only audit of the project's own business (Google profile, website, speed and score; no AI copy or pitch). Without `scan_id`: the newest completed scan that lists the business (matched by name). Pass `place_id` when the name does not match (the error lists the closest businesses). Poll `report_get` until complete. `report_set_section`, `report_set_extras`, `report_clear_ai` and `report_render` refuse client audits. |
| `report_create` | `scan_id: string`, `place_id: string`, `force_new?: bool` | fresh: the full `ReportRecord` plus `reused: false`, `queue_position` (at least 1), `estimate_seconds`, `estimate_note`; reused: `id`, `reused: true`, `note` and only the summary fields (`project_id`, `project_name`, `scan_id`, `place_id`, `business_name`, `status`, `overall_score`, `created_at`, `updated_at`, `error`, `kind`) | A prospect report for any business of a completed scan's `top_results`, competitors included. Idempotent by default: a queued, collecting or complete report for the same scan and business is returned with `reused: true` (`force_new: true` makes a fresh one). Collection runs on the single-worker serial queue; wait with `report_get` and `wait_seconds`. |
| `report_set_section` | `id: string`, `section: string`, `text: string` | `{ needs }` | Writes one AI field of a complete report. `section` is exactly one of `headline`, `summary`, `highlights`, `design_critique`, `fix_plan`, `close_pitch`, `outreach_email`, `outreach_dm`, `outreach_walk_in`. `highlights` takes a JSON array text of 3 or 4 strings (each at most 90 characters); `fix_plan` a JSON array text of 3 to 5 objects `gap`, `fix`, `effect`; `close_pitch` a JSON object text with one `cta` (at most 90) and exactly 3 `steps` (at most 110 each). Headline, summary, design critique and fix plan render in both exports; highlights and close pitch in the leave-behind only; the outreach fields never (hand them to the user in chat). New writes cap `headline` at 90 and `summary` at 260 characters; stored copy of older reports keeps its 120 and 700. Text is trimmed; blank, control-character or over-cap input is rejected, never truncated. The other fields and the tone, model and generation time stay unchanged. Returns the remaining `needs`. The writing method is the `prospect-report` analyst skill. |
| `report_set_data` | `id: string`, `section: string`, `payload: object`, `method: string` | `{ filled, score, open_fields }` | Fills data the collectors could not measure in `google_profile`, `content_seo`, `conversion_tracking`, `trust_security` or `ai_readiness`, with the field names from `editable`. Only null (not collected) fields: a measured value is rejected and never overwritten. "" or an empty list records a confirmed absence. `method` says how it was measured and is stored as provenance. The report is rescored at once. Only write what was observed on the live site or listing. |
| `report_set_assets` | `id: string`, `desktop?`, `mobile?`, `grid?`, `competitor?` (paths), `method: string` | `{ filled, assets }` | Supplies missing images from absolute paths under Downloads, Desktop, Documents or home: own website screenshots when the capture was blocked, or a grid from `export_scan_image` with `tiles` "ok". Each a decodable PNG or JPEG of at most 20 MB, 8000 px per side and about 32 million pixels; downscaled to at most 1280 px wide and stored as JPEG. Only empty slots: captured images are never replaced. |
| `report_clear_ai` | `id: string` | `{ cleared: true }` | Clears all nine AI fields (the report falls back to its data-derived copy and `needs` lists all nine again). Brand, money, market and goal are untouched. |
| `report_set_extras` | `id: string`, `brand?: { contact_name, contact_phone, contact_url }`, `money?: { avg_customer_value, lost_customers_per_month }`, `goal?: string \| null` | `{ brand, money, goal }` | The report's non-AI inputs. `brand` is this report's footer contact block (null fields fall back to the `report_set_config` defaults). `money` drives the illustrative revenue block (value × lost × 12 per year, shown only when both are above zero). `goal` is one short line saying what the report is for (at most 200 characters, blank rejected), around which the headline, highlights, fix-plan effects and close pitch are written; `report_clear_ai` keeps it. Each given value replaces the stored one whole, omitted ones are untouched (null clears `goal`); at least one is required. Negative or non-finite money, a non-http(s) URL or over-cap text is a tool error. Only use money figures the user supplied. |
| `report_set_config` | `contact?: { name?, phone?, url? }` (each text or null) | `{ contact: { name, phone, url } }` | Sets the footer contact defaults. Partial update: text sets, null clears, omitted fields are untouched; at least one field required. Values are trimmed and capped at 120 characters; the URL must be http(s). The reply is the sanitised result (a bad URL reads back null). The defaults apply to every report you build. |
| `report_run_market` | `id: string` | `MarketData` | Looks up and stores the report keyword's monthly Google search volume through DataForSEO (`keyword`, `monthly_searches`, `source`, `collected_at`, `error`). Bills DataForSEO (a fraction of a cent): run it once per report. A provider failure is stored and returned with `error` set. |
| `report_render` | `id: string`, `format: "html" \| "pdf"`, `path: string`, `mode?: "full" \| "leave_behind"`, `theme?: "dark" \| "light"`, `omit?: string[]` | `{ path, bytes, mode, theme, pages, overflow, overflow_checked, compacted }` | "html" is one self-contained file (images and CSS inlined); "pdf" prints in the app's own print browser, one PDF at a time. "leave_behind" is the 3 or 4 page sales summary (story, stacked grid maps, fix plan, contact); "full" (default) covers every category. Theme "light" (full only) is paper-friendly. `omit` drops any of `design_critique`, `fix_plan`, `market`, `money`, `close`. Options apply at render time. The path must be absolute and under Downloads, Desktop, Documents or home. `pages` is the PDF page count, the sheet count of a leave-behind HTML, null for a full HTML. `overflow` lists leave-behind sheets still running past their page after the compact re-render (`compacted` lists those sheets); empty `overflow` with `overflow_checked: true` means every sheet fits; `overflow_checked: false` means the measurement could not run although the file was written. Horizontal warnings carry `over_px: 0`. A sheet that still clips its footer past the safety band fails the call (the HTML path still writes and names the file as a draft, the PDF path writes nothing): shorten that sheet's copy with `report_set_section` and render again with the same options. |

### Destructive

| Tool | Params | Returns | Description |
|---|---|---|---|
| `delete_project` | `id: string` | `{ deleted: true }` | Deletes a project and cascades to its scans, results and prospect reports. |
| `delete_scan` | `id: string` | `{ deleted: true }` | Deletes the scan and its results. |
| `delete_schedule` | `id: string` | `{ deleted: true }` | Deletes a schedule. |
| `report_delete` | `id: string` | `{ deleted: true }` | Deletes the report (prospect report or client audit) and its stored asset files. Rejected while queued or collecting. |
| `clear_logs` | none | `{ cleared: true }` | Deletes all log entries. Irreversible. |

### Key object shapes

- **Project**: `id`, `name`, `business_name`, `address?`, `latitude`, `longitude`, `keywords: string[]`, `grid_size`, `grid_spacing_meters`, `grid_shape`, `kind` ("client" or "prospect"), `last_scan_ranks?: (number | null)[]`, `created_at`, `updated_at`.
- **CreateProjectInput** (the `input` of `create_project`): `name`, `business_name`, `address?`, `latitude`, `longitude`, `keywords`, `grid_size?`, `grid_spacing_meters?`, `grid_shape?`, `kind?`. Omitted ones fall back to the grid size from the settings (or 7), spacing 1000.0, shape "square", kind "client".
- **Scan**: `id`, `project_id`, `keyword`, `status` ("pending", "running", "completed", "cancelled", "failed"), `total_points`, `completed_points`, `grid_spacing_meters?`, `started_at`, `completed_at`.
- **ScanResult**: `id`, `scan_id`, `latitude`, `longitude`, `rank` (number or null: the business's organic position at that point, null when not found), `found`, `top_results`, `error?`, `scanned_at`, `is_center?`.
- **Schedule**: `id`, `project_id`, `frequency` ("weekly", "biweekly", "monthly"), `day_of_week?`, `day_of_month?`, `time_of_day` ("HH:MM", local time), `enabled`, `scan_all_keywords`, `selected_keywords?`, `scan_type?`, `api_mode?`, `last_run_at`, `next_run_at`, `created_at`. Weekly and biweekly need `day_of_week` (0 to 6, 0 = Sunday); monthly needs `day_of_month` (1 to 31). `scan_all_keywords: true` scans every keyword; `false` scans `selected_keywords` when it is a non-empty list, else only the first keyword. `selected_keywords` is intersected with the project's keywords at scan time, so stale entries drop out. `scan_type` and `api_mode` override the global settings per schedule (null or omitted inherits): "native" forces a local browser scan; "dataforseo" forces the API, with `api_mode` picking the delivery ("live" fastest, "priority" about 1 min, "standard" cheapest, omitted = the global mode). `api_mode` without `scan_type: "dataforseo"` is rejected. On create, `id`, `created_at` and `next_run_at` go as null or empty.
- **AppSettings**: `chrome_path?`, `download_path?`, `default_grid_size`, `default_grid_spacing`, `min_delay_ms`, `max_delay_ms`, `concurrency`, `map_theme`, `auto_export_image`, `ignore_sponsored`, `default_grid_shape`, `mcp_token?`, `close_action`, `dataforseo_enabled`, `dataforseo_mode`, `keep_last_scans_per_keyword`, `dataforseo_monthly_cap_usd?`. The monthly cap (null = no cap) is the hard DataForSEO spend cap, and `update_settings` keeps the stored value. The daily local scan counter is advisory and no setting. `concurrency` is clamped to 1 to 3 and the delays are floor-enforced by concurrency. `close_action` is "ask", "tray" or "quit" (default "ask"). `dataforseo_mode` is "live", "priority" (the about 1-minute queue) or "standard" (cheapest, about 5 to 45+ min), default "live". `keep_last_scans_per_keyword` keeps the newest N completed scans per keyword, clamped 0 to 100, 0 = keep everything (the default). `mcp_token` is ignored on write and redacted from `get_settings` and `update_settings`. `update_settings` is a full replace in which only `close_action`, `dataforseo_enabled`, `dataforseo_mode` and `keep_last_scans_per_keyword` may be omitted (they take their defaults, so omitting retention resets it to 0); omitting any other field is a deserialisation error. Always send the complete object from `get_settings` with your changes applied.
- **GeocodeResult**: `latitude`, `longitude`, `display_name`.

## Scan speed and resource use

Scans run one at a time (a serial queue). `concurrency` is the number of browser tabs working in parallel within one native scan. `update_settings` clamps it to 1 to 3 and enforces per-tab delay floors, so a higher concurrency forces longer delays: the recipes below raise the aggregate request rate to Google only about 1.4 to 1.5 times, not 3 times, while scans still finish faster because page loads overlap. This keeps the user's IP off Google's bot detection.

To apply a recipe: `get_settings`, set `concurrency` and both delay fields on the complete object, then `update_settings`. A partial payload is rejected; delays below the floor are silently raised.

| Recipe | concurrency | min_delay_ms / max_delay_ms | Use when |
|---|---|---|---|
| Fast native | 3 | 4500 / 9500 | An urgent one-off scan, a low native-scan count today (check `get_daily_scan_info`), a machine with headroom for three Chrome tabs |
| Balanced | 2 | 3000 / 7000 | Routine client scans; the default work pace |
| Safe | 1 | 2000 / 5000 | Many scans already today, a sensitive or shared IP, a weak machine; also what the guardrail forces past 40 native scans a day |

Native scans are free but load the user's own IP and machine. Past the 40-a-day soft limit the engine steps concurrency down to 1: scans still run, and the saved setting recovers at midnight.

DataForSEO scans are the fast path: "live" submits every grid point at once (results in seconds), "priority" takes about 1 minute, "standard" 5 to 45+ minutes and is the cheapest. Prefer the API for big grids, many keywords or batch refreshes; prefer native for a few free scans.

Points scale with the grid: a square of `grid_size` N has N×N points; hexagon and circle use fewer at the same size (37 and 39 against 49 at size 7). The hexagon also covers a footprint about a third smaller, the circle slightly less than the square. For speed, reduce `grid_size` or change the shape: `grid_spacing_meters` changes resolution and coverage only, never duration.

Waiting: never poll in a tight loop. `start_scan` returns `estimate_seconds`; then `get_scan` with `wait_seconds` (up to 120) blocks until the scan settles or the wait lapses. Several locations are separate projects whose scans queue one after another.

## Example workflows

### 1. Find the worst-performing keyword and start a fresh scan

```
get_projects()                          # pick a project; a null in last_scan_ranks means not ranked (the worst)
get_project_scans(project_id)           # optional: see when each keyword was last scanned
start_scan(project_id, keyword)         # the worst keyword
get_scan(id: scan_id, wait_seconds: 120)  # repeat until status is "completed"
get_scan_results(id: scan_id)           # summarise the new ranks
```

### 2. Summarize the latest scan results

```
get_project_scans(project_id)           # newest first: take the first
get_scan_results(id: scan_id)
# summarise: average rank, share of points found, best and worst points,
# top competitors from top_results
```

### 3. List all schedules and their next run

```
get_schedules()
# per schedule: project_id, frequency, time_of_day, next_run_at, enabled
```

### 4. Create a new project for a business

```
geocode_address(address: "12 Harbour Road, Dunmore")
create_project(input: {
  name: "Harbour Dental", business_name: "Harbour Dental",
  address: "12 Harbour Road, Dunmore",
  latitude: 52.1503, longitude: -7.0051,
  keywords: ["dentist", "emergency dentist"]
})                                      # the server fills id, grid size, spacing and shape
# Optional: start a scan for one of the keywords
start_scan(project_id, keyword: "dentist")
get_scan(id: scan_id, wait_seconds: 120)
get_scan_results(id: scan_id)
```

Tip: to add or remove a keyword, `get_project`, edit `keywords`, then `update_project` with the whole project.

### 5. Tune scan speed via the concurrency setting

`AppSettings.concurrency` (1 to 3) parallelises points within a scan and roughly halves scan time per level for a 9×9 grid: "1 ≈ 9 min" (default, safest), "2 ≈ 5 min", "3 ≈ 3.5 min". The delay floor rises with it (1→2000 ms, 2→3000 ms, 3→4500 ms), so higher concurrency is faster and gentler per request.

```
settings = get_settings()
settings.concurrency = 2
settings.min_delay_ms = 3000            # raised to the floor of concurrency 2
update_settings(settings: settings)     # the complete object
```

Recommend 2 for most users, 3 only when speed matters more than minimal blocking risk. The change applies to the next scan, not to running ones. Do not change `mcp_token` through `update_settings`.

### 6. Respect the daily guardrail and the monthly spend cap (protect the user's IP and budget)

Two separate mechanisms. One advises, one refuses.

- The daily guardrail (advisory, never blocks): local scans per local day (reset at local midnight; DataForSEO scans never count) against a built-in soft limit of 40. Health is green up to 30, yellow from 31 to 40, red above 40. Above 40, concurrency drops to 1 while the saved setting stays, and recovers at midnight. At yellow or red `start_scan` adds a `warning`: pass it on.
- The monthly DataForSEO spend cap (hard refusal): `dataforseo_monthly_cap_usd` (null = no cap), changed only by the user in Settings. Once this month's recorded spend reaches it, `start_scan` refuses a DataForSEO-bound scan and `report_run_market` refuses too, each with a message. Stop, tell the user, do not retry.

```
get_daily_scan_info()                   # before any local batch
# green: go ahead; yellow or red: fewer scans, defer the rest, or use last_scan_ranks
```

At yellow or red, or near the limit, prefer fewer scans and defer the rest or rely on `last_scan_ranks`. Do not loop-start dozens of scans unattended. Many empty or failed points after sustained scanning may mean temporary rate-limiting: pause and retry later.

The daily guardrail is a safety net, not a quota to maximize. The monthly DataForSEO spend cap is the only hard stop.

### 7. Build a client report for a period

```
get_mcp_analyst_skill(name: "client-report")   # or fetch the korvessa-client-report prompt
get_projects(kind: "client")
get_project_period_summary(project_id, from, to)
get_keyword_history(project_id)
export_scan_image(scan_id: baseline_scan_id)
export_scan_image(scan_id: latest_scan_id)
client_audit_create(project_id)               # optional profile and website health
```

Load the `client-report` analyst skill or the `korvessa-client-report` prompt first: brand asked once, the two average-rank definitions, the outline.

### 8. Produce a prospect report for one business

```
get_scan_results(id: scan_id)                 # pick a place_id
report_create(scan_id, place_id)
report_get(id, wait_seconds: 120)             # until "complete"; recreate when stale_score is true
report_run_market(id)                         # optional; bills DataForSEO
report_set_extras(id, money: {...})           # optional; only user-supplied figures
report_get_assets(id)                         # look at grid.png and the two screenshots
report_set_extras(id, goal: "...")            # ask the user when unknown
report_set_section(id, section, text)         # once per needs entry until needs is empty (nine fields)
report_render(id, format: "pdf", mode: "leave_behind", path)
report_render(id, format: "html", path)       # when a screen version is wanted
```

The `prospect-report` skill or the `korvessa-prospect-report` prompt carries the writing rules (never invent numbers, respect each `max_chars`); the `prospect-pipeline` skill covers the rest (new prospects, enrichment, follow-ups with `report_compare`).

## Recommended analysis workflow

The ten analyst skills (also downloadable from the AI & MCP page) form a system with dependencies. Load each with `get_mcp_analyst_skill`.

### Skill dependencies (what requires what)

| Skill | Requires first | Why |
|---|---|---|
| Rank diagnostics | At least 1 completed scan | Needs rank data to interpret |
| Competitor analysis | At least 1 completed scan | Needs `top_results` from scan points |
| Trend analysis | 3+ scans of the same keyword over weeks | Needs a time series |
| GBP audit | Nothing (runs anytime) | Reads the public GBP listing |
| Website audit | GBP audit (ideally — discovers the URL) | Needs the website URL |
| Keyword research | Nothing, but best after rank diagnostics | Knows what's weak |
| Schedule planning | Business hours knowledge (asks the user if not found) | Best before setting up recurring scans — anchors scan times on open hours and avoids conflicts |
| Prospect report | A complete prospect report (report_create + report_get) | Writes the nine AI fields from the report's own collected data |
| Prospect pipeline | Nothing for a new prospect (it creates the project + scan); a completed scan otherwise | Orchestrates the report end to end and hands off to Prospect report for the writing |
| Client report | Completed scans of the client's keywords (2+ per keyword to show change) | Turns the period's data into a white-label report in the user's brand |

### Fresh project (just created — no scans yet)

1. Keyword research: settle which keywords to track.
2. Add the keywords and start baseline scans (`update_project`, then `start_scan` per keyword).
3. While the scans run (about 5 to 45 min): the GBP audit.
4. The website audit.
5. After the scans: rank diagnostics.
6. Competitor analysis.
7. Schedule planning: recurring weekly scans within business hours, hours confirmed first.
8. After 2 to 3 weeks: trend analysis.

### Established project (has scans + history)

1. Trend analysis (needs 3+ historical scans).
2. Rank diagnostics.
3. Competitor analysis.
4. GBP audit.
5. Website audit.
6. Keyword research.

### Composing the skills

Carry each skill's findings into the next. Two worked chains:

- The GBP audit finds the profile lacks a category for a service the business sells; keyword research then proposes the service term, and rank diagnostics on a baseline scan confirms it is not found anywhere: a relevance gap with a clear fix.
- Competitor analysis finds a review gap against the main rival; the website audit and the GBP audit then check how the business asks for reviews and whether it answers them.

## Notes

### How long scans take — and that the queue is sequential

A 9×9 grid takes about 9 minutes at concurrency 1, 5 at 2 and 3.5 at 3. Larger grids (13×13, about 170 points) scale proportionally.

The scan queue is sequential — scans run one at a time, not in parallel. N keywords take about N times one scan: 9 keywords at concurrency 2 ≈ 9 × 5 = ~45 minutes, not 5. Always compute and tell the user the realistic total first.

### The intended workflow: scheduled scans are primary, on-demand is the exception

Recommend `create_schedule` with weekly (recommended), biweekly or monthly runs. There is no daily option: it was removed because it adds about 30 scans per keyword per month of Google Maps load for little extra signal, and burns toward the daily guardrail.

### Batch workflow — don't make the user wait inline

1. Add the keywords (`update_project`), then start the scans.
2. Tell the user the realistic total and that the scans queue.
3. Offer to review the results later rather than poll live.
4. For a large batch check `get_daily_scan_info` first: adding 9 scans when today's count is 30 risks the 40-a-day step-down. Spread the batch across days, or schedule weekly instead.

### Progress while running

`completed_points` is written per point, so `get_scan` shows live progress and `get_scan_results` returns each point as soon as it is saved.

### Other

- The token is never exposed through `get_settings` or `update_settings`; only the desktop interface shows or rotates it. If it leaked, rotate it on the AI & MCP page.
- Destructive tools (`delete_project`, `delete_scan`, `delete_schedule`, `report_delete`, `clear_logs`) cannot be undone; `delete_project` cascades to the project's scans, results and prospect reports.
- Export paths must be absolute with the extension ".csv" (".png" for `export_scan_image`) and resolve, after canonicalisation, under Downloads, Desktop, Documents or the user's home. Paths containing ".." are rejected.
- Without `output_path` the image gets a timestamped name in Downloads and is rendered off screen without moving the window.
- The server binds only 127.0.0.1, so you must run on the same machine as Korvessa.
- If scans fail, check that a valid Chrome path is set in Korvessa "Settings → Browser Configuration".
)md");
    // The reference stays valid until static objects are destroyed at program exit, so callers may
    // hold it without copying while the program runs. The string is const and shared by all
    // callers, so one that wants to cut out a part or alter the text has to work on its own copy.
    // Positions and sizes must be measured on this string rather than on the literal, because each
    // line end takes two bytes here against one in the source: ten lines come out ten bytes
    // longer.
    return text;
}

}  // namespace korvessa::mcp

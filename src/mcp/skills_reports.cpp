// The analyst skills for building reports. Kept with line feeds here; served with CR LF line ends.
#include "mcp/skills.hpp"

namespace korvessa::mcp {

// Builds the markdown on the first call and keeps it in a function-local static, so the line-end
// conversion runs once and later calls only return a reference. C++ guards that first
// initialisation: threads that arrive together wait for one of them to finish, and if it throws,
// the next call tries again. The text covers the writing stage alone. Its order matters to the
// reader: goal, pre-write audit, gap filling, a fresh report_get, then the copy, because gap
// writes rescore the report and copy written earlier could quote figures that have since changed.
const std::string& prospect_report_skill() {
    // The raw literal ends only at the closing delimiter with md, so quotes and JSON samples need
    // no escaping. Front matter has to start at the first character, so no line break may slip in
    // between the opening parenthesis and the dashes. The caps written here repeat limits that
    // needs also reports, so a changed cap has to be changed in both. They add up per field: one
    // fix_plan entry may reach 140 + 220 + 220 = 580 characters, five entries 2900, and a
    // close_pitch 90 + 3 × 110 = 420, before JSON punctuation.
    static const std::string text = with_crlf(R"md(---
name: korvessa-prospect-report
description: Write the nine AI fields of a complete Korvessa prospect report (headline, summary, highlights, design critique, fix plan, close pitch and three outreach texts) from the report's own data, under hard rules — never invent numbers, no em dashes, respect every max_chars; load it whenever you fill a report's needs with report_set_section.
version: 1
---

# Korvessa Prospect Report Writing

A completed prospect report carries nine AI fields for you to write. Six render into the HTML and PDF export: `headline`, `summary`, `highlights`, `design_critique`, `fix_plan` and `close_pitch`. The three outreach fields (`outreach_email`, `outreach_dm`, `outreach_walk_in`) are internal: they are never rendered, and you hand them to the user in chat.

## Non-negotiable rules (apply to every field)

1. **Never invent numbers.** Every figure must appear in `sections`, `score` or the grid image you were shown.
2. **No em dashes.** Use a comma, a colon or a new sentence.
3. **Respect `max_chars`.** Over-cap text is rejected, never truncated. Count before each call.
4. **Frame fixes positively**: what gets better, not what is broken.
5. **Facts before adjectives.** A number beats "great" or "poor".
6. **Plain tone** unless the user asked for another.

## The report goal

Before writing any copy, ask what the report is for, unless the user already told you (reuse that answer). Typical goals: selling local search work, selling review work, selling website design, selling listing management, or getting more calls or visits.

Store it once with `report_set_extras(goal: ...)`: at most 200 characters, blank rejected; `report_clear_ai` keeps it. The goal decides which measured gap leads and what the close asks for. It never changes a fact.

## Pre-write audit (mandatory, before writing ANY field)

Five checks:

1. Read every entry of `blockers`. Those sections were not measured: never call them problems.
2. `website_capture` must be "ok". Otherwise write no design critique, or critique only a capture you made yourself and say so.
3. Look at both screenshots. A blank, single-colour or error page ("403", "Access Denied", "Just a moment", "Verify you are human") counts as blocked.
4. Page weight (`transfer_bytes`) under 0.1 MB, or a near-perfect speed score beside a broken-looking page, means a wrong measurement: do not cite it.
5. The grid image must show streets. Pins on a blank background: re-export with `export_scan_image` and use the image only when `tiles` is "ok".

Tell the user about any failed check in one line before you write.

## Filling the gaps (`not_assessed` data)

The open gaps are `editable[].open_fields` and the `field_states` entries `not_collected`.

- Measure live: the homepage source, "/robots.txt", "/llms.txt", the domain's TXT and DMARC TXT records, the Maps listing.
- Write only what you observed, with `report_set_data`: a confirmed absence as an empty text or an empty list; leave unchecked fields out.
- Give a concrete `method`: what was fetched, with which browser, on which date.
- Fill gaps only; measured values are never overwritten.
- Missing images go in with `report_set_assets`, from your own PNG or JPEG captures or an export with `tiles` "ok".
- Each write rescores the report, so re-read `report_get` before writing copy.
- An area nobody measured stays "not reviewed in this scan" and is never described as a problem.

## Reading the data (what to pull from `report_get`)

- `map_visibility` first: `top3_pct`, `avg_rank`, `found_points` of `total_points`, `best_rank`, `worst_rank`, `competitor_table`. Any "X of Y" uses `total_points` as Y, never a count computed from the grid shape.
- `google_profile`: `rating`, `review_count`, claimed status, categories, hours, description.
- `website_speed`: LCP, CLS, TTFB, transfer size, the screenshot names.
- The other sections (`content_seo`, `conversion_tracking`, `trust_security`, `ai_readiness`): one-line opportunities each.

Findings carry a severity (critical, high, medium, low) and a status (pass, fail, warning, not assessed). Critical and high failures lead; low ones never do. Not assessed is unknown, never a failure.

The score sets the urgency: at 78 of 100 use measured language; at 41, urgency; never exaggeration.

Compare against the one leader (the first row of `competitor_table`, the business paired on the map page) by name, never against a list.

## The persuasion contract (positive, never soft)

- Lead with the gap and its number.
- Give every gap its cost in the owner's terms. Use market or money figures only when `extras.market` or `extras.money` is set.
- Give every gap a fix that sounds doable.
- The summary's last sentence points at the fix plan's first item.
- Never reassure ("doing well", "you're close", "in good shape", "nothing to worry about") unless the score is 85 or more and all seven categories were measured.
- When `score.assessed_categories` is below `score.total_categories`, speak of "the N areas we could measure".

## The nine fields

Write them in the order `needs` lists them.

### 1. `headline` - max 90 chars, one line, sentence case

A benefit-led hook built on a real number, shaped by the goal. Never the business name: it is printed above the headline.

Example: "Customers 3 km north can't find you for emergency plumber"

### 2. `summary` - max 260 chars, one or two short sentences, no lists

Two beats: the biggest measured gap with what it means, then the one next step.

### 3. `highlights` - max 90 chars each, 3 or 4 bullets

A JSON array text of 3 or 4 strings, each from report data, ordered by the goal, none repeating the headline or summary.

```
["Top 3 at 9 of 49 grid points", "4.8 rating from 37 reviews", "No booking button on mobile"]
```

### 4. `design_critique` - max 1600 chars, from the two screenshots

Two or three strengths first, then improvements tied to what is visible in the desktop and mobile screenshots. With one screenshot missing, review half and say the other half was not reviewed. Nothing at all when the capture was blocked.

### 5. `fix_plan` - "What we would fix first", 3 to 5 items

A JSON array text of 3 to 5 objects with `gap` (at most 140 characters), `fix` (at most 220) and `effect` (at most 220). Biggest impact first, measured gaps only, no promised rank, date or revenue. Its top three replace the generic fix cards of the leave-behind.

```
[{"gap": "...", "fix": "...", "effect": "..."}]
```

### 6. `close_pitch` - the closing ask

A JSON object text with `cta` (at most 90 characters) and exactly three `steps` (at most 110 each): concrete actions, no placeholders.

```
{"cta": "...", "steps": ["...", "...", "..."]}
```

### 7-9. Outreach fields (internal, never rendered)

Hand these to the user in chat after writing them.

### 7. `outreach_email` - under 120 words (the cap is in `needs`)

One observation with exactly one number, what fixing it is worth, the full report offered as the next step, a sign-off. No subject line, no placeholders, no attachments.

### 8. `outreach_dm` - under 60 words (the cap is in `needs`)

Two to four sentences: one hook, one next step. No emojis, hashtags or links.

### 9. `outreach_walk_in` - under 100 spoken words (the cap is in `needs`)

A warm opener, the single most visual finding, a low-pressure ask.

Reports written under the older contract keep their stored headline and summary at the old 120 and 700 caps.

## Tone presets

- "plain" (default).
- "friendly".
- "cheeky": at most one light aside, and only when the user asks for it.

## Tool workflow

```
report_create(scan_id, place_id)
report_get(id, wait_seconds: 120)        # until complete; recreate when stale_score is true
report_get_assets(id)                    # open and LOOK at every image
# the pre-write audit
report_set_extras(id, goal: "...")
report_set_data(id, section, payload, method)    # gaps only
report_set_assets(id, desktop: ..., method: ...) # missing images only
report_get(id)                           # re-read after the writes
report_set_section(id, section, text)    # once per needs entry, re-read needs after each reply
report_render(id, format: "pdf", mode: "leave_behind", path)
report_render(id, format: "html", mode: "full", path)   # when a screen version is wanted; "light" theme for print
```

Read each cap from `needs`, count characters before each call, and re-read `needs` after each reply until it is empty. The money block is illustrative: say "could be worth", never "you are losing".
)md");
    // Hands out the stored string itself, not a copy. The reference stays good until statics are
    // destroyed at program exit, so callers may keep it, though the destructor of another static
    // should not rely on it. The figures in the text have to agree with each other when edited:
    // six rendered fields plus three outreach fields make the nine named in the description, and
    // the reassurance rule needs both of its conditions. A score of 90 with six of seven
    // categories measured still gets no reassurance, and the copy then speaks of "the 6 areas we
    // could measure".
    return text;
}

// Works the same way as the prospect report getter, with a static of its own, and serves the text
// for the steps around the writing. The tracks are tied together by identifiers: a scan yields
// scan_id, an exact name match yields place_id, and report_create needs both. The match trims and
// ignores case, so " Hill Plumbing" meets "hill plumbing", while "Hill Plumbing Ltd" does not and
// goes to the user as a near match. The daily scan check stands before start_scan because its
// answer may mean asking the user first.
const std::string& prospect_pipeline_skill() {
    // The text names its partner as prospect-report, the short form used for analyst skills, while
    // the front matter carries the korvessa- prefix that the setup prompt uses for MCP prompts;
    // renaming either one means changing the texts that refer to it. The description has to stay
    // on one line and free of a colon followed by a space, which would break it as a plain YAML
    // value. The yearly money figure is plain multiplication: a value of 250 with 4 lost per month
    // gives 250 × 4 × 12 = 12000, and a zero in either hides the block.
    static const std::string text = with_crlf(R"md(---
name: korvessa-prospect-pipeline
description: Orchestrate a Korvessa prospect report end to end — scanning a brand-new prospect, matching the business in the results, enriching with market and money figures, following up with comparisons, and exporting — while the prospect-report skill does the writing; load it when the user says "make a report for this business", "pitch this prospect" or "follow up with X".
version: 2
---

# Korvessa Prospect Pipeline

This skill orchestrates; the `prospect-report` skill writes. Load both.

## Non-negotiable rules

1. **One scan per prospect**, and `get_daily_scan_info` first. At yellow or red, or near `soft_limit`, ask before scanning.
2. **The monthly DataForSEO spend cap is the only hard refusal.** `start_scan` and `report_run_market` refuse once the month's spend reaches it: tell the user and stop. `update_settings` cannot change it.
3. **Prospects are projects with `kind` "prospect"**, switched to "client" when they sign.
4. Prospect scans are always a 7x7 circle. `grid_size` 7 and `grid_shape` "circle", whatever the settings say; existing projects keep their grid.
5. **Money figures only from the user.**
6. **`report_run_market` bills DataForSEO.**
7. **Reuse before creating**: `report_list` by project, `get_projects` with kind "prospect".

## Track A: new prospect (not tracked yet)

You need the business name, its address or Maps link, and one keyword. The keyword starts from the primary category shown on the Google listing, lower-cased; then confirm the intent with the user (the plain category, a wanted service, or "near me" phrasing). Never decode Google's internal URL data.

```
geocode_address(address)                        # a Maps link also gives place_name: confirm the town
get_projects(kind: "prospect", brief: true)     # reuse an existing prospect
create_project(input: { name, business_name, address, latitude, longitude,
                        keywords: [keyword], grid_size: 7, grid_shape: "circle",
                        kind: "prospect" })     # spacing defaults to 1000 m
get_daily_scan_info()
start_scan(project_id, keyword)
get_scan(id: scan_id, wait_seconds: 120)        # until terminal
```

Then match the business: the entry of `top_results` whose `name` equals the business name, compared trimmed and case-insensitively (the same rule the app used), gives the `place_id`. Without an exact match, show the closest one or two (ranked with `get_scan_competitors`, its `is_target` row and presence) and ask; never pick silently. With nothing observed there is no report to make: say so and suggest a broader keyword or a larger grid.

A failed or cancelled scan keeps the project: report the error (`get_scan`, or `get_logs` with category "scan") and offer to retry the scan.

## Track B: report from an existing completed scan

Use the newest completed scan for the keyword unless the user names one.

```
report_list(project_id)                 # reuse
report_create(scan_id, place_id)
report_get(id, wait_seconds: 120)       # until complete
```

A true `stale_score` means a fresh report from the latest scan. Read `extras` and `comparables`.

### Enrich (optional, in this order)

1. `report_run_market(id)`: the keyword's monthly search volume.
2. `report_set_extras(id, money: {...})`: user figures only.
3. `report_set_extras(id, brand: {...})`: only when the footer differs from the defaults.

The money block shows value × lost per month × 12 as an illustrative yearly figure, only when both are above zero.

### Write and export

Follow the `prospect-report` skill: the assets, looking at them, the pre-write audit, gap filling, one `report_set_section` per `needs` entry, outreach handed over in chat. Then:

```
report_render(id, format: "pdf", mode: "leave_behind", path)   # absolute, under Downloads, Desktop, Documents or home
report_render(id, format: "html", mode: "full", path)          # when wanted
```

`report_clear_ai` resets all nine fields when you need to start the copy over.

## Track C: follow-up pitch (same business, later)

Create a fresh report from the newest completed scan, then `report_compare` it against an earlier one from `comparables`. The rows are Overall score, Top 3 map presence, Average map rank, Grid coverage, Rating and Reviews, each with a `better` flag. Real movement is the hook; otherwise lead with the gap that widened. Both reports must be complete and of the same `place_id`.

## Hand-off checklist

1. The pre-write audit passed, or the blockage was told to the user.
2. Gaps filled live with a concrete method, or left "not reviewed".
3. `needs` is empty.
4. The outreach texts were given in chat.
5. `stale_score` is false.
6. Money inputs came from the user.
7. The PDF path (and the HTML one when wanted) was shared.
)md");
    // The string is const and shared between callers, so one that wants to alter the text must
    // take a copy first; storing the result in a plain auto makes such a copy, const auto& does
    // not. No placeholder is filled in on the way out, unlike in the setup prompt: the {...} after
    // money and brand is part of the sample calls and reaches the reader as written. Characters
    // such as × and the long dash lie outside ASCII, so this source has to be read and compiled as
    // UTF-8 for the served bytes to be UTF-8 too.
    return text;
}

// Returns a text for a different kind of project, again converted once on first use: those with
// kind "client", whose numbers come from scans already made over a period. The steps build on each
// other. Step 2 supplies the baseline and latest scans that Step 3 exports as before and after
// maps, and Step 4 is optional because it creates an audit that then has to be deleted or kept by
// choice. When baseline and latest are the same scan, change is none, so there is no movement to
// report for that keyword.
const std::string& client_report_skill() {
    // The two averages can move in opposite directions, which is why the text asks for one named
    // definition. Take four grid points ranked 2, 4, 12 and not found: avg_rank_found is 18 / 3 =
    // 6 and avg_rank_all is (18 + 20) / 4 = 9.5. If the point at 12 drops out, the first becomes 6
    // / 2 = 3 and looks better, while the second becomes (6 + 40) / 4 = 11.5 and shows the loss.
    // The 20 appears here as text only, so it must match what the tools compute.
    static const std::string text = with_crlf(R"md(---
name: korvessa-client-report
description: Build a white-label client report for a period from a tracked project's own Korvessa scans — the user's brand and format, the period's numbers, before and after maps, competitor movement and an optional profile and website audit; load it when the user asks for a monthly report, a client update or "show my client the results".
version: 1
---

# Korvessa Client Report

Korvessa has no built-in client report. It supplies the data; you build a white-label report in the user's brand for projects with `kind` "client". Prospects go to the two prospect skills (`prospect-report`, `prospect-pipeline`).

## Non-negotiable rules

1. **Report the data as returned.** No rounding into a better story, no estimates. A keyword with a `note` is never shown as movement. Different grids are said next to the change.
2. **Name the rank definition.** `avg_rank_all` counts a not-found point as 20 over every point and is the "Average Rank" printed on the map images; `avg_rank_found` averages found points only and can look better while coverage shrinks. Pick one, footnote it, never mix them. For both, a negative change is an improvement.
3. **Never start scans to fill a report.** Offer schedules instead; start a scan only with the user's yes and after `get_daily_scan_info`.
4. **Next steps are drafted from the data and confirmed by the user.**

## Step 1: brand and format (ask once, then reuse)

Look for a saved brand file in the user's workspace (such as "korvessa-report-brand.md") or a template. Otherwise ask once, in one message, for:

- who the report is from (name, logo file, contact line);
- the look (colours and fonts, or plain);
- the format (HTML, PDF, slides, document);
- tone and length;
- the period (usually the last calendar month).

Save the answers and, after approval, the template. Never mention Korvessa unless the user asks.

## Step 2: pull the data

```
get_projects(kind: "client")
get_project_period_summary(project_id, from, to)
get_keyword_history(project_id, limit: 12)
get_competitor_trends(project_id, keyword)      # optional, per keyword
```

Per keyword the summary gives `baseline`, `latest`, `change` (none when both are the same scan), `competitors` (the client first with `is_target` true, then the top 5 rivals by presence) and `note` (repeat it in plain words). It also gives `scans_in_period` and `api_cost_usd`; the spend stays out of a client-facing report unless asked.

## Step 3: map images (before and after)

```
export_scan_image(scan_id: baseline, zoom: "close", output_path: "/home/user/Downloads/...-before.png")
export_scan_image(scan_id: latest,   zoom: "close", output_path: "/home/user/Downloads/...-after.png")
```

"close" zoom by default, "wide" when the surroundings matter; `place_id` for a competitor's grid. Use absolute ".png" paths under Downloads, Desktop, Documents or home, one export at a time. Look at each image. The map's Average Rank badge is `avg_rank_all`.

## Step 4 (optional): profile and website health

Only when the user wants it:

```
client_audit_create(project_id)
report_get(id, wait_seconds: 120)   # until complete
report_get_assets(id)
```

It is a data-only audit whose `sections` and `score` you write up; the pitch tools refuse client audits. When the name match fails, ask which business is the client and pass its `place_id`. Delete the audit with `report_delete` afterwards unless the user keeps it for next month.

## Step 5: write the report

The outline:

1. Summary: two or three sentences on the period, the clearest win and the main open point.
2. Per keyword: `top3_pct`, `found_pct` and the chosen average rank before and after with the change, plus the trend when there are three or more scans.
3. The maps side by side for the keywords that moved most.
4. Competitors who gained or lost ground, named only as returned.
5. Profile and website findings (Step 4).
6. Next steps, confirmed by the user.
7. A method note: grid size, scan dates, rank definition.

## Hand-off checklist

1. Every number traced to a tool response.
2. One rank definition named and used.
3. Noted keywords reported as such.
4. Next steps confirmed.
5. Brand file and template saved.
6. Any client audit deleted, or kept by choice.
)md");
    // Each getter owns a separate static and none calls another, so the three texts can be asked
    // for in any order, and one never requested is never converted. Keeping them inside functions
    // also avoids a start-up order problem: a namespace-scope string could be read by another
    // file's initialiser before it was built, whereas a call here builds it on demand. The result
    // holds CR LF line ends, so it is longer than the literal by one character per line break, and
    // code that compares or searches it must expect both characters.
    return text;
}

}  // namespace korvessa::mcp

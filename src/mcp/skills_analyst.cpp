// The analyst skills for reading ranking data. Kept with line feeds here; served with CR LF line ends.
#include "mcp/skills.hpp"

namespace korvessa::mcp {

// Sets out a fixed chain: four metrics, a split into core and edge, one pattern out of A to E,
// then the report. The rule that nulls stay out of the average carries the diagnosis. In the
// worked example 42 of 64 points are found, which gives 66%, with an average rank of 8.2; counting
// the 22 nulls as zero would give 8.2 × 42 / 64, about 5.4, and make a business with a third of
// its map empty look better. The example cites Pattern B by letter, so relabelling the patterns
// means changing the example as well.
const std::string& rank_diagnostics_skill() {
    // Built once, on the first call, and kept until the program ends. analyst_skills stores the
    // address of this string, so the function has to go on returning a reference to an object that
    // outlives the call; a local or temporary would leave the table without a valid target. The
    // text starts right after the opening parenthesis because front matter is recognised by a ---
    // on the very first line, and a line break before it would push it to the second.
    static const std::string text = with_crlf(R"md(---
name: korvessa-rank-diagnostics
description: Diagnose why a business ranks poorly (or well) across a Korvessa grid scan by classifying the rank pattern into relevance, proximity or authority problems, and turn it into a short report with concrete actions; load it when the user asks "why am I not ranking?", "what's wrong with my map rankings?" or "explain this scan".
version: 1
---

# Korvessa Rank Diagnostics

A grid scan is a map of where the business shows up in Google Maps and where it does not. The shape of that map tells you what kind of problem the business has. This skill turns one completed scan into a diagnosis: one pattern, one problem class, and the actions that fix it.

## The data you'll work with

`get_scan_results(id)` returns one result per grid point:

- `latitude`, `longitude`: where the search was made from.
- `rank`: the business's position at that point (1 to 20), or null.
- `found`: whether the business appeared in the top 20 at that point.
- `top_results`: up to 20 businesses listed at that point, in rank order.
- `is_center`: true for the point at the business's own location.
- `error`: set when the point could not be searched.

The most important field is `rank: null`. Null means the business is not in the top 20 at that point. It is signal, not missing data: a point where nobody can find the business is exactly what you are diagnosing.

## Step 1 — Compute the four key metrics

For the whole grid:

1. **Found-rate** = found points / total points. The leading indicator of visibility.
2. **Average rank over found points only.** Never average nulls in as zero: a null is "worse than 20", not "rank 0".
3. **Rank distribution**: how many points at 1-3, 4-10, 11-20 and not found. Clusters matter more than the mean.
4. **Not-found count**: the number of null points.

Report all four. One number alone misleads.

## Step 2 — Split by core vs edge

Sort the points by distance from the centre. Recompute found-rate and average rank for:

- the **core**: the inner third of the points, centre included;
- the **edge**: the outer third.

The gap between core and edge separates proximity problems from relevance and authority problems.

## Step 3 — Classify the pattern (this is the diagnosis)

Pick exactly one pattern.

### Pattern A — Not found anywhere (found-rate ≈ 0)

A relevance problem: Google does not connect the business with this keyword. Check the profile's primary and secondary categories (wrong or missing), whether the keyword appears in the services, the description, the website's title and H1. Sometimes the keyword simply does not fit the business: drop it. Never answer this pattern with "get more reviews".

### Pattern B — Found in core, not at edges

A proximity or service-area problem: the business ranks near its pin and fades with distance. Fixes: set or widen the service areas, build location landing pages for the areas that are missing. This is the hardest pattern to fix fast.

### Pattern C — Found everywhere, but low (rank 10-20 consistently)

An authority problem: Google knows what the business does and where, but trusts competitors more. Fixes: recent reviews, a complete profile, regular posts, citations, a stronger website. Moving from 15 to 8 is achievable; from 8 to 3 is much harder.

### Pattern D — Found everywhere, high (rank 1-5 across most points)

Dominating. Maintain what works and watch the edges for erosion.

### Pattern E — Mixed / irregular (no clean pattern)

Investigate. A directional cluster of nulls points to a strong local competitor in that direction. A sudden change against an earlier scan points to an algorithm update or a profile issue. Compare with the previous scan before concluding.

## Step 4 — Produce the report

1. A one-line verdict naming the pattern and the problem class.
2. Two or three numbers: found-rate, average rank over found points, core against edge.
3. The diagnosis in plain language.
4. Two to four concrete actions, ordered by impact per effort.
5. What to rescan in 2 to 4 weeks to see whether it worked.

## Worked example

A scan of 64 points: found at 42 of 64 (66%), all nulls on the outer ring, average rank 8.2 over found points, core found-rate 100% against edge 32%.

Verdict: Pattern B, a proximity problem. Actions: widen the service areas; build landing pages for the two largest null clusters; rescan in 3 weeks.

## What NOT to do

- Do not average nulls as zero.
- Do not give generic advice that is not tied to the pattern.
- Do not over-read one scan: one scan is a snapshot.
- Do not claim a rank where `found` is false.

## Service Area Businesses (SABs) — the patterns shift

Service-area businesses go to the customer and hide their address; they rank on a service-area model. For them, "Found in core, not edges" usually means the service area is too small: treating it as a pure distance problem is the most common misdiagnosis to avoid for service-area businesses. "Not found anywhere" may mean no service area is configured at all. Map the null zones to service-area gaps and run the GBP audit's service-area section (`korvessa-gbp-audit`) alongside.

## Korvessa workflow

```
get_scan(id: scan_id)            # confirm status is "completed"
get_scan_results(id: scan_id)    # one result per grid point
# then: bucket core and edge, compute the four metrics,
# classify the pattern, write the report
```
)md");
    return text;
}

// Turns point lists into one ranking of rivals, and the order of the steps matters. Names are
// normalised before counting because the bands depend on the totals: "X LLC" at 30 points and "X"
// at 25 others would read as two significant rivals, while the merged 55 of 64 is a dominant one.
// The main rival is then chosen by frequency times overlap with lost points, so a business seen at
// 25 points with 15 overlaps scores 375 and beats one seen at 50 with 5 overlaps, which scores
// 250. Points where the business is not found therefore have to stay in.
const std::string& competitor_analysis_skill() {
    // The bands of 50 and 20 are counts for a 64-point grid, about 78% and 31% of it. On the 9×9
    // grid that schedule_planning_skill mentions, the same shares are about 63 and 25 of 81
    // points, so a different usual grid size means restating the bands along with it. The review
    // cliff follows from the bands in Step 2: 600 reviews against 80 is 7.5 times as many, inside
    // the 3 to 10 range that makes review generation the lever.
    static const std::string text = with_crlf(R"md(---
name: korvessa-competitor-analysis
description: Work out who outranks the business across a Korvessa grid scan, where they win and why (rating and review gaps, territory), and name the main rival with a concrete action; load it when the user asks "who is beating me?", "who are my competitors?" or "why does X rank above me?".
version: 1
---

# Korvessa Competitor Analysis

Every grid point lists up to 20 businesses. Together they show who owns the map, where, and with what authority. This skill aggregates them into a short competitive picture.

## The data

- Every point's `top_results`: up to 20 businesses, each with `name`, `rating` and `review_count`.
- The business's own `rank` at each point.

A 64-point scan holds hundreds of mentions, so aggregate; never read point by point.

## Step 1 — Build the competitor frequency table

Count each competitor's appearances over all points and sort descending. Normalise names first: strip "LLC", "Inc" and trailing punctuation, collapse white space, so one business is not counted twice.

- 50 or more of 64 points: a dominant regional rival.
- 20 to 50: a significant presence.
- Under 20: localised; see where.

## Step 2 — Benchmark authority (the "why they beat you")

For each top competitor take its typical rating and review count (median or mode across its appearances) and compare them with the business's own: its `business_name` from `get_project`, or its entry at points where `found` is true.

- 3 to 10 times more reviews: review generation is the lever.
- A higher rating (4.9 against 4.3): reputation.
- Comparable figures: the gap lies elsewhere (proximity, profile, website, category).

The "review cliff" (80 reviews against the #3 rival's 600) is the most actionable single finding.

## Step 3 — Map competitor territory (the "where")

For the top 2 or 3 rivals, find the points where they appear and the business does not:

- on the outer ring: a location advantage;
- in the centre: a head-to-head authority loss on home ground;
- in a directional cluster: a lost corridor.

Describe places in plain words ("north of the river", "toward the airport"), not coordinates.

## Step 4 — Identify the main rival and the threat level

The main rival is the one with the highest frequency times overlap with the business's lost points. Profile it: name, typical rating and reviews, grid coverage, where it wins, and the authority gap.

## Step 5 — Report

1. The landscape in one or two sentences: fragmented or concentrated.
2. A table of the top 3 rivals: name, grid coverage, rating, reviews.
3. The main rival, with where and why it wins.
4. The authority gap, or a clear statement that authority is not the gap.
5. One concrete action.

## What NOT to do

- Do not list all competitors: the top 3 to 5.
- Do not compare ratings blindly: frequency times overlap first.
- Do not blame a rank drop on a competitor from one scan.
- Do not ignore the `found: false` points: their `top_results` show who took the slots.

## Korvessa workflow

```
get_project(id: project_id)        # the business's own name
get_scan_results(id: scan_id)      # top_results at every point
# build the frequency table, benchmark, map territory, report
# several keywords in the same area: run it per keyword
```
)md");
    return text;
}

// Separates movement from noise by counting scans before reading them: with two the text allows up
// or down, from three on a trend. Rates are compared rather than counts because the grid may
// change between scans. Going from 42 found of 64 to 50 of 81 adds eight points, yet the
// found-rate falls from 66% to 62%. Scans with errors are judged by share: on 64 points, seven
// errors are 10.9% and call for a re-run, six are 9.4% and do not. Genuine decline stands last in
// the list of causes, as what remains once the others are ruled out.
const std::string& trend_analysis_skill() {
    // Em dashes and similar signs pass through with_crlf unchanged, although it works byte by
    // byte: in UTF-8 every byte of a multi-byte character is 0x80 or above and cannot be mistaken
    // for a line feed. The source has to be stored and compiled as UTF-8 for that to hold in the
    // served text. The workflow block says scans arrive oldest first, and Step 1 builds its series
    // in time order, so a change of order in get_project_scans has to be followed here by hand.
    static const std::string text = with_crlf(R"md(---
name: korvessa-trend-analysis
description: Read a keyword's Korvessa scans over time — found-rate as the leading indicator, average rank as the lagging one — classify the trajectory and explain sudden drops; load it when the user asks "am I improving?", "is my SEO working?" or "what changed since last month?".
version: 1
---

# Korvessa Trend Analysis

One scan is a snapshot; a series of scans of the same keyword is a story. This skill reads that story honestly.

## The data

- `get_project_scans(project_id)`: keep the completed scans of one keyword.
- `get_scan_results(id)` for each of them.

A trend needs at least 3 scans. With 2 you can only say up or down against last time; with 5 or more you see a real trajectory. Say so when the history is too short.

## The two metrics that matter — and which leads

Report both, always:

- **Average rank over found points**: the lagging indicator. Review and profile work shows here after 4 to 8 weeks.
- **Found-rate**: the leading indicator. Territory expands before ranks improve.

## Step 1 — Build the time series

Per scan, in time order: the date (`started_at`), found-rate, average rank, total points and not-found count.

## Step 2 — Classify the trajectory

- Improving.
- Declining.
- Flat or noisy: common, and no failure.
- A sudden drop.

Judge by the direction of found-rate first.

## Step 3 — The "leading vs lagging" insight (the valuable part)

Explain in the owner's terms what the leading indicator predicts and the lagging one confirms: "You now appear at 12 more points than in March; rank gains usually follow that within weeks."

## Step 4 — Investigate sudden drops

Possible causes:

- an algorithm update (many businesses move, clustered in time);
- a profile suspension (found-rate near 0 everywhere);
- a competitor surge;
- a data anomaly: more than 10% of the points with an `error` makes the scan unreliable, so re-run it;
- a genuine decline.

One bad scan is not a trend; two consecutive confirming scans are.

## Step 5 — Report

1. The verdict and the period.
2. The series as a small table.
3. The leading-lagging reading.
4. Any anomaly.
5. A recommendation.

## Caveats — read carefully or you'll mislead the user

- A changed grid size or spacing breaks comparisons: compare found-rate percentages only, and say that the geography differs.
- A one-rank swing is noise. A trend needs the same direction over 3 or more scans, or a large swing (more than 2 ranks or more than 15% found-rate).
- Never extrapolate.

## What NOT to do

- Do not compare across keywords.
- Do not call a trend from 2 scans.
- Do not ignore setting changes between scans.
- Do not promise outcomes.

`last_scan_ranks` keeps only the latest scan, so trends need `get_project_scans`.

## Korvessa workflow

```
get_project_scans(project_id)        # completed scans of one keyword, oldest first
get_scan_results(id: scan_id)        # for each of them
# series table, trajectory, leading vs lagging, anomalies, report
```
)md");
    return text;
}

// Narrows from business to keywords in steps, each of which limits the next: services and climate
// decide which candidates make sense, the gap audit shows which intent buckets need them, and
// scoring sorts them. Fit and value have three levels each, so there are nine combinations, and
// only high with high is recommended; a term with high volume but poor fit is not dropped quietly
// but named among the exclusions. Eight recommendations lead to as many baseline scans, a fifth of
// the 40 a day that schedule_planning_skill gives as the guardrail.
const std::string& keyword_research_skill() {
    // The write step hands update_project the whole project, with new keywords appended to the
    // tracked ones: six tracked and five new make a list of eleven. Keep that wording, because a
    // reader told to send just the new five could take the call for an append. Confirmation comes
    // before the write and the scans, in Step 5 as in the workflow block. The braces and dots in
    // that block are plain text to C++: the literal is not a format string, so nothing needs
    // escaping.
    static const std::string text = with_crlf(R"md(---
name: korvessa-keyword-research
description: Find the high-value keywords a local business should track (and rank for) by reading its services, market and climate, auditing current coverage for gaps and filtering candidates by fit and value; load it when the user asks "what keywords should I track?", "what am I missing?" or "suggest new keywords".
version: 1
---

# Korvessa Keyword Research

Good local keywords are the searches real customers in this market type when they want what this business actually sells. Volume alone picks the wrong ones. This skill starts from the business.

## Step 0 — Understand the business and its market (do not skip)

From `get_project` (name, address, keywords) reason about:

- the services actually offered;
- the climate and market, read from the address (the biggest factor: a heating firm in a cold town and one in a warm town need different terms);
- business or consumer buyers;
- emergency or planned work.

State this reading so that the user can correct it before you go on.

## Step 1 — Audit current coverage for gaps

Sort the tracked keywords into intent buckets:

- brand;
- core service or category;
- specific service;
- emergency or urgent;
- modifier or long-tail (such as "near me");
- install against repair.

Flag the empty or thin buckets. Note which tracked keywords already perform well (`last_scan_ranks`).

## Step 2 — Generate candidate keywords

- Service expansion times common phrasings.
- Intent variants.
- Competitor-adjacent terms (from a competitor analysis, `korvessa-competitor-analysis`).
- Question and long-tail terms.

A web search for volume is allowed, but every pick rests on the business's fit.

## Step 3 — Filter and rank (the valuable part)

Score each candidate for fit (high, medium, low) and value (high, medium, low). Recommend only high fit with high value, and name the high-volume misfits you excluded and why.

## Step 4 — Present recommendations

Five to eight recommendations, each with:

- the keyword;
- why it fits;
- expected difficulty (competitive, moderate, achievable);
- the gap it fills;
- the action.

## Step 5 — Offer to act

Offer to add the chosen keywords with `update_project` (the whole project with the keywords appended) and to start a baseline `start_scan` for each. Never add without the user's confirmation.

## What NOT to do

- Do not suggest generic national terms.
- Do not ignore the climate.
- Do not suggest services the business does not deliver.
- Do not duplicate tracked keywords.
- Do not quote volumes you have not verified.

## Korvessa workflow

```
get_project(id: project_id)                 # services, address, tracked keywords
# read the market, audit coverage, generate, filter, recommend
update_project(project: {...keywords + new})  # only after the user confirms
start_scan(project_id, keyword)             # baseline scan per new keyword
```
)md");
    return text;
}

// Works as a weighted checklist: findings are ranked by the factor order at the top, so a generic
// primary category outranks a thin photo set wherever the checklist meets them. Storefront or
// service-area business is settled early, because it decides how grid nulls are read. Say a
// plumber serves four towns and has three configured: nulls in the fourth town point to a missing
// zone, the highest-impact fix, while nulls beyond all four may just lie outside the area. Without
// a confirmed listing the text stops at Step 0, since later findings could describe some other
// business.
const std::string& gbp_audit_skill() {
    // Skills refer to one another by the name in the front matter, here korvessa-gbp-audit, while
    // find_analyst_skill compares the short table name, gbp-audit. Both are plain strings that no
    // compiler check ties together, so a rename has to be carried through the table row and
    // through rank_diagnostics_skill and website_audit_skill, which cite this one. Step 1 also
    // points to Step 3 by number, and the rank diagnostics send the reader to the service-area
    // section, so that section has to keep its place and its subject.
    static const std::string text = with_crlf(R"md(---
name: korvessa-gbp-audit
description: Audit a business's public Google Business Profile against the local ranking factors (categories, reviews, service area, completeness, posts, photos), cross-reference the findings with Korvessa's grid data and produce a prioritised action list; load it when the user asks "audit my Google profile", "what's wrong with my GBP?" or "how do I improve my listing?".
version: 1
---

# Korvessa GBP Audit

The Google Business Profile is the single biggest lever in local map rankings. This skill audits the public listing factor by factor, weights the findings by what matters most, and ties them to what the grid scans show.

## The ranking-factor hierarchy (weight your findings by this)

After the industry's ranking-factor surveys, in this order:

1. Primary category: the single most important signal.
2. Secondary categories.
3. Reviews: volume, recency, rating, owner responses.
4. Proximity or service area.
5. Keywords in the business name: only a real trading name, never stuffing.
6. Profile completeness.
7. Posts.
8. Photos (their descriptions are no ranking factor).
9. Citations and website (out of scope here; see `korvessa-website-audit`).

Weight every finding by this order.

## Step 0 — Identify the business and get its GBP URL

`get_project` gives the name and address. Get the listing's URL from the user (a Maps place link or short link) or find it by searching name and address. When you cannot confirm the listing, stop and ask for its URL.

## Step 1 — Determine storefront vs SAB (Service Area Business)

A storefront shows a public street address; a service-area business shows a served area and hides its address. State which it is and why; ask when unclear. The service-area section (Step 3) is mandatory for service-area businesses.

## Step 2 — Audit each factor (the completeness checklist)

### Primary & secondary categories

A specific primary category matching the most valuable service. Flag it first when it is wrong or generic. Secondary categories should cover every service sold.

### Business name

Flag name stuffing (keywords or cities added to the trading name).

### Address / service area (see SAB section for SABs)

Address and pin correct, or a configured service area.

### Phone & website

A phone number matching the website's name, address and phone; a website present.

### Hours

Complete hours, holidays included.

### Description

Filled in (750 characters at most) and relevant to the services.

### Services list

Populated with every service.

### Photos

The best storefronts have 20 to 100 or more; under 5 looks neglected. Look for exterior, interior, team, at-work and product sets, and for recent uploads.

### Posts (the GBP posts feature)

Posts older than 2 to 3 months make the profile look abandoned; a weekly cadence is the goal.

### Attributes

The relevant attributes set.

### Reviews

Count and rating, recency over the last 30 days, and owner responses.

## Step 3 — SAB-specific audit (Service Area Businesses ONLY)

- Is a service area configured? Critical when not.
- Does it cover every served zone? Grid points "not found" in served cities mean a missing zone: the highest-impact fix.
- Is the grid larger than the area? Outer nulls may simply lie outside the service area.
- Is the address hidden?
- Is there a landing page per city?

## Step 4 — Cross-reference with Korvessa data (the integration)

- Weak categories against keywords that are not found.
- Review counts against rank position (from `top_results`).
- The service area against the grid's null zones.

## Step 5 — Score and report

1. A rough health score (0 to 100 or A to F; most small-business profiles score 50 to 70).
2. Critical issues (red), important gaps (amber), minor items (gray).
3. Five to eight actions in impact order, each with where to do it and the expected impact.
4. A note that the public listing cannot show internal metrics, framed as deeper metrics being available from the owner's dashboard, not as an incomplete audit.

## What NOT to do

- Do not weigh all factors equally.
- Do not recommend name stuffing.
- Do not promise rankings.
- Do not audit a listing you have not confirmed.
- Do not ignore service-area status.
- Do not claim data only the owner's dashboard shows.

## Korvessa workflow

```
get_project(id: project_id)        # name and address
# fetch the public listing yourself (Maps link from the user, or search)
get_scan_results(id: scan_id)      # review benchmarks from top_results
# composes with korvessa-rank-diagnostics and korvessa-competitor-analysis
```
)md");
    return text;
}

// Checks three copies of the same facts against each other: name, address and phone must be
// exactly equal in the structured data, on the visible page and in the Google listing. "12 Main
// St" on the page against "12 Main Street" in the listing already counts as a mismatch. That makes
// the profile audit the natural first step, as it supplies both the website address and the
// listing to compare with. A business without a website ends the audit at Step 0 with one critical
// finding, so the later steps can assume there is a page to fetch.
const std::string& website_audit_skill() {
    // Two statements near the end depend on other places. The workflow says to audit 1a-1f, so
    // adding or dropping a subsection means adjusting that range. The closing line calls this the
    // sixth skill, which matches its row in analyst_skills and the six names it lists; inserting a
    // row above it makes the number stale. The warnings about page speed and script-rendered
    // content belong together: a plain fetch runs no scripts and takes no browser measurements, so
    // an element absent from the fetched page is no proof that visitors miss it.
    static const std::string text = with_crlf(R"md(---
name: korvessa-website-audit
description: Audit the business's website for the on-page signals that support local map rankings (LocalBusiness structured data, NAP consistency, titles, service and city pages, technical basics) and deliver a graded report with a ready JSON-LD template when it is missing; load it when the user asks "audit my website", "is my site helping my rankings?" or "check my local SEO on-page".
version: 1
---

# Korvessa Website On-Page Audit

The website is where Google confirms what the profile claims. This skill audits the homepage and one or two key pages for the local signals that matter, in priority order.

## The relationship to GBP and Korvessa rank data

This audit follows the GBP audit (`korvessa-gbp-audit`), which supplies the website address. It composes with rank diagnostics (are the weak keywords targeted on the pages at all?) and competitor analysis (what do the winners' sites do better?). The report says how the site supports or undermines the profile.

## Step 0 — Get the website URL

Reuse the address the GBP audit found; otherwise ask. No website at all is a critical finding and ends the audit.

## Step 1 — Fetch and assess the homepage + key pages

Audit the homepage and one or two key pages, in this priority order.

### 1a. LocalBusiness structured data (schema markup) — CRITICAL for local

JSON-LD of type LocalBusiness or a more specific type. Missing is critical. Its name, address and telephone must equal the listing's exactly. Check the properties `url`, `image`, `priceRange`, `openingHours`, `areaServed`, `aggregateRating` and `geo` (coordinates matching the project's). Offer a template when it is missing.

### 1b. NAP consistency (Name, Address, Phone) — CRITICAL for local

The visible name, address and phone, exactly equal to the listing and the structured data.

### 1c. Title tags and meta descriptions — HIGH priority

A unique, relevant title (about 60 characters: name, primary service, city), a meta description (about 155 characters), exactly one relevant H1.

### 1d. Page structure and content — HIGH priority for local

A page per service (one per tracked keyword); for service-area businesses a page per served city (cities with grid nulls first); substantial content; internal links.

### 1e. Technical fundamentals — MEDIUM priority

HTTPS, a mobile viewport, broken links, obvious page weight. Hard speed numbers come from a page-speed tool, not from a fetch.

### 1f. General SEO (non-local but still matters)

Heading order, image alternative text, canonical tags, sitemap and robots file, clean URLs.

## Step 2 — Score and report

1. A rough health grade (A to F or 0 to 100; most small-business sites score 40 to 60).
2. Critical (red), important (amber) and minor (gray) lists.
3. Five to eight actions in impact order, each tied to local ranking.
4. A ready JSON-LD template when the structured data is missing: the single highest-value deliverable of this audit.

## What NOT to do

- Do not audit in isolation from the profile and the rank data.
- Do not promise rankings.
- Do not claim a measured page speed.
- Do not take script-rendered content for missing.
- Do not forget the profile link and the service-area dynamics.

## Korvessa workflow

```
get_project(id: project_id)        # name, address, coordinates, keywords
# the website URL from the GBP audit, else ask the user
# fetch the homepage and 1-2 key pages yourself, audit 1a-1f, report
get_scan_results(id: scan_id)      # which cities and keywords are weak
```

This is the sixth and most integrative skill: it completes the chain GBP audit, website audit, rank diagnostics, competitor analysis, trend analysis, keyword research.
)md");
    return text;
}

// Fits new scans around the load that already exists, so four read calls come before any advice.
// Scans run one after another at 5 to 9 minutes each, so five schedules at one time need 25 to 45
// minutes. With scan_all_keywords each keyword is a scan: a project with 12 keywords takes 12 of
// the day's 40 and 60 to 108 minutes of queue. Three such projects on one weekday make 36, a
// fourth makes 48 and passes the guardrail. That limit is described as advisory, so the text has
// the reader raise it with the user.
const std::string& schedule_planning_skill() {
    // Opening hours are a precondition for create_schedule: when the search finds none, the text
    // has the reader ask and wait for an answer. The day field depends on the frequency. Weekly
    // and biweekly take day_of_week from 0 to 6 starting at Sunday, so the 2 in the example is
    // Tuesday; monthly takes day_of_month from 1 to 31 instead. These ranges, like the 40 scans
    // and the minutes per scan, are typed in as prose, so a change in the tool's input or in the
    // limit has to be repeated here by hand.
    static const std::string text = with_crlf(R"md(---
name: korvessa-schedule-planning
description: Plan recurring Korvessa scans that run inside the business's opening hours, at a sensible frequency, without stacking on other schedules or the daily guardrail; load it when the user asks "set up weekly scans", "schedule my scans" or "how often should I scan?".
version: 1
---

# Korvessa Schedule Planning

Trends are the core value of rank tracking, and rankings differ while a business is open or closed. Recurring scans therefore belong inside opening hours, at the same time every run, spread so that they do not collide.

## Step 1 — Read the existing load before recommending anything

```
get_project(id: project_id)
get_project_schedules(project_id)
get_schedules()
get_daily_scan_info()
```

- The queue is sequential at about 5 to 9 minutes per scan (9×9 grid at concurrency 1 to 3), so 5 schedules at the same time queue for 25 to 45 minutes.
- The guardrail is 40 local scans a day, advisory.
- `scan_all_keywords: true` means one scan per keyword.

## Step 2 — Anchor on business hours (the core of this skill)

Find the hours on the business's Google profile (search by name and address) and cross-check its website. Choose a `time_of_day` (24-hour "HH:MM", local time) well inside the hours, mid-morning or early afternoon, the same for every run. With split hours, pick a `day_of_week` on which the business is open at that time.

## Step 3 — If you can't find the hours, ASK (don't guess)

Never pick an arbitrary time. When the hours cannot be found, ask the user for them, explaining that rankings shift with open and closed status, and go on only with confirmed hours.

## Step 4 — Recommend a frequency

- Weekly: recommended for most, and for active work.
- Biweekly: stable keywords, many projects.
- Monthly: low-competition niches, many keywords.

There is no daily frequency. Give a one-line reason tied to the current load.

## Step 5 — Avoid conflicts when placing the schedule

- Do not stack schedules at the same day and time: offset by 15 to 30 minutes or move the day.
- Spread projects over the weekdays so that no single day hits the guardrail.
- Prefer off-peak weekdays; weekends are noisier.
- Offer a concrete alternative slot instead of refusing.

## Step 6 — Create the schedule

```
create_schedule(input: {
  project_id, frequency: "weekly",
  day_of_week: 2,              # 0-6, 0 = Sunday (weekly and biweekly)
  time_of_day: "10:30",        # local time
  enabled: true,
  scan_all_keywords: true      # or false with selected_keywords
})
```

Monthly schedules take `day_of_month` (1 to 31) instead. Tell the user the frequency, day, time and why, and that `next_run_at` is computed by the server.

## What NOT to do

- Do not schedule without known hours.
- Do not cluster schedules.
- Do not create daily schedules.
- Do not choose a frequency without checking the load.
- Do not trust stale hours silently.
- Do not add recurring load while `guardrail_active` is true without raising it with the user.

## Korvessa workflow

```
get_project -> get_project_schedules -> get_schedules -> get_daily_scan_info
# find or ask the hours, pick frequency and slot, avoid conflicts
create_schedule(input: {...})
```

Tip: for a first setup, scan all keywords weekly within opening hours; move to biweekly or monthly later.
)md");
    return text;
}

}  // namespace korvessa::mcp

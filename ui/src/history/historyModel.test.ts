import { describe, expect, it } from "vitest";
import { changeAt, failedOrCancelled, keywordSummaries, mapRank, movement, periodStats, rankText, rankedHistory, relativeTime, runDays, sortSummaries, sparklinePoints, SPARK, type HistoryScan } from "./historyModel";

const NOW = Date.parse("2026-06-30T12:00:00Z");
let n = 0;
const scan = (keyword: string, day: string, rank: number | null, extra: Partial<HistoryScan> = {}): HistoryScan => ({
  id: `s${String(++n).padStart(3, "0")}`, keyword, status: "completed", total_points: 49, grid_spacing_meters: 1000,
  started_at: null, completed_at: `2026-06-${day}T10:00:00Z`, avg_rank_all: rank, result_points: 49, source: "native", ...extra,
});

describe("map rank", () => {
  it.each([
    [{ status: "completed", avg_rank_all: 4.2 }, 4.2],
    [{ status: "completed", avg_rank_all: null, avg_rank: 3, result_points: 10 }, 3],
    [{ status: "completed", avg_rank_all: null, avg_rank: null, result_points: 10 }, 20],
    [{ status: "completed", avg_rank_all: null, result_points: 0 }, null],
    [{ status: "failed", avg_rank_all: 4 }, null],
  ] as const)("%o -> %s", (fields, expected) => {
    expect(mapRank({ ...scan("k", "01", null), ...fields } as HistoryScan)).toBe(expected);
  });
  it.each([[null, "—"], [20, "Not found"], [25, "Not found"], [3.44, "3.4"]])("rank text of %s", (v, t) => expect(rankText(v)).toBe(t));
});

describe("changes compare like with like", () => {
  it("flags a changed grid, then compares with the last scan on the earlier grid", () => {
    const h = rankedHistory([scan("k", "01", 5), scan("k", "02", 7, { grid_spacing_meters: 500 }), scan("k", "03", 4)]);
    expect(changeAt(h, 1)).toEqual({ change: null, gridChanged: true });
    expect(changeAt(h, 2)).toEqual({ change: -1, gridChanged: false });
  });
  it("an API scan after a local scan has no baseline but no grid change", () => {
    const h = rankedHistory([scan("k", "01", 5), scan("k", "02", 7, { source: "dataforseo" })]);
    expect(changeAt(h, 1)).toEqual({ change: null, gridChanged: false });
  });
  it.each([[0.05, "unchanged"], [-0.05, "unchanged"], [-0.06, "improved"], [0.06, "declined"]] as const)("%s is %s", (c, m) => expect(movement(c)).toBe(m));
});

describe("keyword summaries", () => {
  const rows = [
    scan("plumber", "29", 3), scan("plumber", "28", 6), scan("drain", "01", 12, { completed_at: "2026-05-01T10:00:00Z" }),
    scan("old", "29", 9), scan("boiler", "29", null, { status: "running" }), scan("leak", "29", 15, { source: "dataforseo" }),
  ];
  const keywords = ["plumber", "drain", "boiler", "leak", "new"];
  const sums = keywordSummaries(rows, keywords, { range: "30", source: "native" }, NOW);
  const by = (k: string) => sums.find((s) => s.keyword === k)!;

  it("gives each keyword its state", () => {
    expect(sums.map((s) => s.keyword)).toEqual(["plumber", "drain", "boiler", "leak", "new", "old"]);
    expect(by("plumber")).toMatchObject({ state: "tracked", latestRank: 3, change: -3 });
    expect(by("drain").state).toBe("outside");
    expect(by("leak").state).toBe("outside");
    expect(by("new").state).toBe("never");
    expect(by("boiler").active?.status).toBe("running");
    expect(by("old")).toMatchObject({ archived: true, state: "tracked" });
  });

  it("orders by group, then the chosen order, then keyword", () => {
    expect(sortSummaries(sums, "worst", "").map((s) => s.keyword)).toEqual(["plumber", "old", "boiler", "drain", "leak", "new"]);
    expect(sortSummaries(sums, "az", "E").map((s) => s.keyword)).toEqual(["plumber", "boiler", "leak", "new"]);
  });

  it("computes period statistics over keywords still in the project", () => {
    const st = periodStats(rows, sums, { range: "30", source: "native" }, NOW);
    expect(st).toMatchObject({ avgRank: 3, avgChange: -3, improved: 1, declined: 0, never: 1, apiScans: 1 });
  });

  it("lists failed and cancelled scans newest first", () => {
    const f = failedOrCancelled([scan("a", "01", null, { status: "failed" }), scan("a", "03", null, { status: "cancelled" }), scan("a", "02", 4)]);
    expect(f.map((s) => s.status)).toEqual(["cancelled", "failed"]);
  });
});

it.each([
  [null, "—"], [NOW - 30_000, "just now"], [NOW - 5 * 60_000, "5m ago"], [NOW - 3 * 3_600_000, "3h ago"],
  [NOW - 2 * 86_400_000, "2d ago"], [NOW - 65 * 86_400_000, "2mo ago"], [NOW - 800 * 86_400_000, "2y ago"],
])("relative time of %s", (t, text) => expect(relativeTime(t === null ? null : new Date(t).toISOString(), NOW)).toBe(text));

describe("timeline", () => {
  it("keeps the later scan of a day and writes NF for not found", async () => {
    const { timelineMatrix, cellText } = await import("./historyModel");
    const rows = [
      scan("k", "10", 3.4, { completed_at: "2026-06-10T08:00:00Z" }),
      scan("k", "10", 20, { completed_at: "2026-06-10T11:00:00Z" }),
      scan("k", "12", 6),
    ];
    const m = timelineMatrix(keywordSummaries(rows, ["k"], { range: "all", source: "all" }, NOW));
    expect(m.rows).toHaveLength(1);
    const cells = [...m.rows[0]!.cells.values()].map((s) => cellText(mapRank(s)!));
    expect(cells).toEqual(["NF", "6"]);
    expect(cellText(3.4)).toBe("3");
  });
});

describe("runs view", () => {
  const at = (d: string, h: number) => `2026-06-${d}T${String(h).padStart(2, "0")}:00:00Z`;
  const rows = [
    scan("plumber", "20", 6, { completed_at: at("20", 9), origin: "gui" }),
    scan("plumber", "29", 4, { completed_at: at("29", 9), origin: "schedule", cost_usd: 0.25 }),
    scan("plumber", "29", 3, { completed_at: at("29", 15), origin: "schedule", cost_usd: 0.5 }),
    scan("drain", "29", 9, { completed_at: at("29", 10), origin: "mcp" }),
    scan("drain", "01", 8, { completed_at: "2026-03-01T10:00:00Z" }),
    scan("leak", "28", 20, { completed_at: at("28", 10), source: "dataforseo", origin: "gui" }),
    scan("leak", "28", null, { status: "failed", completed_at: at("28", 11) }),
  ];

  it("groups by day newest first with per-day figures; older scans outside the range still serve as baselines", () => {
    const days = runDays(rows, { range: "30", source: "all" }, "", NOW);
    expect(days.map((d) => d.day)).toEqual(["2026-06-29", "2026-06-28", "2026-06-20"]);
    const [d29] = days;
    // Two scans of one keyword on one day both appear; sorted by change, then keyword.
    expect(d29!.entries.map((e) => [e.scan.keyword, e.change])).toEqual([["plumber", -2], ["plumber", -1], ["drain", 1]]);
    expect(d29!).toMatchObject({ improved: 2, declined: 1, cost: 0.75, kinds: ["scheduled", "agent"], keywords: 2 });
    expect(d29!.avgRank).toBeCloseTo((4 + 3 + 9) / 3);
    expect(days[1]!.entries).toHaveLength(1);
  });

  it.each([
    [{ range: "all", source: "native" }, "", ["2026-06-29", "2026-06-20", "2026-03-01"]],
    [{ range: "all", source: "dataforseo" }, "", ["2026-06-28"]],
    [{ range: "all", source: "all" }, "DRA", ["2026-06-29", "2026-03-01"]],
    [{ range: "30", source: "all" }, "nothing", []],
  ] as const)("filter %o with text %j shows %j", (f, text, expected) => {
    expect(runDays(rows, f, text, NOW).map((d) => d.day)).toEqual(expected);
  });

  it("a source filter drops the other source's scans as baselines", () => {
    const mixed = [scan("k", "27", 5), scan("k", "28", 9, { source: "dataforseo" }), scan("k", "29", 4)];
    expect(runDays(mixed, { range: "all", source: "native" }, "", NOW)[0]!.entries[0]!.change).toBe(-1);
  });
});

describe("trend line", () => {
  it.each([[[] as number[]], [[5]]])("draws nothing for %j", (ranks) => {
    expect(sparklinePoints(rankedHistory(ranks.map((r, i) => scan("k", `0${i + 1}`, r))))).toEqual([]);
  });

  it("spaces points evenly, rank 1 at the top and 20 or worse at the bottom", () => {
    const pts = sparklinePoints(rankedHistory([scan("k", "01", 1), scan("k", "02", 20), scan("k", "03", 25), scan("k", "04", 10.5)]));
    const bottom = SPARK.height - SPARK.margin;
    expect(pts.map((p) => [p.x, p.y])).toEqual([[3, 3], [3 + 106 / 3, bottom], [3 + 212 / 3, bottom], [109, 3 + (9.5 / 19) * 20]]);
  });
});

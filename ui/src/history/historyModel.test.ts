import { describe, expect, it } from "vitest";
import { changeAt, failedOrCancelled, keywordSummaries, mapRank, movement, periodStats, rankText, rankedHistory, relativeTime, sortSummaries, type HistoryScan } from "./historyModel";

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

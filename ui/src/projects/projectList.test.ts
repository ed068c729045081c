import { describe, expect, it } from "vitest";
import type { Project, ProjectSummary } from "../bridge";
import { rankBand } from "../heatmap/rankBands";
import { gridCells } from "./gridLayout";
import { filterProjects, rankChange, sortProjects } from "./projectList";

const p = (id: string, name: string, extra: Partial<Project> = {}): Project =>
  ({ id, name, business_name: `${name} Ltd`, address: "", latitude: 1, longitude: 1, keywords: [], grid_size: 7, grid_spacing_meters: 1000,
    grid_shape: "square", last_scan_ranks: null, kind: "client", created_at: "", updated_at: "", ...extra }) as Project;
const sum = (id: string, avg: number | null, at: string | null = null): [string, ProjectSummary] =>
  [id, { project_id: id, avg_rank: avg, avg_change: null, last_scan_at: at, next_run_at: null }];

describe("rank bands", () => {
  it.each([
    [1, 1], [3, 1], [3.4, 2], [10, 2], [10.01, 3], [15, 3], [15.2, 4], [20, 4], [null, 4], [undefined, 4],
  ])("%s is band %i", (v, band) => expect(rankBand(v).band).toBe(band));
});

describe("project list", () => {
  const list = [p("a", "zeta"), p("b", "Alpha"), p("c", "beta"), p("d", "alpha", { kind: undefined as never })];
  const summaries = new Map([sum("a", 4, "2026-01-02T00:00:00Z"), sum("b", 4, "bad"), sum("c", 12, "2026-01-03T00:00:00Z")]);

  it.each([
    ["worst", ["c", "b", "a", "d"]],
    ["best", ["b", "a", "c", "d"]],
    ["scanned", ["c", "a", "b", "d"]],
    ["name", ["b", "d", "c", "a"]],
    ["recent", ["a", "b", "c", "d"]],
  ] as const)("sorts %s with missing figures last and ties by name", (sort, ids) => {
    expect(sortProjects(list, sort, summaries).map((x) => x.id)).toEqual(ids);
  });

  it("filters by tab (absent kind is a client) and by keyword", () => {
    const items = [p("a", "One", { keywords: ["Emergency Plumber"] }), p("b", "Two", { kind: "prospect", keywords: ["plumber"] }), p("c", "Three", { kind: undefined as never })];
    expect(filterProjects(items, "client", "").map((x) => x.id)).toEqual(["a", "c"]);
    expect(filterProjects(items, "client", "  PLUMB ").map((x) => x.id)).toEqual(["a"]);
    expect(filterProjects(items, "prospect", "plumb").map((x) => x.id)).toEqual(["b"]);
  });

  it.each([
    [0.04, null], [null, null], [-0.06, "▲ 0.1 #00ff94"], [0.1, "▼ 0.1 #ff3333"],
  ])("rank change %s", (c, shown) => {
    const r = rankChange(c);
    expect(r && `${r.arrow} ${r.size} ${r.color}`).toBe(shown);
  });
});

describe("grid thumbnail layout", () => {
  it("places position 1 of a 5x5 grid in the bottom row, second from the west", () => {
    const cells = gridCells(5, "square", 25);
    expect(cells[1]).toEqual({ x: -1, y: -2 });
    expect(cells[0]).toEqual({ x: 0, y: 0 });
    expect(cells[12]).toEqual({ x: -2, y: -2 });
  });
  it("swaps the centre only when its position is within the ranks", () => {
    expect(gridCells(5, "square", 3)[0]).toEqual({ x: -2, y: -2 });
  });
  it.each([["hexagon", 37], ["circle", 1 + 6 + 13 + 19], ["square", 49]] as const)("%s 7 has the engine's point count", (shape, n) => {
    expect(gridCells(7, shape, n)).toHaveLength(n);
  });
});

describe("getting started steps", () => {
  it("counts a scan only once some stored rank is not null", async () => {
    const { onboardingSteps } = await import("../onboarding/OnboardingChecklist");
    const done = (ps: Project[], viewed = false) => onboardingSteps(ps, viewed).map((s) => s.done);
    expect(done([])).toEqual([false, false, false]);
    expect(done([p("a", "A", { last_scan_ranks: [null, null] })])).toEqual([true, false, false]);
    expect(done([p("a", "A", { last_scan_ranks: [null, 4] })], true)).toEqual([true, true, true]);
  });
});

import { describe, expect, it } from "vitest";
import { appendLiveResult, LIVE_RESULTS_CAP, pruneLiveResults } from "./liveResults";
import type { ScanResult } from "../bridge/types";

const result = (id: string): ScanResult => ({
  id, scan_id: "s", latitude: 0, longitude: 0, rank: 1, found: true, top_results: [], error: null, scanned_at: "", is_center: false,
});
const results = (n: number, from = 0) => Array.from({ length: n }, (_, i) => result(`r${from + i}`));

describe("live results per scan", () => {
  it.each([
    [0, 1, "r0"],
    [199, 200, "r0"],
    [200, 200, "r1"],
  ])("with %d kept, one more leaves %d starting at %s", (have, length, first) => {
    const next = appendLiveResult(results(have), result("new"));
    expect(next).toHaveLength(length);
    expect(next[0]!.id).toBe(have === 0 ? "new" : first);
    expect(next[next.length - 1]!.id).toBe("new");
  });

  it("ignores a repeated result id", () => {
    const list = results(3);
    expect(appendLiveResult(list, result("r1"))).toBe(list);
  });

  it("caps at 200 for small or unknown grids", () => {
    expect(LIVE_RESULTS_CAP).toBe(200);
    expect(appendLiveResult(results(200), result("new"), 9)).toHaveLength(200);
  });

  it.each([225, 441])("keeps every point of a %d-point grid", (total) => {
    let list: readonly ScanResult[] = [];
    for (let i = 0; i < total; i++) list = appendLiveResult(list, result(`p${i}`), total);
    expect(list).toHaveLength(total);
    expect(list[0]!.id).toBe("p0");
    expect(appendLiveResult(list, result("extra"), total)).toHaveLength(total);
  });
});

describe("live results across scans", () => {
  it.each([
    [5, ["a", "b", "c", "d", "e"]],
    [6, ["b", "c", "d", "e", "f"]],
    [8, ["d", "e", "f", "g", "h"]],
  ])("%d scans keep the five that came last", (n, kept) => {
    const map = new Map("abcdefgh".slice(0, n).split("").map((k) => [k, results(1)]));
    expect([...pruneLiveResults(map).keys()]).toEqual(kept);
  });

  it("returns the same map when nothing is pruned", () => {
    const map = new Map([["a", results(1)]]);
    expect(pruneLiveResults(map)).toBe(map);
  });
});

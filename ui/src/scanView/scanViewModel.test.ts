import { describe, expect, it } from "vitest";
import { benchmarkText, competitorRows, timeLeftText } from "./scanViewModel";

const list = (n: number) => Array.from({ length: n }, (_, i) => ({ key: `c${i + 1}` }));
const keys = (rows: { record: { key: string }; position: number }[]) => rows.map((r) => `${r.position}:${r.record.key}`);

describe("competitor rows", () => {
  it.each([
    [8, false, null, 8, "8:c8"],
    [9, false, null, 8, "8:c8"],
    [9, true, null, 9, "9:c9"],
    [9, false, "c9", 9, "9:c9"],
    [12, false, "c3", 8, "8:c8"],
    [12, false, "c11", 9, "11:c11"],
  ])("%d records, expanded %s, selected %s: %d rows ending with %s", (n, expanded, selected, length, last) => {
    const rows = keys(competitorRows(list(n), expanded, selected));
    expect(rows).toHaveLength(length);
    expect(rows[rows.length - 1]).toBe(last);
  });
});

describe("benchmark text", () => {
  it.each([
    [4.56, 1234.4, "4.6★ · 1,234 reviews"],
    [4, null, "4.0★"],
    [null, 87.5, "88 reviews"],
    [null, null, null],
    [Number.NaN, undefined, null],
  ])("%s and %s read %j", (rating, reviews, text) => expect(benchmarkText(rating, reviews)).toBe(text));
});

describe("time left", () => {
  it.each([
    [2, 10, 60_000, null],
    [3, 0, 60_000, null],
    [3, 10, 0, null],
    [10, 10, 40_000, "under a minute left"],
    [10, 10, 70_000, "about 1 min left"],
    [10, 20, 120_000, "about 4 min left"],
  ])("done %d, remaining %d after %d ms: %j", (done, remaining, elapsed, text) => expect(timeLeftText(done, remaining, elapsed)).toBe(text));
});

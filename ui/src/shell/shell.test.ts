import { describe, expect, it } from "vitest";
import { keysDiffer } from "./ErrorBoundary";
import { runningScanLine, usageHint } from "./sidebarText";

describe("running-scan line", () => {
  const base = { isScanningAll: false, scanAllCurrentKeyword: "", scanAllCurrentIndex: 0, scanAllTotalKeywords: 0, activeKeyword: null, progress: null };
  it.each([
    [{ ...base, isScanningAll: true, scanAllCurrentKeyword: "plumber", scanAllCurrentIndex: 1, scanAllTotalKeywords: 5 }, "plumber • 2/5 keywords"],
    [{ ...base, activeKeyword: "dentist", progress: { keyword: "x", completed: 3, total: 25 } }, "dentist • 3/25 points"],
    [{ ...base, progress: { keyword: "x", completed: 0, total: 9 } }, "x • 0/9 points"],
    [{ ...base, progress: { keyword: "", completed: 1, total: 9 } }, "keyword • 1/9 points"],
    [base, "Starting..."],
  ])("%#", (state, want) => {
    expect(runningScanLine(state)).toBe(want);
  });

  it("usage hint names the soft limit", () => {
    expect(usageHint(40)).toBe("Local browser scans today (DataForSEO API scans don't count). Korvessa auto-reduces concurrency to 1 after 40 scans/day to protect your IP from Google Maps blocking. Resets at midnight.");
  });
});

describe("error boundary reset keys", () => {
  const o = {};
  it.each([
    [undefined, ["/a"], true],
    [["/a"], ["/a"], false],
    [["/a"], ["/b"], true],
    [["/a"], ["/a", "/b"], true],
    [[o], [o], false],
    [[{}], [{}], true],
  ])("%j vs %j", (a, b, want) => {
    expect(keysDiffer(a, b)).toBe(want);
  });
});

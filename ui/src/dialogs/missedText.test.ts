import { describe, expect, it } from "vitest";
import type { MissedSchedule } from "../bridge/types";
import { setDisplayPreferences } from "../lib/preferences";
import { missedBody, missedRowDetail, missedRunLine, missedTitle, missedTotals, missedWarning } from "./missedText";

const entry = (keyword_count: number, local: boolean, scheduled_at = "2026-10-19T08:00:00Z"): MissedSchedule =>
  ({ schedule_id: "s", project_id: "p", project_name: "Cafe", scheduled_at, keyword_count, local });

describe("missed-scans panel texts", () => {
  it("one local schedule of three keywords", () => {
    const list = [entry(3, true)];
    const { total, local } = missedTotals(list);
    expect(missedTitle(list.length)).toBe("1 scheduled scan was missed");
    expect(missedBody(1)).toBe("Korvessa was closed when it was due. Each schedule is back on its regular timing; run the missed one now to keep your history unbroken, or skip it.");
    expect(missedRunLine(total, local)).toBe("Running now starts 3 scans, one at a time.");
  });

  it("mixed local and API schedules", () => {
    setDisplayPreferences({ date: "mdy", time: "12h", distance: "metric", weekStart: "sunday" });
    const list = [entry(4, true), entry(2, false)];
    const { total, local } = missedTotals(list);
    expect(missedTitle(2)).toBe("2 scheduled scans were missed");
    expect(missedBody(2)).toContain("when they were due.");
    expect(missedBody(2)).toContain("run the missed ones now");
    expect(missedBody(2)).toMatch(/skip them\.$/);
    expect(missedRunLine(total, local)).toBe("Running now starts 6 scans (4 local), one at a time.");
    expect(missedRowDetail(list[1]!)).toBe("2 keywords · Mon, Oct 19 · API");
    expect(missedRowDetail(entry(1, true, "garbage"))).toBe("1 keyword");
  });

  it.each([[30, null], [31, "That is more than 30 local scans in a day, so Korvessa will slow down to protect your IP from Google Maps blocking."]])(
    "%d local scans warning", (n, want) => {
      expect(missedWarning(n)).toBe(want);
    });
});

import { describe, expect, it } from "vitest";
import type { SystemLogEntry } from "../../bridge";
import { collectForExport, entryText, exportText, exportedMessage, logFilter, mergeNewest, shownLine } from "./logModel";

const entry = (o: Partial<SystemLogEntry> = {}): SystemLogEntry => ({
  id: 1, timestamp: "2026-10-19T14:30:00Z", category: "scan", severity: "warning", event_type: "scan_failed",
  description: "Scan failed", details: null, ...o,
});

describe("log entry text", () => {
  it.each([
    [null, "[2026-10-19T14:30:00Z] WARNING scan/scan_failed\nScan failed"],
    ['{"b":"x","a":2,"n":{"k":[1]}}', '[2026-10-19T14:30:00Z] WARNING scan/scan_failed\nScan failed\n  b: x\n  a: 2\n  n: {"k":[1]}'],
    ["not json <b>", "[2026-10-19T14:30:00Z] WARNING scan/scan_failed\nScan failed\n  not json <b>"],
  ])("details %j", (details, text) => expect(entryText(entry({ details }))).toBe(text));

  it("joins export entries by an empty line and ends with a line feed", () => {
    expect(exportText([entry(), entry({ id: 2, description: "B" })])).toMatch(/Scan failed\n\n\[.*\nB\n$/);
  });

  it.each([[1, "Exported 1 log entry", "1 entry shown"], [240, "Exported 240 log entries", "240 entries shown"]])(
    "counts %i", (n, exported, shown) => {
      expect(exportedMessage(n)).toBe(exported);
      expect(shownLine(n)).toBe(shown);
    });
});

describe("log list", () => {
  it("puts only unseen entries in front and keeps the list when there are none", () => {
    const shown = [entry({ id: 2 }), entry({ id: 1 })];
    expect(mergeNewest(shown, [entry({ id: 2 })])).toBe(shown);
    expect(mergeNewest(shown, [entry({ id: 4 }), entry({ id: 3 }), entry({ id: 2 })]).map((e) => e.id)).toEqual([4, 3, 2, 1]);
  });

  it("sends only the filters in force", () => {
    expect(logFilter("", "", "  ", 50, 0)).toEqual({ limit: 50, offset: 0 });
    expect(logFilter("scan", "error", "gbp", 50, 100)).toEqual({ category: "scan", severity: "error", search: "gbp", limit: 50, offset: 100 });
  });

  it.each([[0, 0, 1], [240, 240, 2], [6000, 5000, 25], [400, 400, 3]])(
    "export of %i matching entries collects %i in %i requests", async (total, collected, requests) => {
      const calls: [number, number][] = [];
      const all = await collectForExport(async (limit, offset) => {
        calls.push([limit, offset]);
        return Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => entry({ id: offset + i }));
      });
      expect(all).toHaveLength(collected);
      expect(calls).toHaveLength(requests);
    });
});

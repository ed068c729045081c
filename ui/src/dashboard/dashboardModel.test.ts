import { afterEach, describe, expect, it } from "vitest";
import type { ScanResult } from "../bridge";
import { currentDisplayPreferences, setDisplayPreferences } from "../lib/preferences";
import type { HistoryScan } from "../history/historyModel";
import { csvTextCell, emptyHistoryButton, exportOrder, nextScheduledRun, scansCsv, scheduleChipLabel } from "./dashboardModel";

const scan = (id: string, keyword: string, completed: string | null, extra: Partial<HistoryScan> = {}): HistoryScan => ({
  id, keyword, status: "completed", total_points: 9, grid_spacing_meters: 500, started_at: "2026-06-01T09:00:00Z",
  completed_at: completed, source: "native", ...extra,
});
const point = (rank: number | null, lat = 52.5, lng = 13.4): ScanResult => ({
  id: "p", scan_id: "s", latitude: lat, longitude: lng, rank, found: rank !== null, top_results: [], error: null, scanned_at: "", is_center: false,
});

describe("scans CSV", () => {
  it.each([
    ["plumber", "plumber"],
    ["plumber, berlin", '"plumber, berlin"'],
    ['the "best" plumber', '"the ""best"" plumber"'],
    ["line\nbreak", '"line\nbreak"'],
    ["=HYPERLINK(\"x\")", '"\'=HYPERLINK(""x"")"'],
    ["+1 plumber", "'+1 plumber"],
    ["-plumber", "'-plumber"],
    ["@SUM(A1)", "'@SUM(A1)"],
    ["\tcmd", "'\tcmd"],
    ["\rcmd", '"\'\rcmd"'],
    ["a=b", "a=b"],
  ])("keyword %j is written as %j", (keyword, cell) => expect(csvTextCell(keyword)).toBe(cell));

  it("writes one line per point with the scan's fields; a point not found has an empty rank and false", () => {
    const csv = scansCsv([
      { scan: scan("a", "plumber, berlin", "2026-06-02T10:00:00Z", { source: "dataforseo" }), results: [point(3), point(null, -33.9, -151.2)] },
      { scan: scan("b", "drain", null, { grid_spacing_meters: null }), results: [point(1)] },
    ]);
    expect(csv).toBe([
      "keyword,scan_date,source,grid_spacing_meters,latitude,longitude,rank,found",
      '"plumber, berlin",2026-06-02T10:00:00Z,api,500,52.5,13.4,3,true',
      '"plumber, berlin",2026-06-02T10:00:00Z,api,500,-33.9,-151.2,,false',
      "drain,2026-06-01T09:00:00Z,local,,52.5,13.4,1,true",
      "",
    ].join("\n"));
  });

  it("exports the selected shown scans by keyword, then by time", () => {
    const shown = [scan("1", "b", "2026-06-03T00:00:00Z"), scan("2", "a", "2026-06-05T00:00:00Z"), scan("3", "a", "2026-06-01T00:00:00Z"), scan("4", "c", "2026-06-01T00:00:00Z")];
    expect(exportOrder(shown, new Set(["1", "2", "3", "gone"])).map((s) => s.id)).toEqual(["3", "2", "1"]);
  });
});

describe("schedule chips", () => {
  const prefs = currentDisplayPreferences();
  afterEach(() => setDisplayPreferences(prefs));

  it.each([
    [{ frequency: "weekly", day_of_week: 1, day_of_month: null, time_of_day: "09:00" }, "Weekly · Mon 09:00"],
    [{ frequency: "biweekly", day_of_week: 0, day_of_month: null, time_of_day: "18:30" }, "Every 2 weeks · Sun 18:30"],
    [{ frequency: "monthly", day_of_week: null, day_of_month: 15, time_of_day: "7:05" }, "Monthly · day 15 07:05"],
    [{ frequency: "weekly", day_of_week: null, day_of_month: null, time_of_day: "24:00" }, "Weekly 24:00"],
  ])("%o reads %j", (s, label) => {
    setDisplayPreferences({ ...prefs, time: "24h", date: "ymd" });
    expect(scheduleChipLabel(s)).toBe(label);
  });

  it("the next run is the earliest of the enabled schedules", () => {
    expect(nextScheduledRun([
      { enabled: true, next_run_at: "2026-07-03T09:00:00Z" }, { enabled: false, next_run_at: "2026-07-01T09:00:00Z" },
      { enabled: true, next_run_at: null }, { enabled: true, next_run_at: "2026-07-02T09:00:00Z" },
    ])).toBe("2026-07-02T09:00:00Z");
    expect(nextScheduledRun([{ enabled: false, next_run_at: "2026-07-01T09:00:00Z" }])).toBeNull();
  });
});

describe("an empty history", () => {
  it.each([
    [["plumber", "dentist"], "Scan all keywords"],
    [["plumber"], 'Scan "plumber"'],
    [[], "Edit Project"],
  ])("with keywords %j points to %s", (keywords, button) => {
    expect(emptyHistoryButton(keywords)).toBe(button);
  });
});

import { describe, expect, it } from "vitest";
import {
  countNoun, formatCoverageDistance, formatDate, formatDateTime, formatDistance, formatTime, formatTimeOfDay,
  gridLabel, gridOptionLabel, gridPointCount, metersToSpacingInput, spacingInputToMeters, spacingInputUnit,
  parseTimeOfDay, weekdayName, weekdayOrder,
} from "./formats";
import { normalizeDisplayPreferences, type DisplayPreferences } from "./preferences";
import type { GridShape } from "../bridge/types";

const prefs = (p: Partial<DisplayPreferences>): DisplayPreferences => ({ ...normalizeDisplayPreferences(null), ...p });
const metric = prefs({});
const imperial = prefs({ distance: "imperial" });
const T = "2026-10-19T14:30:00Z"; // 15:30 local (UTC+1)

describe("dates and times", () => {
  it.each([
    [prefs({ date: "ymd", time: "24h" }), "2026-10-19 15:30"],
    [prefs({ date: "mdy", time: "12h" }), "Oct 19, 2026, 3:30 PM"],
    [prefs({ date: "dmy", time: "24h" }), "19 Oct 2026, 15:30"],
  ])("formatDateTime %#", (p, want) => {
    expect(formatDateTime(T, {}, p).replace(/\u202f/g, " ")).toBe(want);
  });

  it.each([
    [{}, prefs({ date: "ymd" }), "2026-10-19"],
    [{ year: false }, prefs({ date: "ymd" }), "10-19"],
    [{ weekday: true, longMonth: true }, prefs({ date: "ymd" }), "Mon 2026-10-19"],
    [{}, prefs({ date: "mdy" }), "Oct 19, 2026"],
    [{ longMonth: true }, prefs({ date: "dmy" }), "19 October 2026"],
    [{ year: false, weekday: true }, prefs({ date: "mdy" }), "Mon, Oct 19"],
  ])("formatDate %j", (opts, p, want) => {
    expect(formatDate(T, opts, p)).toBe(want);
  });

  it.each([null, undefined, "", "not a date"])("unreadable %j gives a dash", (v) => {
    expect(formatDate(v as string, {}, metric)).toBe("—");
    expect(formatTime(v as string, {}, metric)).toBe("—");
    expect(formatDateTime(v as string, {}, metric)).toBe("—");
  });

  it("shows seconds only when asked", () => {
    expect(formatTime(T, { seconds: true }, prefs({ time: "24h", date: "dmy" }))).toBe("15:30:00");
    expect(formatTime(T, {}, prefs({ time: "24h" }))).toBe("15:30");
  });

  it.each([
    ["7:05", "07:05"],
    [" 23:59 ", "23:59"],
    ["24:00", "24:00"],
    ["9:5", "9:5"],
    ["12:60", "12:60"],
    ["noon", "noon"],
  ])("formatTimeOfDay %j", (text, want) => {
    expect(formatTimeOfDay(text, prefs({ time: "24h" }))).toBe(want);
  });

  it.each([
    ["6:30 PM", "18:30"], ["6:30pm", "18:30"], ["6 p.m.", "18:00"], ["12:05 AM", "00:05"], ["12:00 pm", "12:00"],
    ["18:30", "18:30"], ["18.30", "18:30"], ["7:05", "07:05"], ["6:30\u202fPM", "18:30"],
    ["13:00 PM", null], ["24:00", null], ["6:60", null], ["18", null], ["", null], ["noon", null],
  ])("parseTimeOfDay %j", (text, want) => {
    expect(parseTimeOfDay(text)).toBe(want);
  });

  it("shows a schedule time the way it reads it back, in the user's time format", () => {
    for (const p of [prefs({ time: "12h" }), prefs({ time: "24h" }), prefs({ time: "system" })]) {
      for (const t of ["00:00", "06:30", "12:00", "18:30", "23:59"]) expect(parseTimeOfDay(formatTimeOfDay(t, p))).toBe(t);
    }
    expect(formatTimeOfDay("18:30", prefs({ time: "12h" })).replace(/\u202f/g, " ")).toBe("6:30 PM");
    expect(formatTimeOfDay("18:30", prefs({ time: "24h" }))).toBe("18:30");
  });

  it("names and orders weekdays", () => {
    expect([0, 6, 7, -1].map((i) => weekdayName(i, "long"))).toEqual(["Sunday", "Saturday", "", ""]);
    expect(weekdayName(1, "short")).toBe("Mon");
    expect(weekdayOrder(prefs({ weekStart: "monday" }))).toEqual([1, 2, 3, 4, 5, 6, 0]);
    expect(weekdayOrder(metric)).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });
});

describe("preferences from settings", () => {
  it.each([
    [{ date_format: "dmy", time_format: "24h", distance_unit: "imperial", week_start: "monday" }, { date: "dmy", time: "24h", distance: "imperial", weekStart: "monday" }],
    [{ date_format: "julian", time_format: "36h", distance_unit: "furlongs", week_start: "friday" }, { date: "system", time: "system", distance: "metric", weekStart: "sunday" }],
    [null, { date: "system", time: "system", distance: "metric", weekStart: "sunday" }],
  ])("normalize %#", (s, want) => {
    expect(normalizeDisplayPreferences(s)).toEqual(want);
  });
});

describe("distances", () => {
  it.each([
    [100, "100m", "330 ft", "100 m", "300 ft"],
    [500, "500m", "0.31 mi", "500 m", "1,600 ft"],
    [750, "750m", "0.47 mi", "750 m", "2,500 ft"],
    [1000, "1000m", "0.62 mi", "1.0 km", "0.6 mi"],
    [1600, "1600m", "0.99 mi", "1.6 km", "1.0 mi"],
    [2000, "2000m", "1.24 mi", "2.0 km", "1.2 mi"],
    [0, "0m", "0 ft", "0 m", "0 ft"],
  ])("%d metres", (m, dm, di, cm, ci) => {
    expect([formatDistance(m, metric), formatDistance(m, imperial), formatCoverageDistance(m, metric), formatCoverageDistance(m, imperial)])
      .toEqual([dm, di, cm, ci]);
  });

  it.each([null, undefined, NaN, Infinity])("missing %j gives a dash", (m) => {
    expect(formatDistance(m as number, metric)).toBe("—");
    expect(formatCoverageDistance(m as number, imperial)).toBe("—");
  });

  it("converts the spacing input both ways", () => {
    expect(spacingInputUnit(metric)).toEqual({ label: "meters", step: 50, min: 100, max: 5000 });
    expect(spacingInputUnit(imperial)).toEqual({ label: "miles", step: 0.05, min: 0.07, max: 3.1 });
    expect(metersToSpacingInput(805, imperial)).toBe("0.5");
    expect(metersToSpacingInput(1609.344, imperial)).toBe("1");
    expect(metersToSpacingInput(500.4, metric)).toBe("500");
    expect(metersToSpacingInput(NaN, metric)).toBe("");
    expect(spacingInputToMeters("0.5", imperial)).toBe(805);
    expect(spacingInputToMeters("250.5 m", metric)).toBe(250.5);
    for (const bad of ["0", "-1", "", "abc"]) expect(spacingInputToMeters(bad, metric)).toBeNull();
  });
});

describe("grids", () => {
  it.each<[GridShape, number[]]>([
    ["square", [9, 25, 49, 81]],
    ["hexagon", [7, 19, 37, 61]],
    ["circle", [7, 20, 39, 64]],
  ])("%s point counts for sizes 3, 5, 7, 9", (shape, counts) => {
    expect([3, 5, 7, 9].map((n) => gridPointCount(n, shape))).toEqual(counts);
  });

  it.each<[number, GridShape, string, string]>([
    [5, "square", "5×5", "5×5 (25 points)"],
    [5, "hexagon", "Hexagon 5", "Hexagon 5 (19 points)"],
    [7, "circle", "Circle 7", "Circle 7 (39 points)"],
  ])("labels %d %s", (size, shape, label, option) => {
    expect(gridLabel(size, shape)).toBe(label);
    expect(gridOptionLabel(size, shape)).toBe(option);
  });

  it("counts nouns", () => {
    expect([0, 1, 2].map((n) => countNoun(n, "scan", "scans"))).toEqual(["0 scans", "1 scan", "2 scans"]);
  });
});

import { describe, expect, it } from "vitest";
import type { Project, Schedule } from "../../bridge";
import {
  dayOfMonthChoices, editedScheduleRecord, filterSchedules, initialFormValues, newScheduleRecord, queueNote,
  scheduleKeywordsText, scheduleTimingText, sortProjectsByName, type ScheduleFormValues,
} from "./scheduleModel";

const sched = (o: Partial<Schedule> = {}): Schedule => ({
  id: "s1", project_id: "p1", frequency: "weekly", day_of_week: 1, day_of_month: null, time_of_day: "09:00",
  enabled: true, scan_all_keywords: true, selected_keywords: [], scan_type: "", api_mode: null,
  last_run_at: null, next_run_at: null, created_at: "2026-01-01T00:00:00Z", ...o,
} as Schedule);

describe("schedule form values", () => {
  it("drops stored keywords the project no longer has", () => {
    const v = initialFormValues(sched({ scan_all_keywords: false, selected_keywords: ["b", "gone", "a"] }), ["a", "b"]);
    expect(v.keywordMode).toBe("selected");
    expect(v.selectedKeywords).toEqual(["b", "a"]);
    expect(editedScheduleRecord(sched({ scan_all_keywords: false, selected_keywords: ["b", "gone", "a"] }), v)?.selected_keywords).toEqual(["b", "a"]);
  });

  it.each([
    ["all keywords", {}, { scan_all_keywords: true, selected_keywords: null, scan_type: null, api_mode: null, day_of_week: 1, day_of_month: null }],
    ["API defaults to live", { scanType: "dataforseo" }, { scan_type: "dataforseo", api_mode: "live" }],
    ["API with Default mode", { scanType: "dataforseo", apiMode: "default" }, { scan_type: "dataforseo", api_mode: null }],
    ["local ignores api mode", { scanType: "native", apiMode: "priority" }, { scan_type: "native", api_mode: null }],
    ["monthly sends no weekday", { frequency: "monthly", dayOfMonth: 15 }, { day_of_week: null, day_of_month: 15 }],
    ["selected keywords", { keywordMode: "selected", selectedKeywords: ["x"] }, { scan_all_keywords: false, selected_keywords: ["x"] }],
  ] as [string, Partial<ScheduleFormValues>, object][])("new record: %s", (_name, patch, expected) => {
    const rec = newScheduleRecord("p1", { ...initialFormValues(null, ["x"]), ...patch });
    expect(rec).toMatchObject({ project_id: "p1", ...expected });
  });

  it("refuses a selected mode with nothing selected", () => {
    expect(newScheduleRecord("p1", { ...initialFormValues(null, []), keywordMode: "selected" })).toBeNull();
  });

  it("switching an edited schedule to all keywords stores null and keeps other fields", () => {
    const s = sched({ scan_all_keywords: false, selected_keywords: ["a"], last_run_at: "2026-02-01T00:00:00Z" });
    const rec = editedScheduleRecord(s, { ...initialFormValues(s, ["a"]), keywordMode: "all", frequency: "monthly" });
    expect(rec).toMatchObject({ id: "s1", selected_keywords: null, scan_all_keywords: true, day_of_week: null, day_of_month: 1, last_run_at: "2026-02-01T00:00:00Z" });
  });

  it.each([
    [1, 28], [28, 28], [29, 29], [31, 29],
  ])("day of month %i offers %i choices and keeps the stored day", (day, count) => {
    const days = dayOfMonthChoices(day);
    expect(days).toHaveLength(count);
    expect(days).toContain(day);
  });

  it("starts from unknown api and scan types as Default", () => {
    const v = initialFormValues(sched({ scan_type: "", api_mode: "weird", time_of_day: "", frequency: "" }), []);
    expect(v).toMatchObject({ scanType: "default", apiMode: "default", timeOfDay: "09:00", frequency: "weekly" });
  });
});

describe("schedule card texts", () => {
  it.each([
    [{ frequency: "weekly", day_of_week: 0, time_of_day: "9:05" }, / · Sun$/],
    [{ frequency: "monthly", day_of_month: 31, day_of_week: null }, / · Day 31$/],
    [{ frequency: "weekly", time_of_day: "25:00", day_of_week: null }, /^25:00$/],
  ])("timing %o", (o, re) => {
    expect(scheduleTimingText(sched(o as Partial<Schedule>))).toMatch(re);
  });

  it.each([
    [{ scan_all_keywords: true, selected_keywords: ["a"] }, "All keywords"],
    [{ scan_all_keywords: false, selected_keywords: [] }, "All keywords"],
    [{ scan_all_keywords: false, selected_keywords: null }, "All keywords"],
    [{ scan_all_keywords: false, selected_keywords: ["a"] }, "1 keyword"],
    [{ scan_all_keywords: false, selected_keywords: ["a", "b"] }, "2 keywords"],
  ])("keywords %o -> %s", (o, text) => {
    expect(scheduleKeywordsText(sched(o as unknown as Partial<Schedule>))).toBe(text);
  });

  it.each([
    [false, 0, null],
    [true, 0, "1 scan running — scans run sequentially, ~5–9 min each"],
    [true, 2, "1 scan running · 2 queued — scans run sequentially, ~5–9 min each"],
    [false, 3, "3 queued — scans run sequentially, ~5–9 min each"],
  ])("queue note running=%s queued=%i", (running, queued, text) => {
    expect(queueNote(running, queued)).toBe(text);
  });
});

describe("schedule list", () => {
  const projects = new Map<string, Project>([["p1", { id: "p1", name: "Acme Plumbing" } as Project]]);
  const list = [
    sched({ id: "a" }),
    sched({ id: "b", project_id: "zz", scan_all_keywords: false, selected_keywords: ["Emergency Plumber"] }),
    sched({ id: "c", project_id: "zz" }),
  ];
  it.each([
    ["", [], ["a", "b", "c"]],
    ["  ACME ", [], ["a"]],
    ["emergency", [], ["b"]],
    ["", ["a"], ["b", "c"]],
  ] as const)("search %j hiding %j", (q, pend, ids) => {
    expect(filterSchedules(list, new Set(pend), q, projects).map((s) => s.id)).toEqual(ids);
  });

  it("sorts projects by name ignoring case and accents", () => {
    const ps = [{ id: "1", name: "zeta" }, { id: "2", name: "Éclair" }, { id: "3", name: "apple" }] as Project[];
    expect(sortProjectsByName(ps).map((p) => p.name)).toEqual(["apple", "Éclair", "zeta"]);
  });
});

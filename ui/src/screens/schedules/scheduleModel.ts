// Schedule form values, the record they save to, and the card texts.
import type { NewSchedule, Project, Schedule } from "../../bridge";
import { DASH, formatDateTime, formatTimeOfDay, weekdayName } from "../../lib/formats";

export type Frequency = "weekly" | "biweekly" | "monthly";
export type KeywordMode = "all" | "selected";
export type ScanTypeChoice = "default" | "native" | "dataforseo";
export type ApiModeChoice = "default" | "live" | "priority" | "standard";

export const SCAN_TYPES: { key: ScanTypeChoice; label: string }[] = [
  { key: "default", label: "Default" },
  { key: "native", label: "Local" },
  { key: "dataforseo", label: "API" },
];

export const API_MODES: { key: ApiModeChoice; label: string }[] = [
  { key: "default", label: "Default" },
  { key: "live", label: "Live (fastest, ~10 s per scan)" },
  { key: "priority", label: "Priority (~1 min)" },
  { key: "standard", label: "Standard (cheapest)" },
];

export interface ScheduleFormValues {
  frequency: Frequency;
  dayOfWeek: number;
  dayOfMonth: number;
  timeOfDay: string;
  keywordMode: KeywordMode;
  selectedKeywords: string[];
  enabled: boolean;
  scanType: ScanTypeChoice;
  apiMode: ApiModeChoice;
}

const FREQUENCIES: readonly string[] = ["weekly", "biweekly", "monthly"];

export function initialFormValues(existing: Schedule | null | undefined, keywords: readonly string[]): ScheduleFormValues {
  if (!existing) {
    return {
      frequency: "weekly", dayOfWeek: 1, dayOfMonth: 1, timeOfDay: "09:00", keywordMode: "all",
      selectedKeywords: [], enabled: true, scanType: "default", apiMode: "live",
    };
  }
  const stored = existing.selected_keywords ?? [];
  const known = new Set(keywords);
  const api = existing.api_mode;
  return {
    frequency: FREQUENCIES.includes(existing.frequency) ? (existing.frequency as Frequency) : "weekly",
    dayOfWeek: existing.day_of_week ?? 1,
    dayOfMonth: existing.day_of_month ?? 1,
    timeOfDay: existing.time_of_day || "09:00",
    keywordMode: !existing.scan_all_keywords && stored.length > 0 ? "selected" : "all",
    selectedKeywords: stored.filter((k) => known.has(k)),
    enabled: existing.enabled,
    scanType: existing.scan_type === "native" || existing.scan_type === "dataforseo" ? existing.scan_type : "default",
    apiMode: api === "live" || api === "priority" || api === "standard" ? api : "default",
  };
}

export function sameValues(a: ScheduleFormValues, b: ScheduleFormValues): boolean {
  return a.frequency === b.frequency && a.dayOfWeek === b.dayOfWeek && a.dayOfMonth === b.dayOfMonth
    && a.timeOfDay === b.timeOfDay && a.keywordMode === b.keywordMode && a.enabled === b.enabled
    && a.scanType === b.scanType && a.apiMode === b.apiMode
    && a.selectedKeywords.length === b.selectedKeywords.length
    && a.selectedKeywords.every((k, i) => k === b.selectedKeywords[i]);
}

/** The fields a save writes; null when the keyword choice is empty. */
export function scheduleFields(v: ScheduleFormValues) {
  if (v.keywordMode === "selected" && v.selectedKeywords.length === 0) return null;
  const weekly = v.frequency !== "monthly";
  return {
    frequency: v.frequency,
    day_of_week: weekly ? v.dayOfWeek : null,
    day_of_month: weekly ? null : v.dayOfMonth,
    time_of_day: v.timeOfDay,
    scan_all_keywords: v.keywordMode === "all",
    selected_keywords: v.keywordMode === "selected" ? [...v.selectedKeywords] : null,
    scan_type: v.scanType === "default" ? null : v.scanType,
    api_mode: v.scanType === "dataforseo" && v.apiMode !== "default" ? v.apiMode : null,
    enabled: v.enabled,
  };
}

export function newScheduleRecord(projectId: string, v: ScheduleFormValues): NewSchedule | null {
  const f = scheduleFields(v);
  return f ? ({ project_id: projectId, ...f } as unknown as NewSchedule) : null;
}

export function editedScheduleRecord(existing: Schedule, v: ScheduleFormValues): Schedule | null {
  const f = scheduleFields(v);
  return f ? ({ ...existing, ...f } as unknown as Schedule) : null;
}

/** Days offered for the day of month: 1 to 28, plus a stored later day so it is never hidden. */
export function dayOfMonthChoices(current: number): number[] {
  const days = Array.from({ length: 28 }, (_, i) => i + 1);
  if (Number.isInteger(current) && current > 28 && current <= 31) days.push(current);
  return days;
}

export function frequencyLabel(f: string): string {
  if (f === "biweekly") return "Bi-weekly";
  return f ? f.charAt(0).toUpperCase() + f.slice(1) : f;
}

export function scheduleTimingText(s: Schedule): string {
  let text = formatTimeOfDay(s.time_of_day ?? "");
  if (s.frequency === "monthly") {
    if (s.day_of_month != null) text += ` · Day ${s.day_of_month}`;
  } else if (s.day_of_week != null) {
    const name = weekdayName(s.day_of_week, "short");
    if (name) text += ` · ${name}`;
  }
  return text;
}

export function scheduleKeywordsText(s: Schedule): string {
  const n = s.selected_keywords?.length ?? 0;
  if (s.scan_all_keywords || n === 0) return "All keywords";
  return `${n} keyword${n === 1 ? "" : "s"}`;
}

export function nextRunText(s: Schedule): string {
  return s.next_run_at ? formatDateTime(s.next_run_at, { year: false }) : DASH;
}

export function lastRunText(s: Schedule): string {
  return s.last_run_at ? formatDateTime(s.last_run_at, { year: false }) : "Never";
}

export function filterSchedules(
  list: readonly Schedule[], pending: ReadonlySet<string>, search: string, projects: ReadonlyMap<string, Project>,
): Schedule[] {
  const q = search.trim().toLowerCase();
  return list.filter((s) => {
    if (pending.has(s.id)) return false;
    if (!q) return true;
    const name = projects.get(s.project_id)?.name ?? "";
    if (name.toLowerCase().includes(q)) return true;
    return (s.selected_keywords ?? []).some((k) => k.toLowerCase().includes(q));
  });
}

export function queueNote(running: boolean, queued: number): string | null {
  if (!running && queued === 0) return null;
  const parts: string[] = [];
  if (running) parts.push("1 scan running");
  if (queued > 0) parts.push(`${queued} queued`);
  return `${parts.join(" · ")} — scans run sequentially, ~5–9 min each`;
}

// What follows a run-now: the scheduler's next pass (within 30 s) queues the
// scans, which begin at once only when nothing runs or waits before them.
export function runNowDescription(running: boolean, queued: number): string {
  const ahead = (running ? 1 : 0) + queued;
  const when = ahead === 0
    ? "They begin within 30 seconds."
    : `They join the queue within 30 seconds and begin after the ${ahead === 1 ? "scan" : `${ahead} scans`} ahead of them.`;
  return `${when} The schedule keeps its regular timing.`;
}

const fold = (s: string) => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

export function sortProjectsByName(projects: readonly Project[]): Project[] {
  return [...projects].sort((a, b) => {
    const x = fold(a.name ?? "");
    const y = fold(b.name ?? "");
    return x < y ? -1 : x > y ? 1 : 0;
  });
}

// Dates, times, weekdays, distances and grid labels as every screen shows them.
import { currentDisplayPreferences, type DisplayPreferences } from "./preferences";
import type { GridShape } from "../bridge/types";

export const DASH = "—";
export const METERS_PER_MILE = 1609.344;
export const METERS_PER_FOOT = 0.3048;

type DateInput = Date | string | null | undefined;

function toDate(v: DateInput): Date | null {
  if (v === null || v === undefined || v === "") return null;
  const d = v instanceof Date ? v : new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

function localeFor(p: DisplayPreferences): string | undefined {
  if (p.date === "mdy") return "en-US";
  if (p.date === "dmy") return "en-GB";
  return undefined;
}

// Building a formatter costs far more than using one, and every card and row
// formats its dates: one formatter per locale and set of options, shared.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatterFor(locale: string | undefined, o: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ""}|${JSON.stringify(o)}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, o);
    formatters.set(key, f);
  }
  return f;
}

const SHORT_DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const LONG_DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const pad2 = (n: number) => String(n).padStart(2, "0");

export interface DateOptions { year?: boolean; weekday?: boolean; longMonth?: boolean }
export interface TimeOptions { seconds?: boolean }

export function formatDate(v: DateInput, opts: DateOptions = {}, p = currentDisplayPreferences()): string {
  const d = toDate(v);
  if (!d) return DASH;
  const year = opts.year ?? true;
  if (p.date === "ymd") {
    const md = `${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
    const text = year ? `${d.getFullYear()}-${md}` : md;
    return opts.weekday ? `${SHORT_DAYS[d.getDay()]} ${text}` : text;
  }
  const o: Intl.DateTimeFormatOptions = { month: opts.longMonth ? "long" : "short", day: "numeric" };
  if (year) o.year = "numeric";
  if (opts.weekday) o.weekday = "short";
  return formatterFor(localeFor(p), o).format(d);
}

export function formatTime(v: DateInput, opts: TimeOptions = {}, p = currentDisplayPreferences()): string {
  const d = toDate(v);
  if (!d) return DASH;
  const o: Intl.DateTimeFormatOptions = { hour: p.time === "24h" ? "2-digit" : "numeric", minute: "2-digit" };
  if (opts.seconds) o.second = "2-digit";
  if (p.time === "12h") o.hour12 = true;
  if (p.time === "24h") o.hourCycle = "h23";
  return formatterFor(localeFor(p), o).format(d);
}

export function formatDateTime(v: DateInput, opts: DateOptions & TimeOptions = {}, p = currentDisplayPreferences()): string {
  const d = toDate(v);
  if (!d) return DASH;
  return formatDate(d, opts, p) + (p.date === "ymd" ? " " : ", ") + formatTime(d, opts, p);
}

export function formatTimeOfDay(text: string, p = currentDisplayPreferences()): string {
  const t = text.trim();
  const m = /^(\d{1,2}):(\d{2})$/.exec(t);
  if (!m) return text;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return text;
  return formatTime(new Date(2000, 0, 1, h, min), {}, p);
}

/**
 * A typed time of day as "HH:MM" (24-hour), or null when it is not one:
 * "6:30 PM", "6:30pm", "6 p.m.", "18:30" and "18.30" all read as "18:30".
 */
export function parseTimeOfDay(text: string): string | null {
  const t = text.trim().toLowerCase().replace(/\./g, (_dot: string, at: number, all: string) => (/\d/.test(all[at - 1] ?? "") && /\d/.test(all[at + 1] ?? "") ? ":" : ""));
  const m = /^(\d{1,2})(?::(\d{2}))?\s*(am|pm|a|p)?$/.exec(t.replace(/\s+/g, " "));
  if (!m) return null;
  let h = Number(m[1]);
  const min = m[2] === undefined ? 0 : Number(m[2]);
  if (min > 59) return null;
  if (m[3]) {
    if (h < 1 || h > 12) return null;
    h = (h % 12) + (m[3].startsWith("p") ? 12 : 0);
  } else if (h > 23 || m[2] === undefined) {
    return null;
  }
  return `${pad2(h)}:${pad2(min)}`;
}

export function weekdayName(index: number, style: "long" | "short"): string {
  if (!Number.isInteger(index) || index < 0 || index > 6) return "";
  return (style === "long" ? LONG_DAYS : SHORT_DAYS)[index]!;
}

export function weekdayOrder(p = currentDisplayPreferences()): number[] {
  return p.weekStart === "monday" ? [1, 2, 3, 4, 5, 6, 0] : [0, 1, 2, 3, 4, 5, 6];
}

function trimDecimals(n: number, places: number): string {
  return String(Number(n.toFixed(places)));
}

export function formatDistance(m: number | null | undefined, p = currentDisplayPreferences()): string {
  if (m === null || m === undefined || !Number.isFinite(m)) return DASH;
  if (p.distance === "imperial") {
    const miles = m / METERS_PER_MILE;
    if (miles < 0.1) return `${Math.round(m / METERS_PER_FOOT / 10) * 10} ft`;
    return `${trimDecimals(miles, 2)} mi`;
  }
  return `${Math.round(m)}m`;
}

export function formatCoverageDistance(m: number | null | undefined, p = currentDisplayPreferences()): string {
  if (m === null || m === undefined || !Number.isFinite(m)) return DASH;
  if (p.distance === "imperial") {
    const miles = m / METERS_PER_MILE;
    if (miles >= 0.5) return `${miles.toFixed(1)} mi`;
    const feet = Math.round(m / METERS_PER_FOOT / 100) * 100;
    return `${feet.toLocaleString("en-US")} ft`;
  }
  if (m >= 1000) return `${(m / 1000).toFixed(1)} km`;
  return `${Math.round(m / 10) * 10} m`;
}

export interface SpacingUnit { label: string; step: number; min: number; max: number }

export function spacingInputUnit(p = currentDisplayPreferences()): SpacingUnit {
  return p.distance === "imperial"
    ? { label: "miles", step: 0.05, min: 0.07, max: 3.1 }
    : { label: "meters", step: 50, min: 100, max: 5000 };
}

export function metersToSpacingInput(m: number, p = currentDisplayPreferences()): string {
  if (!Number.isFinite(m)) return "";
  return p.distance === "imperial" ? trimDecimals(m / METERS_PER_MILE, 2) : String(Math.round(m));
}

export function spacingInputToMeters(text: string, p = currentDisplayPreferences()): number | null {
  const n = Number.parseFloat(text);
  if (!Number.isFinite(n) || n <= 0) return null;
  return p.distance === "imperial" ? Math.round(n * METERS_PER_MILE) : n;
}

const SHAPE_NAMES: Record<GridShape, string> = { square: "Square", hexagon: "Hexagon", circle: "Circle" };

export function gridLabel(size: number, shape: GridShape): string {
  return shape === "square" ? `${size}×${size}` : `${SHAPE_NAMES[shape] ?? shape} ${size}`;
}

export function gridPointCount(size: number, shape: GridShape): number {
  const r = Math.floor(size / 2);
  if (shape === "hexagon") {
    let n = 0;
    for (let d = -r; d <= r; d++) n += 2 * r + 1 - Math.abs(d);
    return n;
  }
  if (shape === "circle") {
    let n = 1;
    for (let k = 1; k <= r; k++) n += Math.max(6, Math.round(2 * Math.PI * k));
    return n;
  }
  return size * size;
}

export function gridOptionLabel(size: number, shape: GridShape): string {
  return `${gridLabel(size, shape)} (${gridPointCount(size, shape)} points)`;
}

/** Count and noun: "1 scan", "0 scans", "2 scans". */
export function countNoun(n: number, singular: string, plural: string): string {
  return `${n} ${n === 1 ? singular : plural}`;
}

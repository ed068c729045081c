// Rules of the system log screen: entry texts, detail rows, merging and export paging.
import type { LogFilter, SystemLogEntry } from "../../bridge";

export const PAGE_SIZE = 50;
export const SEARCH_PAUSE_MS = 300;
export const CHECK_INTERVAL_MS = 10000;
export const EXPORT_PAGE_SIZE = 200;
export const EXPORT_LIMIT = 5000;

export const CATEGORIES: [string, string][] = [
  ["", "All"], ["scan", "Scans"], ["project", "Projects"], ["schedule", "Schedules"], ["system", "System"], ["export", "Export"],
];

export const SEVERITY_MARKS: Record<string, { mark: string; label: string }> = {
  info: { mark: "ℹ", label: "Info" },
  warning: { mark: "⚠", label: "Warning" },
  error: { mark: "✕", label: "Error" },
};

/** The details as an object, or null when they are absent or not a JSON object. */
export function parsedDetails(details: string | null | undefined): Record<string, unknown> | null {
  if (details === null || details === undefined || details === "") return null;
  try {
    const v: unknown = JSON.parse(details);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function detailValue(v: unknown): string {
  return typeof v === "string" ? v : JSON.stringify(v);
}

export function entryText(e: SystemLogEntry): string {
  const lines = [`[${e.timestamp}] ${e.severity.toUpperCase()} ${e.category}/${e.event_type}`, e.description];
  if (e.details !== null && e.details !== undefined) {
    const obj = parsedDetails(e.details);
    if (obj) for (const [k, v] of Object.entries(obj)) lines.push(`  ${k}: ${detailValue(v)}`);
    else lines.push(`  ${e.details}`);
  }
  return lines.join("\n");
}

export function exportText(entries: readonly SystemLogEntry[]): string {
  return entries.map(entryText).join("\n\n") + "\n";
}

export function exportedMessage(n: number): string {
  return `Exported ${n} log ${n === 1 ? "entry" : "entries"}`;
}

export function shownLine(n: number): string {
  return `${n} ${n === 1 ? "entry" : "entries"} shown`;
}

/** New entries (ids not shown yet) go in front; the same list comes back when there are none. */
export function mergeNewest(shown: readonly SystemLogEntry[], fresh: readonly SystemLogEntry[]): readonly SystemLogEntry[] {
  const ids = new Set(shown.map((e) => String(e.id)));
  const added = fresh.filter((e) => !ids.has(String(e.id)));
  return added.length === 0 ? shown : [...added, ...shown];
}

export function logFilter(category: string, severity: string, search: string, limit: number, offset: number): LogFilter {
  const f: LogFilter = { limit, offset };
  if (category) f.category = category;
  if (severity) f.severity = severity;
  if (search.trim()) f.search = search;
  return f;
}

/** Collects export pages until a short page or the limit. */
export async function collectForExport(
  fetchPage: (limit: number, offset: number) => Promise<SystemLogEntry[]>,
): Promise<SystemLogEntry[]> {
  const all: SystemLogEntry[] = [];
  while (all.length < EXPORT_LIMIT) {
    const page = await fetchPage(Math.min(EXPORT_PAGE_SIZE, EXPORT_LIMIT - all.length), all.length);
    all.push(...page);
    if (page.length < EXPORT_PAGE_SIZE) break;
  }
  return all.slice(0, EXPORT_LIMIT);
}

// Texts of the missed-scans panel.
import type { MissedSchedule } from "../bridge/types";
import { countNoun, formatDate } from "../lib/formats";

export const LOCAL_SCAN_THRESHOLD = 30;

export function missedTotals(list: readonly MissedSchedule[]) {
  let total = 0;
  let local = 0;
  for (const m of list) {
    total += m.keyword_count;
    if (m.local) local += m.keyword_count;
  }
  return { total, local };
}

export function missedTitle(n: number): string {
  return `${countNoun(n, "scheduled scan was", "scheduled scans were")} missed`;
}

export function missedBody(n: number): string {
  const one = n === 1;
  return [
    "Korvessa was closed when", one ? "it was" : "they were",
    "due. Each schedule is back on its regular timing; run the missed", one ? "one" : "ones",
    "now to keep your history unbroken, or skip", (one ? "it" : "them") + ".",
  ].join(" ");
}

export function missedRowDetail(m: MissedSchedule): string {
  let s = countNoun(m.keyword_count, "keyword", "keywords");
  const date = formatDate(m.scheduled_at, { year: false, weekday: true });
  if (date !== "—") s += " · " + date;
  if (!m.local) s += " · API";
  return s;
}

export function missedRunLine(total: number, local: number): string {
  let s = "Running now starts " + countNoun(total, "scan", "scans");
  if (local > 0 && local < total) s += ` (${local} local)`;
  return s + ", one at a time.";
}

export function missedWarning(local: number): string | null {
  return local > LOCAL_SCAN_THRESHOLD
    ? `That is more than ${LOCAL_SCAN_THRESHOLD} local scans in a day, so Korvessa will slow down to protect your IP from Google Maps blocking.`
    : null;
}

// The dashboard's own rules: schedule chip labels, the next run and the scans CSV.
import type { Schedule, ScanResult } from "../bridge";
import { formatTimeOfDay, weekdayName } from "../lib/formats";
import { scanTimeMs, type HistoryScan } from "../history/historyModel";

export function scheduleChipLabel(s: Pick<Schedule, "frequency" | "day_of_week" | "day_of_month" | "time_of_day">): string {
  let text = s.frequency === "biweekly" ? "Every 2 weeks" : s.frequency.charAt(0).toUpperCase() + s.frequency.slice(1);
  if ((s.frequency === "weekly" || s.frequency === "biweekly") && s.day_of_week != null) text += ` · ${weekdayName(s.day_of_week, "short")}`;
  else if (s.frequency === "monthly" && s.day_of_month != null) text += ` · day ${s.day_of_month}`;
  return `${text} ${formatTimeOfDay(s.time_of_day ?? "")}`;
}

/** The earliest next run among enabled schedules (timestamps compare as text). */
export function nextScheduledRun(schedules: readonly Pick<Schedule, "enabled" | "next_run_at">[]): string | null {
  let next: string | null = null;
  for (const s of schedules) if (s.enabled && s.next_run_at && (next === null || s.next_run_at < next)) next = s.next_run_at;
  return next;
}

/**
 * A cell of free text: one starting with = + - @ tab or CR gets a leading "'"
 * so a spreadsheet shows it instead of running it; then the usual quoting.
 */
export function csvTextCell(text: string): string {
  const inert = /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
  return /[",\n\r]/.test(inert) ? `"${inert.replace(/"/g, '""')}"` : inert;
}

export const SCANS_CSV_HEADER = "keyword,scan_date,source,grid_spacing_meters,latitude,longitude,rank,found";

/** The selected scans by keyword (text order), then by scan time. */
export function exportOrder(shown: readonly HistoryScan[], selected: ReadonlySet<string>): HistoryScan[] {
  return shown.filter((s) => selected.has(s.id))
    .sort((a, b) => (a.keyword < b.keyword ? -1 : a.keyword > b.keyword ? 1 : 0) || scanTimeMs(a) - scanTimeMs(b));
}

export function scansCsv(scans: readonly { scan: HistoryScan; results: readonly ScanResult[] }[]): string {
  const lines = [SCANS_CSV_HEADER];
  for (const { scan, results } of scans) {
    const fixed = [csvTextCell(scan.keyword), scan.completed_at ?? scan.started_at ?? "", scan.source === "dataforseo" ? "api" : "local",
      scan.grid_spacing_meters == null ? "" : String(scan.grid_spacing_meters)];
    for (const r of results) lines.push([...fixed, String(r.latitude), String(r.longitude), r.rank == null ? "" : String(r.rank), r.found ? "true" : "false"].join(","));
  }
  return lines.join("\n") + "\n";
}

/** The control an empty history points to: the scan button this project's dashboard has, or Edit Project without keywords. */
export function emptyHistoryButton(keywords: readonly string[]): string {
  if (keywords.length === 0) return "Edit Project";
  return keywords.length === 1 ? `Scan "${keywords[0]}"` : "Scan all keywords";
}

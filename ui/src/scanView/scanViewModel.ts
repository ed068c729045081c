// Which scans a keyword has, and how long a running scan has left.
import type { Scan } from "../bridge";

export interface ScanEndRecord { scanId: string; projectId: string; status: string }

/** The scan of this project that ended last, with its record once the scan list has it. */
export function endedLiveScan(end: ScanEndRecord | null, projectId: string, scans: readonly Scan[]): { status: string; scan: Scan | undefined } | null {
  if (!end || end.projectId !== projectId) return null;
  return { status: end.status, scan: scans.find((s) => s.id === end.scanId) };
}

export const scanTime = (s: Scan): string | null => s.completed_at ?? s.started_at;

const timeOf = (s: Scan) => {
  const t = Date.parse(scanTime(s) ?? "");
  return Number.isFinite(t) ? t : 0;
};

/** Completed scans of the selected scan's keyword, oldest first. */
export function completedScansOfKeyword(scans: readonly Scan[], selected: Scan | undefined): Scan[] {
  if (!selected) return [];
  return scans.filter((s) => s.status === "completed" && s.keyword === selected.keyword).sort((a, b) => timeOf(a) - timeOf(b));
}

/** Each keyword with a completed scan and its latest completed scan, by keyword ignoring case. */
export function keywordChoices(scans: readonly Scan[]): { keyword: string; scan: Scan }[] {
  const latest = new Map<string, Scan>();
  for (const s of scans) {
    if (s.status !== "completed") continue;
    const held = latest.get(s.keyword);
    if (!held || timeOf(s) > timeOf(held)) latest.set(s.keyword, s);
  }
  return [...latest].map(([keyword, scan]) => ({ keyword, scan })).sort((a, b) => a.keyword.localeCompare(b.keyword, undefined, { sensitivity: "base" }));
}

export function timeLeftText(done: number, remaining: number, elapsedMs: number): string | null {
  if (remaining <= 0 || done < 3 || elapsedMs <= 0) return null;
  const estimate = (elapsedMs / done) * remaining;
  if (estimate < 50000) return "under a minute left";
  const m = Math.round(estimate / 60000);
  return m <= 1 ? "about 1 min left" : `about ${m} min left`;
}

export interface Benchmark {
  top3_avg_rating?: number | null; top3_avg_review_count?: number | null;
  target_avg_rating?: number | null; target_avg_review_count?: number | null;
}

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** "4.6★ · 1,234 reviews", or none when neither figure exists. */
export function benchmarkText(rating: number | null | undefined, reviews: number | null | undefined): string | null {
  const parts: string[] = [];
  if (num(rating)) parts.push(`${rating.toFixed(1)}★`);
  if (num(reviews)) parts.push(`${Math.round(reviews).toLocaleString("en-US")} reviews`);
  return parts.length ? parts.join(" · ") : null;
}

export const COMPETITORS_SHOWN = 8;

/** Rows to list with their 1-based place in the full list; a selected record beyond the first 8 is added at the end. */
export function competitorRows<T extends { key: string }>(list: readonly T[], expanded: boolean, selectedKey: string | null): { record: T; position: number }[] {
  const rows = list.map((record, i) => ({ record, position: i + 1 }));
  if (expanded || rows.length <= COMPETITORS_SHOWN) return rows;
  const head = rows.slice(0, COMPETITORS_SHOWN);
  const picked = rows.slice(COMPETITORS_SHOWN).find((r) => r.record.key === selectedKey);
  return picked ? [...head, picked] : head;
}

// Result entries of one grid point, and how they match competitor records.
import type { CompetitorRecord } from "../heatmap/ScanHeatmap";
import { decodeName } from "../lib/names";

export interface TopResult {
  name: string;
  rating?: number | null;
  review_count?: number | null;
  place_url?: string | null;
  [k: string]: unknown;
}

/** Older stored results hold bare names. */
export function topResultEntries(raw: unknown): TopResult[] {
  if (!Array.isArray(raw)) return [];
  return raw.map((e) => (typeof e === "string" ? { name: e } : { ...(e as TopResult), name: String((e as TopResult)?.name ?? "") }));
}

export function matchCompetitor(e: TopResult, records: readonly CompetitorRecord[]): CompetitorRecord | null {
  if (e.place_url) {
    const byUrl = records.find((r) => r.place_url === e.place_url);
    if (byUrl) return byUrl;
  }
  const name = decodeName(e.name);
  return records.find((r) => decodeName(r.name) === name) ?? null;
}

/** Only http and https addresses may be opened. */
export function mapsLink(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

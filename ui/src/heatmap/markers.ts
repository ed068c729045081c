// Marker looks, built once per distinct look and shared by every marker that has it.
import L from "leaflet";
import type { ScanResult } from "../bridge";
import { ABSENT_COLOR, RANK_BANDS, labelColor, rankColor } from "./rankBands";

export function markerSize(spacing: number | null | undefined): number {
  if (spacing != null && spacing >= 1000) return 56;
  if (spacing != null && spacing >= 500) return 50;
  return 42;
}

/** The largest number of result entries at any point, at most 20; 20 when none has any. */
export function rankCap(results: readonly ScanResult[]): number {
  let max = 0;
  for (const r of results) if (Array.isArray(r.top_results)) max = Math.max(max, r.top_results.length);
  return max === 0 ? 20 : Math.min(20, max);
}

/** The legend's label of the lowest band: what a point where the business was not found reads. */
export const NOT_FOUND_LABEL = RANK_BANDS[RANK_BANDS.length - 1]!.label;

export function markerLabel(rank: number | null | undefined, cap: number): string {
  if (rank == null) return NOT_FOUND_LABEL;
  return rank > cap ? `${cap}+` : String(rank);
}

/** Label size for a marker body: never under 11 px, which a marker of the smallest fitted size still holds. */
export function labelSize(size: number): number {
  return size >= 52 ? 17 : size >= 44 ? 15 : size >= 34 ? 13 : Math.max(11, Math.round(size * 0.4));
}

const cache = new Map<string, L.DivIcon>();

export function markerIcon(value: number | null | undefined, size: number, center: boolean, cap: number, competitor: { absent: boolean } | null): L.DivIcon {
  const key = `${competitor ? (competitor.absent ? "absent" : "c") : "o"}|${value ?? "-"}|${size}|${center}|${cap}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const box = size + 18;
  const color = competitor?.absent ? ABSENT_COLOR : rankColor(value);
  const radius = competitor ? `${Math.round(size * 0.3)}px` : "50%";
  // Under the readable size (the whole of a grid too large for the map) a marker is a dot in its
  // colour; its name and tooltip still give the rank.
  const label = size < 20 ? "" : competitor?.absent ? "–" : markerLabel(value, cap);
  // Shrunk markers (a tight fit) keep their label inside the body.
  const font = labelSize(size);
  const tight = size < 34 ? "letter-spacing:-0.04em;" : "";
  const ink = labelColor(color);
  const halo = ink === "#ffffff" ? "text-shadow:0 1px 2px rgba(0,0,0,0.6)" : "text-shadow:none";
  const border = center && !competitor ? "3px dashed #fff" : "2px solid rgba(255,255,255,0.7)";
  const ring = center && !competitor
    ? `<div style="position:absolute;left:${9 - 3}px;top:${9 - 3}px;width:${size + 6}px;height:${size + 6}px;border-radius:50%;background:${color};opacity:.45"></div>` : "";
  const html =
    `<div style="position:absolute;left:11px;top:12px;width:${size + 8}px;height:${size + 8}px;border-radius:${radius};background:var(--grid-marker-shadow, radial-gradient(circle, rgba(17,24,39,0.34) 0%, rgba(17,24,39,0.28) 54%, transparent 72%))"></div>` +
    ring +
    `<div class="marker-body" style="position:absolute;left:9px;top:9px;width:${size}px;height:${size}px;box-sizing:border-box;border-radius:${radius};background:${color};border:${border};display:flex;align-items:center;justify-content:center;color:${ink};font:700 ${font}px/1 Inter,system-ui,sans-serif;${tight}${halo}">${label}</div>`;
  const icon = L.divIcon({ className: "grid-cell", html, iconSize: [box, box], iconAnchor: [box / 2, box / 2] });
  cache.set(key, icon);
  return icon;
}

export const validResult = (r: ScanResult) =>
  Number.isFinite(r.latitude) && Number.isFinite(r.longitude) && Math.abs(r.latitude) <= 90 && Math.abs(r.longitude) <= 180;

/**
 * Mean rank over valid results, 20 where the business was not found. With `ranks` (point position
 * to rank: another business's grid) the mean is of those ranks, 20 where it has none.
 */
export function averageRank(results: readonly ScanResult[], ranks?: ReadonlyMap<number, number | null> | null): number | null {
  let sum = 0, n = 0;
  results.forEach((r, i) => {
    if (!validResult(r)) return;
    const rank = ranks ? ranks.get(i) : r.found ? r.rank : null;
    sum += rank != null ? rank : 20;
    n++;
  });
  return n === 0 ? null : sum / n;
}

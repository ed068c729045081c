// Bounds on the point results kept live: per scan its whole grid (at least
// 200 points, so a 15x15 grid of 225 is never cut short), 5 scans.
import type { ScanResult } from "../bridge/types";

export const LIVE_RESULTS_CAP = 200;
export const LIVE_SCANS_CAP = 5;

export type LiveResultsMap = ReadonlyMap<string, readonly ScanResult[]>;

/** How many live results one scan keeps: its point count, never fewer than the floor. */
export function liveResultsCap(totalPoints: number | null | undefined): number {
  return Number.isFinite(totalPoints) && (totalPoints as number) > LIVE_RESULTS_CAP ? Math.floor(totalPoints as number) : LIVE_RESULTS_CAP;
}

/** Appends unless the result's id is already there; a full list drops its oldest. */
export function appendLiveResult(list: readonly ScanResult[], r: ScanResult, totalPoints?: number | null): readonly ScanResult[] {
  if (list.some((x) => x.id === r.id)) return list;
  const cap = liveResultsCap(totalPoints);
  const kept = list.length >= cap ? list.slice(list.length - cap + 1) : list;
  return [...kept, r];
}

/** Keeps the scans that entered the map last (Map keeps insertion order). */
export function pruneLiveResults(map: LiveResultsMap): LiveResultsMap {
  if (map.size <= LIVE_SCANS_CAP) return map;
  return new Map([...map].slice(map.size - LIVE_SCANS_CAP));
}

// Bounds on the point results kept live: 200 per scan, 5 scans.
import type { ScanResult } from "../bridge/types";

export const LIVE_RESULTS_CAP = 200;
export const LIVE_SCANS_CAP = 5;

export type LiveResultsMap = ReadonlyMap<string, readonly ScanResult[]>;

/** Appends unless the result's id is already there; a full list drops its oldest. */
export function appendLiveResult(list: readonly ScanResult[], r: ScanResult): readonly ScanResult[] {
  if (list.some((x) => x.id === r.id)) return list;
  const kept = list.length >= LIVE_RESULTS_CAP ? list.slice(list.length - LIVE_RESULTS_CAP + 1) : list;
  return [...kept, r];
}

/** Keeps the scans that entered the map last (Map keeps insertion order). */
export function pruneLiveResults(map: LiveResultsMap): LiveResultsMap {
  if (map.size <= LIVE_SCANS_CAP) return map;
  return new Map([...map].slice(map.size - LIVE_SCANS_CAP));
}

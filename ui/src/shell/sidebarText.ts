import type { DailyScanInfo } from "../bridge/types";

export function usageLine(info: DailyScanInfo): string {
  return info.health === "green"
    ? `Local Scans: ${info.today_count}`
    : `Local Scans: ${info.today_count} / ${info.soft_limit}`;
}

export function usageHint(softLimit: number): string {
  return "Local browser scans today (DataForSEO API scans don't count). Korvessa auto-reduces concurrency to 1 after "
    + softLimit + " scans/day to protect your IP from Google Maps blocking. Resets at midnight.";
}

interface RunningState {
  isScanningAll: boolean;
  scanAllCurrentKeyword: string;
  scanAllCurrentIndex: number;
  scanAllTotalKeywords: number;
  activeKeyword: string | null;
  progress: { keyword?: string; completed: number; total: number } | null;
}

export function runningScanLine(s: RunningState): string {
  if (s.isScanningAll) return `${s.scanAllCurrentKeyword} • ${s.scanAllCurrentIndex + 1}/${s.scanAllTotalKeywords} keywords`;
  if (s.progress) return `${s.activeKeyword || s.progress.keyword || "keyword"} • ${s.progress.completed}/${s.progress.total} points`;
  return "Starting...";
}

import type { DailyScanInfo } from "../bridge/types";
import type { RunningScan } from "../scan/ScanContext";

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

interface CardState extends RunningState {
  activeScanId: string | null;
  activeProjectId: string | null;
  activeProjectName: string | null;
  scanAllProjectName: string | null;
  running: RunningScan | null;
  queuedScans: readonly { scan_id: string }[];
}

export interface RunningCard {
  projectId: string;
  projectName: string;
  line: string;
  /** A Scan All run waiting behind the scan shown, with its own plan. */
  planLine: string | null;
}

/** What the sidebar shows as running: the back end's scan, and a Scan All run's plan beside it. */
export function runningCard(s: CardState): RunningCard | null {
  const r = s.running;
  if (r) {
    const own = s.activeScanId === r.scanId;
    const name = r.projectName ?? (r.projectId === s.activeProjectId ? s.activeProjectName : null) ?? "Project";
    if (own && s.isScanningAll) return { projectId: r.projectId, projectName: name, line: runningScanLine(s), planLine: null };
    const line = r.points ? `${r.keyword} • ${r.points.completed}/${r.points.total} points` : `${r.keyword} • Starting...`;
    const planLine = s.isScanningAll
      ? `Then Scan All${s.scanAllProjectName ? ` of ${s.scanAllProjectName}` : ""}: ${s.scanAllCurrentKeyword} • ${s.scanAllCurrentIndex + 1}/${s.scanAllTotalKeywords} keywords`
      : null;
    return { projectId: r.projectId, projectName: name, line, planLine };
  }
  // A followed scan that still sits in the queue is not running: the queue lists it.
  if (s.activeScanId && s.activeProjectId && !s.queuedScans.some((q) => q.scan_id === s.activeScanId)) {
    return { projectId: s.activeProjectId, projectName: s.activeProjectName ?? "Project", line: runningScanLine(s), planLine: null };
  }
  return null;
}

/** A queue row's full text: the keyword and, once known, the project it belongs to. */
export function queueRowText(keyword: string, projectName: string | null): string {
  return projectName ? `${keyword} · ${projectName}` : keyword;
}

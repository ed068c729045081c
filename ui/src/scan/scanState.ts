// What a project's screens show of scanning, read from what the back end
// runs and queues, so that every screen tells the same story.
import type { QueueEntry, ScanProgress } from "../bridge";
import type { RunningScan } from "./ScanContext";

export interface ScanSource {
  running: RunningScan | null;
  queuedScans: readonly QueueEntry[];
  activeScanId: string | null;
  activeProjectId: string | null;
  activeProjectName: string | null;
  activeKeyword: string | null;
  progress: Pick<ScanProgress, "completed" | "total"> | null;
  isScanningAll: boolean;
  scanAllProjectId: string | null;
  scanAllCurrentIndex: number;
  scanAllTotalKeywords: number;
  scanAllCurrentKeyword: string;
}

export interface ProjectScanState {
  /** "running": the back end runs a scan of the project; "waiting": its scans only wait. */
  phase: "running" | "waiting" | "idle";
  running: RunningScan | null;
  /** The project's scans in the back end's queue, in arrival order. */
  queued: QueueEntry[];
  /** The project's Scan All run: the keyword it is at, 1-based. */
  scanAll: { number: number; total: number; keyword: string } | null;
  /** The keyword the screens name: the running one, else the first that waits. */
  keyword: string | null;
  /** While the project only waits: another project's scan that runs ahead of it. */
  ahead: RunningScan | null;
}

/**
 * The scan the back end runs. Its events say so; until they have (a scan
 * started here whose queue events have not come), the followed scan counts
 * when it is not known to wait.
 */
export function backEndRunning(s: ScanSource): RunningScan | null {
  if (s.running) return s.running;
  if (!s.activeScanId || !s.activeProjectId) return null;
  if (s.queuedScans.some((q) => q.scan_id === s.activeScanId)) return null;
  return {
    scanId: s.activeScanId, projectId: s.activeProjectId, projectName: s.activeProjectName, keyword: s.activeKeyword ?? "",
    points: s.progress ? { completed: s.progress.completed, total: s.progress.total } : null,
  };
}

export function projectScanState(s: ScanSource, projectId: string): ProjectScanState {
  const now = backEndRunning(s);
  const queued = s.queuedScans.filter((q) => q.project_id === projectId);
  const scanAll = s.isScanningAll && s.scanAllProjectId === projectId && s.scanAllTotalKeywords > 0
    ? { number: s.scanAllCurrentIndex + 1, total: s.scanAllTotalKeywords, keyword: s.scanAllCurrentKeyword }
    : null;
  if (now && now.projectId === projectId) {
    // The run's position belongs to the scan shown only when that scan is the run's own.
    const own = scanAll !== null && now.scanId === s.activeScanId;
    return { phase: "running", running: now, queued, scanAll: own ? scanAll : null, keyword: now.keyword, ahead: null };
  }
  // The followed scan is waiting too while it sits in the queue (or before its events came).
  const followedWaits = s.activeScanId !== null && s.activeProjectId === projectId;
  if (queued.length > 0 || scanAll || followedWaits) {
    const keyword = scanAll?.keyword ?? (followedWaits ? s.activeKeyword : null) ?? queued[0]?.keyword ?? null;
    return { phase: "waiting", running: null, queued, scanAll, keyword, ahead: now };
  }
  return { phase: "idle", running: null, queued, scanAll: null, keyword: null, ahead: null };
}

/** "L'Artusi · names-entities": whose scan runs ahead, for the screens that wait on it. */
export function aheadText(ahead: RunningScan): string {
  return `${ahead.projectName ?? "another project"} · ${ahead.keyword}`;
}

interface Cancels {
  isScanningAll: boolean;
  scanAllProjectId: string | null;
  cancelScan: () => Promise<void>;
  cancelRunningScan: (scanId: string) => Promise<void>;
  cancelQueuedScan: (scanId: string) => Promise<void>;
}

/** What a project's cancel button stops: its Scan All, else its running scan, else its waiting scans. */
export async function cancelProjectScans(ctx: Cancels, state: ProjectScanState, projectId: string): Promise<void> {
  if (ctx.isScanningAll && ctx.scanAllProjectId === projectId) return ctx.cancelScan();
  if (state.running) return ctx.cancelRunningScan(state.running.scanId);
  if (state.queued.length > 0) {
    await Promise.all(state.queued.map((q) => ctx.cancelQueuedScan(q.scan_id)));
    return;
  }
  return ctx.cancelScan();
}

// Shared scan state, learnt from the scan events and the scans started here.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke, listen, type QueueEntry, type ScanProgress, type ScanQueueState, type ScanResult } from "../bridge";
import { errorText } from "../bridge/host";
import { logMemory } from "../lib/logMemory";
import { readSession, removeSession, SESSION_KEYS, writeSession } from "../lib/storage";
import { toast } from "../lib/toast";
import { appendLiveResult, liveResultsCap, pruneLiveResults, type LiveResultsMap } from "./liveResults";

export const SCAN_ALL_GAP_MS = 3000;
export const ADOPTED_CLEAR_MS = 5000;
// Events kept while a Scan All keyword's start_scan answer is on its way.
const EARLY_EVENTS_CAP = 200;

export interface ScanFailure { scanId: string; projectId: string; keyword: string; message: string }
export interface ScanEnded { scanId: string; projectId: string; status: "completed" | "cancelled" | "failed" }

/** The scan the back end is running now, whoever started it (this page, a schedule, an agent). */
export interface RunningScan {
  scanId: string;
  projectId: string;
  projectName: string | null;
  keyword: string;
  /** Points done and in all; null until the first point's progress arrives. */
  points: { completed: number; total: number } | null;
}

export interface ScanContextValue {
  activeScanId: string | null;
  activeProjectId: string | null;
  activeProjectName: string | null;
  activeKeyword: string | null;
  progress: ScanProgress | null;
  liveResultsMap: LiveResultsMap;
  isScanningAll: boolean;
  scanAllCurrentIndex: number;
  scanAllTotalKeywords: number;
  scanAllCurrentKeyword: string;
  /** The project a Scan All run belongs to, and its name when known. */
  scanAllProjectId: string | null;
  scanAllProjectName: string | null;
  running: RunningScan | null;
  queuedScans: readonly QueueEntry[];
  lastScanFailure: ScanFailure | null;
  lastScanEnded: ScanEnded | null;
  canStartScan: boolean;
  startScan: (projectId: string, keyword: string, projectName?: string) => Promise<string>;
  startScanAll: (projectId: string, keywords: string[], projectName?: string) => Promise<void>;
  cancelScan: () => Promise<void>;
  cancelQueuedScan: (scanId: string) => Promise<void>;
  getLiveResults: (scanId: string) => readonly ScanResult[];
  currentLiveResults: readonly ScanResult[];
  queuedScansForProject: (projectId: string) => QueueEntry[];
  /** True once the back end has said what it runs and queues (or could not say). */
  synced: boolean;
  /** How a scan ended, when this page saw it end. */
  scanEndOf: (scanId: string) => ScanEnded | null;
  /** A project's name, when known; asks the back end once when not. */
  projectNameOf: (projectId: string) => string | null;
  /** Cancels the scan the back end runs: the followed one as cancelScan does, any other by its id. */
  cancelRunningScan: (scanId: string) => Promise<void>;
  /** Scan All runs that a reload ended, with the keywords they never started, until dismissed. */
  interruptedScanAll: readonly InterruptedScanAll[];
  dismissInterruptedScanAll: () => void;
}

export interface InterruptedScanAll { projectId: string | null; projectName: string | null; keywords: string[] }

interface Plan { projectId: string; projectName: string | null; keywords: string[] }

// A Scan All run is held by this page alone: a reload ends it. What it still
// had to start is kept in the tab's session, so the next load can say so.
interface StoredPlan { projectId: string; projectName: string | null; keywords: string[]; started: number }

function storePlan(plan: Plan, started: number): void {
  const v: StoredPlan = { projectId: plan.projectId, projectName: plan.projectName, keywords: plan.keywords, started };
  writeSession(SESSION_KEYS.scanAllPlan, JSON.stringify(v));
}

/** The keywords a Scan All run ended by a reload never started, with its project; null when none. */
export function takeInterruptedScanAll(): InterruptedScanAll | null {
  const raw = readSession(SESSION_KEYS.scanAllPlan);
  if (raw === null) return null;
  removeSession(SESSION_KEYS.scanAllPlan);
  try {
    const v = JSON.parse(raw) as StoredPlan;
    if (!Array.isArray(v.keywords) || typeof v.started !== "number") return null;
    const left = v.keywords.slice(Math.max(0, v.started)).filter((k): k is string => typeof k === "string");
    return left.length > 0 ? {
      projectId: typeof v.projectId === "string" ? v.projectId : null,
      projectName: typeof v.projectName === "string" ? v.projectName : null, keywords: left,
    } : null;
  } catch {
    return null;
  }
}

// The interrupted runs stay listed across further reloads until the user dismisses them.
export function readInterruptedScanAll(): InterruptedScanAll[] {
  const raw = readSession(SESSION_KEYS.scanAllLeft);
  if (raw === null) return [];
  try {
    const v = JSON.parse(raw) as unknown;
    if (!Array.isArray(v)) return [];
    return v.flatMap((e: Partial<InterruptedScanAll> | null) => {
      if (!e || !Array.isArray(e.keywords)) return [];
      const keywords = e.keywords.filter((k): k is string => typeof k === "string");
      if (keywords.length === 0) return [];
      return [{ projectId: typeof e.projectId === "string" ? e.projectId : null, projectName: typeof e.projectName === "string" ? e.projectName : null, keywords }];
    });
  } catch {
    return [];
  }
}

/** At load: the run the last load left, added to those not yet dismissed. */
export function collectInterruptedScanAll(): InterruptedScanAll[] {
  const kept = readInterruptedScanAll();
  const left = takeInterruptedScanAll();
  const all = left ? [...kept, left] : kept;
  if (left) writeSession(SESSION_KEYS.scanAllLeft, JSON.stringify(all));
  return all;
}

export function interruptedScanAllText(left: { projectName: string | null; keywords: string[] }): string {
  const names = left.keywords.map((k) => `"${k}"`);
  const list = names.length === 1 ? names[0]! : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]!}`;
  const noun = names.length === 1 ? "keyword was" : "keywords were";
  return `Scan All${left.projectName ? ` of ${left.projectName}` : ""} ended when this page was reloaded or lost Korvessa: ${names.length} ${noun} not scanned: ${list}.`;
}

interface Model {
  activeScanId: string | null;
  activeProjectId: string | null;
  activeProjectName: string | null;
  activeKeyword: string | null;
  progress: ScanProgress | null;
  liveResultsMap: LiveResultsMap;
  isScanningAll: boolean;
  scanAllCurrentIndex: number;
  scanAllTotalKeywords: number;
  scanAllCurrentKeyword: string;
  running: RunningScan | null;
  names: Map<string, string>;
  queuedScans: readonly QueueEntry[];
  lastScanFailure: ScanFailure | null;
  lastScanEnded: ScanEnded | null;
  plan: Plan | null;
  planIndex: number;
  // start_scan calls of the Scan All run not answered yet, and the events of
  // unknown scans that came meanwhile (one of them may be the new keyword's).
  launching: number;
  early: ScanProgress[];
  startedHere: boolean;
  userCancelled: boolean;
  synced: boolean;
  // Scans seen ending or leaving the queue since this page loaded: the
  // back end's answer about its queue may be older than these events.
  gone: Set<string>;
  ends: Map<string, ScanEnded>;
  interrupted: InterruptedScanAll[];
}

const initialModel = (): Model => ({
  activeScanId: null, activeProjectId: null, activeProjectName: null, activeKeyword: null, progress: null,
  liveResultsMap: new Map(), isScanningAll: false, scanAllCurrentIndex: 0, scanAllTotalKeywords: 0,
  scanAllCurrentKeyword: "", running: null, names: new Map(), queuedScans: [], lastScanFailure: null, lastScanEnded: null, plan: null,
  planIndex: 0, launching: 0, early: [], startedHere: false, userCancelled: false,
  synced: false, gone: new Set(), ends: new Map(), interrupted: [],
});
const ENDS_KEPT = 50;

const Ctx = createContext<ScanContextValue | null>(null);

export function useScanContext(): ScanContextValue {
  const v = useContext(Ctx);
  if (!v) throw new Error("useScanContext must be used within ScanProvider");
  return v;
}

export function ScanProvider({ children }: { children: ReactNode }) {
  // Handlers read and write this one model, so they always see the latest state.
  const model = useRef<Model>(initialModel());
  const [, setVersion] = useState(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);

  const update = useCallback((patch: Partial<Model>) => {
    Object.assign(model.current, patch);
    if (mounted.current) setVersion((v) => v + 1);
  }, []);

  const later = useCallback((ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      fn();
    }, ms);
    timers.current.add(t);
  }, []);

  const endScanAll = useCallback(() => {
    removeSession(SESSION_KEYS.scanAllPlan);
    update({
      plan: null, planIndex: 0, isScanningAll: false, scanAllCurrentIndex: 0, scanAllTotalKeywords: 0, scanAllCurrentKeyword: "",
    });
  }, [update]);

  const clearProject = useCallback(() => update({ activeProjectId: null, activeProjectName: null, activeKeyword: null }), [update]);

  const prune = useCallback(() => {
    const before = model.current.liveResultsMap;
    const after = pruneLiveResults(before);
    if (after === before) return;
    update({ liveResultsMap: after });
    logMemory("live_results_pruned", { beforeScanIds: [...before.keys()], afterScanIds: [...after.keys()] });
  }, [update]);

  // How a scan ended, kept for the screens that show it.
  const noteEnd = useCallback((end: ScanEnded) => {
    const ends = new Map(model.current.ends);
    ends.delete(end.scanId);
    ends.set(end.scanId, end);
    while (ends.size > ENDS_KEPT) ends.delete(ends.keys().next().value!);
    if (!model.current.synced) model.current.gone.add(end.scanId);
    const r = model.current.running;
    update({ ends, ...(r && r.scanId === end.scanId ? { running: null } : {}) });
  }, [update]);

  // The name of the project a newly running scan belongs to: the one last
  // known at once, read again (a project may have been renamed) once per scan.
  const askedFor = useRef(new Set<string>());
  const nameRunning = useCallback((projectId: string, scanId: string) => {
    if (!askedFor.current.has(scanId)) {
      askedFor.current.add(scanId);
      invoke("get_project", { id: projectId })
        .then((project) => {
          if (!project) return;
          model.current.names.set(projectId, project.name);
          const r = model.current.running;
          if (r && r.projectId === projectId) update({ running: { ...r, projectName: project.name } });
        })
        .catch(() => {});
    }
    return model.current.names.get(projectId) ?? null;
  }, [update]);

  const remember = useCallback((projectId: string, projectName?: string) => {
    if (projectName !== undefined) model.current.names.set(projectId, projectName);
  }, []);

  // Set below; launch replays early events through it.
  const onProgressRef = useRef<(p: ScanProgress) => void>(() => {});

  const launch = useCallback(async (projectId: string, keyword: string, projectName?: string, plan?: Plan) => {
    remember(projectId, projectName);
    update({ startedHere: true, lastScanFailure: null, lastScanEnded: null });
    if (!plan) {
      const id = await invoke("start_scan", { projectId, keyword });
      update({
        startedHere: true, activeScanId: id, activeProjectId: projectId, activeKeyword: keyword,
        ...(projectName !== undefined ? { activeProjectName: projectName } : {}),
      });
      return id;
    }
    model.current.launching += 1;
    let id: string;
    let early: ScanProgress[];
    try {
      id = await invoke("start_scan", { projectId, keyword });
      early = model.current.early.filter((e) => e.scan_id === id);
    } finally {
      model.current.launching -= 1;
      if (model.current.launching === 0) model.current.early = [];
    }
    if (model.current.plan !== plan) {
      // "Cancel all" came while this keyword was being queued: it goes too.
      invoke("cancel_scan", { scanId: id }).catch((e: unknown) => console.error("Failed to cancel scan:", e));
      return id;
    }
    update({
      startedHere: true, activeScanId: id, activeProjectId: projectId, activeKeyword: keyword, progress: null,
      ...(projectName !== undefined ? { activeProjectName: projectName } : {}),
    });
    storePlan(plan, model.current.planIndex + 1);
    for (const e of early) onProgressRef.current(e);
    return id;
  }, [remember, update]);

  const startScan = useCallback(async (projectId: string, keyword: string, projectName?: string) => {
    update({ userCancelled: false });
    return launch(projectId, keyword, projectName);
  }, [launch, update]);

  const startScanAll = useCallback(async (projectId: string, keywords: string[], projectName?: string) => {
    if (keywords.length === 0) return;
    const plan: Plan = { projectId, projectName: projectName ?? null, keywords: [...keywords] };
    storePlan(plan, 0);
    update({
      userCancelled: false, startedHere: true, plan, planIndex: 0,
      isScanningAll: true, scanAllCurrentIndex: 0, scanAllTotalKeywords: keywords.length,
      scanAllCurrentKeyword: keywords[0]!, ...(projectName !== undefined ? { activeProjectName: projectName } : {}),
    });
    try {
      await launch(projectId, keywords[0]!, projectName, plan);
    } catch (e) {
      console.error("[ScanContext] Scan All first launch failed:", e);
      endScanAll();
      clearProject();
      prune();
      throw e;
    }
  }, [clearProject, endScanAll, launch, prune, update]);

  const cancelScan = useCallback(async () => {
    const m = model.current;
    const wasCancelled = m.userCancelled;
    update({ userCancelled: true });
    const scanId = m.activeScanId;
    if (scanId) {
      const projectId = m.activeProjectId ?? "";
      try {
        await invoke("cancel_scan", { scanId });
      } catch (e) {
        // The scan is still running: keep following it.
        console.error("Failed to cancel scan:", e);
        update({ userCancelled: wasCancelled });
        toast.error("Failed to cancel scan", { description: errorText(e) });
        return;
      }
      update({ lastScanEnded: { scanId, projectId, status: "cancelled" } });
      // The back end agreed: it no longer runs, whenever its last event comes.
      noteEnd({ scanId, projectId, status: "cancelled" });
    }
    if (model.current.activeScanId === scanId) {
      update({ activeScanId: null, activeProjectId: null, activeProjectName: null, activeKeyword: null, progress: null });
    }
    if (model.current.plan) endScanAll();
  }, [endScanAll, noteEnd, update]);

  const cancelQueuedScan = useCallback(async (scanId: string) => {
    try {
      await invoke("cancel_queued_scan", { scanId });
    } catch (e) {
      console.error("Failed to cancel queued scan:", e);
      toast.error("Failed to remove the scan from the queue", { description: errorText(e) });
      return;
    }
    update({ queuedScans: model.current.queuedScans.filter((q) => q.scan_id !== scanId) });
  }, [update]);

  // What the back end runs: every scan's own events, whoever started it.
  const trackRunning = useCallback((p: ScanProgress) => {
    const r = model.current.running;
    if (p.status === "running") {
      // A point that was under way when the scan was cancelled here.
      if (model.current.ends.has(p.scan_id)) return;
      const same = r !== null && r.scanId === p.scan_id;
      update({
        running: {
          scanId: p.scan_id, projectId: p.project_id, keyword: p.keyword,
          projectName: same && r.projectName !== null ? r.projectName : nameRunning(p.project_id, p.scan_id),
          points: { completed: p.completed, total: p.total },
        },
      });
    } else if (p.status === "completed" || p.status === "cancelled" || p.status === "failed") {
      // The first end counts: a cancel noted here stays one.
      if (!model.current.ends.has(p.scan_id)) noteEnd({ scanId: p.scan_id, projectId: p.project_id, status: p.status });
    }
  }, [nameRunning, noteEnd, update]);

  // Every running scan's points are kept, followed or not: its live view
  // shows them whichever project it belongs to.
  const keepLiveResult = useCallback((p: ScanProgress) => {
    if (!p.current_result) return;
    const existing = model.current.liveResultsMap.get(p.scan_id) ?? [];
    const next = appendLiveResult(existing, p.current_result, p.total);
    if (next === existing) return;
    const live = new Map(model.current.liveResultsMap);
    live.set(p.scan_id, next);
    update({ liveResultsMap: live });
    logMemory("live_result_append", {
      scanId: p.scan_id, existingLength: existing.length, nextLength: next.length,
      retainedScanIds: [...live.keys()], liveResultsCap: liveResultsCap(p.total),
    });
  }, [update]);

  const onProgress = useCallback((p: ScanProgress) => {
    trackRunning(p);
    keepLiveResult(p);
    const m = model.current;
    if (m.plan && m.activeScanId !== p.scan_id) {
      // A Scan All run owns the followed scan: the scans of its plan are what
      // progress shows and "Cancel all" cancels, even while a scheduled or
      // agent's scan runs ahead of them in the queue (its points are kept above).
      if (m.launching > 0) m.early = [...m.early, p].slice(-EARLY_EVENTS_CAP);
      else if (p.status !== "running") prune();
      return;
    }
    if (p.status === "running" && m.activeScanId !== p.scan_id) {
      // Adopt a scan started elsewhere (schedule, agent, another window),
      // with the points it had before it was followed.
      update({
        startedHere: false, lastScanFailure: null, lastScanEnded: null, activeScanId: p.scan_id,
        activeProjectId: p.project_id, activeKeyword: p.keyword, progress: p,
      });
      invoke("get_project", { id: p.project_id })
        .then((project) => {
          if (project) update({ activeProjectName: project.name });
        })
        .catch(() => {});
      return;
    }
    if (m.activeScanId !== p.scan_id) return;
    update({ progress: p });
    if (p.status !== "completed" && p.status !== "cancelled" && p.status !== "failed") return;

    if (p.status === "failed" && p.message) {
      update({ lastScanFailure: { scanId: p.scan_id, projectId: p.project_id, keyword: p.keyword, message: p.message } });
    }
    update({ lastScanEnded: { scanId: p.scan_id, projectId: p.project_id, status: p.status }, activeScanId: null, progress: null });
    const plan = model.current.plan;
    if (plan && !model.current.userCancelled && p.status === "completed") {
      const next = model.current.planIndex + 1;
      const keyword = plan.keywords[next];
      if (keyword !== undefined) {
        update({ planIndex: next, scanAllCurrentIndex: next, scanAllCurrentKeyword: keyword });
        later(SCAN_ALL_GAP_MS, () => {
          if (model.current.userCancelled || model.current.plan !== plan) return;
          launch(plan.projectId, keyword, undefined, plan).catch((e) => {
            console.error("[ScanContext] Scan All next-keyword launch failed:", e);
            endScanAll();
            clearProject();
            prune();
          });
        });
      } else {
        endScanAll();
        clearProject();
        prune();
      }
    } else if (plan) {
      endScanAll();
      clearProject();
      prune();
    } else if (model.current.startedHere) {
      clearProject();
      prune();
    } else {
      later(ADOPTED_CLEAR_MS, () => {
        if (model.current.activeScanId !== null) return;
        clearProject();
        prune();
      });
    }
  }, [clearProject, endScanAll, keepLiveResult, launch, later, prune, trackRunning, update]);
  onProgressRef.current = onProgress;

  // The stored points of a scan that ran before this page followed it, put
  // before those that came live since.
  const seedLiveResults = useCallback((scanId: string, total: number) => {
    invoke("get_scan_results", { scanId })
      .then((stored) => {
        if (!Array.isArray(stored) || stored.length === 0) return;
        const since = model.current.liveResultsMap.get(scanId) ?? [];
        const ids = new Set(since.map((r) => r.id));
        const merged = [...stored.filter((r) => !ids.has(r.id)), ...since];
        const cap = liveResultsCap(total);
        const live = new Map(model.current.liveResultsMap);
        live.set(scanId, merged.length > cap ? merged.slice(merged.length - cap) : merged);
        update({ liveResultsMap: live });
      })
      .catch((e: unknown) => console.error("[ScanContext] Failed to read the running scan's points:", e));
  }, [update]);

  const syncWithBackEnd = useCallback(async () => {
    let state: ScanQueueState;
    try {
      state = await invoke("get_scan_queue");
    } catch (e) {
      console.error("[ScanContext] Failed to read the scan queue:", e);
      model.current.gone.clear();
      update({ synced: true });
      return;
    }
    const m = model.current;
    const patch: Partial<Model> = { synced: true };
    // Events that came meanwhile are newer than the answer.
    const listed = new Set(m.queuedScans.map((q) => q.scan_id));
    const waiting = (state.queued ?? []).filter((q) => !m.gone.has(q.scan_id) && !listed.has(q.scan_id));
    if (waiting.length > 0) patch.queuedScans = [...waiting, ...m.queuedScans];
    const r = state.running;
    if (r && !m.ends.has(r.scan_id) && m.running === null) {
      const points = r.total > 0 ? { completed: r.completed, total: r.total } : null;
      patch.running = { scanId: r.scan_id, projectId: r.project_id, keyword: r.keyword, projectName: nameRunning(r.project_id, r.scan_id), points };
      if (m.activeScanId === null && !m.plan) {
        Object.assign(patch, {
          startedHere: false, activeScanId: r.scan_id, activeProjectId: r.project_id, activeKeyword: r.keyword,
          activeProjectName: m.names.get(r.project_id) ?? null,
          progress: points ? { scan_id: r.scan_id, project_id: r.project_id, keyword: r.keyword, status: "running", ...points, current_result: null, message: null } : null,
        } satisfies Partial<Model>);
        invoke("get_project", { id: r.project_id })
          .then((project) => {
            if (project && model.current.activeProjectId === r.project_id) update({ activeProjectName: project.name });
          })
          .catch(() => {});
      }
      if (r.completed > 0) seedLiveResults(r.scan_id, r.total);
    }
    m.gone.clear();
    update(patch);
  }, [nameRunning, seedLiveResults, update]);

  const cancelRunningScan = useCallback(async (scanId: string) => {
    const m = model.current;
    if (scanId === m.activeScanId) return cancelScan();
    try {
      await invoke("cancel_scan", { scanId });
    } catch (e) {
      console.error("Failed to cancel scan:", e);
      toast.error("Failed to cancel scan", { description: errorText(e) });
      return;
    }
    const r = model.current.running;
    if (r && r.scanId === scanId) noteEnd({ scanId, projectId: r.projectId, status: "cancelled" });
  }, [cancelScan, noteEnd]);

  // Names of the projects whose scans wait, for the lists that name them.
  const askedProject = useRef(new Set<string>());
  const projectNameOf = useCallback((projectId: string) => {
    const known = model.current.names.get(projectId);
    if (known !== undefined || askedProject.current.has(projectId)) return known ?? null;
    askedProject.current.add(projectId);
    invoke("get_project", { id: projectId })
      .then((project) => {
        if (!project) return;
        model.current.names.set(projectId, project.name);
        update({ names: new Map(model.current.names) });
      })
      .catch(() => {});
    return null;
  }, [update]);

  const unlisteners = useRef<Record<string, (() => void) | null>>({});

  useEffect(() => {
    mounted.current = true;
    let alive = true;
    const attach = <E extends "scan-progress" | "scan-queued" | "scan-dequeued" | "scan-notice">(
      event: E, handler: Parameters<typeof listen<E>>[1],
    ) => {
      unlisteners.current[event]?.();
      unlisteners.current[event] = null;
      return listen(event, handler)
        .then((off) => {
          if (alive) unlisteners.current[event] = off;
          else off();
        })
        .catch((e) => {
          console.error(`[ScanContext] ${event} listen error:`, e);
          unlisteners.current[event] = () => {};
        });
    };
    const listening = [attach("scan-progress", (e) => onProgress(e.payload))];
    listening.push(attach("scan-queued", (e) => {
      const q = model.current.queuedScans;
      if (q.some((x) => x.scan_id === e.payload.scan_id)) return;
      update({ queuedScans: [...q, e.payload] });
    }));
    listening.push(attach("scan-dequeued", (e) => {
      const m = model.current;
      // The worker takes the oldest job while it runs nothing; a scan taken
      // out by a cancel was already removed from the list (and is skipped by
      // the worker), and one dequeued while another runs is such a cancel.
      const entry = m.queuedScans.find((x) => x.scan_id === e.payload.scan_id);
      if (!m.synced) m.gone.add(e.payload.scan_id);
      const patch: Partial<Model> = { queuedScans: m.queuedScans.filter((x) => x.scan_id !== e.payload.scan_id) };
      if (entry && m.running === null) {
        patch.running = {
          scanId: entry.scan_id, projectId: entry.project_id, keyword: entry.keyword,
          projectName: nameRunning(entry.project_id, entry.scan_id), points: null,
        };
      }
      update(patch);
    }));
    attach("scan-notice", (e) => {
      toast.warning("Falling back to local scans — " + e.payload.reason);
    });
    // Once listening, ask what already runs and waits: a page (re)loaded
    // mid-scan knows it without waiting for the next event.
    void Promise.all(listening).then(() => (alive ? syncWithBackEnd() : undefined));
    const pending = timers.current;
    const offs = unlisteners.current;
    return () => {
      alive = false;
      mounted.current = false;
      for (const key of Object.keys(offs)) {
        try {
          offs[key]?.();
        } catch {
          /* ignored */
        }
        offs[key] = null;
      }
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, [nameRunning, onProgress, syncWithBackEnd, update]);

  // Leaving or reloading the page ends a Scan All run: ask first.
  const scanningAll = model.current.isScanningAll;
  useEffect(() => {
    if (!scanningAll) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, [scanningAll]);

  // Scan All runs that earlier loads of this tab left unfinished: listed until dismissed.
  useEffect(() => {
    const all = collectInterruptedScanAll();
    if (all.length > 0) update({ interrupted: all });
  }, [update]);
  const dismissInterruptedScanAll = useCallback(() => {
    removeSession(SESSION_KEYS.scanAllLeft);
    update({ interrupted: [] });
  }, [update]);
  const scanEndOf = useCallback((scanId: string) => model.current.ends.get(scanId) ?? null, []);

  const m = model.current;
  const getLiveResults = useCallback((scanId: string) => model.current.liveResultsMap.get(scanId) ?? [], []);
  const queuedScansForProject = useCallback((projectId: string) => model.current.queuedScans.filter((q) => q.project_id === projectId), []);

  const value: ScanContextValue = {
    activeScanId: m.activeScanId,
    activeProjectId: m.activeProjectId,
    activeProjectName: m.activeProjectName,
    activeKeyword: m.activeKeyword,
    progress: m.progress,
    liveResultsMap: m.liveResultsMap,
    isScanningAll: m.isScanningAll,
    scanAllCurrentIndex: m.scanAllCurrentIndex,
    scanAllTotalKeywords: m.scanAllTotalKeywords,
    scanAllCurrentKeyword: m.scanAllCurrentKeyword,
    scanAllProjectId: m.plan?.projectId ?? null,
    scanAllProjectName: m.plan ? m.plan.projectName ?? m.names.get(m.plan.projectId) ?? null : null,
    running: m.running,
    queuedScans: m.queuedScans,
    lastScanFailure: m.lastScanFailure,
    lastScanEnded: m.lastScanEnded,
    canStartScan: m.activeScanId === null && m.queuedScans.length === 0 && !m.isScanningAll,
    startScan,
    startScanAll,
    cancelScan,
    cancelQueuedScan,
    getLiveResults,
    currentLiveResults: m.activeScanId ? m.liveResultsMap.get(m.activeScanId) ?? [] : [],
    queuedScansForProject,
    synced: m.synced,
    scanEndOf,
    projectNameOf,
    cancelRunningScan,
    interruptedScanAll: m.interrupted,
    dismissInterruptedScanAll,
  };
  const memo = useMemo(() => value, Object.values(value)); // eslint-disable-line react-hooks/exhaustive-deps
  return <Ctx.Provider value={memo}>{children}</Ctx.Provider>;
}

// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost, type ScanProgress, type ScanResult } from "../bridge";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { runningCard } from "../shell/sidebarText";
import { projectScanState } from "./scanState";
import { interruptedScanAllText, ScanProvider, useScanContext, type ScanContextValue } from "./ScanContext";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let ctx: ScanContextValue;
let nextScan = 1;

function Probe() {
  ctx = useScanContext();
  return null;
}

const flush = () => act(async () => {});
const progress = (p: Partial<ScanProgress> & { scan_id: string; status: ScanProgress["status"] }): ScanProgress =>
  ({ project_id: "p1", keyword: "plumber", completed: 1, total: 9, current_result: null, message: null, ...p });
const emit = (p: ScanProgress) => act(async () => host.emit("scan-progress", p));
const started = () => host.calls.filter((c) => c.cmd === "start_scan").map((c) => c.args.keyword);

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  nextScan = 1;
  host = createFakeHost();
  host.on("start_scan", () => `scan-${nextScan++}`);
  host.on("get_project", (a) => ({ id: a.id, name: a.id === "p2" ? "L'Artusi" : "Corner Cafe" }));
  sessionStorage.clear();
  host.on("cancel_scan", () => null);
  host.on("cancel_queued_scan", () => null);
  setHost(host);
  root = createRoot(document.createElement("div"));
  await act(async () => root.render(<ScanProvider><Probe /></ScanProvider>));
});

afterEach(async () => {
  await act(async () => root.unmount());
  setHost(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("adopting scans started elsewhere", () => {
  it("follows a running scan, names its project and clears it 5000 ms after the end", async () => {
    await emit(progress({ scan_id: "s9", status: "running" }));
    expect([ctx.activeScanId, ctx.activeProjectId, ctx.activeProjectName]).toEqual(["s9", "p1", "Corner Cafe"]);
    expect(ctx.canStartScan).toBe(false);
    await emit(progress({ scan_id: "s9", status: "completed" }));
    expect(ctx.activeScanId).toBeNull();
    expect(ctx.lastScanEnded).toEqual({ scanId: "s9", projectId: "p1", status: "completed" });
    await act(async () => vi.advanceTimersByTime(4999));
    expect(ctx.activeProjectId).toBe("p1");
    await act(async () => vi.advanceTimersByTime(1));
    expect(ctx.activeProjectId).toBeNull();
  });

  it("keeps the project when another scan is followed before the delay ends", async () => {
    await emit(progress({ scan_id: "s1", status: "running" }));
    await emit(progress({ scan_id: "s1", status: "failed", message: "blocked" }));
    expect(ctx.lastScanFailure).toEqual({ scanId: "s1", projectId: "p1", keyword: "plumber", message: "blocked" });
    await emit(progress({ scan_id: "s2", status: "running", project_id: "p2" }));
    await act(async () => vi.advanceTimersByTime(5000));
    expect([ctx.activeScanId, ctx.activeProjectId]).toEqual(["s2", "p2"]);
  });

  it("appends each live result once", async () => {
    const r = (id: string) => ({ id }) as ScanResult;
    await emit(progress({ scan_id: "s1", status: "running", current_result: r("a") }));
    await emit(progress({ scan_id: "s1", status: "running", current_result: r("b") }));
    await emit(progress({ scan_id: "s1", status: "running", current_result: r("b") }));
    expect(ctx.currentLiveResults.map((x) => x.id)).toEqual(["a", "b"]);
    expect(ctx.getLiveResults("s1")).toHaveLength(2);
    expect(ctx.getLiveResults("other")).toEqual([]);
  });
});

describe("Scan All", () => {
  it("starts the next keyword 3000 ms after each completion and ends after the last", async () => {
    await act(async () => ctx.startScanAll("p1", ["a", "b", "c"], "Cafe"));
    expect(started()).toEqual(["a"]);
    expect([ctx.isScanningAll, ctx.scanAllTotalKeywords, ctx.activeScanId]).toEqual([true, 3, "scan-1"]);
    await emit(progress({ scan_id: "scan-1", status: "completed" }));
    expect([ctx.activeScanId, ctx.activeProjectId, ctx.scanAllCurrentKeyword]).toEqual([null, "p1", "b"]);
    await act(async () => vi.advanceTimersByTime(2999));
    expect(started()).toEqual(["a"]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(started()).toEqual(["a", "b"]);
    await emit(progress({ scan_id: "scan-2", status: "completed" }));
    await act(async () => vi.advanceTimersByTime(3000));
    await emit(progress({ scan_id: "scan-3", status: "completed" }));
    expect(started()).toEqual(["a", "b", "c"]);
    expect([ctx.isScanningAll, ctx.activeProjectId, ctx.scanAllTotalKeywords]).toEqual([false, null, 0]);
  });

  it("a failed keyword ends the run", async () => {
    await act(async () => ctx.startScanAll("p1", ["a", "b"]));
    await emit(progress({ scan_id: "scan-1", status: "failed", message: "x" }));
    await act(async () => vi.advanceTimersByTime(3000));
    expect(started()).toEqual(["a"]);
    expect(ctx.isScanningAll).toBe(false);
  });

  it("cancelling in the gap prevents the pending launch", async () => {
    await act(async () => ctx.startScanAll("p1", ["a", "b"]));
    await emit(progress({ scan_id: "scan-1", status: "completed" }));
    await act(async () => ctx.cancelScan());
    await act(async () => vi.advanceTimersByTime(3000));
    expect(started()).toEqual(["a"]);
    expect(ctx.isScanningAll).toBe(false);
  });

  it("an empty keyword list changes nothing", async () => {
    await act(async () => ctx.startScanAll("p1", []));
    expect([ctx.isScanningAll, started()]).toEqual([false, []]);
  });

  it("keeps following its own keywords while a scheduled scan runs between them, and cancels its own", async () => {
    await act(async () => ctx.startScanAll("p1", ["a", "b", "c", "d"], "Cafe"));
    await emit(progress({ scan_id: "scan-1", status: "completed" }));
    // "Run now" on a schedule: its scan starts in the gap and keeps running.
    await emit(progress({ scan_id: "sched-1", project_id: "p2", keyword: "dentist", status: "running" }));
    expect(ctx.activeScanId).toBeNull();
    await act(async () => vi.advanceTimersByTime(3000));
    expect([ctx.activeScanId, ctx.activeKeyword, ctx.scanAllCurrentKeyword]).toEqual(["scan-2", "b", "b"]);
    await emit(progress({ scan_id: "sched-1", project_id: "p2", keyword: "dentist", status: "running", completed: 4 }));
    expect([ctx.activeScanId, ctx.activeProjectId, ctx.activeKeyword, ctx.progress]).toEqual(["scan-2", "p1", "b", null]);
    // The scheduled scan's end moves nothing on.
    await emit(progress({ scan_id: "sched-1", project_id: "p2", keyword: "dentist", status: "completed" }));
    await act(async () => vi.advanceTimersByTime(3000));
    expect(started()).toEqual(["a", "b"]);
    expect(ctx.activeScanId).toBe("scan-2");
    await act(async () => ctx.cancelScan());
    expect(host.calls.filter((c) => c.cmd === "cancel_scan").map((c) => c.args.scanId)).toEqual(["scan-2"]);
    expect([ctx.isScanningAll, ctx.activeScanId]).toEqual([false, null]);
  });

  it("takes up events of a keyword that began before its start_scan answer", async () => {
    await act(async () => ctx.startScanAll("p1", ["a", "b"]));
    await emit(progress({ scan_id: "scan-1", status: "completed" }));
    let answer: (id: string) => void = () => {};
    host.on("start_scan", () => new Promise<string>((r) => { answer = r; }));
    await act(async () => vi.advanceTimersByTime(3000));
    const first = { id: "r1" } as ScanResult;
    await emit(progress({ scan_id: "scan-2", keyword: "b", status: "running", completed: 1, current_result: first }));
    await emit(progress({ scan_id: "other", keyword: "x", status: "running" }));
    expect(ctx.activeScanId).toBeNull();
    await act(async () => answer("scan-2"));
    expect([ctx.activeScanId, ctx.progress?.completed]).toEqual(["scan-2", 1]);
    expect(ctx.currentLiveResults).toEqual([first]);
  });

  it("Cancel all during a keyword's start also cancels that keyword once it is known", async () => {
    await act(async () => ctx.startScanAll("p1", ["a", "b"]));
    await emit(progress({ scan_id: "scan-1", status: "completed" }));
    let answer: (id: string) => void = () => {};
    host.on("start_scan", () => new Promise<string>((r) => { answer = r; }));
    await act(async () => vi.advanceTimersByTime(3000));
    await act(async () => ctx.cancelScan());
    await act(async () => answer("scan-2"));
    expect(host.calls.filter((c) => c.cmd === "cancel_scan").map((c) => c.args.scanId)).toEqual(["scan-2"]);
    expect([ctx.activeScanId, ctx.isScanningAll]).toEqual([null, false]);
  });

  it("a refused first launch reaches the caller and ends the run", async () => {
    host.on("start_scan", () => {
      throw "Scan queue is full";
    });
    let error: unknown;
    await act(async () => ctx.startScanAll("p1", ["a", "b"]).catch((e) => { error = e; }));
    expect(error).toBe("Scan queue is full");
    expect([ctx.isScanningAll, ctx.activeProjectId]).toEqual([false, null]);
  });
});


describe("the scan the back end runs", () => {
  const queued = (scan_id: string, project_id: string, keyword: string) =>
    act(async () => host.emit("scan-queued", { scan_id, project_id, keyword, queue_position: 1 }));
  const dequeued = (scan_id: string) => act(async () => host.emit("scan-dequeued", { scan_id, project_id: "", keyword: "", queue_position: 0 }));

  it("names another project's scan that runs ahead of a Scan All keyword, with the plan beside it", async () => {
    host.on("get_project", (a) => ({ id: a.id, name: a.id === "p2" ? "L'Artusi" : "Harbor Coffee" }));
    await act(async () => ctx.startScanAll("p1", ["a", "b"], "Harbor Coffee"));
    await queued("scan-1", "p1", "a");
    await dequeued("scan-1");
    expect(runningCard(ctx)).toEqual({ projectId: "p1", projectName: "Harbor Coffee", line: "a • 1/2 keywords", planLine: null });
    await emit(progress({ scan_id: "scan-1", status: "completed" }));
    // A schedule's scan of another project is queued in the gap and taken first.
    await queued("sched-1", "p2", "names-entities");
    await act(async () => vi.advanceTimersByTime(3000));
    await queued("scan-2", "p1", "b");
    await dequeued("sched-1");
    expect(runningCard(ctx)).toEqual({
      projectId: "p2", projectName: "L'Artusi", line: "names-entities • Starting...",
      planLine: "Then Scan All of Harbor Coffee: b • 2/2 keywords",
    });
    const point = { id: "r3" } as ScanResult;
    await emit(progress({ scan_id: "sched-1", project_id: "p2", keyword: "names-entities", status: "running", completed: 3, total: 25, current_result: point }));
    expect(runningCard(ctx)?.line).toBe("names-entities • 3/25 points");
    expect(ctx.queuedScans.map((q) => q.keyword)).toEqual(["b"]);
    // Every screen reads the same: the other project runs (with its live points), the run's keyword waits.
    expect(ctx.getLiveResults("sched-1")).toEqual([point]);
    expect(projectScanState(ctx, "p2")).toMatchObject({ phase: "running", keyword: "names-entities", scanAll: null, running: { scanId: "sched-1", points: { completed: 3, total: 25 } } });
    expect(projectScanState(ctx, "p1")).toMatchObject({
      phase: "waiting", keyword: "b", scanAll: { number: 2, total: 2, keyword: "b" }, ahead: { scanId: "sched-1", projectName: "L'Artusi" },
    });
    await emit(progress({ scan_id: "sched-1", project_id: "p2", keyword: "names-entities", status: "completed" }));
    expect(ctx.running).toBeNull();
    // Until the worker takes it, the run's keyword only waits: no card says it is scanning.
    expect(runningCard(ctx)).toBeNull();
    await dequeued("scan-2");
    expect(runningCard(ctx)).toMatchObject({ projectId: "p1", projectName: "Harbor Coffee", line: "b • 2/2 keywords" });
  });

  it("cancels another project's running scan by its id and leaves the Scan All that waits behind it", async () => {
    await act(async () => ctx.startScanAll("p1", ["a", "b"], "Harbor Coffee"));
    await emit(progress({ scan_id: "scan-1", status: "completed" }));
    // In the gap before "b", another project's scan runs.
    await emit(progress({ scan_id: "sched-1", project_id: "p2", keyword: "dentist", status: "running" }));
    await act(async () => ctx.cancelRunningScan("sched-1"));
    expect(host.calls.filter((c) => c.cmd === "cancel_scan").map((c) => c.args.scanId)).toEqual(["sched-1"]);
    expect(ctx.running).toBeNull();
    expect(ctx.isScanningAll).toBe(true);
    // A point that was under way does not bring it back.
    await emit(progress({ scan_id: "sched-1", project_id: "p2", keyword: "dentist", status: "running", completed: 2 }));
    expect(ctx.running).toBeNull();
    await act(async () => vi.advanceTimersByTime(3000));
    expect(started()).toEqual(["a", "b"]);
  });

  it("takes no dequeue for a start that is a cancel: unknown scans, and scans taken out while another runs", async () => {
    await dequeued("never-queued");
    expect(ctx.running).toBeNull();
    await queued("s1", "p1", "a");
    await queued("s2", "p1", "b");
    await dequeued("s1");
    await dequeued("s2");
    expect(ctx.running?.scanId).toBe("s1");
    expect(ctx.queuedScans).toEqual([]);
  });
});

describe("a page loaded while the back end scans", () => {
  const remount = async () => {
    await act(async () => root.unmount());
    root = createRoot(document.createElement("div"));
    await act(async () => root.render(<ScanProvider><Probe /></ScanProvider>));
    await flush();
  };
  const point = (id: string) => ({ id }) as ScanResult;

  it("knows at once what runs, with its stored points, and what waits", async () => {
    host.on("get_scan_queue", () => ({
      running: { scan_id: "s7", project_id: "p2", keyword: "dentist", completed: 2, total: 9 },
      queued: [{ scan_id: "q1", project_id: "p1", keyword: "b", queue_position: 0 }],
    }));
    host.on("get_scan_results", (a) => (a.scanId === "s7" ? [point("a"), point("b")] : []));
    await remount();
    expect(ctx.synced).toBe(true);
    expect(ctx.running).toMatchObject({ scanId: "s7", projectId: "p2", projectName: "L'Artusi", points: { completed: 2, total: 9 } });
    expect([ctx.activeScanId, ctx.activeProjectId, ctx.progress?.completed]).toEqual(["s7", "p2", 2]);
    expect(ctx.queuedScans.map((q) => q.scan_id)).toEqual(["q1"]);
    expect(ctx.canStartScan).toBe(false);
    // The next point joins the stored ones, once.
    await emit(progress({ scan_id: "s7", project_id: "p2", keyword: "dentist", status: "running", completed: 3, current_result: point("c") }));
    await emit(progress({ scan_id: "s7", project_id: "p2", keyword: "dentist", status: "running", completed: 3, current_result: point("b") }));
    expect(ctx.currentLiveResults.map((r) => r.id)).toEqual(["a", "b", "c"]);
  });

  it("takes the events that came while it asked over the older answer", async () => {
    let answer: (v: unknown) => void = () => {};
    host.on("get_scan_queue", () => new Promise((ok) => { answer = ok; }));
    host.on("get_scan_results", () => []);
    await remount();
    expect(ctx.synced).toBe(false);
    await emit(progress({ scan_id: "s7", project_id: "p2", status: "completed" }));
    await act(async () => host.emit("scan-dequeued", { scan_id: "q1", project_id: "p1", keyword: "b", queue_position: 0 }));
    await act(async () => answer({
      running: { scan_id: "s7", project_id: "p2", keyword: "dentist", completed: 9, total: 9 },
      queued: [{ scan_id: "q1", project_id: "p1", keyword: "b", queue_position: 0 }, { scan_id: "q2", project_id: "p1", keyword: "c", queue_position: 1 }],
    }));
    await flush();
    expect(ctx.synced).toBe(true);
    expect(ctx.running).toBeNull();
    expect(ctx.activeScanId).toBeNull();
    expect(ctx.queuedScans.map((q) => q.scan_id)).toEqual(["q2"]);
  });

  it("works from the events alone when the back end cannot say", async () => {
    host.on("get_scan_queue", () => { throw "no"; });
    await remount();
    expect([ctx.synced, ctx.running, ctx.queuedScans]).toEqual([true, null, []]);
  });
});

describe("a Scan All run ended by a reload", () => {
  it("asks before the page is left while the run is under way", async () => {
    const leave = () => {
      const e = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(leave()).toBe(false);
    await act(async () => ctx.startScanAll("p1", ["a", "b"], "Cafe"));
    expect(leave()).toBe(true);
    await act(async () => ctx.cancelScan());
    expect(leave()).toBe(false);
  });

  it("lists at the next loads which keywords were never started, until dismissed", async () => {
    const reload = async () => {
      await act(async () => root.unmount());
      root = createRoot(document.createElement("div"));
      await act(async () => root.render(<ScanProvider><Probe /></ScanProvider>));
    };
    await act(async () => ctx.startScanAll("p1", ["a", "b", "c"], "Cafe"));
    await emit(progress({ scan_id: "scan-1", status: "completed" }));
    await act(async () => vi.advanceTimersByTime(3000));
    // The page goes away with "b" started and "c" still to come.
    await reload();
    const left = [{ projectId: "p1", projectName: "Cafe", keywords: ["c"] }];
    expect(ctx.interruptedScanAll).toEqual(left);
    // No time-out takes it away; another reload keeps it.
    await act(async () => vi.advanceTimersByTime(60000));
    await reload();
    expect(ctx.interruptedScanAll).toEqual(left);
    await act(async () => ctx.dismissInterruptedScanAll());
    expect(ctx.interruptedScanAll).toEqual([]);
    await reload();
    expect(ctx.interruptedScanAll).toEqual([]);
    // A run that ended by itself leaves nothing to list.
    await act(async () => ctx.startScanAll("p1", ["a"], "Cafe"));
    await emit(progress({ scan_id: "scan-3", status: "completed" }));
    await reload();
    expect(ctx.interruptedScanAll).toEqual([]);
  });

  it.each([
    [{ projectId: "p1", projectName: "Cafe", keywords: ["b", "c", "d"] }, 'Scan All of Cafe ended when this page was reloaded or lost Korvessa: 3 keywords were not scanned: "b", "c" and "d".'],
    [{ projectId: null, projectName: null, keywords: ["b", "c"] }, 'Scan All ended when this page was reloaded or lost Korvessa: 2 keywords were not scanned: "b" and "c".'],
  ])("%j", (left, text) => {
    expect(interruptedScanAllText(left)).toBe(text);
  });
});

describe("cancelling", () => {
  it("updates the screen only once the back end agreed", async () => {
    await act(async () => ctx.startScan("p1", "a"));
    host.on("cancel_scan", () => {
      throw "Scan not found";
    });
    await act(async () => ctx.cancelScan());
    expect([ctx.activeScanId, ctx.lastScanEnded]).toEqual(["scan-1", null]);
    host.on("cancel_scan", () => null);
    await act(async () => ctx.cancelScan());
    expect(ctx.activeScanId).toBeNull();
    expect(ctx.lastScanEnded).toEqual({ scanId: "scan-1", projectId: "p1", status: "cancelled" });
  });

  it("keeps a queued scan that the back end would not remove", async () => {
    const q = { scan_id: "q1", project_id: "p2", keyword: "k", queue_position: 1 };
    await act(async () => {
      host.emit("scan-queued", q);
      host.emit("scan-queued", q);
    });
    expect(ctx.queuedScans).toEqual([q]);
    expect(ctx.canStartScan).toBe(false);
    expect(ctx.queuedScansForProject("p2")).toEqual([q]);
    host.on("cancel_queued_scan", () => {
      throw "Scan is already running";
    });
    await act(async () => ctx.cancelQueuedScan("q1"));
    expect(ctx.queuedScans).toEqual([q]);
    host.on("cancel_queued_scan", () => null);
    await act(async () => ctx.cancelQueuedScan("q1"));
    expect(ctx.queuedScans).toEqual([]);
    expect(ctx.canStartScan).toBe(true);
  });
});

it("releases its listeners when unmounted", async () => {
  await flush();
  expect(host.listenerCount("scan-progress")).toBe(1);
  await act(async () => root.unmount());
  expect(["scan-progress", "scan-queued", "scan-dequeued", "scan-notice"].map((e) => host.listenerCount(e as "scan-progress"))).toEqual([0, 0, 0, 0]);
  root = createRoot(document.createElement("div"));
});

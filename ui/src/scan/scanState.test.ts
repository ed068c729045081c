import { describe, expect, it } from "vitest";
import { aheadText, backEndRunning, projectScanState, type ScanSource } from "./scanState";

const idle: ScanSource = {
  running: null, queuedScans: [], activeScanId: null, activeProjectId: null, activeProjectName: null, activeKeyword: null,
  progress: null, isScanningAll: false, scanAllProjectId: null, scanAllCurrentIndex: 0, scanAllTotalKeywords: 0, scanAllCurrentKeyword: "",
};
const other = { scanId: "b1", projectId: "B", projectName: "L'Artusi", keyword: "names-entities", points: { completed: 3, total: 9 } };
const queued = (scan_id: string, project_id: string, keyword: string) => ({ scan_id, project_id, keyword, queue_position: 0 });
// Project A's Scan All is at its second keyword, queued behind B's scan.
const behind: ScanSource = {
  ...idle, running: other, queuedScans: [queued("a2", "A", "rank-twenty")], activeScanId: "a2", activeProjectId: "A",
  activeProjectName: "Harbor Coffee", activeKeyword: "rank-twenty", isScanningAll: true, scanAllProjectId: "A",
  scanAllCurrentIndex: 1, scanAllTotalKeywords: 2, scanAllCurrentKeyword: "rank-twenty",
};

describe("a project's scan state", () => {
  it.each([
    ["nothing runs", idle, "A", { phase: "idle", keyword: null, ahead: null }],
    ["the other project runs while A's Scan All keyword waits: A", behind, "A",
      { phase: "waiting", keyword: "rank-twenty", scanAll: { number: 2, total: 2, keyword: "rank-twenty" }, ahead: other }],
    ["... and B", behind, "B", { phase: "running", keyword: "names-entities", scanAll: null, running: other }],
    ["A's own keyword runs once it is taken", { ...behind, running: { ...other, scanId: "a2", projectId: "A", keyword: "rank-twenty" }, queuedScans: [] }, "A",
      { phase: "running", keyword: "rank-twenty", scanAll: { number: 2, total: 2 } }],
    ["the gap between two keywords of a Scan All waits", { ...behind, running: null, queuedScans: [], activeScanId: null }, "A",
      { phase: "waiting", keyword: "rank-twenty", ahead: null }],
    ["a schedule's scans of a project wait in the queue", { ...idle, running: other, queuedScans: [queued("c1", "C", "dentist"), queued("c2", "C", "vet")] }, "C",
      { phase: "waiting", keyword: "dentist", scanAll: null, ahead: other }],
    ["a scan started here runs before its queue events came", { ...idle, activeScanId: "a1", activeProjectId: "A", activeKeyword: "plumber", progress: { completed: 1, total: 9 } }, "A",
      { phase: "running", keyword: "plumber", running: { scanId: "a1", points: { completed: 1, total: 9 } } }],
  ] as const)("%s", (_name, source, project, expected) => {
    expect(projectScanState(source as ScanSource, project)).toMatchObject(expected);
  });

  it("never counts a queued followed scan as running", () => {
    expect(backEndRunning({ ...behind, running: null })).toBeNull();
  });

  it("names the scan ahead by its project", () => {
    expect(aheadText(other)).toBe("L'Artusi · names-entities");
    expect(aheadText({ ...other, projectName: null })).toBe("another project · names-entities");
  });
});

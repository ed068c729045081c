// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { registerConfirmHost } from "../dialogs/confirm";
import { toast } from "../lib/toast";
import { ScanProvider } from "../scan/ScanContext";
import ProjectDashboard from "./ProjectDashboard";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;
const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);
const button = (text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent === text)!;
const byLabel = (name: string) => el.querySelectorAll<HTMLElement>(`[aria-label='${name}']`);
const click = (b: HTMLElement) => act(async () => b.click());

const ago = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString();
const row = (id: string, keyword: string, hours: number, extra: Record<string, unknown> = {}) => ({
  id, keyword, status: "completed", total_points: 9, grid_spacing_meters: 500, started_at: ago(hours + 1), completed_at: ago(hours),
  avg_rank_all: 4, result_points: 9, found_pct: 100, top3_pct: 50, source: "native", origin: "gui", ...extra,
});
let scans: Record<string, unknown>[];

async function mount() {
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(
    <MemoryRouter initialEntries={["/project/p1"]}><ScanProvider><Routes>
      <Route path="/project/:id" element={<ProjectDashboard />} />
      <Route path="/" element={<p>projects</p>} />
    </Routes></ScanProvider></MemoryRouter>));
  await act(async () => {});
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  scans = [
    row("a1", "=cmd, plumber", 2), row("a2", "=cmd, plumber", 30, { avg_rank_all: 6, origin: "schedule" }), row("b1", "drain", 3),
    row("f1", "drain", 4, { status: "failed" }), row("f2", "drain", 5, { status: "cancelled" }), row("f3", "drain", 6, { status: "failed" }),
  ];
  host = createFakeHost();
  host.on("get_project", () => ({ id: "p1", name: "Acme", business_name: "Acme Plumbing", address: "", latitude: 52.5, longitude: 13.4,
    keywords: ["=cmd, plumber", "drain"], grid_size: 3, grid_spacing_meters: 500, grid_shape: "square" }));
  // The back end's totals count every stored scan, whatever became of it.
  host.on("get_project_dashboard", () => ({ scans: scans.filter((s) => !calls("delete_scan").some((c) => c.args.scanId === s.id && s.id !== "f2")),
    stats: { total_scans: scans.length, keywords_tracked: new Set(scans.map((s) => s.keyword)).size } }));
  host.on("get_project_schedules", () => [
    { id: "s1", frequency: "biweekly", day_of_week: 1, day_of_month: null, time_of_day: "09:00", enabled: true, next_run_at: "2030-07-01T09:00:00Z" },
    { id: "s2", frequency: "monthly", day_of_week: null, day_of_month: 3, time_of_day: "10:00", enabled: false, next_run_at: null },
  ]);
  host.on("get_project_scans", () => scans.map((s) => ({ ...s, failure_reason: s.id === "f1" ? "Chromium is not installed" : null })));
  host.on("delete_scan", (a) => { if (a.scanId === "f2") throw "Scan is locked"; return null; });
  host.on("get_scan_results", () => [{ id: "r", scan_id: "a1", latitude: 52.5, longitude: -13.4, rank: null, found: false, top_results: [], error: null, scanned_at: "", is_center: true }]);
  host.on("save_project_csv", () => "/home/u/Downloads/Korvessa/Acme/scans.csv");
  setHost(host);
  registerConfirmHost(async () => true);
  await mount();
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  setHost(null);
  registerConfirmHost(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("project dashboard", () => {
  it("shows the schedule chips and the failed-scans review", async () => {
    expect(el.textContent).toContain("Every 2 weeks · Mon");
    expect(el.textContent).toContain("· paused");
    expect(el.textContent).toContain("+ Add schedule");
    expect(el.textContent).toContain("3 scans failed or were cancelled");
    await click(button("Review"));
    expect(el.querySelector(".history-failed")!.textContent).toContain("CANCELLED");
  });

  it("says why the newest failed scan failed, and each failed scan in the review", async () => {
    await act(async () => {});
    expect(el.querySelector("[data-testid=failed-reason]")?.textContent).toBe("Last failure: Chromium is not installed");
    await click(button("Review"));
    const rows = [...el.querySelectorAll(".history-failed button")].map((b) => b.textContent);
    expect(rows.filter((t) => t!.includes("Chromium is not installed"))).toHaveLength(1);
    expect(rows.find((t) => t!.includes("CANCELLED"))).not.toContain("Chromium");
  });

  it("clears failed scans in bulk and reports the ones that could not be deleted", async () => {
    const error = vi.spyOn(toast, "error");
    await click(button("Clear them"));
    await act(async () => {});
    expect(calls("delete_scan").map((c) => c.args.scanId)).toEqual(["f1", "f2", "f3"]);
    expect(error).toHaveBeenCalledWith("1 of 3 scans couldn't be deleted");
    expect(el.textContent).toContain("1 scan failed or was cancelled");
  });

  it("a deleted scan hides at once, comes back on Undo, and is deleted when the screen closes within the window", async () => {
    const message = vi.spyOn(toast, "message");
    await click(byLabel("Show scans for drain")[0]!);
    expect(el.textContent).not.toContain("No scans in this range");
    await click(byLabel("Delete scan")[0]!);
    expect(el.textContent).toContain("No scans in this range");
    await act(async () => message.mock.calls[0]![1]!.action!.onClick());
    await act(async () => vi.advanceTimersByTime(7000));
    expect(calls("delete_scan")).toHaveLength(0);
    await click(byLabel("Delete scan")[0]!);
    await act(async () => root.unmount());
    expect(calls("delete_scan").map((c) => c.args.scanId)).toEqual(["b1"]);
    await mount();
  });

  it("exports the selected scans as CSV with formula-looking keywords made inert", async () => {
    await click(byLabel("Show scans for =cmd, plumber")[0]!);
    const boxes = el.querySelectorAll<HTMLInputElement>("input[type=checkbox]");
    await click(boxes[0]!);
    await click(boxes[1]!);
    expect(el.textContent).toContain("2 scans selected");
    await click(button("Export CSV"));
    await act(async () => {});
    const csv = calls("save_project_csv")[0]!.args.csv as string;
    const lines = csv.trimEnd().split("\n");
    expect(lines[0]).toBe("keyword,scan_date,source,grid_spacing_meters,latitude,longitude,rank,found");
    expect(lines.slice(1).map((l) => l.split(",").slice(0, 2).join(","))).toEqual(['"\'=cmd, plumber"', '"\'=cmd, plumber"']);
    expect(lines[1]!.endsWith(",local,500,52.5,-13.4,,false")).toBe(true);
    expect(calls("get_scan_results").map((c) => c.args.scanId)).toEqual(["a2", "a1"]);
  });

  it("counts the scans that ran to a map, as the last-scan card does", async () => {
    const card = (label: string) => [...el.querySelectorAll(".figure")].find((c) => c.firstElementChild?.textContent === label)?.textContent;
    // Six rows, of which a1, a2 and b1 completed, over two keywords.
    expect(card("Scans")).toBe("Scans32 keywords scanned");
    await act(async () => root.unmount());
    el.remove();
    scans = [row("f9", "drain", 4, { status: "failed", avg_rank_all: null, result_points: 0, found_pct: null, top3_pct: null })];
    await mount();
    expect(card("Last scan")).toMatch(/^Last scan—First scheduled /);
    expect(card("Scans")).toBe("Scans00 keywords scanned");
  });

  it("the Runs view lists one card per day with its keywords", async () => {
    await click(button("Runs"));
    const heads = el.querySelectorAll(".run-head");
    expect(heads.length).toBeGreaterThanOrEqual(1);
    expect(el.textContent).toMatch(/2 keywords|1 keyword/);
    expect(el.querySelector("select[aria-label='Sort keywords']")).toBeNull();
    expect(JSON.parse(localStorage.getItem("korvessa.history.p1")!).view).toBe("runs");
  });
});

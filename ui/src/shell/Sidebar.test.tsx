// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { SESSION_KEYS } from "../lib/storage";
import { ScanProvider } from "../scan/ScanContext";
import { Sidebar } from "./Sidebar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;
let version: (v: string) => void;
const byTestId = (id: string) => el.querySelector<HTMLElement>(`[data-testid=${id}]`);

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  sessionStorage.clear();
  // A Scan All that an earlier load of this tab left with two keywords to start.
  sessionStorage.setItem(SESSION_KEYS.scanAllPlan, JSON.stringify({ projectId: "p1", projectName: "Harbor Coffee", keywords: ["a", "b", "c"], started: 1 }));
  host = createFakeHost();
  host.on("app_version", () => new Promise((ok) => { version = ok; }));
  host.on("get_daily_scan_info", () => ({ today_count: 1, soft_limit: 40, guardrail_active: false, health: "green" }));
  host.on("get_scan_queue", () => ({ running: null, queued: [{ scan_id: "q1", project_id: "p2", keyword: "dentist", queue_position: 0 }] }));
  host.on("get_project", (a) => ({ id: a.id, name: a.id === "p2" ? "L'Artusi" : "Harbor Coffee" }));
  setHost(host);
  el = document.createElement("div");
  root = createRoot(el);
  await act(async () => root.render(<MemoryRouter><ScanProvider><Sidebar /></ScanProvider></MemoryRouter>));
  await act(async () => {});
});

afterEach(async () => {
  await act(async () => root.unmount());
  setHost(null);
  vi.restoreAllMocks();
});

it("shows no version until the shell says which", async () => {
  expect(byTestId("app-version")!.textContent).toBe("");
  await act(async () => version("3.9.1"));
  expect(byTestId("app-version")!.textContent).toBe("v3.9.1");
});

it("names the project of each queued scan, known at load from the back end", async () => {
  await act(async () => {});
  expect(byTestId("queue")!.textContent).toContain("dentist · L'Artusi");
});

it("names no project for a queued scan until its name is known", async () => {
  let name: (p: { id: string; name: string }) => void = () => {};
  host.on("get_project", () => new Promise((ok) => { name = ok; }));
  await act(async () => host.emit("scan-queued", { scan_id: "q2", project_id: "p3", keyword: "bakery", queue_position: 1 }));
  const row = () => [...byTestId("queue")!.querySelectorAll("li")].find((li) => li.textContent!.startsWith("bakery"))!;
  expect(row().querySelector(".truncate")!.textContent).toBe("bakery");
  await act(async () => name({ id: "p3", name: "Crumb & Co" }));
  expect(row().querySelector(".truncate")!.textContent).toBe("bakery · Crumb & Co");
});

it("lists the keywords a reload kept from being scanned until they are dismissed", async () => {
  const panel = byTestId("interrupted-scan-all")!;
  expect(panel.textContent).toContain("Scan All of Harbor Coffee stopped at a reload");
  expect([...panel.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["b", "c"]);
  const dismiss = [...panel.querySelectorAll("button")].find((b) => b.textContent === "Dismiss")!;
  await act(async () => dismiss.click());
  expect(byTestId("interrupted-scan-all")).toBeNull();
  expect(sessionStorage.getItem(SESSION_KEYS.scanAllLeft)).toBeNull();
});

it("reads the day's local scans again once a followed scan has searched its first point", async () => {
  const reads = () => host.calls.filter((c) => c.cmd === "get_daily_scan_info").length;
  const progress = (completed: number) => ({ scan_id: "r1", project_id: "p1", keyword: "a", status: "running" as const, completed, total: 9, current_result: null, message: null });
  await act(async () => host.emit("scan-progress", progress(0)));
  const started = reads();
  await act(async () => host.emit("scan-progress", progress(1)));
  expect(reads()).toBe(started + 1);
  await act(async () => host.emit("scan-progress", progress(2)));
  expect(reads()).toBe(started + 1);
});

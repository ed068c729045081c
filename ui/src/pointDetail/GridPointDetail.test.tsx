// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { ScanResult } from "../bridge";
import { GridPointDetail } from "./GridPointDetail";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const point = (id: string): ScanResult =>
  ({ id, scan_id: "s", latitude: 52.5, longitude: 13.4, rank: 3, found: true, top_results: [], error: null, scanned_at: "", is_center: false });

let root: Root;
let screen: HTMLDivElement;
let host: HTMLDivElement;
// Where the panel's top is drawn, in window pixels; the sticky page head ends at 120.
let panelTop = 300;
const scrolled = vi.fn();

const rect = (top: number, bottom: number) => ({ top, bottom, left: 0, right: 0, width: 0, height: bottom - top, x: 0, y: top, toJSON: () => ({}) });

beforeEach(async () => {
  scrolled.mockClear();
  panelTop = 300;
  screen = document.createElement("div");
  screen.className = "screen";
  const head = document.createElement("div");
  head.className = "page-header";
  head.getBoundingClientRect = () => rect(0, 120);
  host = document.createElement("div");
  screen.append(head, host);
  document.body.appendChild(screen);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("point-detail") ? rect(panelTop, panelTop + 400) : rect(0, 0);
  });
  HTMLElement.prototype.scrollIntoView = scrolled;
  root = createRoot(host);
});

afterEach(async () => {
  await act(async () => root.unmount());
  screen.remove();
  vi.restoreAllMocks();
});

const show = (r: ScanResult) => act(async () => root.render(
  <GridPointDetail result={r} businessName="Acme" topResultsCount={20} topResultsCap={20} onClose={() => {}} />));

it("brings its head out from under the page head when the window shrinks after it opened", async () => {
  await show(point("a"));
  expect(scrolled).not.toHaveBeenCalled();
  panelTop = 60;
  await act(async () => { window.dispatchEvent(new Event("resize")); });
  expect(scrolled).toHaveBeenCalledWith({ block: "start" });
});

it("measures again for each point it shows", async () => {
  await show(point("a"));
  panelTop = 40;
  await show(point("b"));
  expect(scrolled).toHaveBeenCalled();
  // Below the page head there is nothing to do.
  scrolled.mockClear();
  panelTop = 200;
  await show(point("c"));
  expect(scrolled).not.toHaveBeenCalled();
});

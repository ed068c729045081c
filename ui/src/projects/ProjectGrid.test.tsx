// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { createFakeHost } from "../bridge/fake";
import { ScanProvider } from "../scan/ScanContext";
import ProjectsScreen from "../screens/ProjectsScreen";
import { cardRange, staggerDelayMs, WINDOW_FROM } from "./cardWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("card window", () => {
  it.each([
    // count, columns, row height, view top, view height -> first, end, padTop, padBottom
    [WINDOW_FROM - 1, 3, 100, 5000, 800, 0, WINDOW_FROM - 1, 0, 0],
    [5000, 3, 100, 0, 800, 0, 36, 0, (1667 - 12) * 100],
    [5000, 3, 100, -300, 800, 0, 27, 0, (1667 - 9) * 100],
    [5000, 1, 100, 10_000, 800, 96, 112, 9600, (5000 - 112) * 100],
    [5000, 2, 100, 1e9, 800, 4998, 5000, 2499 * 100, 0],
  ])("%i cards in %i columns, rows of %ipx, view at %i+%i", (count, columns, h, top, height, first, end, padTop, padBottom) => {
    expect(cardRange(count, columns, h, top, height)).toEqual({ first, end, padTop, padBottom });
  });

  it("staggers the first cards 50 ms apart and none later than the twelfth", () => {
    expect([0, 1, 11, 12, 13, 4999].map(staggerDelayMs)).toEqual([0, 50, 550, 600, 600, 600]);
  });
});

describe("a long project list", () => {
  let root: Root;
  let el: HTMLDivElement;
  const projects = Array.from({ length: 5000 }, (_, i) => ({
    id: `p${i}`, name: `Project ${i}`, business_name: `Business ${i}`, address: null, latitude: 1, longitude: 1,
    keywords: ["plumber"], grid_size: 3, grid_spacing_meters: 500, grid_shape: "square", last_scan_ranks: null,
    kind: "client", created_at: "", updated_at: "",
  }));
  const cards = () => [...el.querySelectorAll<HTMLElement>(".project-card")];
  // Waits for the condition, up to a deadline.
  const until = async (ok: () => boolean) => {
    const deadline = Date.now() + 10_000;
    while (!ok() && Date.now() < deadline) await act(async () => { await new Promise((r) => setTimeout(r, 10)); });
    expect(ok()).toBe(true);
  };

  beforeEach(async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const host = createFakeHost();
    host.on("get_projects", () => projects);
    host.on("get_project_summaries", () => []);
    setHost(host);
    el = document.createElement("div");
    document.body.appendChild(el);
    root = createRoot(el);
    await act(async () => root.render(<MemoryRouter><ScanProvider><ProjectsScreen /></ScanProvider></MemoryRouter>));
  });
  afterEach(async () => {
    await act(async () => root.unmount());
    el.remove();
    vi.restoreAllMocks();
  });

  it("renders the cards in view, the first at once, and the others as the view moves", async () => {
    await until(() => cards().length > 0);
    const shown = cards();
    expect(shown.length).toBeLessThan(200);
    expect(shown[0]!.textContent).toContain("Project 0");
    expect(shown[0]!.style.animationDelay).toBe("0ms");
    expect(shown[shown.length - 1]!.style.animationDelay).toBe("600ms");
    expect(el.textContent).toContain("5000 projects");

    // The view 100,000 px down the grid: those rows are rendered, without a fade.
    const grid = el.querySelector<HTMLElement>(".project-grid")!;
    grid.getBoundingClientRect = () => ({ top: -100_000, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: -100_000, toJSON: () => ({}) });
    el.querySelector(".screen")!.dispatchEvent(new Event("scroll"));
    const firstShown = () => Number(cards()[0]!.querySelector(".project-card-name")!.textContent!.replace("Project ", ""));
    await until(() => firstShown() > 0);
    const first = firstShown();
    expect(first).toBeGreaterThan(300);
    expect(cards()[0]!.style.animation).toBe("none");
    expect(parseFloat(grid.style.paddingTop)).toBeGreaterThan(0);

    // A search finds a card far down the list.
    const search = el.querySelector<HTMLInputElement>("input[aria-label='Search projects']")!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(search, "Project 4999");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await until(() => cards().length === 1 && cards()[0]!.textContent!.includes("Project 4999"));
  });
});

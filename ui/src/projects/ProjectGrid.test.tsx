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
import { GridThumbnail } from "./GridThumbnail";
import { FIRST_PAGE, loadProjectPages } from "./projectPages";
import type { Project } from "../bridge";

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
  let fake: ReturnType<typeof createFakeHost>;
  // Project i was updated i seconds before the newest; ids in another order.
  const projects = Array.from({ length: 5000 }, (_, i) => ({
    id: `id-${String((i * 7919) % 5000).padStart(4, "0")}`, name: `Project ${i}`, business_name: `Business ${i}`, address: null,
    latitude: 1, longitude: 1, keywords: ["plumber"], grid_size: 3, grid_spacing_meters: 500, grid_shape: "square", last_scan_ranks: null,
    kind: "client", created_at: "", updated_at: new Date(Date.UTC(2025, 0, 1) - i * 1000).toISOString(),
  }));
  const idOrder = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : 1);
  // What the back end holds, newest update first: the tests change it.
  let stored = projects;
  // The walk's answers wait for `release` once `hold` is set; with
  // `holdLater` only those after its first page do.
  let hold = false;
  let holdLater = false;
  let release = () => {};
  let held = new Promise<void>((r) => { release = r; });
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
    hold = false;
    holdLater = false;
    stored = projects;
    held = new Promise<void>((r) => { release = r; });
    host.on("get_projects_page", async (a) => {
      if (a.order === "recent") return stored.slice(0, a.limit as number);
      if (hold || (holdLater && a.after !== undefined)) await held;
      const byId = [...stored].sort(idOrder);
      const from = a.after === undefined ? 0 : byId.findIndex((p) => p.id > (a.after as string));
      return from < 0 ? [] : byId.slice(from, from + (a.limit as number));
    });
    fake = host;
    host.on("get_project_summaries", () => []);
    setHost(host);
    el = document.createElement("div");
    document.body.appendChild(el);
    root = createRoot(el);
  });
  const mount = () => act(async () => root.render(<MemoryRouter><ScanProvider><ProjectsScreen /></ScanProvider></MemoryRouter>));
  afterEach(async () => {
    await act(async () => root.unmount());
    el.remove();
    vi.restoreAllMocks();
  });

  it("shows the first screen from a small answer, before the rest of the list has arrived", async () => {
    hold = true;
    await mount();
    await until(() => cards().length > 0);
    expect(cards().length).toBeLessThanOrEqual(FIRST_PAGE);
    expect(cards()[0]!.textContent).toContain("Project 0");
    expect(el.textContent).not.toMatch(/\d+ projects/);
    release();
    await until(() => el.textContent!.includes("5000 projects"));
    expect(cards()[0]!.textContent).toContain("Project 0");
  });

  it("renders the cards in view, the first at once, and the others as the view moves", async () => {
    await mount();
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
    expect(parseFloat(grid.querySelector<HTMLElement>(".project-grid-row")!.style.top)).toBeGreaterThan(90_000);

    // A search finds a card far down the list.
    const search = el.querySelector<HTMLInputElement>("input[aria-label='Search projects']")!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(search, "Project 4999");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await until(() => cards().length === 1 && cards()[0]!.textContent!.includes("Project 4999"));
  });
  it("spaces the rows by the tallest one drawn, so a taller row never runs into the next", async () => {
    // Rows are 200 px high, and 300 px once one holds Project 3 (a card
    // whose foot line wrapped, say).
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      if (!this.classList.contains("project-grid-row")) return 0;
      return this.textContent!.includes("Project 3") ? 300 : 200;
    });
    const tops = () => [...el.querySelectorAll<HTMLElement>(".project-grid-row")].map((r) => parseFloat(r.style.top));
    await mount();
    await until(() => el.textContent!.includes("5000 projects"));
    // jsdom has no gap: the pitch is the tallest row.
    await until(() => tops()[1] === 300);
    expect(tops().slice(0, 3)).toEqual([0, 300, 600]);
  });

  it("follows projects written elsewhere, during the walk and after it", async () => {
    const search = async (text: string) => act(async () => {
      const input = el.querySelector<HTMLInputElement>("input[aria-label='Search projects']")!;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const titles = () => cards().map((c) => c.querySelector(".project-card-name")!.textContent);
    const loads = () => fake.calls.filter((c) => c.cmd === "get_projects_page" && c.args.order === "recent").length;
    // The first page of the walk is read before the writes, the rest after.
    holdLater = true;
    await mount();
    await until(() => fake.calls.some((c) => c.args.order === "id" && c.args.after !== undefined));
    const [, renamed, gone1, gone2] = [...projects].sort(idOrder);
    const added = { ...projects[0]!, id: "id-00005", name: "Added by an agent", updated_at: "2026-01-01T00:00:00.000Z" };
    stored = [added, ...projects.filter((p) => p !== gone1 && p !== gone2).map((p) => (p === renamed ? { ...p, name: "Renamed in a tab" } : p))];
    // A burst of changes while the walk is under way: one more load, not one each.
    for (let i = 0; i < 3; i++) act(() => fake.emit("projects-changed", null));
    release();
    await until(() => el.textContent!.includes("4999 projects") && titles()[0] === "Added by an agent");
    expect(loads()).toBe(2);
    await search("Renamed in a tab");
    await until(() => titles().length === 1);
    await search(gone1!.name);
    await until(() => !titles().includes(gone1!.name));

    // Once the list is whole.
    await search("");
    stored = stored.map((p) => (p.id === renamed!.id ? { ...p, name: "Renamed by an agent" } : p));
    await act(async () => fake.emit("projects-changed", null));
    await search("Renamed by an agent");
    await until(() => titles().length === 1);
    expect(loads()).toBe(3);
  });
});

describe("project pages", () => {
  // Two share the newest time: the tie falls to the id.
  const list = ([["b", "2025-01-03"], ["d", "2025-01-05"], ["a", "2025-01-05"], ["c", "2025-01-01"], ["e", "2025-01-02"]] as const)
    .map(([id, day]) => ({ id, updated_at: `${day}T00:00:00+00:00` }) as unknown as Project);
  const fetch = (async (_cmd: string, a: { order: string; after?: string; limit: number }) => {
    if (a.order === "recent") return ["a", "d", "b", "e", "c"].slice(0, a.limit).map((id) => list.find((p) => p.id === id));
    const ids = ["a", "b", "c", "d", "e"].filter((id) => a.after === undefined || id > a.after).slice(0, a.limit);
    return ids.map((id) => list.find((p) => p.id === id));
  }) as unknown as Parameters<typeof loadProjectPages>[0];
  const ids = (l: Project[] | null) => l?.map((p) => p.id);

  it("hands over the first screen, then walks the pages into the list's order", async () => {
    const tops: string[][] = [];
    const all = await loadProjectPages(fetch, (top) => tops.push(top.map((p) => p.id)), () => false, { first: 2, page: 2 });
    expect(tops).toEqual([["a", "d"]]);
    expect(ids(all)).toEqual(["a", "d", "b", "e", "c"]);
  });

  it("takes a short first answer as the whole list, and gives up once a newer load began", async () => {
    const first = vi.fn();
    expect(ids(await loadProjectPages(fetch, first, () => false, { first: 10, page: 2 }))).toEqual(["a", "d", "b", "e", "c"]);
    expect(first).not.toHaveBeenCalled();
    expect(await loadProjectPages(fetch, () => {}, () => true, { first: 2, page: 2 })).toBeNull();
  });
});

describe("grid thumbnail", () => {
  it("is one path per colour and names the rank of the point under the pointer", async () => {
    const el = document.createElement("div");
    document.body.appendChild(el);
    const root = createRoot(el);
    // 3x3, stored centre first: point 4 is the south-west corner, 8 the north-east.
    await act(async () => root.render(<GridThumbnail ranks={[7, null, 2, 3, 4, 5, 6, 8, 9]} size={3} shape="square" />));
    const thumb = el.firstElementChild as SVGSVGElement;
    expect(thumb.getAttribute("aria-label")).toBe("Last scan");
    // Ranks 2-3, ranks 4-9 and the point without one: three paths of nine dots.
    const paths = [...thumb.querySelectorAll("path")];
    expect(paths.map((p) => (p.getAttribute("d")!.match(/M/g) ?? []).length).sort()).toEqual([1, 2, 6]);
    expect(paths.find((p) => p.getAttribute("d")!.match(/M/g)!.length === 1)!.getAttribute("fill-opacity")).toBe("0.3");
    thumb.getBoundingClientRect = () => ({ left: 0, top: 0, right: 96, bottom: 96, width: 96, height: 96, x: 0, y: 0, toJSON: () => ({}) });
    // Points one grid step apart, a quarter of the side, in a side of 4 steps.
    for (const [x, y, title] of [[48, 48, "Rank 7"], [24, 72, "Rank 4"], [72, 24, "Rank 9"], [48, 72, "No data"], [36, 36, ""]] as const) {
      await act(async () => { thumb.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: y, bubbles: true })); });
      expect(thumb.querySelector("title")!.textContent, `${x},${y}`).toBe(title);
    }
    await act(async () => root.unmount());
    el.remove();
  });
});

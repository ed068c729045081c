// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CompetitorRecord } from "../heatmap/ScanHeatmap";
import { CompetitorList, type CompetitorState } from "./CompetitorList";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
const record = (i: number, extra: Partial<CompetitorRecord> = {}): CompetitorRecord => ({
  key: `c${i}`, name: `Business ${i}`, is_target: false, point_ranks: [], presence_pct: 66.6, avg_rank: i + 0.25, ...extra,
});
const nine = Array.from({ length: 9 }, (_, i) => record(i + 1, i === 2 ? { is_target: true, avg_rating: 4.44, avg_review_count: 120.6 } : {}));
const render = (state: CompetitorState, selectedKey: string | null = null, onSelect = vi.fn()) =>
  act(async () => root.render(<CompetitorList state={state} selectedKey={selectedKey} onSelect={onSelect} />));
const rows = () => [...el.querySelectorAll(".competitor-row")].map((r) => r.textContent);

beforeEach(() => {
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
});

describe("competitor list", () => {
  it.each([
    [{ kind: "failed" }, "Competitor data unavailable"],
    [{ kind: "scanning" }, "Scanning…"],
    [{ kind: "loading" }, "Loading…"],
    [{ kind: "none" }, "Run a scan to see competitors"],
    [{ kind: "list", list: [], benchmark: null }, "No competitor data"],
  ] as const)("%o shows %j", async (state, text) => {
    await render(state);
    expect(el.textContent).toContain(text);
  });

  it("shows the benchmark strip, eight rows with their rating lines, and the rest on Show all", async () => {
    await render({ kind: "list", list: nine, benchmark: { top3_avg_rating: 4.56, top3_avg_review_count: 1234, target_avg_rating: 4.2, target_avg_review_count: null } });
    expect(el.querySelector(".benchmark-strip")!.textContent).toBe("Top 3 avg 4.6★ · 1,234 reviewsvs You 4.2★");
    expect(el.textContent).toContain("9 found");
    expect(rows()).toHaveLength(8);
    expect(rows()[2]).toBe("3Business 3 You67% · #3.3 · 4.4★ (121)");
    expect(el.querySelector(".competitor-row.active")!.textContent).toContain("Business 3");
    const toggle = [...el.querySelectorAll("button")].find((b) => b.textContent === "Show all 9")!;
    await act(async () => toggle.click());
    expect(rows()).toHaveLength(9);
    expect([...el.querySelectorAll("button")].some((b) => b.textContent === "Show top 8")).toBe(true);
  });

  it("shows names with the entities Maps data carries decoded, as text", async () => {
    await render({ kind: "list", list: [record(1, { name: "JOE'S PIZZA &amp; GRILL" }), record(2, { name: "&lt;b&gt;Bold&lt;/b&gt; &quot;Co&quot;" })], benchmark: null });
    const names = [...el.querySelectorAll(".competitor-name > span[title]")];
    expect(names.map((n) => [n.textContent, n.getAttribute("title")])).toEqual([
      ["JOE'S PIZZA & GRILL", "JOE'S PIZZA & GRILL"], ['<b>Bold</b> "Co"', '<b>Bold</b> "Co"']]);
    expect(el.querySelector("b")).toBeNull();
  });

  it("adds a selected ninth record below the eight, and clicking the own business clears the choice", async () => {
    const onSelect = vi.fn();
    await render({ kind: "list", list: nine, benchmark: null }, "c9", onSelect);
    expect(el.querySelector(".benchmark-strip")).toBeNull();
    expect(rows()).toHaveLength(9);
    expect(rows()[8]).toMatch(/^9Business 9/);
    await act(async () => (el.querySelectorAll<HTMLButtonElement>(".competitor-row")[2]!).click());
    expect(onSelect).toHaveBeenLastCalledWith(null);
  });
});

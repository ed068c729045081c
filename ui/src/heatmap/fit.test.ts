// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { ScanResult } from "../bridge";
import { BOX_GAP, EDGE_PAD, MARKER_GAP, fitGrid, markerSizeAt, nearestDistance, type Fit, type FitInput, type Pt, type Rect } from "./fit";
import { averageRank } from "./markers";
import { ABSENT_COLOR, RANK_BANDS, contrastRatio, labelColor } from "./rankBands";

// World pixels at zoom 0 of a square grid of `n` × `n` points `spacing` metres apart near latitude 52.
const METRES_PER_WORLD_PX = (40075016.686 * Math.cos((52 * Math.PI) / 180)) / 256;
function grid(n: number, spacing: number): Pt[] {
  const step = spacing / METRES_PER_WORLD_PX;
  const out: Pt[] = [];
  for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) out.push({ x: 137 + c * step, y: 85 + r * step });
  return out;
}

// The scan view's boxes: legend bottom left, company box top right, zoom buttons top left
// (a narrow map draws the first two smaller).
const boxesFor = (w: number, h: number): Rect[] => w > 700 ? [
  { left: 12, top: h - 12 - 196, right: 12 + 170, bottom: h - 12 },
  { left: w - 12 - 290, top: 12, right: w - 12, bottom: 12 + 110 },
  { left: 10, top: 10, right: 44, bottom: 74 },
] : [
  { left: 12, top: h - 12 - 86, right: 12 + 200, bottom: h - 12 },
  { left: w - 12 - Math.min(280, w - 72), top: 12, right: w - 12, bottom: 12 + 84 },
  { left: 10, top: 10, right: 44, bottom: 74 },
];

const hit = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// The markers where the fitted view draws them.
function drawn(input: FitInput, f: Fit): Rect[] {
  const s = 2 ** f.zoom;
  return input.points.map((p) => {
    const x = (p.x - f.center.x) * s + input.width / 2, y = (p.y - f.center.y) * s + input.height / 2;
    return { left: x - f.markerSize / 2, top: y - f.markerSize / 2, right: x + f.markerSize / 2, bottom: y + f.markerSize / 2 };
  });
}

function problems(input: FitInput, f: Fit): string[] {
  const rects = drawn(input, f);
  const out: string[] = [];
  rects.forEach((r, i) => {
    if (r.left < EDGE_PAD - 0.01 || r.top < EDGE_PAD - 0.01 || r.right > input.width - EDGE_PAD + 0.01 || r.bottom > input.height - EDGE_PAD + 0.01) out.push(`marker ${i} off the map`);
    // The marker's shadow, 11 px past its body, stays off the boxes too.
    const shadow = { left: r.left - 11, top: r.top - 11, right: r.right + 11, bottom: r.bottom + 11 };
    if (input.boxes.some((b) => hit(shadow, b))) out.push(`marker ${i} under a box`);
    rects.slice(i + 1).forEach((o, j) => {
      const grown = { left: o.left - MARKER_GAP + 0.5, top: o.top - MARKER_GAP + 0.5, right: o.right + MARKER_GAP - 0.5, bottom: o.bottom + MARKER_GAP - 0.5 };
      if (hit(r, grown)) out.push(`markers ${i} and ${i + j + 1} touch`);
    });
  });
  return out;
}

const base = { minZoom: 0, maxZoom: 18, step: 0.5 };

describe("fitting the grid", () => {
  // The grid presets and the largest grid at its largest spacing, in the map areas of a
  // 1366 × 768 and a 1024 × 700 window with the side panel open and closed.
  const grids = [[5, 500, 50], [7, 1000, 56], [9, 1600, 56], [9, 5000, 56]] as const;
  const views = [[702, 590], [982, 590], [360, 512], [640, 520]] as const;
  const cases = grids.flatMap(([n, spacing, size]) => views.map(([w, h]) => [n, spacing, size, w, h] as const));

  it.each(cases)("%i points a side at %i m, markers %i px, in %i × %i: apart, in view, clear of the boxes, and no wider than needed", (n, spacing, size, w, h) => {
    const input: FitInput = { ...base, points: grid(n, spacing), width: w, height: h, boxes: boxesFor(w, h), markerSize: size };
    const f = fitGrid(input);
    expect(problems(input, f).slice(0, 3)).toEqual([]);
    // No wider than a bare fit of the points with 40 px around them, which ignores the boxes and
    // the markers' size (the old fit went a step wider than that, then wider again for the boxes).
    const span = (n - 1) * (spacing / METRES_PER_WORLD_PX);
    const bare = Math.floor(2 * Math.log2(Math.min(w - 80, h - 80) / span)) / 2;
    expect(f.zoom).toBeGreaterThanOrEqual(bare - 0.5);
  });

  it("shrinks the markers rather than widening the view when full-size markers would touch", () => {
    // 9 × 9 in a short map: at the closest zoom that holds the grid the points are under 56 + 8 px apart.
    const input: FitInput = { ...base, points: grid(9, 1600), width: 700, height: 430, boxes: [], markerSize: 56 };
    const f = fitGrid(input);
    expect(f.markerSize).toBeLessThan(56);
    expect(problems(input, f)).toEqual([]);
    // The view is as close as the shrunk markers allow: half a step closer the grid does not fit.
    const closer = f.zoom + 0.5;
    const span = 8 * (1600 / METRES_PER_WORLD_PX) * 2 ** closer + markerSizeAt(56, nearestDistance(input.points), closer);
    expect(span).toBeGreaterThan(430 - 2 * EDGE_PAD);
  });

  it("draws slightly smaller markers when full-size ones miss the room by a few pixels, rather than widening", () => {
    // 7 × 7 at 1000 m in the scan view's map of a 1366 × 768 window: at full size the grid is 2 px
    // too tall to pass under the company box.
    const d = (1000 / METRES_PER_WORLD_PX) * 2 ** 12.5;
    const tall = 6 * d + markerSizeAt(56, d / 2 ** 12.5, 12.5);
    const boxes = [{ left: 12, top: 388, right: 224, bottom: 542 }, { left: 410, top: 12, right: 690, bottom: 554 - EDGE_PAD - tall - BOX_GAP + 2 }, { left: 10, top: 10, right: 44, bottom: 74 }];
    const input: FitInput = { ...base, points: grid(7, 1000), width: 702, height: 554, boxes, markerSize: 56 };
    const f = fitGrid(input);
    const roomy = fitGrid({ ...input, boxes: [] });
    expect(f.zoom).toBe(roomy.zoom);
    expect(f.markerSize).toBeLessThan(roomy.markerSize);
    expect(f.markerSize).toBeGreaterThan(roomy.markerSize - 8);
    expect(problems(input, f)).toEqual([]);
  });

  it("moves the grid off a box it would sit under instead of widening", () => {
    const w = 700, h = 520;
    const input: FitInput = { ...base, points: grid(5, 500), width: w, height: h, boxes: [{ left: 0, top: 0, right: 200, bottom: h }], markerSize: 50 };
    const f = fitGrid(input);
    expect(problems(input, f)).toEqual([]);
    const centred = fitGrid({ ...input, boxes: [] });
    expect(f.zoom).toBe(centred.zoom);
  });

  it("keeps the business location in view, and a wide image is one step wider with markers still apart", () => {
    const points = grid(5, 500);
    const business = { x: points[0]!.x - 0.02, y: points[0]!.y - 0.02 };
    const input: FitInput = { ...base, points, extra: [business], width: 1200, height: 900, boxes: boxesFor(1200, 900), markerSize: 50 };
    const f = fitGrid(input);
    expect(problems({ ...input, points: [...points, business] }, f)).toEqual([]);
    const wide = fitGrid({ ...input, zoomOffset: -1 });
    expect(wide.zoom).toBe(f.zoom - 1);
    expect(problems(input, wide)).toEqual([]);
  });
});

describe("marker labels", () => {
  it("computes contrast as WCAG does", () => {
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrastRatio("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
    // White on the amber band, as the markers were drawn before.
    expect(contrastRatio("#eab308", "#ffffff")).toBeCloseTo(1.92, 2);
  });
  it.each([...RANK_BANDS.map((b) => [b.label, b.color] as const), ["absent", ABSENT_COLOR] as const])("the label on %s (%s) reads at 4.5:1 or more", (_, color) => {
    expect(contrastRatio(color, labelColor(color))).toBeGreaterThanOrEqual(4.5);
  });
});

describe("average rank of the grid shown", () => {
  const res = (rank: number | null, lat = 1): ScanResult =>
    ({ id: String(Math.random()), scan_id: "s", latitude: lat, longitude: 1, rank, found: rank != null, top_results: [], error: null, scanned_at: "", is_center: false });
  const own = [res(7), res(7), res(7), res(7, 200)];
  it.each([
    ["ranked everywhere", [[0, 1], [1, 1], [2, 1]], 1],
    ["ranked at some points", [[0, 2], [2, 5]], (2 + 20 + 5) / 3],
    ["ranked nowhere", [], 20],
    ["ranked only at an invalid point", [[3, 1]], 20],
  ] as const)("another business %s: its own ranks, 20 where it has none", (_, ranks, expected) => {
    expect(averageRank(own, new Map(ranks.map(([i, r]) => [i, r])))).toBeCloseTo(expected, 10);
  });
  it("without another business, the results' own ranks", () => {
    expect(averageRank(own)).toBe(7);
  });
});

// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { ScanResult } from "../bridge";
import { BOX_GAP, EDGE_PAD, MARKER_GAP, MIN_MARKER, fitGrid, markerSizeAt, nearestDistance, type Fit, type FitInput, type Pt, type Rect } from "./fit";
import { averageRank, labelSize } from "./markers";
import { gridOrder } from "./ScanHeatmap";
import { ABSENT_COLOR, RANK_BANDS, contrastRatio, labelColor } from "./rankBands";

// World pixels at zoom 0 of a square grid of `n` × `n` points `spacing` metres apart near latitude 52.
const METRES_PER_WORLD_PX = (40075016.686 * Math.cos((52 * Math.PI) / 180)) / 256;
function grid(n: number, spacing: number): Pt[] {
  const step = spacing / METRES_PER_WORLD_PX;
  const out: Pt[] = [];
  for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) out.push({ x: 137 + c * step, y: 85 + r * step });
  return out;
}

// The back end's hexagon and circle grids (rows √3/2 apart, rings of max(6, round(2πj)) points), in
// the same units: what the map draws for those shapes.
function hexagon(n: number, spacing: number): Pt[] {
  const step = spacing / METRES_PER_WORLD_PX, h = Math.floor(n / 2), out: Pt[] = [];
  for (let u = -h; u <= h; u++) {
    const count = n - Math.abs(u), shift = Math.abs(u) % 2 === 1 ? 0.5 : 0;
    for (let k = 0; k < count; k++) out.push({ x: 137 + (k - Math.floor(count / 2) + shift) * step, y: 85 - u * (Math.sqrt(3) / 2) * step });
  }
  return out;
}
function circle(n: number, spacing: number): Pt[] {
  const step = spacing / METRES_PER_WORLD_PX, out: Pt[] = [{ x: 137, y: 85 }];
  for (let j = 1; j <= Math.floor(n / 2); j++) {
    const count = Math.max(6, Math.round(2 * Math.PI * j));
    for (let k = 0; k < count; k++) {
      const a = (2 * Math.PI * k) / count;
      out.push({ x: 137 + j * Math.sin(a) * step, y: 85 - j * Math.cos(a) * step });
    }
  }
  return out;
}

// The scan view's boxes: legend bottom left, company box top right, zoom buttons (with the
// whole-grid button) top left, the map's credit strip bottom right (a narrow map draws the first two smaller).
const credit = (w: number, h: number): Rect => ({ left: w - Math.min(w, 252), top: h - 18, right: w, bottom: h });
const boxesFor = (w: number, h: number): Rect[] => w > 700 ? [
  { left: 12, top: h - 12 - 196, right: 12 + 170, bottom: h - 12 },
  { left: w - 12 - 290, top: 12, right: w - 12, bottom: 12 + 110 },
  { left: 10, top: 10, right: 44, bottom: 104 },
  credit(w, h),
] : [
  { left: 12, top: h - 12 - 86, right: 12 + 200, bottom: h - 12 },
  { left: w - 12 - Math.min(280, w - 72), top: 12, right: w - 12, bottom: 12 + 84 },
  { left: 10, top: 10, right: 44, bottom: 104 },
  credit(w, h),
];

// The scan view's side panel gives the map up to 6rem (20rem down to 14rem).
const PANEL_GIVES = 96;

// What the heatmap shows: the fit, or where the map is too narrow for the grid at a readable
// size, the fit of the map widened by what the panel gives towards the width asked for, and
// where it is too short, the fit of the map grown to the height asked for.
function shownFit(input: FitInput): { input: FitInput; f: Fit } {
  let f = fitGrid(input);
  if (f.needWidth) {
    const w = Math.min(f.needWidth, input.width + PANEL_GIVES);
    input = { ...input, width: w, boxes: boxesFor(w, input.height) };
    f = fitGrid(input);
  }
  if (!f.needHeight) return { input, f };
  const h = f.needHeight;
  const grown = { ...input, height: h, boxes: boxesFor(input.width, h) };
  return { input: grown, f: fitGrid(grown) };
}

// The drawn markers' nearest centres, in map pixels.
const drawnNearest = (input: FitInput, f: Fit) => nearestDistance(drawn(input, f).map((r) => ({ x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 })));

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
    // Round markers: their centres stay a marker and the gap apart.
    rects.slice(i + 1).forEach((o, j) => {
      const d = Math.hypot((r.left + r.right - o.left - o.right) / 2, (r.top + r.bottom - o.top - o.bottom) / 2);
      if (d < f.markerSize + MARKER_GAP - 0.5) out.push(`markers ${i} and ${i + j + 1} touch`);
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

  it.each(cases)("%i points a side at %i m, markers %i px, in %i × %i: apart, readable, in view, clear of the boxes and the credit strip, and no wider than needed", (n, spacing, size, w, h) => {
    const { input, f } = shownFit({ ...base, points: grid(n, spacing), width: w, height: h, boxes: boxesFor(w, h), markerSize: size });
    expect(problems(input, f).slice(0, 3)).toEqual([]);
    expect(f.markerSize).toBeGreaterThanOrEqual(MIN_MARKER);
    expect(labelSize(f.markerSize)).toBeGreaterThanOrEqual(11);
    // No wider than a bare fit of the points with 40 px around them, which ignores the boxes and
    // the markers' size (the old fit went a step wider than that, then wider again for the boxes).
    const span = (n - 1) * (spacing / METRES_PER_WORLD_PX);
    const bare = Math.floor(2 * Math.log2(Math.min(w - 80, input.height - 80) / span)) / 2;
    expect(f.zoom).toBeGreaterThanOrEqual(bare - 0.5);
  });

  // The 9 × 9 hexagon and circle (61 and 64 points) in the same maps: spacing measured on the
  // points drawn, so neighbours keep the gap and markers are as large as that gap allows. At 500 m
  // and 1000 m the hexagon in the narrow map (a 1024 px window, panel open) fits only between
  // two half steps of zoom. A 1920 × 1080 screen at 200 % (960 × 540) with the panel open leaves
  // a map of 296 × 512, too narrow for either shape at any height: the panel gives way.
  const shapes = { hexagon, circle };
  const shapeViews = [...views, [296, 512]] as const;
  const shapeCases = (["hexagon", "circle"] as const).flatMap((name) => [500, 1000, 1600, 5000].flatMap((spacing) => shapeViews.map(([w, h]) => [name, spacing, w, h] as const)));
  it.each(shapeCases)("a 9 × 9 %s at %i m in %i × %i: readable markers at least the gap apart, in view and clear of the boxes", (name, spacing, w, h) => {
    const { input, f } = shownFit({ ...base, fineStep: 0.25, points: shapes[name](9, spacing), width: w, height: h, boxes: boxesFor(w, h), markerSize: spacing >= 1000 ? 56 : 50 });
    expect(problems(input, f).slice(0, 3)).toEqual([]);
    expect(f.markerSize).toBeGreaterThanOrEqual(MIN_MARKER);
    expect(drawnNearest(input, f) - f.markerSize).toBeGreaterThanOrEqual(MARKER_GAP - 0.5);
  });

  it.each(["hexagon", "circle"] as const)("asks for no more width than the panel gives for a 9 × 9 %s in the 960 × 540 window's map", (name) => {
    const input: FitInput = { ...base, fineStep: 0.25, points: shapes[name](9, 1000), width: 296, height: 512, boxes: boxesFor(296, 512), markerSize: 56 };
    const f = fitGrid(input);
    expect(f.overflow).toBe(true);
    expect(f.needWidth).toBeGreaterThan(296);
    expect(f.needWidth).toBeLessThanOrEqual(296 + PANEL_GIVES);
  });

  it("shows the whole grid when asked, in a map no readable view of it fits", () => {
    // 200 px: nine markers of the readable size and their gaps are wider than the map.
    const input: FitInput = { ...base, fineStep: 0.25, points: grid(9, 5000), width: 200, height: 400, boxes: boxesFor(200, 400), markerSize: 56 };
    expect(fitGrid(input).overflow).toBe(true);
    const f = fitGrid({ ...input, whole: true });
    expect(f.overflow).toBeUndefined();
    expect(f.markerSize).toBeLessThan(MIN_MARKER);
    expect(problems(input, f).filter((p) => !p.endsWith("under a box"))).toEqual([]);
    // Where the readable fit holds the grid, asking for the whole of it changes nothing.
    const roomy: FitInput = { ...input, width: 982, height: 590, boxes: boxesFor(982, 590) };
    expect(fitGrid({ ...roomy, whole: true })).toEqual(fitGrid(roomy));
  });

  it("draws a 9 × 9 circle in the 1366 × 768 window's map with markers as large as its drawn spacing and the boxes allow", () => {
    // 61 points on rings; the ring of 13 holds the closest neighbours (0.96 of the spacing).
    const input: FitInput = { ...base, points: circle(9, 1600), width: 982, height: 590, boxes: boxesFor(982, 590), markerSize: 56 };
    const f = fitGrid(input);
    expect(problems(input, f)).toEqual([]);
    const apart = drawnNearest(input, f);
    expect(apart).toBeCloseTo(nearestDistance(input.points) * 2 ** f.zoom, 6);
    // The full room the gap leaves, or all there is without touching a box or the map's edge.
    const room = Math.min(56, Math.floor(apart - MARKER_GAP));
    if (f.markerSize < room) {
      const bigger = fitGrid({ ...input, markerSize: f.markerSize + 2, boxes: [] });
      expect(bigger.zoom).toBeGreaterThanOrEqual(f.zoom);
      expect(problems(input, { ...f, markerSize: f.markerSize + 2 })).not.toEqual([]);
    }
  });

  it("grows the map instead of shrinking markers past readable when a short map cannot hold the grid", () => {
    const input: FitInput = { ...base, points: grid(9, 5000), width: 360, height: 400, boxes: boxesFor(360, 400), markerSize: 56 };
    const f = fitGrid(input);
    expect(f.overflow).toBe(true);
    expect(f.markerSize).toBeGreaterThanOrEqual(MIN_MARKER);
    expect(f.needHeight).toBeGreaterThan(400);
    const grown = shownFit(input);
    expect(grown.f.overflow).toBeUndefined();
    expect(problems(grown.input, grown.f)).toEqual([]);
    // Too narrow for any height: shown at the widest readable zoom, markers still apart, for the user to pan.
    const narrow = fitGrid({ ...input, width: 200 });
    expect(narrow.needHeight).toBeUndefined();
    expect(narrow.markerSize).toBeGreaterThanOrEqual(MIN_MARKER);
    expect(nearestDistance(input.points) * 2 ** narrow.zoom - narrow.markerSize).toBeGreaterThanOrEqual(MARKER_GAP);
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

describe("grid order of the markers", () => {
  it("numbers a hexagon's rows from the north and the points of each row from the west", () => {
    // The 3-wide hexagon: a row of 2 north and south of the middle row of 3, offset half a step.
    const items = hexagon(3, 1000).map((p, i) => ({ p, i }));
    const step = nearestDistance(items.map((x) => x.p));
    const order = gridOrder(items, step);
    expect(order.map(({ row, col }) => [row, col])).toEqual([[0, 0], [0, 1], [1, 0], [1, 1], [1, 2], [2, 0], [2, 1]]);
    // North first: the smallest y in world pixels; west first within a row.
    const first = order[0]!.item.p, second = order[1]!.item.p, middle = order[2]!.item.p;
    expect(first.y).toBeLessThan(middle.y);
    expect(first.x).toBeLessThan(second.x);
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

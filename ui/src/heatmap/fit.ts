// Framing the grid: the closest zoom at which every marker is in view, apart from its neighbours
// and clear of the boxes drawn over the map. Markers shrink before the view widens, but never
// below the size that still holds a readable label.

export interface Rect { left: number; top: number; right: number; bottom: number }
export interface Pt { x: number; y: number }

export interface FitInput {
  /** Grid points in world pixels at zoom 0. */
  points: readonly Pt[];
  /** Other places to keep in view (the business location), same units. */
  extra?: readonly Pt[];
  width: number;
  height: number;
  /** Boxes over the map, in map pixels. */
  boxes: readonly Rect[];
  /** Marker body at full size, px. */
  markerSize: number;
  minZoom: number;
  maxZoom: number;
  /** Zoom steps the fit prefers. */
  step: number;
  /** A finer step the map can show, tried when no zoom of `step` holds the grid clear of the boxes. */
  fineStep?: number;
  /** Steps added after the fit (a "wide" report image asks for -1). */
  zoomOffset?: number;
  /** The whole grid is wanted even where no readable fit holds it: markers then shrink past readable, or go under the boxes. */
  whole?: boolean;
  /** The least marker size the fit may draw (MIN_MARKER unless the whole grid is wanted). */
  minMarker?: number;
}

export interface Fit {
  zoom: number;
  markerSize: number;
  center: Pt;
  /** The grid does not fit with readable markers (or, for `whole`, at all): it is shown at the widest such zoom, and the user pans. */
  overflow?: boolean;
  /** A map this tall would hold the grid clear of the boxes with readable markers (with `overflow`). */
  needHeight?: number;
  /** A map this wide (and up to twice as tall) would hold it, where no height alone would (with `overflow`). */
  needWidth?: number;
}

/** Clear space between neighbouring marker bodies. */
export const MARKER_GAP = 8;
/** Clear space between a marker body and a box: its shadow reaches 11 px past the body. */
export const BOX_GAP = 12;
/** Clear space between a marker and the map's edge. */
export const EDGE_PAD = 6;
/** Below this a marker no longer holds a readable label (11 px text); the fit goes smaller only when asked for the whole grid. */
export const MIN_MARKER = 24;
/** The least marker of a whole grid that no readable fit holds: a dot in its band colour. */
export const TINY_MARKER = 10;

/** The smallest distance between two distinct points (Infinity for fewer than two). */
export function nearestDistance(points: readonly Pt[]): number {
  let best = Infinity;
  for (let i = 0; i < points.length; i++) {
    for (let j = i + 1; j < points.length; j++) {
      const d = Math.hypot(points[i]!.x - points[j]!.x, points[i]!.y - points[j]!.y);
      if (d > 1e-12 && d < best) best = d;
    }
  }
  return best;
}

/** The marker size at a zoom: full size while neighbours stay MARKER_GAP apart, smaller when they would not. */
export function markerSizeAt(fullSize: number, nearest: number, zoom: number, least = MIN_MARKER): number {
  const room = Math.floor(nearest * 2 ** zoom - MARKER_GAP);
  return Math.max(least, Math.min(fullSize, room));
}

/** Whether markers of the smallest size stay MARKER_GAP apart at a zoom. */
export const readableAt = (nearest: number, zoom: number, least = MIN_MARKER) => nearest * 2 ** zoom - MARKER_GAP >= least - 1e-9;

/** The widest zoom (a multiple of `step`) at which markers of the smallest size stay apart. */
export function widestReadableZoom(nearest: number, step: number, least = MIN_MARKER): number {
  if (!Number.isFinite(nearest)) return -Infinity;
  const z = Math.ceil(Math.log2((least + MARKER_GAP) / nearest) / step - 1e-9) * step;
  return readableAt(nearest, z, least) ? z : z + step;
}

const hit = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * Where a group of marker rectangles (relative to their bounding box of w × h) can go in the view
 * without leaving it or touching a box: the top-left corner closest to the centred one, or null.
 */
export function placeGroup(markers: readonly Rect[], w: number, h: number, width: number, height: number, boxes: readonly Rect[]): Pt | null {
  const minX = EDGE_PAD, maxX = width - EDGE_PAD - w, minY = EDGE_PAD, maxY = height - EDGE_PAD - h;
  if (maxX < minX || maxY < minY) return null;
  const cx = (width - w) / 2, cy = (height - h) / 2;
  const xs = new Set([cx, minX, maxX]);
  const ys = new Set([cy, minY, maxY]);
  // Positions that put a marker just beside a box: the group may reach past a box's edge.
  for (const b of boxes) {
    for (const m of markers) {
      xs.add(b.right + BOX_GAP - m.left);
      xs.add(b.left - BOX_GAP - m.right);
      ys.add(b.bottom + BOX_GAP - m.top);
      ys.add(b.top - BOX_GAP - m.bottom);
    }
  }
  const grown = boxes.map((b) => ({ left: b.left - BOX_GAP + 0.5, top: b.top - BOX_GAP + 0.5, right: b.right + BOX_GAP - 0.5, bottom: b.bottom + BOX_GAP - 0.5 }));
  // Half pixels are fine enough, and a grid's rows and columns give the same candidates over and over.
  const within = (set: Set<number>, lo: number, hi: number) =>
    [...new Set([...set].filter((v) => v >= lo - 1e-9 && v <= hi + 1e-9).map((v) => Math.min(hi, Math.max(lo, Math.round(v * 2) / 2))))];
  const tries: { x: number; y: number; cost: number }[] = [];
  for (const x of within(xs, minX, maxX)) for (const y of within(ys, minY, maxY)) tries.push({ x, y, cost: Math.abs(x - cx) + Math.abs(y - cy) });
  tries.sort((a, b) => a.cost - b.cost);
  for (const { x, y } of tries) {
    const clear = markers.every((m) => {
      const r = { left: m.left + x, right: m.right + x, top: m.top + y, bottom: m.bottom + y };
      return grown.every((b) => !hit(r, b));
    });
    if (clear) return { x, y };
  }
  return null;
}

function layoutAt(input: FitInput, zoom: number, size: number): { fit: Fit; placed: boolean } {
  const s = 2 ** zoom;
  const all = [...input.points, ...(input.extra ?? [])];
  const minX = Math.min(...all.map((p) => p.x)), minY = Math.min(...all.map((p) => p.y));
  const maxX = Math.max(...all.map((p) => p.x)), maxY = Math.max(...all.map((p) => p.y));
  const half = size / 2;
  const markers: Rect[] = all.map((p) => {
    const x = (p.x - minX) * s, y = (p.y - minY) * s;
    return { left: x, top: y, right: x + size, bottom: y + size };
  });
  const w = (maxX - minX) * s + size, h = (maxY - minY) * s + size;
  const at = placeGroup(markers, w, h, input.width, input.height, input.boxes);
  const pos = at ?? { x: (input.width - w) / 2, y: (input.height - h) / 2 };
  // The view's centre in world pixels at zoom 0, given where the group's corner lands.
  const center = { x: minX + (input.width / 2 - pos.x - half) / s, y: minY + (input.height / 2 - pos.y - half) / s };
  return { fit: { zoom, markerSize: size, center }, placed: at !== null };
}

/**
 * The group at a zoom with the largest markers that let it fit, no smaller than the markers of
 * the next wider zoom (below that, widening shows the same markers further apart); null when none fit.
 */
function bestAt(input: FitInput, zoom: number, nearest: number): Fit | null {
  const least = input.minMarker ?? MIN_MARKER;
  // Closer together the smallest markers would touch: a wider view only makes that worse.
  if (!readableAt(nearest, zoom, least)) return null;
  const big = markerSizeAt(input.markerSize, nearest, zoom, least);
  const first = layoutAt(input, zoom, big);
  if (first.placed) return first.fit;
  const wider = zoom - input.step >= input.minZoom - 1e-9 ? markerSizeAt(input.markerSize, nearest, zoom - input.step, least) : least;
  let lo = Math.max(least, Math.min(big, wider));
  let found = layoutAt(input, zoom, lo);
  if (!found.placed) return null;
  let hi = big;
  // Shrinking a marker never moves another onto a box, so the sizes that fit are one range.
  while (hi - lo > 1) {
    const mid = Math.floor((lo + hi) / 2);
    const tryMid = layoutAt(input, zoom, mid);
    if (tryMid.placed) {
      lo = mid;
      found = tryMid;
    } else {
      hi = mid;
    }
  }
  return found.fit;
}

/** The same map grown by `extra` px: the boxes in its lower half stay at the bottom. */
function taller(input: FitInput, extra: number): FitInput {
  const mid = input.height / 2;
  return {
    ...input, height: input.height + extra,
    boxes: input.boxes.map((b) => (b.top > mid ? { ...b, top: b.top + extra, bottom: b.bottom + extra } : b)),
  };
}

/** The same map widened by `extra` px: the boxes in its right half stay at the right. */
function wider(input: FitInput, extra: number): FitInput {
  const mid = input.width / 2;
  return {
    ...input, width: input.width + extra,
    boxes: input.boxes.map((b) => (b.left > mid ? { ...b, left: b.left + extra, right: b.right + extra } : b)),
  };
}

/** The least extra size, up to `most` and to 4 px, at which `fits` holds; undefined when `most` is not enough. */
function leastExtra(most: number, fits: (extra: number) => boolean): number | undefined {
  if (!fits(most)) return undefined;
  let lo = 0, hi = most;
  while (hi - lo > 4) {
    const mid = Math.round((lo + hi) / 2);
    if (fits(mid)) hi = mid;
    else lo = mid;
  }
  return hi;
}

/** The least height (up to twice the map's) at which the grid fits at `zoom`; undefined when no height does. */
function neededHeight(input: FitInput, zoom: number, nearest: number): number | undefined {
  const extra = leastExtra(input.height, (e) => bestAt(taller(input, e), zoom, nearest) !== null);
  return extra === undefined ? undefined : Math.ceil(input.height + extra);
}

/**
 * The least width (up to three times the map's) at which the grid fits at `zoom` in a map up to
 * twice as tall; undefined when none does.
 */
function neededWidth(input: FitInput, zoom: number, nearest: number): number | undefined {
  const extra = leastExtra(input.width * 2, (e) => bestAt(taller(wider(input, e), input.height), zoom, nearest) !== null);
  return extra === undefined ? undefined : Math.ceil(input.width + extra);
}

/**
 * The closest zoom (a multiple of `step`) at which the group fits, with the view's centre and the
 * marker size there. A dense grid in a narrow map may fit only between two such zooms (the closer
 * one too tight for readable markers, the wider one too wide for the map): then the finer step.
 */
export function fitGrid(input: FitInput): Fit {
  const readable = readableFit(input);
  if (!readable.overflow || !input.whole) return readable;
  // Asked for the whole grid where no readable view holds it: smaller markers, then over the boxes.
  const fine = Math.min(input.step, input.fineStep ?? input.step);
  // The width a readable fit needs is still asked for.
  const ask = { needWidth: readable.needWidth };
  const small = readableFit({ ...input, step: fine, minMarker: TINY_MARKER });
  if (!small.overflow) return { ...small, ...ask };
  const bare = readableFit({ ...input, step: fine, minMarker: TINY_MARKER, boxes: [] });
  return { ...(bare.overflow ? small : bare), ...ask };
}

function readableFit(input: FitInput): Fit {
  const coarse = fitAtStep(input);
  if (!coarse.overflow || !input.fineStep || input.fineStep >= input.step) return coarse;
  const fine = fitAtStep({ ...input, step: input.fineStep });
  // Neither holds it: the one a taller map would hold, else the one the narrower map would.
  const rank = (f: Fit) => (!f.overflow ? 0 : f.needHeight !== undefined ? 1 : f.needWidth !== undefined ? 2 : 3);
  if (rank(fine) !== rank(coarse)) return rank(fine) < rank(coarse) ? fine : coarse;
  return rank(fine) === 2 && fine.needWidth! < coarse.needWidth! ? fine : coarse;
}

function fitAtStep(input: FitInput): Fit {
  const nearest = nearestDistance(input.points);
  const snap = (z: number) => Math.round(z / input.step) * input.step;
  const top = Math.min(input.maxZoom, snap(input.maxZoom));
  const least = input.minMarker ?? MIN_MARKER;
  const widest = Math.min(top, Math.max(input.minZoom, widestReadableZoom(nearest, input.step, least)));
  let chosen: Fit | null = null;
  for (let z = top; z >= widest - 1e-9 && !chosen; z -= input.step) chosen = bestAt(input, z, nearest);
  if (!chosen) {
    // Too many points for the map at a readable size: the widest readable view, centred on the
    // grid for the user to pan, and how much taller (else wider) the map would have to be to hold it.
    const size = markerSizeAt(input.markerSize, nearest, widest, least);
    const open = layoutAt({ ...input, boxes: [] }, widest, size);
    const needHeight = neededHeight(input, widest, nearest);
    return { ...open.fit, overflow: true, needHeight, needWidth: needHeight === undefined ? neededWidth(input, widest, nearest) : undefined };
  }
  const offset = input.zoomOffset ?? 0;
  if (offset === 0) return chosen;
  // A wider image keeps its labels readable: it widens no further than the markers allow.
  const z = Math.min(input.maxZoom, Math.max(input.minZoom, widest, snap(chosen.zoom + offset)));
  const size = Math.min(chosen.markerSize, markerSizeAt(input.markerSize, nearest, z, least));
  const moved = layoutAt(input, z, size);
  // Closer than the fit need not fit at all; then the view keeps the fit's centre.
  return moved.placed ? moved.fit : { zoom: z, markerSize: size, center: chosen.center };
}

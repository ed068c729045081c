import { useMemo, type MouseEvent } from "react";
import type { GridShape } from "../bridge";
import { rankColor } from "../heatmap/rankBands";
import { gridCells } from "./gridLayout";

// The thumbnail's side in CSS pixels (.grid-thumb) and a point's radius in
// grid steps.
const SIDE_PX = 96;
const DOT = 0.4;

export interface ThumbDot { fx: number; fy: number } // centre, as fractions of the side
export interface ThumbLayout { dots: ThumbDot[]; radius: number } // radius as a fraction of the side

// Where each stored point sits in the square thumbnail, north up.
export function thumbLayout(size: number, shape: GridShape | null | undefined, count: number): ThumbLayout {
  const cells = gridCells(size, shape, count);
  const xs = cells.map((c) => c.x);
  const ys = cells.map((c) => c.y);
  const pad = DOT + 0.6;
  const minX = Math.min(...xs) - pad, maxX = Math.max(...xs) + pad;
  const minY = Math.min(...ys) - pad, maxY = Math.max(...ys) + pad;
  const span = Math.max(maxX - minX, maxY - minY);
  const left = (minX + maxX) / 2 - span / 2;
  const top = -(minY + maxY) / 2 - span / 2;
  return { dots: cells.map((c) => ({ fx: (c.x - left) / span, fy: (-c.y - top) / span })), radius: DOT / span };
}

// The point under a spot of the thumbnail (fractions of its side), if any.
export function dotAt(layout: ThumbLayout, fx: number, fy: number): number | null {
  const r2 = layout.radius * layout.radius;
  for (let i = 0; i < layout.dots.length; i++) {
    const d = layout.dots[i]!;
    if ((d.fx - fx) ** 2 + (d.fy - fy) ** 2 <= r2) return i;
  }
  return null;
}

const hasRank = (ranks: readonly (number | null)[], i: number) => i < ranks.length && ranks[i] != null;
export const dotTitle = (ranks: readonly (number | null)[], i: number) => (hasRank(ranks, i) ? `Rank ${ranks[i]}` : "No data");

// One small SVG per card with one path per colour, not an element per point
// nor a canvas (each canvas is a layer of its own that the compositor takes
// in anew whenever a card scrolls into view). The point under the pointer
// names its rank in the tooltip.
export function GridThumbnail({ ranks, size, shape }: { ranks: readonly (number | null)[]; size: number; shape: GridShape | null | undefined }) {
  const layout = useMemo(() => thumbLayout(size, shape, ranks.length), [size, shape, ranks.length]);
  const paths = useMemo(() => {
    const byColour = new Map<string, { fill: string; opacity: number; d: string[] }>();
    const r = layout.radius * SIDE_PX;
    layout.dots.forEach((dot, i) => {
      const ranked = hasRank(ranks, i);
      const fill = rankColor(ranked ? ranks[i] : null);
      const key = `${fill}${ranked ? "" : "/"}`;
      let p = byColour.get(key);
      if (!p) byColour.set(key, (p = { fill, opacity: ranked ? 1 : 0.3, d: [] }));
      const x = dot.fx * SIDE_PX - r;
      const y = dot.fy * SIDE_PX;
      p.d.push(`M${x.toFixed(2)} ${y.toFixed(2)}a${r.toFixed(2)} ${r.toFixed(2)} 0 1 0 ${(2 * r).toFixed(2)} 0a${r.toFixed(2)} ${r.toFixed(2)} 0 1 0 ${(-2 * r).toFixed(2)} 0`);
    });
    return [...byColour.values()];
  }, [layout, ranks]);

  // The title is set on the element itself: a tooltip never re-renders the card.
  const point = (e: MouseEvent<SVGSVGElement>) => {
    const el = e.currentTarget;
    const box = el.getBoundingClientRect();
    const i = box.width > 0 && box.height > 0 ? dotAt(layout, (e.clientX - box.left) / box.width, (e.clientY - box.top) / box.height) : null;
    const title = i === null ? "" : dotTitle(ranks, i);
    const t = el.querySelector("title");
    if (t && t.textContent !== title) t.textContent = title;
  };

  return (
    <svg className="grid-thumb" viewBox={`0 0 ${SIDE_PX} ${SIDE_PX}`} role="img" aria-label="Last scan" onMouseMove={point} onMouseLeave={point}>
      <title />
      {paths.map((p) => <path key={`${p.fill}${p.opacity}`} d={p.d.join("")} fill={p.fill} fillOpacity={p.opacity} />)}
    </svg>
  );
}

import { useEffect, useMemo, useRef, type MouseEvent } from "react";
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

// One canvas per card, not an element per point: a card scrolled into view
// mounts and paints cheaply. The point under the pointer names its rank in
// the canvas's tooltip.
export function GridThumbnail({ ranks, size, shape }: { ranks: readonly (number | null)[]; size: number; shape: GridShape | null | undefined }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const layout = useMemo(() => thumbLayout(size, shape, ranks.length), [size, shape, ranks.length]);
  const scale = typeof window === "undefined" ? 1 : Math.max(1, Math.round(window.devicePixelRatio || 1));
  const side = SIDE_PX * scale;

  useEffect(() => {
    const ctx = canvas.current?.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, side, side);
    layout.dots.forEach((d, i) => {
      ctx.globalAlpha = hasRank(ranks, i) ? 1 : 0.3;
      ctx.fillStyle = rankColor(hasRank(ranks, i) ? ranks[i] : null);
      ctx.beginPath();
      ctx.arc(d.fx * side, d.fy * side, layout.radius * side, 0, 2 * Math.PI);
      ctx.fill();
    });
  }, [layout, ranks, side]);

  // The title is set on the element itself: a tooltip never re-renders the card.
  const point = (e: MouseEvent<HTMLCanvasElement>) => {
    const el = e.currentTarget;
    const box = el.getBoundingClientRect();
    const i = box.width > 0 && box.height > 0 ? dotAt(layout, (e.clientX - box.left) / box.width, (e.clientY - box.top) / box.height) : null;
    const title = i === null ? "" : dotTitle(ranks, i);
    if (el.title !== title) el.title = title;
  };

  return <canvas ref={canvas} className="grid-thumb" width={side} height={side} role="img" aria-label="Last scan" onMouseMove={point} onMouseLeave={point} />;
}

// Keeping the grid's markers out from under the boxes drawn over the map.

export interface Rect { left: number; top: number; right: number; bottom: number }

const overlaps = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const moved = (r: Rect, dx: number, dy: number): Rect => ({ left: r.left + dx, right: r.right + dx, top: r.top + dy, bottom: r.bottom + dy });
const inside = (r: Rect, view: Rect) => r.left >= view.left && r.right <= view.right && r.top >= view.top && r.bottom <= view.bottom;

/**
 * The smallest move (in pixels, content moving by dx and dy) that takes `grid`
 * off every box in `boxes` while keeping it inside `view`, with `gap` pixels
 * between grid and box; { dx: 0, dy: 0 } when nothing covers it, null when no
 * move will do (the grid must get smaller).
 */
export function clearingShift(grid: Rect, boxes: readonly Rect[], view: Rect, gap = 8): { dx: number; dy: number } | null {
  const covering = boxes.filter((b) => overlaps(grid, b));
  if (covering.length === 0) return { dx: 0, dy: 0 };
  const dxs = new Set([0]);
  const dys = new Set([0]);
  for (const b of boxes) {
    dxs.add(b.right + gap - grid.left);
    dxs.add(b.left - gap - grid.right);
    dys.add(b.bottom + gap - grid.top);
    dys.add(b.top - gap - grid.bottom);
  }
  let best: { dx: number; dy: number } | null = null;
  for (const dx of dxs) {
    for (const dy of dys) {
      const r = moved(grid, dx, dy);
      if (!inside(r, view) || boxes.some((b) => overlaps(r, b))) continue;
      if (!best || Math.abs(dx) + Math.abs(dy) < Math.abs(best.dx) + Math.abs(best.dy)) best = { dx, dy };
    }
  }
  return best;
}

// Schematic places of a project's grid points, in the order the scan engine stores them.
import type { GridShape } from "../bridge";

export interface Cell { x: number; y: number }

function rawCells(size: number, shape: GridShape): Cell[] {
  const n = Math.max(1, Math.floor(size));
  const h = Math.floor(n / 2);
  const cells: Cell[] = [];
  if (shape === "hexagon") {
    for (let u = -h; u <= h; u++) {
      const count = n - Math.abs(u);
      const shift = Math.abs(u) % 2 === 1 ? 0.5 : 0;
      for (let k = 0; k < count; k++) cells.push({ x: k - Math.floor(count / 2) + shift, y: u });
    }
    return cells;
  }
  if (shape === "circle") {
    cells.push({ x: 0, y: 0 });
    for (let j = 1; j <= h; j++) {
      const count = Math.max(6, Math.round(2 * Math.PI * j));
      for (let k = 0; k < count; k++) {
        const a = (2 * Math.PI * k) / count;
        cells.push({ x: j * Math.sin(a), y: j * Math.cos(a) });
      }
    }
    return cells;
  }
  for (let i = 0; i < n * n; i++) cells.push({ x: (i % n) - h, y: Math.floor(i / n) - h });
  return cells;
}

/** Cells in stored order: for square and hexagon grids the centre cell is swapped to the front. */
export function gridCells(size: number, shape: GridShape | null | undefined, rankCount: number): Cell[] {
  const s: GridShape = shape === "hexagon" || shape === "circle" ? shape : "square";
  const cells = rawCells(size, s);
  if (s !== "circle" && cells.length > 0) {
    let best = 0;
    let bestD = Infinity;
    cells.forEach((c, i) => {
      const d = c.x * c.x + c.y * c.y;
      if (d < bestD) {
        bestD = d;
        best = i;
      }
    });
    if (best !== 0 && best < rankCount) {
      const first = cells[0]!;
      cells[0] = cells[best]!;
      cells[best] = first;
    }
  }
  return cells;
}

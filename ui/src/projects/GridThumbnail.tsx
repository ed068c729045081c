import type { GridShape } from "../bridge";
import { rankColor } from "../heatmap/rankBands";
import { gridCells } from "./gridLayout";

export function GridThumbnail({ ranks, size, shape }: { ranks: readonly (number | null)[]; size: number; shape: GridShape | null | undefined }) {
  const cells = gridCells(size, shape, ranks.length);
  const xs = cells.map((c) => c.x);
  const ys = cells.map((c) => c.y);
  const pad = 0.4 + 0.6;
  const minX = Math.min(...xs) - pad, maxX = Math.max(...xs) + pad;
  const minY = Math.min(...ys) - pad, maxY = Math.max(...ys) + pad;
  const span = Math.max(maxX - minX, maxY - minY);
  const cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  return (
    <svg className="grid-thumb" viewBox={`${cx - span / 2} ${-cy - span / 2} ${span} ${span}`} role="img" aria-label="Last scan">
      {cells.map((c, i) => {
        const has = i < ranks.length && ranks[i] != null;
        const r = has ? ranks[i] : null;
        return (
          <circle key={i} cx={c.x} cy={-c.y} r={0.4} fill={rankColor(r)} opacity={has ? 1 : 0.3}>
            <title>{has ? `Rank ${r}` : "No data"}</title>
          </circle>
        );
      })}
    </svg>
  );
}

// A small line drawing of a grid shape: its outline and the pattern of its points.
import type { GridShape } from "../bridge";

const HEX_R = 7;
const hexPoints = (cx: number, cy: number, r: number) =>
  Array.from({ length: 6 }, (_, i) => {
    const a = (Math.PI / 3) * i - Math.PI / 2;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)] as const;
  });

const POINTS: Record<GridShape, readonly (readonly [number, number])[]> = {
  square: [6, 12, 18].flatMap((y) => [6, 12, 18].map((x) => [x, y] as const)),
  hexagon: [[12, 12] as const, ...hexPoints(12, 12, HEX_R)],
  circle: [[12, 12] as const, ...Array.from({ length: 8 }, (_, i) => {
    const a = (Math.PI / 4) * i;
    return [12 + 6.5 * Math.cos(a), 12 + 6.5 * Math.sin(a)] as const;
  })],
};

function Outline({ shape }: { shape: GridShape }) {
  if (shape === "circle") return <circle cx="12" cy="12" r="10.5" />;
  if (shape === "hexagon") return <polygon points={hexPoints(12, 12, 11).map(([x, y]) => `${x.toFixed(2)},${y.toFixed(2)}`).join(" ")} />;
  return <rect x="2" y="2" width="20" height="20" rx="2" />;
}

export function ShapeDrawing({ shape, size = 28 }: { shape: GridShape; size?: number }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} aria-hidden="true" focusable="false" className="shape-drawing" data-shape={shape}>
      <g fill="none" stroke="currentColor" strokeWidth="1.2" opacity=".6"><Outline shape={shape} /></g>
      <g fill="currentColor">{POINTS[shape].map(([x, y]) => <circle key={`${x.toFixed(2)},${y.toFixed(2)}`} cx={x} cy={y} r="1.5" />)}</g>
    </svg>
  );
}

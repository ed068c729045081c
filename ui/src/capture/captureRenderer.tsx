// The seam between the capture surface and the map drawing. The heatmap installs its own renderer
// (ScanHeatmap drawn from CaptureData, captured by captureMapImage); until then a plain grid drawing
// on a canvas keeps the request path answering with a real PNG.
import { useEffect, useRef, type ReactNode } from "react";
import type { CaptureData, TileStatus } from "./captureRequest";

export const SURFACE_WIDTH = 1200;
export const SURFACE_HEIGHT = 900;

export interface CaptureRenderer {
  /** Draws the map for one job inside the 1200 × 900 surface. */
  render(data: CaptureData): ReactNode;
  /** Takes the image of the surface element; `tiles` is the basemap state right after it. */
  capture(el: HTMLElement): Promise<{ png: Blob | null; tiles: TileStatus }>;
  cleanup(el: HTMLElement): void;
}

function bandColour(rank: number | null): string {
  if (rank === null) return "#6B7280";
  if (rank <= 3) return "#22C55E";
  if (rank <= 10) return "#EAB308";
  if (rank <= 15) return "#F97316";
  return "#EF4444";
}

function GridCanvas({ data }: { data: CaptureData }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const ctx = ref.current?.getContext("2d");
    if (!ctx) return;
    const w = SURFACE_WIDTH * 2;
    const h = SURFACE_HEIGHT * 2;
    ctx.fillStyle = data.theme === "light" || data.theme === "white" ? "#F3F4F6" : "#111827";
    ctx.fillRect(0, 0, w, h);
    const pts = data.results;
    const lats = pts.map((p) => p.latitude);
    const lngs = pts.map((p) => p.longitude);
    const [minLat, maxLat, minLng, maxLng] = [Math.min(...lats), Math.max(...lats), Math.min(...lngs), Math.max(...lngs)];
    const ranks = new Map(data.override?.pointRanks.map((r) => [r.point_index, r.rank]));
    pts.forEach((p, i) => {
      const x = 200 + ((p.longitude - minLng) / (maxLng - minLng || 1)) * (w - 400);
      const y = 200 + ((maxLat - p.latitude) / (maxLat - minLat || 1)) * (h - 400);
      const idx = typeof p.point_index === "number" ? p.point_index : i;
      const rank = data.override ? ranks.get(idx) ?? null : p.found ? p.rank : null;
      ctx.fillStyle = bandColour(rank);
      ctx.beginPath();
      ctx.arc(x, y, 44, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = "#FFFFFF";
      ctx.font = "bold 40px sans-serif";
      ctx.textAlign = "center";
      ctx.textBaseline = "middle";
      ctx.fillText(rank === null ? "–" : rank > 20 ? "20+" : String(rank), x, y);
    });
    ctx.fillStyle = data.theme === "light" || data.theme === "white" ? "#111827" : "#F9FAFB";
    ctx.font = "bold 48px sans-serif";
    ctx.textAlign = "left";
    ctx.fillText(data.override?.displayName ?? data.businessName, 60, 90);
    ctx.font = "36px sans-serif";
    ctx.fillText(data.keyword, 60, 150);
  }, [data]);
  return <canvas ref={ref} width={SURFACE_WIDTH * 2} height={SURFACE_HEIGHT * 2} style={{ width: SURFACE_WIDTH, height: SURFACE_HEIGHT }} />;
}

export const gridCanvasRenderer: CaptureRenderer = {
  render: (data) => <GridCanvas data={data} />,
  capture: (el) => new Promise((resolve) => {
    const canvas = el.querySelector("canvas");
    if (!canvas) return resolve({ png: null, tiles: "unknown" });
    canvas.toBlob((b) => resolve({ png: b, tiles: "unknown" }), "image/png");
  }),
  cleanup: () => {},
};

let installed: CaptureRenderer = gridCanvasRenderer;

/** Installs the map renderer the capture surface uses from the next job on. */
export function setCaptureRenderer(r: CaptureRenderer): void {
  installed = r;
}

export function captureRenderer(): CaptureRenderer {
  return installed;
}

// The seam between the capture surface and the map drawing. The heatmap and the image library are
// loaded with the first job, so the start-up bundle does not carry them.
import type { ReactNode } from "react";
import type { CaptureData, TileStatus } from "./captureRequest";

export const SURFACE_WIDTH = 1200;
export const SURFACE_HEIGHT = 900;

export interface CaptureRenderer {
  /** Draws the map for one job inside the 1200 × 900 surface. */
  render(data: CaptureData): ReactNode;
  /** Takes the image of the surface element as base64 PNG; `tiles` is the basemap state right after it. */
  capture(el: HTMLElement): Promise<{ pngBase64: string | null; tiles: TileStatus }>;
  cleanup(el: HTMLElement): void;
}

let loading: Promise<CaptureRenderer> | null = null;

export function loadCaptureRenderer(): Promise<CaptureRenderer> {
  loading ??= import("./heatmapRenderer").then((m) => m.heatmapRenderer, (e: unknown) => {
    loading = null;
    throw e;
  });
  return loading;
}

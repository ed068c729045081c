// Renders the heatmap element (basemap, markers, boxes, detail panel) into a PNG.
import { toPng } from "html-to-image";

export interface MapElement extends HTMLElement {
  invalidateMap?: () => void;
  waitForTilesReady?: (timeoutMs?: number) => Promise<void>;
  tileStatus?: () => "ok" | "missing" | "unknown";
  redrawTiles?: () => void;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function zoomControl(el: HTMLElement): HTMLElement | null {
  return el.querySelector(".leaflet-control-zoom");
}

/** Returns the PNG as a data URL, or null; the caller always runs cleanupCapture. */
export async function captureMapImage(el: MapElement): Promise<string | null> {
  el.invalidateMap?.();
  if (el.waitForTilesReady) {
    try {
      await el.waitForTilesReady(10000);
    } catch {
      console.warn("[ScanDetail] Tile load timed out, capturing with whatever is rendered.");
    }
    if (el.tileStatus?.() === "missing") {
      console.warn("[ScanDetail] Basemap tiles are blank; redrawing once before capture.");
      el.redrawTiles?.();
      await el.waitForTilesReady(10000).catch(() => {});
    }
  } else {
    await sleep(3000);
  }
  const zoom = zoomControl(el);
  if (zoom) zoom.style.visibility = "hidden";
  el.classList.add("exporting-map-image");
  const url = await toPng(el, { pixelRatio: 2, backgroundColor: "#f8fafc", cacheBust: false });
  return url && url.startsWith("data:image/png;base64,") && url.length > "data:image/png;base64,".length ? url : null;
}

export function cleanupCapture(el: MapElement): void {
  el.classList.remove("exporting-map-image");
  const zoom = zoomControl(el);
  if (zoom) zoom.style.visibility = "";
}

export const pngBase64 = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(",") + 1);

// The vector basemap: one PMTiles archive, drawn in the flavour the settings choose.
import L from "leaflet";
import { FetchSource, PMTiles } from "pmtiles";
import { leafletLayer } from "protomaps-leaflet";
import { OnceFailingSource } from "./basemapSource";

/** The one address of the basemap archive (a dated build). */
export const BASEMAP_ARCHIVE_URL = "https://build.protomaps.com/20250101.pmtiles";

export const FLAVOUR_LAND: Record<string, string> = {
  light: "#e2dfda",
  dark: "#1f1f1f",
  white: "#ffffff",
  grayscale: "#cccccc",
  black: "#141414",
};

export function basemapFlavour(theme: string | null | undefined): string {
  return theme && theme in FLAVOUR_LAND ? theme : "dark";
}

// The renderer carries pmtiles 3 and types its archive by that; it calls only
// getZxy, which pmtiles 4 has alike.
type LayerArchive = NonNullable<Parameters<typeof leafletLayer>[0]>["url"];

// One archive for every map of the page: its header is read once, and one failure stops them all.
let shared: PMTiles | null = null;
function archive(): PMTiles {
  if (!shared) {
    shared = new PMTiles(new OnceFailingSource(new FetchSource(BASEMAP_ARCHIVE_URL)));
    // The archive keeps a failed header read for good: back online, maps made
    // from then on start with a fresh one.
    window.addEventListener("online", () => { shared = null; }, { once: true });
  }
  return shared;
}

/** Adds the basemap to a map; returns its removal. Offline the tiles stay flat. */
export function addBasemap(map: L.Map, theme: string | null | undefined): () => void {
  const flavour = basemapFlavour(theme);
  map.getContainer().style.background = FLAVOUR_LAND[flavour] ?? "#1f1f1f";
  const layer = leafletLayer({ url: archive() as unknown as LayerArchive, flavor: flavour, lang: "en" }) as unknown as L.Layer;
  layer.addTo(map);
  const t = window.setTimeout(() => map.invalidateSize(), 100);
  return () => {
    window.clearTimeout(t);
    map.removeLayer(layer);
  };
}

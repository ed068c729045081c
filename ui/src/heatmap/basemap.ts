// The vector basemap: one PMTiles archive, drawn in the flavour the settings choose.
import L from "leaflet";
import { leafletLayer } from "protomaps-leaflet";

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

/** Adds the basemap to a map; returns its removal. Offline the tiles stay flat. */
export function addBasemap(map: L.Map, theme: string | null | undefined): () => void {
  const flavour = basemapFlavour(theme);
  map.getContainer().style.background = FLAVOUR_LAND[flavour] ?? "#1f1f1f";
  const layer = leafletLayer({ url: BASEMAP_ARCHIVE_URL, flavor: flavour, lang: "en" }) as unknown as L.Layer;
  layer.addTo(map);
  const t = window.setTimeout(() => map.invalidateSize(), 100);
  return () => {
    window.clearTimeout(t);
    map.removeLayer(layer);
  };
}

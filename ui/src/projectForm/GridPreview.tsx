import L from "leaflet";
import "leaflet/dist/leaflet.css";
import { useEffect, useRef, useState } from "react";
import { invoke, type GridPoint, type GridShape } from "../bridge";
import { addBasemap } from "../heatmap/basemap";
import { formatCoverageDistance } from "../lib/formats";
import { gridExtent } from "./gridExtent";

export const PREVIEW_DEBOUNCE_MS = 250;

export function GridPreview({ latitude, longitude, gridSize, spacing, shape, theme }: {
  latitude: number; longitude: number; gridSize: number | undefined; spacing: number | undefined; shape: GridShape | undefined; theme: string | undefined;
}) {
  const [points, setPoints] = useState<GridPoint[]>([]);
  const [failed, setFailed] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const map = useRef<L.Map | null>(null);
  const layer = useRef<L.LayerGroup | null>(null);
  const seq = useRef(0);

  useEffect(() => {
    const n = ++seq.current;
    const t = window.setTimeout(() => {
      invoke("preview_grid", { latitude, longitude, gridSize: gridSize || 7, gridSpacingMeters: spacing || 1000, gridShape: shape ?? "square" })
        .then((pts) => {
          if (n !== seq.current) return;
          setPoints(pts);
          setFailed(false);
        })
        .catch((e: unknown) => {
          if (n !== seq.current) return;
          console.error("Failed to load grid preview:", e);
          setFailed(true);
        });
    }, PREVIEW_DEBOUNCE_MS);
    return () => window.clearTimeout(t);
  }, [latitude, longitude, gridSize, spacing, shape]);

  useEffect(() => {
    if (!box.current || failed) return;
    const m = L.map(box.current, { center: [latitude, longitude], zoom: 13, zoomSnap: 0.25, zoomDelta: 0.25, scrollWheelZoom: false, attributionControl: false });
    map.current = m;
    layer.current = L.layerGroup().addTo(m);
    return () => {
      m.remove();
      map.current = null;
    };
    // The map is built once; position follows the points below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [failed]);

  useEffect(() => {
    const m = map.current;
    if (!m) return;
    return addBasemap(m, theme);
  }, [theme, failed]);

  useEffect(() => {
    const m = map.current;
    const g = layer.current;
    if (!m || !g) return;
    g.clearLayers();
    points.forEach((p, i) => {
      L.circleMarker([p.latitude, p.longitude], i === 0
        ? { radius: 7, color: "#ffffff", weight: 2, fillColor: "#00D67E", fillOpacity: 0.95 }
        : { radius: 5, color: "#05070A", weight: 1, fillColor: "#00D67E", fillOpacity: 0.95 }).addTo(g);
    });
    if (points.length === 0) return;
    const t = window.setTimeout(() => {
      m.invalidateSize();
      m.fitBounds(L.latLngBounds(points.map((p) => [p.latitude, p.longitude] as [number, number])), { padding: [28, 28], animate: false, maxZoom: 17 });
    }, 150);
    return () => window.clearTimeout(t);
  }, [points]);

  if (failed) return <p className="field-hint">Grid preview unavailable.</p>;
  const ext = points.length > 0 ? gridExtent(points) : null;
  return (
    <div className="grid-preview">
      <div ref={box} className="grid-preview-map" data-testid="grid-preview-map" />
      <p className="field-hint">
        {ext ? `${points.length} points covering about ${formatCoverageDistance(ext.width)} × ${formatCoverageDistance(ext.height)}. The ringed point is the business location.` : "Loading grid preview…"}
      </p>
    </div>
  );
}

import L from "leaflet";
import "leaflet/dist/leaflet.css";
import { useEffect, useMemo, useRef, useState } from "react";
import type { ScanResult } from "../bridge";
import logo from "../assets/logo.svg";
import { addBasemap } from "./basemap";
import { averageRank, markerIcon, markerSize, rankCap, validResult } from "./markers";
import { decodeName } from "../lib/names";
import { EDGE_PAD, fitGrid, markerSizeAt, nearestDistance, type Pt, type Rect } from "./fit";
import { ABSENT_COLOR, RANK_BANDS, labelColor, rankColor } from "./rankBands";
import "./heatmap.css";

export interface CompetitorRecord {
  key: string;
  name: string;
  is_target: boolean;
  latitude?: number | null;
  longitude?: number | null;
  point_ranks: { point_index: number; rank: number | null }[];
  [k: string]: unknown;
}

export interface ScanHeatmapProps {
  centerLat: number;
  centerLng: number;
  results: readonly ScanResult[];
  gridSpacing?: number | null;
  mapTheme?: string;
  mapLogoMode?: string;
  customLogoSrc?: string | null;
  businessName?: string;
  keyword?: string;
  scanDate?: string;
  competitors?: readonly CompetitorRecord[];
  selectedCompetitorKey?: string | null;
  fitZoomOffset?: number;
  onPointClick?: (result: ScanResult, index: number) => void;
  /** The results are a running scan's: when it ends the map shows the whole grid again, even if the user moved it. */
  live?: boolean;
  /** Drawn over the map (the point detail panel), so an image export includes it. */
  children?: React.ReactNode;
  /**
   * The width the map needs to hold its grid readable and clear of its boxes, where the map is
   * narrower than that (null while it is not): the caller can give it the room.
   */
  onNeedWidth?: (width: number | null) => void;
}

// Leaflet reads a string tooltip as markup; a business name is text.
function textElement(text: string): HTMLElement {
  const el = document.createElement("div");
  el.textContent = text;
  return el;
}

function tooltipFor(r: ScanResult, shown: string, center: boolean, absent: boolean): HTMLElement {
  const el = document.createElement("div");
  const line = (text: string, strong = false) => {
    const d = document.createElement(strong ? "strong" : "div");
    d.textContent = text;
    el.appendChild(d);
  };
  line(absent ? "Not ranked here" : `Rank: ${shown}`, true);
  if (center) line("Business Location");
  line(`${r.latitude.toFixed(5)}, ${r.longitude.toFixed(5)}`);
  const top = Array.isArray(r.top_results) ? (r.top_results as { position?: number; name?: string; rating?: number | null }[]) : [];
  if (top.length > 0) {
    line("Top Results:");
    top.slice(0, 3).forEach((t, i) => line(`${t.position ?? i + 1}. ${decodeName(String(t.name ?? ""))}${t.rating != null ? ` (${t.rating})` : ""}`));
  }
  return el;
}

interface MarkerEntry {
  key: string;
  marker: L.Marker;
  look: string;
  name: string;
  size: number;
  /** World pixels at zoom 0: the place in grid order. */
  p: Pt;
  tip: () => HTMLElement;
  open: () => void;
}

type TileEntry = { el: HTMLElement; loaded?: number; current: boolean };
const tileLayers = (m: L.Map): L.GridLayer[] => {
  const out: L.GridLayer[] = [];
  m.eachLayer((l) => { if (l instanceof L.GridLayer) out.push(l); });
  return out;
};
const tilesOf = (l: L.GridLayer) => Object.values((l as unknown as { _tiles: Record<string, TileEntry> })._tiles ?? {}).filter((t) => t.current);

function tilesReady(m: L.Map): boolean {
  const layers = tileLayers(m);
  return layers.length > 0 && layers.every((l) => {
    const tiles = tilesOf(l);
    return !(l as unknown as { _loading?: boolean })._loading && tiles.length > 0 && tiles.every((t) => Boolean(t.loaded));
  });
}

function waitForTiles(m: L.Map, timeoutMs: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const start = Date.now();
    const check = () => {
      if (tilesReady(m)) return resolve();
      if (Date.now() - start >= timeoutMs) return reject(new Error("Tile loading timed out"));
      window.setTimeout(check, 100);
    };
    check();
  });
}

/** Samples every 8th pixel of every 8th row: a tile has content when over 2 % differ from its corner. */
function tileStatus(m: L.Map): "ok" | "missing" | "unknown" {
  const layers = tileLayers(m);
  if (layers.length === 0) return "unknown";
  try {
    let inspected = 0, withContent = 0;
    for (const l of layers) {
      for (const t of tilesOf(l)) {
        const c = t.el as HTMLCanvasElement;
        if (!(c instanceof HTMLCanvasElement) || c.width === 0 || c.height === 0) continue;
        const data = c.getContext("2d")?.getImageData(0, 0, c.width, c.height).data;
        if (!data) continue;
        inspected++;
        let samples = 0, differ = 0;
        for (let y = 0; y < c.height; y += 8) {
          for (let x = 0; x < c.width; x += 8) {
            const i = (y * c.width + x) * 4;
            samples++;
            if (Math.abs(data[i]! - data[0]!) > 6 || Math.abs(data[i + 1]! - data[1]!) > 6 || Math.abs(data[i + 2]! - data[2]!) > 6) differ++;
          }
        }
        if (differ > samples * 0.02) withContent++;
      }
    }
    if (inspected === 0) return "missing";
    return withContent >= inspected * 0.3 ? "ok" : "missing";
  } catch {
    return "unknown";
  }
}

// Boxes drawn over the map (legend, company box, the map's controls and credit strip), in map pixels.
function overlayRects(m: L.Map, boxes: readonly (Element | null | undefined)[]): Rect[] {
  const c = m.getContainer().getBoundingClientRect();
  return boxes.flatMap((el) => {
    const r = el?.getBoundingClientRect();
    return r && r.width > 0 && r.height > 0 ? [{ left: r.left - c.left, top: r.top - c.top, right: r.right - c.left, bottom: r.bottom - c.top }] : [];
  });
}

const worldPoint = (lat: number, lng: number): Pt => L.CRS.EPSG3857.latLngToPoint(L.latLng(lat, lng), 0);

// Read out for screen readers: the rank the marker shows.
function markerName(shown: string, center: boolean, absent: boolean, compName: string | null): string {
  if (absent) return `Not ranked here${compName ? `: ${compName}` : ""}`;
  const rank = shown === "N/F" ? "Not found" : `Rank ${shown}`;
  return [rank, compName, center ? "Business Location" : null].filter(Boolean).join(", ");
}

/**
 * The markers in grid order: rows from north to south, each from west to east (a row holds the
 * points within a quarter of the spacing of its first point's latitude), with each marker's row
 * and its place in that row, both from 0.
 */
export function gridOrder<T extends { p: Pt }>(items: readonly T[], nearest: number): { item: T; row: number; col: number }[] {
  const byY = [...items].sort((a, b) => a.p.y - b.p.y || a.p.x - b.p.x);
  const tol = Number.isFinite(nearest) ? nearest / 4 : 0;
  const rows: T[][] = [];
  for (const it of byY) {
    const last = rows[rows.length - 1];
    if (last && it.p.y - last[0]!.p.y <= tol) last.push(it);
    else rows.push([it]);
  }
  return rows.flatMap((r, row) => r.sort((a, b) => a.p.x - b.p.x).map((item, col) => ({ item, row, col })));
}

/** Where a tooltip of tw × th goes for a marker at (x, y) of size s in a map of w × h: above it, else below, inside the map. */
export function tooltipPlace(x: number, y: number, s: number, tw: number, th: number, w: number, h: number): Pt {
  const pad = 4;
  const left = Math.max(pad, Math.min(w - tw - pad, x - tw / 2));
  let top = y - s / 2 - 4 - th;
  if (top < pad) top = y + s / 2 + 4;
  return { x: left, y: Math.max(pad, Math.min(h - th - pad, top)) };
}

/** Pixels an arrow key pans the map (Leaflet's own step). */
export const PAN_STEP = 80;

/**
 * A press on the map itself focuses it (not a Tab stop: the markers are), and while it has the
 * focus the arrow keys pan and + and - zoom, ahead of the page's own arrow-key shortcuts.
 */
function wireMapKeys(m: L.Map, userMoved: () => void) {
  const el = m.getContainer();
  el.tabIndex = -1;
  el.addEventListener("mousedown", (e) => {
    const t = e.target as Element | null;
    if (t?.closest(".leaflet-marker-icon, .leaflet-control")) return;
    el.focus({ preventScroll: true });
  });
  el.addEventListener("keydown", (e) => {
    if (e.target !== el || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    const pan: Record<string, [number, number]> = { ArrowLeft: [-PAN_STEP, 0], ArrowRight: [PAN_STEP, 0], ArrowUp: [0, -PAN_STEP], ArrowDown: [0, PAN_STEP] };
    const by = pan[e.key];
    if (by) {
      userMoved();
      m.panBy(by, { animate: false });
    } else if (e.key === "+" || e.key === "=") {
      m.zoomIn();
    } else if (e.key === "-" || e.key === "_") {
      m.zoomOut();
    } else return;
    e.preventDefault();
  });
}

const validCenter = (lat: number, lng: number) => Number.isFinite(lat) && Number.isFinite(lng) && Math.abs(lat) <= 90 && Math.abs(lng) <= 180;

export function ScanHeatmap(props: ScanHeatmapProps) {
  const { centerLat, centerLng, results, gridSpacing, mapTheme, mapLogoMode, customLogoSrc, businessName = "", keyword, scanDate,
    competitors, selectedCompetitorKey, fitZoomOffset = 0, onPointClick, live = false, children, onNeedWidth } = props;
  const outer = useRef<HTMLDivElement>(null);
  const legendRef = useRef<HTMLDivElement>(null);
  const infoRef = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const mapRef = useRef<L.Map | null>(null);
  const layer = useRef<L.LayerGroup | null>(null);
  const markers = useRef(new Map<string, MarkerEntry>());
  // The one marker that takes the Tab stop; arrow keys move it through the grid.
  const focusKey = useRef<string | null>(null);
  const tipRef = useRef<HTMLDivElement | null>(null);
  // `whole`: the user asked for the whole grid, which stays shown (refits included) until the map is moved.
  const fit = useRef({ key: "", fitted: false, moved: false, programmatic: false, whole: false });
  // The zoom the map shows, which sets how large the markers can be drawn without touching.
  const [zoom, setZoom] = useState(14);
  // The marker size the last fit chose for its zoom (it may shrink them to keep the view close).
  const [fitSize, setFitSize] = useState<{ zoom: number; size: number } | null>(null);
  // The height the map grew to for its grid (per fit key).
  const [grow, setGrow] = useState<{ key: string; height: number } | null>(null);
  // The width the map asked its caller for (per fit key).
  const [wide, setWide] = useState<{ key: string; width: number } | null>(null);
  const clickRef = useRef(onPointClick);
  clickRef.current = onPointClick;
  const ok = validCenter(centerLat, centerLng);

  const hideTip = () => {
    tipRef.current?.remove();
    tipRef.current = null;
  };
  const showTip = (entry: MarkerEntry) => {
    const m = mapRef.current, host = outer.current;
    if (!m || !host) return;
    hideTip();
    const tip = document.createElement("div");
    tip.className = "custom-tooltip heatmap-tooltip";
    tip.setAttribute("role", "tooltip");
    tip.appendChild(entry.tip());
    host.appendChild(tip);
    tipRef.current = tip;
    const at = m.latLngToContainerPoint(entry.marker.getLatLng());
    const place = tooltipPlace(at.x, at.y, entry.size, tip.offsetWidth, tip.offsetHeight, host.clientWidth, host.clientHeight);
    tip.style.left = `${place.x}px`;
    tip.style.top = `${place.y}px`;
  };
  // Grid order for the arrow keys, and the one marker Tab stops at.
  const ordered = useRef<{ item: MarkerEntry; row: number; col: number }[]>([]);
  const orderMarkers = () => {
    ordered.current = gridOrder([...markers.current.values()], nearestRef.current);
    if (!focusKey.current || !markers.current.has(focusKey.current)) focusKey.current = ordered.current[0]?.item.key ?? null;
    for (const { item, row, col } of ordered.current) {
      const el = item.marker.getElement();
      if (!el) continue;
      el.tabIndex = item.key === focusKey.current ? 0 : -1;
      // Which point it is, read out with the rank: the rows count from the north, their points from the west.
      el.setAttribute("aria-label", `${item.name}, row ${row + 1}, point ${col + 1}`);
    }
  };
  const moveFocus = (from: MarkerEntry, key: string) => {
    const list = ordered.current;
    const at = list.findIndex((o) => o.item === from);
    if (at < 0) return false;
    let to = -1;
    if (key === "ArrowRight") to = Math.min(list.length - 1, at + 1);
    else if (key === "ArrowLeft") to = Math.max(0, at - 1);
    else if (key === "Home") to = 0;
    else if (key === "End") to = list.length - 1;
    else if (key === "ArrowDown" || key === "ArrowUp") {
      const row = list[at]!.row + (key === "ArrowDown" ? 1 : -1);
      let best = Infinity;
      list.forEach((o, j) => {
        const d = Math.abs(o.item.p.x - from.p.x);
        if (o.row === row && d < best) { best = d; to = j; }
      });
      if (to < 0) to = at;
    } else return false;
    const next = list[to]!.item;
    focusKey.current = next.key;
    for (const { item } of list) {
      const el = item.marker.getElement();
      if (el) el.tabIndex = item === next ? 0 : -1;
    }
    next.marker.getElement()?.focus({ preventScroll: true });
    return true;
  };
  // A marker reached from the keyboard is brought into view (the map does not count it as the user's move).
  const revealMarker = (entry: MarkerEntry) => {
    const m = mapRef.current;
    if (!m) return;
    const at = m.latLngToContainerPoint(entry.marker.getLatLng()), view = m.getSize(), half = entry.size / 2 + EDGE_PAD;
    if (at.x >= half && at.y >= half && at.x <= view.x - half && at.y <= view.y - half) return;
    fit.current.programmatic = true;
    try { m.panTo(entry.marker.getLatLng(), { animate: false }); } finally { fit.current.programmatic = false; }
  };
  const wireMarker = (entry: MarkerEntry) => {
    const el = entry.marker.getElement();
    if (!el) return;
    el.tabIndex = entry.key === focusKey.current ? 0 : -1;
    el.setAttribute("role", "button");
    el.setAttribute("aria-label", entry.name);
    if (el.dataset.wired) return;
    el.dataset.wired = "1";
    // Enter or Space opens the point; the arrow keys, Home and End walk the grid.
    el.addEventListener("keydown", (e) => {
      const held = markers.current.get(entry.key) ?? entry;
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        e.stopPropagation();
        held.open();
      } else if (moveFocus(held, e.key)) {
        e.preventDefault();
        e.stopPropagation();
      }
    });
    el.addEventListener("focus", () => {
      const held = markers.current.get(entry.key) ?? entry;
      focusKey.current = held.key;
      revealMarker(held);
    });
  };
  const nearestRef = useRef(Infinity);

  useEffect(() => {
    if (!ok || !box.current) return;
    // The Tab stop is the markers, walked with the arrow keys; Leaflet's own keyboard handler would add another.
    const m = L.map(box.current, { center: [centerLat, centerLng], zoom: 14, zoomSnap: 0.25, zoomDelta: 0.5, scrollWheelZoom: true, keyboard: false });
    wireMapKeys(m, () => { fit.current.moved = true; fit.current.whole = false; });
    mapRef.current = m;
    layer.current = L.layerGroup().addTo(m);
    const userMoved = () => {
      if (fit.current.programmatic) return;
      fit.current.moved = true;
      fit.current.whole = false;
    };
    m.on("dragstart", userMoved);
    m.on("zoomstart", userMoved);
    m.on("zoomend", () => setZoom(m.getZoom()));
    m.on("movestart zoomstart", () => hideTip());
    const pane = m.getPane("markerPane");
    pane?.setAttribute("role", "group");
    pane?.setAttribute("aria-label", "Grid points (arrow keys move between them)");
    // Beside the zoom buttons: the whole grid back in view after the user moved the map.
    const bar = m.zoomControl?.getContainer();
    if (bar) {
      const btn = L.DomUtil.create("a", "leaflet-control-zoom-fit", bar) as HTMLAnchorElement;
      btn.href = "#";
      btn.textContent = "\u2922";
      btn.title = "Show the whole grid";
      btn.setAttribute("role", "button");
      btn.setAttribute("aria-label", "Show the whole grid");
      L.DomEvent.disableClickPropagation(btn);
      L.DomEvent.on(btn, "click", (e) => {
        L.DomEvent.preventDefault(e);
        fit.current.moved = false;
        fit.current.whole = true;
        if (refit.current()) fit.current.fitted = true;
      });
    }
    const t = window.setTimeout(() => m.invalidateSize(), 500);
    let rt: number | undefined;
    const ro = new ResizeObserver(() => {
      window.clearTimeout(rt);
      rt = window.setTimeout(() => {
        m.invalidateSize();
        // The map or a box over it changed size after the fit (the screen was still laying
        // out): fit again, unless the user has moved the map since.
        if (fit.current.fitted && !fit.current.moved) refit.current();
      }, 200);
    });
    ro.observe(box.current);
    if (legendRef.current) ro.observe(legendRef.current);
    if (infoRef.current) ro.observe(infoRef.current);
    const el = outer.current as HTMLDivElement & Record<string, unknown>;
    el.invalidateMap = () => m.invalidateSize();
    el.waitForTilesReady = (timeoutMs = 8000) => waitForTiles(m, timeoutMs);
    el.tileStatus = () => tileStatus(m);
    el.redrawTiles = () => tileLayers(m).forEach((l) => l.redraw());
    const markerMap = markers.current;
    return () => {
      window.clearTimeout(t);
      hideTip();
      window.clearTimeout(rt);
      ro.disconnect();
      markerMap.clear();
      m.remove();
      mapRef.current = null;
    };
    // One map per mounted heatmap; the caller remounts it per project.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ok]);

  useEffect(() => {
    const m = mapRef.current;
    if (!m) return;
    return addBasemap(m, mapTheme);
  }, [mapTheme, ok]);

  const selected = competitors?.find((c) => c.key === selectedCompetitorKey) ?? null;
  const compRanks = useMemo(() => (selected ? new Map(selected.point_ranks.map((p) => [p.point_index, p.rank])) : null), [selected]);
  const fullSize = markerSize(gridSpacing);
  const nearest = useMemo(() => nearestDistance(results.filter(validResult).map((r) => worldPoint(r.latitude, r.longitude))), [results]);
  nearestRef.current = nearest;
  const size = fitSize && fitSize.zoom === zoom ? Math.min(fitSize.size, markerSizeAt(fullSize, nearest, zoom)) : markerSizeAt(fullSize, nearest, zoom);

  useEffect(() => {
    const g = layer.current;
    const m = mapRef.current;
    if (!g || !m) return;
    const cap = rankCap(results);
    const compName = selected ? decodeName(selected.name) : null;
    const seen = new Set<string>();
    results.forEach((r, i) => {
      if (!validResult(r)) return;
      const key = `${r.id}|${r.latitude}|${r.longitude}`;
      seen.add(key);
      const absent = compRanks ? !compRanks.has(i) || compRanks.get(i) == null : false;
      const value = compRanks ? compRanks.get(i) ?? null : r.found ? r.rank : null;
      const center = !compRanks && r.is_center;
      const look = `${compRanks ? "c" : "o"}|${absent}|${value}|${size}|${center}|${cap}`;
      const icon = markerIcon(value, size, center, cap, compRanks ? { absent } : null);
      const shown = value == null ? "N/F" : String(value);
      const name = markerName(shown, center, absent, compName);
      const held = markers.current.get(key);
      if (held) {
        held.tip = () => tooltipFor(r, shown, center, absent);
        held.open = () => clickRef.current?.(r, i);
        held.size = size;
        if (held.look !== look || held.name !== name) {
          held.marker.setIcon(icon);
          held.marker.setZIndexOffset(center ? 1000 : 0);
          held.look = look;
          held.name = name;
          wireMarker(held);
        }
        return;
      }
      // The business location stays on top of its neighbours.
      const marker = L.marker([r.latitude, r.longitude], { icon, keyboard: false, zIndexOffset: center ? 1000 : 0 });
      const entry: MarkerEntry = { key, marker, look, name, size, p: worldPoint(r.latitude, r.longitude), tip: () => tooltipFor(r, shown, center, absent), open: () => clickRef.current?.(r, i) };
      // Tooltips are built on hover, in the heatmap itself: inside the map and above its boxes.
      marker.on("mouseover", () => showTip(entry));
      marker.on("mouseout", () => hideTip());
      marker.on("click", () => { hideTip(); entry.open(); });
      marker.addTo(g);
      markers.current.set(key, entry);
      wireMarker(entry);
    });
    for (const [key, held] of markers.current) {
      if (!seen.has(key)) {
        g.removeLayer(held.marker);
        markers.current.delete(key);
      }
    }
    orderMarkers();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [results, size, selected, compRanks]);

  useEffect(() => {
    const g = layer.current;
    if (!g || !selected || selected.latitude == null || selected.longitude == null) return;
    const icon = L.divIcon({
      className: "competitor-location", iconSize: [26, 26], iconAnchor: [13, 13],
      html: '<div style="position:absolute;left:1px;top:1px;width:20px;height:20px;border:2px solid #00D67E;border-radius:50%;box-shadow:0 0 8px rgba(0,214,126,0.45)"></div><div style="position:absolute;left:7px;top:7px;width:10px;height:10px;box-sizing:border-box;background:#05070A;border:1.5px solid #00FF94;border-radius:50%"></div>',
    });
    const mk = L.marker([selected.latitude, selected.longitude], { icon, zIndexOffset: 10000, keyboard: false }).bindTooltip(textElement(decodeName(selected.name))).addTo(g);
    return () => { g.removeLayer(mk); };
  }, [selected]);

  // In another business's grid the box names that business and gives its average.
  const company = decodeName(selected ? selected.name : businessName);
  const fitKey = [keyword ?? "", centerLat, centerLng, decodeName(businessName)].join("|");
  // Fits the map to the valid results; false when there is nothing to fit or no room yet.
  const refit = useRef<() => boolean>(() => false);
  refit.current = () => {
    const m = mapRef.current;
    const valid = results.filter(validResult);
    if (!m || valid.length < 2) return false;
    fit.current.programmatic = true;
    try {
      m.invalidateSize();
      const view = m.getSize();
      if (view.x <= 0 || view.y <= 0) return false;
      const extra = [worldPoint(centerLat, centerLng)];
      if (selected?.latitude != null && selected.longitude != null && validCenter(selected.latitude, selected.longitude)) extra.push(worldPoint(selected.latitude, selected.longitude));
      const f = fitGrid({
        points: valid.map((r) => worldPoint(r.latitude, r.longitude)), extra,
        width: view.x, height: view.y,
        boxes: overlayRects(m, [legendRef.current, infoRef.current, ...m.getContainer().querySelectorAll(".leaflet-control")]),
        markerSize: fullSize, minZoom: m.getMinZoom(), maxZoom: Math.min(18, m.getMaxZoom()), step: 0.5, fineStep: 0.25, zoomOffset: fitZoomOffset,
        whole: fit.current.whole,
      });
      m.setView(m.unproject(L.point(f.center.x, f.center.y), 0), f.zoom, { animate: false });
      setZoom(m.getZoom());
      setFitSize({ zoom: f.zoom, size: f.markerSize });
      // Too short for the grid at a readable size: the map grows and the page scrolls to it.
      if (f.needHeight && f.needHeight > view.y) setGrow({ key: fitKey, height: f.needHeight });
      // Too narrow at any height: the caller is asked for the width (a narrower side panel).
      if (f.needWidth && f.needWidth > view.x) setWide((w) => (w && w.key === fitKey && w.width >= f.needWidth! ? w : { key: fitKey, width: f.needWidth! }));
      return true;
    } finally {
      fit.current.programmatic = false;
    }
  };
  const needRef = useRef(onNeedWidth);
  needRef.current = onNeedWidth;
  const needWidth = wide && wide.key === fitKey ? wide.width : null;
  useEffect(() => { needRef.current?.(needWidth); }, [needWidth]);
  // The end of a running scan shows its whole grid, wherever the user had moved the map.
  const wasLive = useRef(live);
  useEffect(() => {
    if (wasLive.current && !live) fit.current.moved = false;
    wasLive.current = live;
  }, [live]);
  // Fits once there are two points, and again as a live scan's points arrive, until the user moves the map.
  useEffect(() => {
    const m = mapRef.current;
    if (!m) return;
    if (fit.current.key !== fitKey) fit.current = { key: fitKey, fitted: false, moved: false, programmatic: false, whole: false };
    if (results.filter(validResult).length < 2 || fit.current.moved) return;
    const t = window.setTimeout(() => {
      if (fit.current.moved) return;
      if (refit.current()) fit.current.fitted = true;
    }, 100);
    return () => window.clearTimeout(t);
  }, [results, fitKey, fitZoomOffset, live]);

  if (!ok) return <div className="heatmap-invalid">Invalid project coordinates. Please edit the project location.</div>;
  const avg = averageRank(results, compRanks);
  return (
    <div className="heatmap" ref={outer} data-testid="heatmap-export" style={grow && grow.key === fitKey ? { minHeight: grow.height } : undefined}>
      <div ref={box} className="heatmap-map" data-testid="scan-heatmap" />
      <div className="export-map-legend" ref={legendRef}>
        {mapLogoMode !== "hidden" && (mapLogoMode === "custom" && customLogoSrc
          ? <img src={customLogoSrc} alt={company} style={{ height: 40, maxWidth: 220 }} />
          : <img src={logo} alt="Korvessa" style={{ height: 40 }} />)}
        <div className="legend-title">Rank Legend</div>
        {RANK_BANDS.map((b) => (
          <div key={b.band} className="legend-row"><span className="legend-dot" style={{ background: b.color }} />{b.label} — {b.description}</div>
        ))}
        {selected && <div className="legend-row"><span className="legend-dot" style={{ background: ABSENT_COLOR }} />– Not ranked here</div>}
      </div>
      <div className="company-info" ref={infoRef}>
        <div className="legend-title">Company Info</div>
        <div className="info-row"><span>Company</span><span className="info-name" title={company}>{company}</span></div>
        <div className="info-row"><span>Keyword</span><span>{keyword || "N/A"}</span></div>
        {scanDate && <div className="info-row"><span>Scanned</span><span>{scanDate}</span></div>}
        <div className="info-row"><span>Average Rank</span>
          {avg == null ? <span style={{ color: "#9ca3af" }}>—</span>
            : <strong className="rank-pill" style={{ background: rankColor(avg), color: labelColor(rankColor(avg)) }} data-testid="heatmap-average">{avg.toFixed(1)}</strong>}
        </div>
      </div>
      {children}
    </div>
  );
}

// Report grid-image requests: what is accepted, what is loaded for one, and the answer's fields.
import type { AppSettings, Project, Scan, ScanResult } from "../bridge";
import type { CompetitorRecord } from "../heatmap/ScanHeatmap";

export interface PointRank { point_index: number; rank: number }

export interface CaptureRequest {
  requestId: string;
  scanId: string;
  placeId?: string;
  pointRanks?: PointRank[];
  businessName?: string;
  zoomOffset: number;
}

export interface CaptureOverride { placeId: string; displayName: string; pointRanks: PointRank[] }

export interface CaptureData {
  requestId: string;
  scan: Scan;
  project: Project;
  results: ScanResult[];
  settings: AppSettings | null;
  center: { latitude: number; longitude: number };
  gridSpacingMeters: number;
  businessName: string;
  keyword: string;
  theme: string;
  logoMode: string;
  customLogo: string | null;
  override: CaptureOverride | null;
  zoomOffset: number;
}

export type TileStatus = "ok" | "missing" | "unknown";

const isText = (v: unknown): v is string => typeof v === "string";
const isCount = (v: unknown, min: number) => typeof v === "number" && Number.isInteger(v) && v >= min;

export function parseCaptureRequest(payload: unknown): CaptureRequest | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (!isText(p.request_id) || !isText(p.scan_id)) return null;
  const req: CaptureRequest = {
    requestId: p.request_id,
    scanId: p.scan_id,
    zoomOffset: typeof p.zoom_offset === "number" && Number.isFinite(p.zoom_offset) ? p.zoom_offset : 0,
  };
  if (isText(p.place_id) && p.place_id !== "") req.placeId = p.place_id;
  if (Array.isArray(p.point_ranks)) {
    const ranks = p.point_ranks.filter((r): r is PointRank =>
      !!r && typeof r === "object" && isCount((r as PointRank).point_index, 0) && isCount((r as PointRank).rank, 1))
      .map((r) => ({ point_index: r.point_index, rank: r.rank }));
    if (ranks.length > 0) req.pointRanks = ranks;
  }
  if (isText(p.business_name) && p.business_name !== "") req.businessName = p.business_name;
  return req;
}

/** The ranks of one business found in the results' lists: the first entry with its place id at each point. */
export function pointRanksOf(results: readonly ScanResult[], placeId: string): PointRank[] {
  const out: PointRank[] = [];
  results.forEach((r, i) => {
    const list = Array.isArray(r.top_results) ? r.top_results : [];
    const at = list.findIndex((e) => !!e && typeof e === "object" && (e as { place_id?: unknown }).place_id === placeId);
    if (at >= 0) out.push({ point_index: typeof r.point_index === "number" ? r.point_index : i, rank: at + 1 });
  });
  return out;
}

export function answerTheme(settings: AppSettings | null): string {
  const t = typeof settings?.map_theme === "string" ? settings.map_theme.trim() : "";
  return t || "dark";
}

export function answerZoom(zoomOffset: number): "wide" | "close" {
  return zoomOffset < 0 ? "wide" : "close";
}

export interface CaptureBackend {
  getScan(id: string): Promise<Scan | null>;
  getResults(id: string): Promise<ScanResult[]>;
  getSettings(): Promise<AppSettings>;
  getProject(id: string): Promise<Project | null>;
}

/** Loads what one capture draws; throws an Error with the reason when it cannot be drawn. */
export async function loadCaptureData(req: CaptureRequest, api: CaptureBackend): Promise<CaptureData> {
  const [scan, results, settings] = await Promise.all([
    api.getScan(req.scanId),
    api.getResults(req.scanId),
    api.getSettings().catch(() => null),
  ]);
  if (!scan) throw new Error(`scan ${req.scanId} not found`);
  if (!Array.isArray(results) || results.length === 0) throw new Error(`scan ${req.scanId} has no results`);
  const project = await api.getProject(scan.project_id);
  if (!project) throw new Error(`project ${scan.project_id} not found`);
  let override: CaptureOverride | null = null;
  if (req.placeId) {
    const ranks = req.pointRanks ?? pointRanksOf(results, req.placeId);
    if (ranks.length === 0) throw new Error("the business was not observed in the scan's results — no grid to render");
    override = { placeId: req.placeId, displayName: req.businessName ?? "Business", pointRanks: ranks };
  }
  return {
    requestId: req.requestId,
    scan, project, results, settings,
    center: { latitude: project.latitude, longitude: project.longitude },
    gridSpacingMeters: scan.grid_spacing_meters ?? project.grid_spacing_meters,
    businessName: project.business_name,
    keyword: scan.keyword,
    theme: answerTheme(settings),
    logoMode: settings?.map_logo_mode ?? "default",
    customLogo: settings?.white_label_logo ?? null,
    override,
    zoomOffset: req.zoomOffset,
  };
}

export const OVERRIDE_KEY = "capture-override";

/**
 * Draws another business's grid through the heatmap's competitor view: rounded squares where it
 * ranks, grey "–" elsewhere. That view counts points by position in the results, the request by
 * point index, so the ranks are moved to positions here.
 */
export function overrideRecord(override: CaptureOverride, results: readonly ScanResult[]): CompetitorRecord {
  const byIndex = new Map(override.pointRanks.map((p) => [p.point_index, p.rank]));
  const point_ranks: CompetitorRecord["point_ranks"] = [];
  results.forEach((r, i) => {
    const rank = byIndex.get(typeof r.point_index === "number" ? r.point_index : i);
    if (rank !== undefined) point_ranks.push({ point_index: i, rank });
  });
  return { key: OVERRIDE_KEY, name: override.displayName, is_target: false, point_ranks };
}

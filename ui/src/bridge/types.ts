// Records as the back end writes them (snake_case keys).

export type GridShape = "square" | "hexagon" | "circle";
export type ScanStatus = "pending" | "running" | "completed" | "cancelled" | "failed";

export interface Project {
  id: string;
  name: string;
  business_name: string;
  address: string;
  latitude: number;
  longitude: number;
  keywords: string[];
  grid_size: number;
  grid_spacing_meters: number;
  grid_shape: GridShape;
  last_scan_ranks: (number | null)[] | null;
  kind: "client" | "prospect";
  created_at: string;
  updated_at: string;
  [key: string]: unknown;
}

export interface CreateProjectInput {
  name: string;
  business_name: string;
  address: string;
  latitude: number;
  longitude: number;
  keywords: string[];
  grid_size?: number;
  grid_spacing_meters?: number;
  grid_shape?: GridShape;
  kind?: "client" | "prospect";
  [key: string]: unknown;
}

export interface Scan {
  id: string;
  project_id: string;
  keyword: string;
  status: ScanStatus;
  total_points: number;
  completed_points: number;
  grid_spacing_meters: number | null;
  started_at: string | null;
  completed_at: string | null;
  /** Why a failed scan failed, when the back end knows. */
  failure_reason?: string | null;
  [key: string]: unknown;
}

export interface ScanResult {
  id: string;
  scan_id: string;
  latitude: number;
  longitude: number;
  rank: number | null;
  found: boolean;
  top_results: unknown;
  error: string | null;
  scanned_at: string;
  is_center: boolean;
  [key: string]: unknown;
}

export interface Schedule {
  id: string;
  project_id: string;
  frequency: string;
  day_of_week: number | null;
  day_of_month: number | null;
  time_of_day: string;
  enabled: boolean;
  scan_all_keywords: boolean;
  selected_keywords: string[];
  scan_type: string;
  api_mode: string | null;
  last_run_at: string | null;
  next_run_at: string | null;
  created_at: string;
  [key: string]: unknown;
}

export type NewSchedule = Omit<Schedule, "id" | "created_at" | "last_run_at" | "next_run_at">;

export interface AppSettings {
  chrome_path: string | null;
  download_path: string | null;
  default_grid_size: number;
  default_grid_spacing: number;
  min_delay_ms: number;
  max_delay_ms: number;
  concurrency: number;
  map_theme: string;
  auto_export_image: boolean;
  ignore_sponsored: boolean;
  default_grid_shape: GridShape;
  mcp_token: string | null;
  close_action: string;
  dataforseo_enabled: boolean;
  dataforseo_mode: string;
  keep_last_scans_per_keyword: number;
  map_logo_mode: string;
  white_label_logo: string | null;
  report_contact_name: string | null;
  report_contact_phone: string | null;
  report_contact_url: string | null;
  dataforseo_monthly_cap_usd: number | null;
  notify_scan_finished: boolean;
  missed_schedule_action: string;
  date_format: string;
  time_format: string;
  distance_unit: string;
  week_start: string;
  [key: string]: unknown;
}

export interface SystemLogEntry {
  id: number | string;
  timestamp: string;
  category: string;
  severity: string;
  event_type: string;
  description: string;
  details: string | null;
  [key: string]: unknown;
}

export interface GridPoint {
  latitude: number;
  longitude: number;
  row: number;
  col: number;
}

export interface MissedSchedule {
  schedule_id: string;
  project_id: string;
  project_name: string;
  scheduled_at: string;
  keyword_count: number;
  local: boolean;
}

export interface ProjectSummary {
  project_id: string;
  avg_rank: number | null;
  avg_change: number | null;
  last_scan_at: string | null;
  next_run_at: string | null;
}

export interface GeocodeResult {
  latitude: number;
  longitude: number;
  display_name: string;
}

export interface DailyScanInfo {
  today_count: number;
  soft_limit: number;
  guardrail_active: boolean;
  health: "green" | "yellow" | "red";
}

export interface SpendSummary {
  total_usd: number;
  month_usd: number;
  last_scan_usd: number | null;
  scan_count: number;
  mode: string;
  enabled: boolean;
}

export interface LogFilter {
  category?: string;
  severity?: string;
  search?: string;
  limit?: number;
  offset?: number;
}

export interface QueueEntry {
  scan_id: string;
  project_id: string;
  keyword: string;
  queue_position: number;
}

/** What the back end runs now and what waits (the running scan's points so far; total 0 before its grid is known). */
export interface ScanQueueState {
  running?: { scan_id: string; project_id: string; keyword: string; completed: number; total: number } | null;
  queued: QueueEntry[];
}

export interface ScanProgress {
  scan_id: string;
  project_id: string;
  keyword: string;
  status: ScanStatus;
  completed: number;
  total: number;
  current_result: ScanResult | null;
  message: string | null;
}

export interface ReportAssetRequest {
  request_id: string;
  report_id?: string;
  scan_id: string;
  place_id: string | null;
  point_ranks: { point_index: number; rank: number | null }[];
  business_name: string;
  zoom_offset: number;
}

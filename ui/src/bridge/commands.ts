// The commands the front end calls: argument keys (camelCase at the top
// level, records passed whole keep their snake_case keys) and results.
import type {
  AppSettings, CreateProjectInput, DailyScanInfo, GeocodeResult, GridPoint, GridShape, LogFilter,
  MissedSchedule, Project, ProjectSummary, Scan, ScanQueueState, ScanResult, Schedule, SpendSummary, SystemLogEntry,
} from "./types";

type None = Record<never, never>;
type Cmd<A, R> = { args: A; result: R };

export interface CommandMap {
  get_projects: Cmd<None, Project[]>;
  get_projects_page: Cmd<{ order: "recent" | "id"; after?: string; limit: number }, Project[]>;
  get_project: Cmd<{ id: string }, Project | null>;
  get_project_summaries: Cmd<None, ProjectSummary[]>;
  create_project: Cmd<{ input: CreateProjectInput }, unknown>;
  update_project: Cmd<{ project: Project }, unknown>;
  delete_project: Cmd<{ id: string }, null>;
  geocode_address: Cmd<{ address: string }, GeocodeResult>;
  import_maps_listing: Cmd<{ url: string }, { latitude: number; longitude: number; business_name?: string; address?: string }>;
  preview_grid: Cmd<{ latitude: number; longitude: number; gridSize: number; gridSpacingMeters: number; gridShape: GridShape }, GridPoint[]>;
  start_scan: Cmd<{ projectId: string; keyword: string }, string>;
  get_scan: Cmd<{ scanId: string }, Scan | null>;
  get_project_scans: Cmd<{ projectId: string }, Scan[]>;
  get_scan_results: Cmd<{ scanId: string }, ScanResult[]>;
  get_project_dashboard: Cmd<{ projectId: string }, { scans: unknown[]; stats: unknown }>;
  get_scan_competitors: Cmd<{ projectId: string; scanId: string }, unknown>;
  cancel_scan: Cmd<{ scanId: string }, null>;
  cancel_queued_scan: Cmd<{ scanId: string }, null>;
  delete_scan: Cmd<{ scanId: string }, null>;
  get_daily_scan_info: Cmd<None, DailyScanInfo>;
  get_scan_queue: Cmd<None, ScanQueueState>;
  save_scan_image: Cmd<{ scanId: string; pngBase64: string; variant: string | null; automatic?: boolean }, string>;
  save_project_csv: Cmd<{ projectId: string; csv: string }, string>;
  save_log_export: Cmd<{ text: string }, string>;
  reveal_export: Cmd<{ path: string }, null>;
  get_export_folder: Cmd<None, { path: string; is_default: boolean; default_path: string }>;
  pick_export_folder: Cmd<{ path?: string }, string | null>;
  open_export_folder: Cmd<None, null>;
  export_database_backup: Cmd<None, string>;
  get_database_path: Cmd<None, string>;
  get_settings: Cmd<None, AppSettings>;
  update_settings: Cmd<{ settings: AppSettings }, AppSettings>;
  pick_white_label_logo: Cmd<{ name?: string; dataBase64?: string }, string | null>;
  detect_chrome_path: Cmd<None, string | null>;
  get_dataforseo_config: Cmd<None, { enabled: boolean; mode: string; login: string | null; has_password: boolean; credentials_notice: string | null }>;
  set_dataforseo_credentials: Cmd<{ login: string; password: string }, null>;
  test_dataforseo: Cmd<None, { ok: boolean; message: string; balance: number | null }>;
  get_spend_summary: Cmd<None, SpendSummary>;
  get_close_action: Cmd<None, "ask" | "tray" | "quit">;
  set_close_action: Cmd<{ action: "ask" | "tray" | "quit" }, null>;
  quit_app: Cmd<None, never>;
  hide_to_tray: Cmd<None, null>;
  get_autostart: Cmd<None, boolean>;
  set_autostart: Cmd<{ enabled: boolean }, boolean>;
  get_schedules: Cmd<None, Schedule[]>;
  get_project_schedules: Cmd<{ projectId: string }, Schedule[]>;
  create_schedule: Cmd<{ schedule: Omit<Schedule, "last_run_at" | "next_run_at"> }, unknown>;
  update_schedule: Cmd<{ schedule: Schedule }, unknown>;
  delete_schedule: Cmd<{ scheduleId: string }, null>;
  run_schedule_now: Cmd<{ scheduleId: string }, null>;
  get_missed_schedules: Cmd<None, MissedSchedule[]>;
  run_missed_schedules: Cmd<{ scheduleIds: string[] }, null>;
  dismiss_missed_schedules: Cmd<None, null>;
  get_logs: Cmd<LogFilter, SystemLogEntry[]>;
  clear_logs: Cmd<None, null>;
  get_mcp_info: Cmd<None, { token: string; endpoint: string; port: number; running: boolean; last_error: string | null }>;
  rotate_mcp_token: Cmd<None, unknown>;
  get_setup_prompt: Cmd<None, { prompt: string }>;
  get_mcp_client_configs: Cmd<None, { id: string; name: string; config_path: string; snippet: string; format: string; merge_note: string | null }[]>;
  list_mcp_skills: Cmd<None, { id: string; title: string; summary: string; kind: string }[]>;
  get_mcp_skill_markdown: Cmd<None, string>;
  get_mcp_analyst_skill: Cmd<{ name: string }, string>;
  resolve_report_asset: Cmd<{ requestId: string; pngBase64: string; tiles: string; theme: string; zoom: string }, null>;

  // Shell facilities, the same in both hosts.
  app_version: Cmd<None, string>;
  open_url: Cmd<{ url: string }, null>;
  store_get: Cmd<{ key: string }, unknown>;
  store_set: Cmd<{ key: string; value: unknown }, null>;
  store_delete: Cmd<{ key: string }, null>;
  set_zoom: Cmd<{ factor: number }, null>;
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

// The application's own commands (the shell's facilities are not counted).
export const APP_COMMANDS = [
  "get_projects", "get_projects_page", "get_project", "get_project_summaries", "create_project", "update_project",
  "delete_project", "geocode_address", "import_maps_listing", "preview_grid", "start_scan", "get_scan",
  "get_project_scans", "get_scan_results", "get_project_dashboard", "get_scan_competitors", "cancel_scan",
  "cancel_queued_scan", "delete_scan", "get_daily_scan_info", "get_scan_queue", "save_scan_image", "save_project_csv",
  "save_log_export", "reveal_export", "get_export_folder", "pick_export_folder", "open_export_folder",
  "export_database_backup", "get_database_path", "get_settings", "update_settings", "pick_white_label_logo",
  "detect_chrome_path", "get_dataforseo_config", "set_dataforseo_credentials", "test_dataforseo",
  "get_spend_summary", "get_close_action", "set_close_action", "quit_app", "hide_to_tray", "get_autostart",
  "set_autostart", "get_schedules", "get_project_schedules", "create_schedule", "update_schedule",
  "delete_schedule", "run_schedule_now", "get_missed_schedules", "run_missed_schedules",
  "dismiss_missed_schedules", "get_logs", "clear_logs", "get_mcp_info", "rotate_mcp_token", "get_setup_prompt",
  "get_mcp_client_configs", "list_mcp_skills", "get_mcp_skill_markdown", "get_mcp_analyst_skill",
  "resolve_report_asset",
] as const satisfies readonly CommandName[];

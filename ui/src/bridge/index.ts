// The one way screens reach the back end.
import type { CommandArgs, CommandName, CommandResult } from "./commands";
import type { EventEnvelope, EventName } from "./events";
import type { Access, Host } from "./host";
import { browserBridge, createBrowserHost, missingHost } from "./hosts/browser";
import { createWebkitHost, webkitHandler } from "./hosts/webkit";
import type { LogFilter, NewSchedule } from "./types";

export type { CommandArgs, CommandName, CommandResult } from "./commands";
export type { EventEnvelope, EventMap, EventName } from "./events";
export * from "./types";

let host: Host | null = null;

function pickHost(): Host {
  const wk = webkitHandler();
  if (wk) return createWebkitHost(wk);
  const br = browserBridge();
  if (br) return createBrowserHost(br);
  return missingHost;
}

function current(): Host {
  if (!host) host = pickHost();
  return host;
}

/** Replaces the host (tests install the in-memory fake). */
export function setHost(h: Host | null): void {
  host = h;
}

export function hostKind(): Host["kind"] {
  return current().kind;
}

export type { Access } from "./host";

/** Whether this page can reach the back end at all (a browser tab needs the printed address). */
export function bridgeAccess(): Access {
  return current().access?.() ?? "ok";
}

export function onBridgeAccessChange(callback: () => void): () => void {
  return current().onAccessChange?.(callback) ?? (() => {});
}

type ArgsParam<K extends CommandName> = keyof CommandArgs<K> extends never
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];

/** Runs a command; rejects with the back end's error text (a plain string). */
export function invoke<K extends CommandName>(cmd: K, ...rest: ArgsParam<K>): Promise<CommandResult<K>> {
  const args = (rest[0] ?? {}) as Record<string, unknown>;
  return current().invoke(cmd, args) as Promise<CommandResult<K>>;
}

/** Registers a handler; yields the function that unregisters it. */
export function listen<E extends EventName>(
  event: E,
  handler: (envelope: EventEnvelope<E>) => void,
): Promise<() => void> {
  return current().listen(event, handler as (e: { event: string; id: number; payload: unknown }) => void);
}

// The commands whose callers' values are filled in here.

export function getLogs(filter?: LogFilter) {
  const args: LogFilter = {};
  if (filter) {
    for (const [k, v] of Object.entries(filter) as [keyof LogFilter, unknown][]) {
      if (v === undefined || v === null || v === "") continue;
      (args as Record<string, unknown>)[k] = v;
    }
  }
  return invoke("get_logs", args);
}

export function createSchedule(schedule: NewSchedule) {
  return invoke("create_schedule", { schedule: { ...schedule, id: "", created_at: "" } });
}

export function saveScanImage(scanId: string, pngBase64: string, variant?: string | null) {
  return invoke("save_scan_image", { scanId, pngBase64, variant: variant ?? null });
}

export function resolveReportAsset(a: { requestId: string; pngBase64: string; tiles?: string; theme?: string; zoom?: string }) {
  return invoke("resolve_report_asset", {
    requestId: a.requestId,
    pngBase64: a.pngBase64,
    tiles: a.tiles ?? "unknown",
    theme: a.theme ?? "",
    zoom: a.zoom ?? "",
  });
}

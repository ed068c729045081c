import type { MissedSchedule, QueueEntry, ReportAssetRequest, ScanProgress } from "./types";

export interface EventMap {
  "scan-progress": ScanProgress;
  "scan-queued": QueueEntry;
  "scan-dequeued": QueueEntry;
  "scan-notice": { scan_id: string; project_id: string; reason: string };
  "missed-schedules": MissedSchedule[] | unknown;
  "close-requested": unknown;
  "report-asset-request": ReportAssetRequest;
  "projects-changed": null;
}

export type EventName = keyof EventMap;

export interface EventEnvelope<E extends EventName> {
  event: E;
  id: number;
  payload: EventMap[E];
}

export const EVENTS = [
  "scan-progress", "scan-queued", "scan-dequeued", "scan-notice", "missed-schedules", "close-requested",
  "report-asset-request", "projects-changed",
] as const satisfies readonly EventName[];

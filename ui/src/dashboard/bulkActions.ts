// Bulk work of the dashboard: delete many scans after a confirmation, export
// the selection as CSV.
import { invoke, type ScanResult } from "../bridge";
import { askConfirmation } from "../dialogs/confirm";
import { exportSavedNotice } from "../mapExport/exportNotice";
import { toast } from "../lib/toast";
import type { HistoryScan } from "../history/historyModel";
import { scansCsv } from "./dashboardModel";

const scansWord = (n: number) => (n === 1 ? "scan" : "scans");

export const deleteTitle = (n: number, failedOnly: boolean) => `Delete ${n} ${failedOnly ? "failed or cancelled " : ""}${scansWord(n)}?`;

/** Returns false when the user declined, true once the deletes have run. */
export async function bulkDelete(ids: readonly string[], failedOnly: boolean, run: (busy: boolean) => void, reload: () => Promise<unknown>): Promise<boolean> {
  if (ids.length === 0) return false;
  const ok = await askConfirmation({
    title: deleteTitle(ids.length, failedOnly),
    message: failedOnly ? "This can't be undone." : "Their results cannot be recovered.",
    confirmLabel: "Delete", danger: true,
  });
  if (!ok) return false;
  run(true);
  let failures = 0;
  for (const scanId of ids) {
    try {
      await invoke("delete_scan", { scanId });
    } catch (e) {
      failures++;
      console.error("Failed to delete scan:", e);
    }
  }
  try {
    await reload();
  } finally {
    run(false);
  }
  if (failures > 0) toast.error(`${failures} of ${ids.length} scans couldn't be deleted`);
  else toast.success(`Deleted ${ids.length} ${scansWord(ids.length)}`);
  return true;
}

export async function exportScansCsv(projectId: string, scans: readonly HistoryScan[]): Promise<void> {
  try {
    const results: readonly ScanResult[][] = await Promise.all(scans.map((s) => invoke("get_scan_results", { scanId: s.id })));
    const path = await invoke("save_project_csv", { projectId, csv: scansCsv(scans.map((scan, i) => ({ scan, results: results[i] ?? [] }))) });
    exportSavedNotice("Scans exported", path);
  } catch (e) {
    console.error("Failed to export scans:", e);
    toast.failure("Couldn't export the selected scans", e);
  }
}

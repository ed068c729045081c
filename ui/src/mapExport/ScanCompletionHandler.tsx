import { useEffect, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import { invoke, listen } from "../bridge";
import { confirmDiscardUnsaved } from "../lib/unsavedChanges";
import { SESSION_KEYS, writeSession } from "../lib/storage";
import { toast } from "../lib/toast";

export const NAVIGATION_GUARD_MS = 3000;

/** With automatic export on, takes the user to each completed scan so its view exports the image. */
export function ScanCompletionHandler() {
  const navigate = useNavigate();
  const location = useLocation();
  const path = useRef(location.pathname);
  path.current = location.pathname;
  const guarded = useRef(false);
  useEffect(() => {
    let off: (() => void) | null = null;
    let alive = true;
    const timers: number[] = [];
    void listen("scan-progress", async (e) => {
      const p = e.payload;
      if (p.status !== "completed" || guarded.current) return;
      guarded.current = true;
      timers.push(window.setTimeout(() => { guarded.current = false; }, NAVIGATION_GUARD_MS));
      try {
        const s = await invoke("get_settings");
        if (s.auto_export_image !== true) return;
        if (path.current.startsWith(`/project/${p.project_id}/scan`)) return;
        // The program moves on its own here, so unsaved work is asked about first.
        if (!(await confirmDiscardUnsaved())) return;
        writeSession(SESSION_KEYS.autoExportPending, JSON.stringify({ projectId: p.project_id, scanId: p.scan_id, keyword: p.keyword }));
        toast.message("Auto-exporting scan result...", { duration: 3000, description: `Navigating to project for "${p.keyword}" export` });
        navigate(`/project/${p.project_id}/scan/${p.scan_id}`);
      } catch (err) {
        console.error("[ScanCompletionHandler] Error:", err);
      }
    }).then(
      (u) => { if (alive) off = u; else u(); },
      // Without the listener no completed scan is exported: say so where it can be found.
      (err: unknown) => { console.error("[ScanCompletionHandler] listen error:", err); },
    );
    return () => {
      alive = false;
      off?.();
      timers.forEach((t) => window.clearTimeout(t));
    };
  }, [navigate]);
  return null;
}

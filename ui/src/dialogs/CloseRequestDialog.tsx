import { useEffect, useState } from "react";
import { invoke, listen } from "../bridge";
import { Modal } from "../components/Modal";
import { Button } from "../components/ui";
import { useEscapeKey } from "../lib/keyboard";
import { toast } from "../lib/toast";

export function CloseRequestDialog() {
  const [shown, setShown] = useState(false);
  const [remember, setRemember] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const reg = listen("close-requested", () => setShown(true));
    return () => {
      reg.then((off) => off()).catch(() => {});
    };
  }, []);

  async function choose(action: "tray" | "quit") {
    if (busy) return;
    setBusy(true);
    if (remember) {
      try {
        await invoke("set_close_action", { action });
      } catch (e) {
        console.error("Failed to persist close action:", e);
      }
    }
    try {
      if (action === "tray") await invoke("hide_to_tray");
      else await invoke("quit_app");
      setShown(false);
      setRemember(false);
    } catch (e) {
      console.error("Close action failed:", e);
      toast.failure(action === "tray" ? "Failed to minimize to tray" : "Failed to quit", e);
    } finally {
      setBusy(false);
    }
  }

  // Escape does nothing here, and reaches no dialog beneath either.
  useEscapeKey(() => {}, shown);
  if (!shown) return null;
  return (
    <Modal layer="close" aria-labelledby="close-title">
        <h2 id="close-title" className="display modal-title">Close Korvessa</h2>
        <p className="modal-text">Keep Korvessa running in the background (scans, schedules, and the MCP server stay active) or quit completely?</p>
        <div className="modal-actions modal-actions-stack">
          <Button variant="primary" disabled={busy} onClick={() => void choose("tray")}>Minimize to Tray</Button>
          <Button variant="secondary" disabled={busy} onClick={() => void choose("quit")}>Quit Korvessa</Button>
        </div>
        <label className="checkbox">
          <input type="checkbox" checked={remember} disabled={busy} onChange={(e) => setRemember(e.target.checked)} />
          Remember my choice (change later in Settings)
        </label>
    </Modal>
  );
}

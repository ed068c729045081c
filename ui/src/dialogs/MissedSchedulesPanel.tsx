import { useEffect, useState } from "react";
import { invoke, listen, type MissedSchedule } from "../bridge";
import { Button } from "../components/ui";
import { countNoun } from "../lib/formats";
import { toast } from "../lib/toast";
import { missedBody, missedRowDetail, missedRunLine, missedTitle, missedTotals, missedWarning } from "./missedText";

export function MissedSchedulesPanel() {
  const [list, setList] = useState<MissedSchedule[]>([]);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let alive = true;
    // An event is newer than a first read answered after it.
    let heard = false;
    invoke("get_missed_schedules")
      .then((l) => {
        if (alive && !heard && Array.isArray(l)) setList(l);
      })
      .catch(() => {});
    const reg = listen("missed-schedules", (e) => {
      if (!alive || !Array.isArray(e.payload)) return;
      heard = true;
      setList(e.payload as MissedSchedule[]);
    });
    return () => {
      alive = false;
      reg.then((off) => off()).catch(() => {});
    };
  }, []);

  if (list.length === 0) return null;
  const { total, local } = missedTotals(list);
  const warning = missedWarning(local);

  async function runNow() {
    setBusy(true);
    try {
      await invoke("run_missed_schedules", { scheduleIds: list.map((m) => m.schedule_id) });
      setList([]);
      toast.success("Running missed scans", { description: countNoun(total, "scan", "scans") + " will start within a minute, one at a time." });
    } catch (e) {
      console.error("Failed to run missed schedules:", e);
      toast.failure("Couldn't start the missed scans", e);
    } finally {
      setBusy(false);
    }
  }

  async function skip() {
    setBusy(true);
    try {
      await invoke("dismiss_missed_schedules");
      setList([]);
    } catch (e) {
      console.error("Failed to dismiss missed schedules:", e);
      toast.failure("Couldn't skip the missed scans", e);
    } finally {
      setBusy(false);
    }
  }

  return (
    <section className="missed-panel" role="region" aria-label="Missed scheduled scans">
      <h2 className="display missed-title">{missedTitle(list.length)}</h2>
      <p className="missed-text">{missedBody(list.length)}</p>
      <ul className="missed-list">
        {list.map((m) => (
          <li key={m.schedule_id} className="missed-row">
            <span className="truncate">{m.project_name}</span>
            <span className="mono missed-detail">{missedRowDetail(m)}</span>
          </li>
        ))}
      </ul>
      <p className="missed-text">{missedRunLine(total, local)}</p>
      {warning && <p className="missed-warning">{warning}</p>}
      <div className="missed-actions">
        <Button size="sm" variant="secondary" disabled={busy} onClick={() => void skip()}>Skip</Button>
        <Button size="sm" variant="primary" disabled={busy} onClick={() => void runNow()}>Run now</Button>
      </div>
    </section>
  );
}

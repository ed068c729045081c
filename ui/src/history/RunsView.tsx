import { useState } from "react";
import { formatDate } from "../lib/formats";
import { rankColor } from "../heatmap/rankBands";
import { rankText, type RunDay } from "./historyModel";
import { ChangeBadge } from "./KeywordsView";

const KIND_LABEL = { scheduled: "Scheduled", agent: "Agent", manual: "Manual" } as const;

export function RunsView({ days, onOpen }: { days: readonly RunDay[]; onOpen: (scanId: string) => void }) {
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  if (days.length === 0) return <p className="field-hint">No scans in this range.</p>;
  const toggle = (day: string) => setOpen((s) => {
    const n = new Set(s);
    if (!n.delete(day)) n.add(day);
    return n;
  });
  return (
    <div className="runs">
      {days.map((d) => (
        <div key={d.day} className="run-card">
          <button type="button" className="run-head" aria-expanded={open.has(d.day)} onClick={() => toggle(d.day)}>
            <strong>{formatDate(new Date(d.time), { year: false, weekday: true })}</strong>
            {d.kinds.map((k) => <span key={k} className="badge badge-sm badge-default">{KIND_LABEL[k]}</span>)}
            <span>{d.keywords} {d.keywords === 1 ? "keyword" : "keywords"}</span>
            <span>avg <span style={{ color: rankColor(d.avgRank) }}>{d.avgRank.toFixed(1)}</span></span>
            <span style={{ color: "#22c55e" }} title="Keywords that improved">▲ {d.improved}</span>
            <span style={{ color: "#dc2626" }} title="Keywords that dropped">▼ {d.declined}</span>
            <span className="run-cost">{d.cost === 0 ? "Local" : `$${d.cost.toFixed(2)}`}</span>
          </button>
          {open.has(d.day) && (
            <table className="history-table">
              <tbody>
                {d.entries.map((e) => (
                  <tr key={e.scan.id} className="history-subrow" tabIndex={0} onClick={() => onOpen(e.scan.id)} onKeyDown={(ev) => { if (ev.key === "Enter") onOpen(e.scan.id); }}>
                    <td>{e.scan.keyword}</td>
                    <td style={{ color: rankColor(e.rank) }}>{rankText(e.rank)}</td>
                    <td><ChangeBadge change={e.change} gridChanged={e.gridChanged} /></td>
                    <td>{e.scan.source === "dataforseo" ? "API" : "Local"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      ))}
    </div>
  );
}

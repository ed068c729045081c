import { Fragment } from "react";
import { formatDate, formatDateTime, formatDistance } from "../lib/formats";
import { Sparkline } from "./Sparkline";
import { rankColor } from "../heatmap/rankBands";
import { changeAt, mapRank, movement, rankText, relativeTime, type KeywordSummary } from "./historyModel";

export function ChangeBadge({ change, gridChanged }: { change: number | null; gridChanged: boolean }) {
  if (gridChanged) return <span className="badge badge-sm badge-warning" title="The grid changed since the previous scan, so the ranks aren't directly comparable">Grid changed</span>;
  if (change === null) return <span title="No earlier scan on the same grid and source to compare with">—</span>;
  const m = movement(change);
  if (m === "unchanged") return <span>0.0</span>;
  const size = Math.abs(change).toFixed(1);
  return m === "improved"
    ? <span style={{ color: "#22c55e" }} title={`Improved by ${size} positions`}>▲ {size}</span>
    : <span style={{ color: "#dc2626" }} title={`Dropped by ${size} positions`}>▼ {size}</span>;
}

const Rank = ({ v }: { v: number | null }) => <span style={{ color: v === null ? "#6B7280" : rankColor(v) }}>{rankText(v)}</span>;
const pct = (v: number | null | undefined) => (v == null ? "—" : `${Math.round(v)}%`);

export function KeywordsView({ summaries, expanded, onToggle, onOpen, onScan, canStart, now, selected, onSelect, onDelete, projectSpacing }: {
  summaries: readonly KeywordSummary[]; expanded: readonly string[]; onToggle: (k: string) => void; onOpen: (scanId: string) => void;
  onScan: (k: string) => void; canStart: boolean; now: number; selected: ReadonlySet<string>; onSelect: (scanId: string, on: boolean) => void;
  onDelete: (scanId: string) => void; projectSpacing: number;
}) {
  const scanTitle = (k: string) => (canStart ? `Scan "${k}" now` : "A scan is already in the queue");
  return (
    <table className="history-table">
      <thead>
        <tr><th /><th>Keyword</th><th>Map rank</th><th>Change</th><th title="Share of grid points where the business appears">Found</th>
          <th title="Share of grid points ranked 1 to 3">Top 3</th><th>Trend</th><th>Last scanned</th><th /></tr>
      </thead>
      <tbody>
        {summaries.map((s) => {
          const open = expanded.includes(s.keyword);
          const badges = <>{s.archived && <span className="badge badge-sm badge-default">Removed from project</span>}{s.active && <span className="badge badge-sm badge-active">Scanning</span>}</>;
          if (s.state !== "tracked") {
            return (
              <tr key={s.keyword} className="history-row-muted">
                <td /><td>{s.keyword} {badges}</td>
                {s.state === "never" ? <td colSpan={5}><span className="badge badge-sm badge-default">Never scanned</span></td>
                  : <td colSpan={5}>No scans in this range{s.lastEver && ` · last scanned ${formatDate(s.lastEver.completed_at ?? s.lastEver.started_at, { year: false })}`}</td>}
                <td className="field-hint">{s.state === "outside" && s.lastEver ? relativeTime(s.lastEver.completed_at, now) : ""}</td>
                <td>{!s.archived && !s.active && <button type="button" className={`btn btn-sm ${s.state === "never" ? "btn-primary" : "btn-secondary"}`} disabled={!canStart} title={scanTitle(s.keyword)} onClick={() => onScan(s.keyword)}>Scan now</button>}</td>
              </tr>
            );
          }
          const latest = s.latest!;
          return (
            <Fragment key={s.keyword}>
              <tr className="history-row" onClick={() => onToggle(s.keyword)}>
                <td><button type="button" className="icon-btn" aria-label={`${open ? "Hide" : "Show"} scans for ${s.keyword}`} onClick={(e) => { e.stopPropagation(); onToggle(s.keyword); }}>{open ? "▾" : "▸"}</button></td>
                <td>{s.keyword} <span className="field-hint">{s.filtered.length} {s.filtered.length === 1 ? "scan" : "scans"}</span> {badges}</td>
                <td><Rank v={s.latestRank} /></td>
                <td><ChangeBadge change={s.change} gridChanged={s.gridChanged} /></td>
                <td>{pct(latest.found_pct)}</td>
                <td>{pct(latest.top3_pct)}</td>
                <td><Sparkline history={s.filtered} /></td>
                <td>{formatDate(latest.completed_at ?? latest.started_at, { year: false })} <span className="field-hint">{relativeTime(latest.completed_at, now)}</span></td>
                <td onClick={(e) => e.stopPropagation()}>
                  <button type="button" className="btn btn-sm btn-ghost" onClick={() => onOpen(latest.id)}>Open map</button>
                  {!s.archived && !s.active && <button type="button" className="btn btn-sm btn-ghost" disabled={!canStart} title={scanTitle(s.keyword)} onClick={() => onScan(s.keyword)}>Rescan</button>}
                </td>
              </tr>
              {open && [...s.filtered].map((scan, i) => ({ scan, i })).reverse().map(({ scan, i }) => {
                const c = changeAt(s.filtered, i);
                const when = formatDateTime(scan.completed_at ?? scan.started_at, { year: false });
                return (
                  <tr key={scan.id} className="history-subrow" tabIndex={0} onClick={() => onOpen(scan.id)} onKeyDown={(e) => { if (e.key === "Enter" && e.target === e.currentTarget) onOpen(scan.id); }}>
                    <td onClick={(e) => e.stopPropagation()}>
                      <input type="checkbox" aria-label={`Select the ${when} scan`} checked={selected.has(scan.id)} onChange={(e) => onSelect(scan.id, e.target.checked)} />
                    </td>
                    <td>{when}</td>
                    <td><Rank v={mapRank(scan)} /></td>
                    <td><ChangeBadge change={c.change} gridChanged={c.gridChanged} /></td>
                    <td colSpan={2}>{scan.found_pct == null ? "—" : `${Math.round(scan.found_pct)}% found`}{scan.top3_pct != null && ` · ${Math.round(scan.top3_pct)}% top 3`}</td>
                    <td className="history-badges">
                      <span className="badge badge-sm badge-default">{scan.source === "dataforseo" ? "API" : "Local"}</span>
                      {scan.origin === "schedule" && <span className="badge badge-sm badge-default">Scheduled</span>}
                      {scan.origin === "mcp" && <span className="badge badge-sm badge-default">Agent</span>}
                      {scan.grid_spacing_meters != null && scan.grid_spacing_meters !== projectSpacing && (
                        <span className="badge badge-sm badge-warning" title="Ran on a different grid spacing than the project uses now">{formatDistance(scan.grid_spacing_meters)}</span>
                      )}
                    </td>
                    <td>{scan.cost_usd ? `$${scan.cost_usd.toFixed(3)}` : ""}</td>
                    <td onClick={(e) => e.stopPropagation()}>
                      <button type="button" className="icon-btn" aria-label="Delete scan" title="Delete scan" onClick={() => onDelete(scan.id)}>
                        <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
                          <path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v6M14 11v6" />
                        </svg>
                      </button>
                    </td>
                  </tr>
                );
              })}
            </Fragment>
          );
        })}
      </tbody>
    </table>
  );
}

import { formatDate } from "../lib/formats";
import { RANK_BANDS, rankBand } from "../heatmap/rankBands";
import { cellText, mapRank, rankText, timelineMatrix, type KeywordSummary } from "./historyModel";

const dayLabel = (day: string) => formatDate(`${day}T12:00:00`, { year: false });

export function TimelineView({ summaries, onOpen }: { summaries: readonly KeywordSummary[]; onOpen: (scanId: string) => void }) {
  const { days, rows } = timelineMatrix(summaries);
  if (rows.length === 0) return <p className="field-hint">No scans in this range.</p>;
  return (
    <div className="timeline">
      <div className="timeline-scroll">
        <table className="timeline-table">
          <thead><tr><th />{days.map((d) => <th key={d}><span className="vertical">{dayLabel(d)}</span></th>)}</tr></thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.keyword}>
                <th className="timeline-keyword" title={r.keyword}>{r.keyword}</th>
                {days.map((d) => {
                  const scan = r.cells.get(d);
                  const v = scan ? mapRank(scan) : null;
                  if (!scan || v === null) return <td key={d} />;
                  const band = rankBand(v);
                  const label = [r.keyword, dayLabel(d), rankText(v), scan.source === "dataforseo" ? "API" : "Local"].join(" · ");
                  return (
                    <td key={d}>
                      <button type="button" className="timeline-cell" style={{ background: band.color, color: band.text }} title={label} aria-label={label} onClick={() => onOpen(scan.id)}>
                        {cellText(v)}
                      </button>
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="field-hint timeline-legend">
        {RANK_BANDS.map((b) => <span key={b.band}><span className="legend-dot" style={{ background: b.color }} /> {b.label}</span>)}
        <span>NF = not found · Click a cell to open that scan</span>
      </div>
    </div>
  );
}

import { rankColor } from "../heatmap/rankBands";
import { countNoun, formatDate } from "../lib/formats";
import { relativeTime, type HistoryScan, type Range, type periodStats } from "../history/historyModel";

export function FigureCards({ stats, range, apiShown, nextRun, now }: {
  stats: ReturnType<typeof periodStats>; range: Range; apiShown: boolean;
  nextRun: string | null; now: number;
}) {
  const last: HistoryScan | null = stats.lastScan;
  const nextText = nextRun ? formatDate(nextRun, { year: false }) : null;
  return (
    <div className="figure-frame">
    <div className="figure-cards">
      <div className="card card-elevated figure">
        <div className="field-hint">Avg map rank</div>
        <strong style={{ color: stats.avgRank == null ? undefined : rankColor(stats.avgRank) }}>{stats.avgRank == null ? "—" : stats.avgRank.toFixed(1)}</strong>
        <div className="field-hint">{stats.avgChange == null ? "No earlier scans to compare" : Math.abs(stats.avgChange) <= 0.05 ? "No change since previous scans"
          : stats.avgChange < 0 ? <span style={{ color: "#22c55e" }}>▲ {Math.abs(stats.avgChange).toFixed(1)} since previous scans</span>
          : <span style={{ color: "#dc2626" }}>▼ {stats.avgChange.toFixed(1)} since previous scans</span>}</div>
      </div>
      <div className="card card-elevated figure">
        <div className="field-hint">Keyword movement</div>
        {/* A count never parts from its word. */}
        <strong><span className="nowrap"><span style={{ color: "#22c55e" }}>{stats.improved}</span> up</span> · <span className="nowrap"><span style={{ color: "#dc2626" }}>{stats.declined}</span> down</span></strong>
        <div className="field-hint">{stats.unchanged} unchanged{stats.never > 0 && ` · ${stats.never} never scanned`}</div>
      </div>
      <div className="card card-elevated figure">
        <div className="field-hint">Last scan</div>
        <strong>{last ? formatDate(last.completed_at ?? last.started_at, { year: false }) : "—"}</strong>
        <div className="field-hint">{last
          ? `${relativeTime(last.completed_at ?? last.started_at, now)}${nextText ? ` · next ${nextText}` : " · no schedule"}`
          : nextText ? `First scheduled ${nextText}` : "No scans yet"}</div>
      </div>
      {apiShown ? (
        <div className="card card-elevated figure">
          <div className="field-hint">API spend</div>
          <strong>${stats.spend.toFixed(2)}</strong>
          <div className="field-hint">{range === "all" ? "all time" : `last ${range} days`} · {stats.apiScans} {stats.apiScans === 1 ? "API scan" : "API scans"}</div>
        </div>
      ) : (
        <div className="card card-elevated figure">
          <div className="field-hint">Scans</div>
          <strong>{stats.scanned}</strong>
          <div className="field-hint">{countNoun(stats.keywordsScanned, "keyword", "keywords")} scanned</div>
        </div>
      )}
    </div>
    </div>
  );
}

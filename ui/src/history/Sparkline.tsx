import { formatDate } from "../lib/formats";
import { rankColor } from "../heatmap/rankBands";
import { rankText, sparklinePoints, SPARK, type HistoryScan } from "./historyModel";

export function Sparkline({ history }: { history: readonly HistoryScan[] }) {
  const pts = sparklinePoints(history);
  if (pts.length === 0) return <span>—</span>;
  const last = pts[pts.length - 1]!;
  return (
    <svg className="sparkline" width={SPARK.width} height={SPARK.height} viewBox={`0 0 ${SPARK.width} ${SPARK.height}`} role="img" aria-label="Trend">
      <polyline points={pts.map((p) => `${p.x},${p.y}`).join(" ")} fill="none" stroke="#4B5563" strokeWidth={1.5} />
      {pts.map((p) => (
        <circle key={p.scan.id} cx={p.x} cy={p.y} r={p === last ? 3 : 4} fill={p === last ? rankColor(p.rank) : "transparent"}>
          <title>{`${formatDate(p.scan.completed_at ?? p.scan.started_at, { year: false })} · ${rankText(p.rank)} · ${p.scan.source === "dataforseo" ? "API" : "Local"}`}</title>
        </circle>
      ))}
    </svg>
  );
}

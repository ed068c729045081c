import { useState } from "react";
import type { CompetitorRecord } from "../heatmap/ScanHeatmap";
import { decodeName } from "../lib/names";
import { benchmarkText, competitorRows, COMPETITORS_SHOWN, type Benchmark } from "./scanViewModel";

export type CompetitorState =
  | { kind: "failed" } | { kind: "scanning" } | { kind: "loading" } | { kind: "none" }
  | { kind: "list"; list: readonly CompetitorRecord[]; benchmark: Benchmark | null };

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function CompetitorList({ state, selectedKey, onSelect }: { state: CompetitorState; selectedKey: string | null; onSelect: (key: string | null) => void }) {
  const [expanded, setExpanded] = useState(false);
  const list = state.kind === "list" ? state.list : [];
  const highlighted = selectedKey ?? list.find((c) => c.is_target)?.key ?? null;
  const top3 = state.kind === "list" && state.benchmark ? benchmarkText(state.benchmark.top3_avg_rating, state.benchmark.top3_avg_review_count) : null;
  const you = state.kind === "list" && state.benchmark ? benchmarkText(state.benchmark.target_avg_rating, state.benchmark.target_avg_review_count) : null;
  return (
    <div className="competitor-list">
      <h3>Top Competitors {list.length > 0 && <span className="field-hint">{list.length} found</span>}</h3>
      {state.kind === "failed" ? <p className="field-hint">Competitor data unavailable</p>
        : state.kind === "scanning" ? <p className="field-hint">Scanning…</p>
        : state.kind === "loading" ? <p className="field-hint">Loading…</p>
        : state.kind === "none" ? <p className="field-hint">Run a scan to see competitors</p>
        : list.length === 0 ? <p className="field-hint">No competitor data</p>
        : (<>
          {top3 && (
            <div className="benchmark-strip">
              <span><span className="field-hint">Top 3 avg</span> {top3}</span>
              {you && <span><span className="field-hint">vs</span> <span className="field-hint">You</span> {you}</span>}
            </div>
          )}
          {competitorRows(list, expanded, selectedKey).map(({ record: c, position }) => {
            const name = decodeName(c.name);
            const rank = num(c.avg_rank) ? c.avg_rank.toFixed(1) : "—";
            const rating = num(c.avg_rating) ? ` · ${c.avg_rating.toFixed(1)}★${num(c.avg_review_count) ? ` (${Math.round(c.avg_review_count)})` : ""}` : "";
            return (
              <button key={c.key} type="button" className={`competitor-row${highlighted === c.key ? " active" : ""}`} onClick={() => onSelect(c.is_target ? null : c.key)}>
                <span className="competitor-pos">{position}</span>
                <span className="competitor-body">
                  <span className="competitor-name"><span title={name}>{name}</span> {c.is_target && <span className="badge badge-sm badge-success">You</span>}</span>
                  <span className="field-hint">{Math.round(num(c.presence_pct) ? c.presence_pct : 0)}% · #{rank}{rating}</span>
                </span>
              </button>
            );
          })}
          {list.length > COMPETITORS_SHOWN && (
            <button type="button" className="link-button" onClick={() => setExpanded((e) => !e)}>{expanded ? `Show top ${COMPETITORS_SHOWN}` : `Show all ${list.length}`}</button>
          )}
        </>)}
    </div>
  );
}

// The figures behind the scan history: map rank, comparable scans, changes,
// keyword summaries and period statistics.
export interface HistoryScan {
  id: string;
  keyword: string;
  status: string;
  total_points: number;
  grid_spacing_meters: number | null;
  started_at: string | null;
  completed_at: string | null;
  avg_rank?: number | null;
  avg_rank_all?: number | null;
  result_points?: number | null;
  found_pct?: number | null;
  top3_pct?: number | null;
  cost_usd?: number | null;
  source: string;
  origin?: string | null;
}

export type Range = "30" | "90" | "all";
export type Source = "all" | "native" | "dataforseo";
export type KeywordSort = "worst" | "best" | "drop" | "gain" | "stale" | "az";
export interface HistoryFilter { range: Range; source: Source }

const DAY_MS = 86_400_000;

export function scanTimeMs(s: HistoryScan): number {
  const t = Date.parse(s.completed_at ?? s.started_at ?? "");
  return Number.isFinite(t) ? t : 0;
}

export function mapRank(s: HistoryScan): number | null {
  if (s.status !== "completed") return null;
  if (s.avg_rank_all != null) return s.avg_rank_all;
  if ((s.result_points ?? 0) > 0) return s.avg_rank ?? 20;
  return null;
}

export function rankText(v: number | null): string {
  if (v == null) return "—";
  return v >= 20 ? "Not found" : v.toFixed(1);
}

export function dayKey(s: HistoryScan): string {
  const t = scanTimeMs(s);
  if (!t) return "unknown";
  const d = new Date(t);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export function rankedHistory(scans: readonly HistoryScan[]): HistoryScan[] {
  return scans.filter((s) => mapRank(s) !== null).sort((a, b) => scanTimeMs(a) - scanTimeMs(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function passes(s: HistoryScan, f: HistoryFilter, now: number): boolean {
  if (f.source !== "all" && s.source !== f.source) return false;
  if (f.range === "all") return true;
  const t = scanTimeMs(s);
  return t !== 0 && now - t <= Number(f.range) * DAY_MS;
}

export const comparable = (a: HistoryScan, b: HistoryScan) =>
  a.grid_spacing_meters === b.grid_spacing_meters && a.total_points === b.total_points && a.source === b.source;

export function changeAt(history: readonly HistoryScan[], i: number): { change: number | null; gridChanged: boolean } {
  const cur = history[i];
  if (!cur) return { change: null, gridChanged: false };
  for (let j = i - 1; j >= 0; j--) {
    const base = history[j]!;
    if (comparable(cur, base)) return { change: mapRank(cur)! - mapRank(base)!, gridChanged: false };
  }
  const prev = history[i - 1];
  return { change: null, gridChanged: Boolean(prev && (prev.grid_spacing_meters !== cur.grid_spacing_meters || prev.total_points !== cur.total_points)) };
}

export type Movement = "unchanged" | "improved" | "declined";
export const movement = (c: number): Movement => (Math.abs(c) <= 0.05 ? "unchanged" : c < 0 ? "improved" : "declined");

export interface KeywordSummary {
  keyword: string;
  scans: HistoryScan[];
  history: HistoryScan[];
  filtered: HistoryScan[];
  latest: HistoryScan | null;
  latestRank: number | null;
  change: number | null;
  gridChanged: boolean;
  active: HistoryScan | null;
  state: "tracked" | "never" | "outside";
  archived: boolean;
  lastEver: HistoryScan | null;
}

export function keywordSummaries(rows: readonly HistoryScan[], keywords: readonly string[], f: HistoryFilter, now: number): KeywordSummary[] {
  const order: string[] = [];
  for (const k of [...keywords, ...rows.map((r) => r.keyword)]) if (!order.includes(k)) order.push(k);
  return order.map((keyword) => {
    const scans = rows.filter((r) => r.keyword === keyword);
    const history = rankedHistory(scans);
    const filtered = rankedHistory(scans.filter((s) => passes(s, f, now)));
    const latest = filtered[filtered.length - 1] ?? null;
    const { change, gridChanged } = filtered.length ? changeAt(filtered, filtered.length - 1) : { change: null, gridChanged: false };
    return {
      keyword, scans, history, filtered, latest, latestRank: latest ? mapRank(latest) : null, change, gridChanged,
      active: scans.find((s) => s.status === "running" || s.status === "pending") ?? null,
      state: filtered.length ? "tracked" : scans.length === 0 ? "never" : "outside",
      archived: !keywords.includes(keyword),
      lastEver: history[history.length - 1] ?? null,
    };
  });
}

const mean = (xs: number[]) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null);

export function periodStats(rows: readonly HistoryScan[], summaries: readonly KeywordSummary[], f: HistoryFilter, now: number) {
  const live = summaries.filter((s) => !s.archived);
  const changes = live.map((s) => s.change).filter((c): c is number => c !== null);
  const ranked = rankedHistory(rows);
  const inRange = rows.filter((r) => passes(r, { range: f.range, source: "all" }, now));
  return {
    avgRank: mean(live.map((s) => s.latestRank).filter((r): r is number => r !== null)),
    avgChange: mean(changes),
    improved: changes.filter((c) => movement(c) === "improved").length,
    declined: changes.filter((c) => movement(c) === "declined").length,
    unchanged: changes.filter((c) => movement(c) === "unchanged").length,
    never: live.filter((s) => s.state === "never").length,
    lastScan: ranked[ranked.length - 1] ?? null,
    // Counted like the last scan: a scan that failed or was cancelled scanned nothing to show.
    scanned: ranked.length,
    keywordsScanned: new Set(ranked.map((r) => r.keyword)).size,
    spend: inRange.reduce((sum, r) => sum + (r.cost_usd ?? 0), 0),
    apiScans: inRange.filter((r) => r.source === "dataforseo").length,
  };
}

export function failedOrCancelled(rows: readonly HistoryScan[]): HistoryScan[] {
  return rows.filter((r) => r.status === "failed" || r.status === "cancelled").sort((a, b) => scanTimeMs(b) - scanTimeMs(a));
}

const GROUP = { tracked: 0, outside: 2, never: 4 } as const;
const byKeyword = (a: KeywordSummary, b: KeywordSummary) => a.keyword.localeCompare(b.keyword, undefined, { sensitivity: "base" });

function orderValue(s: KeywordSummary, sort: KeywordSort): number | null {
  switch (sort) {
    case "worst": return s.latestRank === null ? null : -s.latestRank;
    case "best": return s.latestRank;
    case "drop": return s.change === null ? null : -s.change;
    case "gain": return s.change;
    case "stale": return s.lastEver ? scanTimeMs(s.lastEver) : 0;
    default: return 0;
  }
}

export function sortSummaries(list: readonly KeywordSummary[], sort: KeywordSort, text: string): KeywordSummary[] {
  const q = text.trim().toLowerCase();
  return list.filter((s) => !q || s.keyword.toLowerCase().includes(q)).sort((a, b) => {
    const g = GROUP[a.state] + (a.archived ? 1 : 0) - (GROUP[b.state] + (b.archived ? 1 : 0));
    if (g) return g;
    const va = orderValue(a, sort), vb = orderValue(b, sort);
    if (va === null || vb === null) {
      if (va !== vb) return va === null ? 1 : -1;
    } else if (va !== vb) return va - vb;
    return byKeyword(a, b);
  });
}

export function relativeTime(ts: string | null | undefined, now: number): string {
  const t = Date.parse(ts ?? "");
  if (!Number.isFinite(t)) return "—";
  const min = Math.floor((now - t) / 60000);
  if (min < 1) return "just now";
  if (min < 60) return `${min}m ago`;
  const h = Math.floor(min / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 30) return `${d}d ago`;
  const mo = Math.floor(d / 30);
  if (mo < 12) return `${mo}mo ago`;
  return `${Math.floor(mo / 12)}y ago`;
}

/** Keyword-by-day matrix: per row the last scan of each day. */
export function timelineMatrix(summaries: readonly KeywordSummary[]) {
  const rows = summaries.filter((s) => s.filtered.length > 0);
  const days = [...new Set(rows.flatMap((s) => s.filtered.map(dayKey)))].sort();
  return {
    days,
    rows: rows.map((s) => {
      const cells = new Map<string, HistoryScan>();
      for (const scan of s.filtered) {
        const held = cells.get(dayKey(scan));
        if (!held || scanTimeMs(scan) >= scanTimeMs(held)) cells.set(dayKey(scan), scan);
      }
      return { keyword: s.keyword, cells };
    }),
  };
}

export const cellText = (v: number) => (v >= 20 ? "NF" : String(Math.round(v)));

export interface RunEntry { scan: HistoryScan; rank: number; change: number | null; gridChanged: boolean }
export interface RunDay {
  day: string; time: number; entries: RunEntry[]; avgRank: number; improved: number; declined: number; cost: number;
  kinds: ("scheduled" | "agent" | "manual")[];
  /** Distinct keywords scanned that day (a keyword scanned twice counts once). */
  keywords: number;
}

const KIND_OF: Record<string, RunDay["kinds"][number]> = { schedule: "scheduled", mcp: "agent", gui: "manual" };
const KIND_ORDER: RunDay["kinds"] = ["scheduled", "agent", "manual"];

/** One card per day, newest first; changes are taken within each keyword's whole history of the chosen source. */
export function runDays(rows: readonly HistoryScan[], f: HistoryFilter, text: string, now: number): RunDay[] {
  const q = text.trim().toLowerCase();
  const ofSource = rows.filter((r) => (!q || r.keyword.toLowerCase().includes(q)) && (f.source === "all" || r.source === f.source));
  const byKeyword = new Map<string, HistoryScan[]>();
  for (const r of ofSource) byKeyword.set(r.keyword, [...(byKeyword.get(r.keyword) ?? []), r]);
  const days = new Map<string, RunEntry[]>();
  for (const scans of byKeyword.values()) {
    const history = rankedHistory(scans);
    history.forEach((scan, i) => {
      if (!passes(scan, f, now)) return;
      const key = dayKey(scan);
      days.set(key, [...(days.get(key) ?? []), { scan, rank: mapRank(scan)!, ...changeAt(history, i) }]);
    });
  }
  return [...days].map(([day, entries]) => {
    entries.sort((a, b) => (a.change ?? 0) - (b.change ?? 0) || (a.scan.keyword < b.scan.keyword ? -1 : a.scan.keyword > b.scan.keyword ? 1 : 0));
    const moves = entries.filter((e) => e.change !== null).map((e) => movement(e.change!));
    const origins = new Set(entries.map((e) => KIND_OF[e.scan.origin ?? ""]));
    return {
      day, entries,
      time: Math.max(...entries.map((e) => scanTimeMs(e.scan))),
      avgRank: entries.reduce((s, e) => s + e.rank, 0) / entries.length,
      improved: moves.filter((m) => m === "improved").length,
      declined: moves.filter((m) => m === "declined").length,
      cost: entries.reduce((s, e) => s + (e.scan.cost_usd ?? 0), 0),
      kinds: KIND_ORDER.filter((k) => origins.has(k)),
      keywords: new Set(entries.map((e) => e.scan.keyword)).size,
    };
  }).sort((a, b) => b.time - a.time || (a.day < b.day ? 1 : a.day > b.day ? -1 : 0));
}

export const SPARK = { width: 112, height: 26, margin: 3 } as const;

/** Trend-line points of a ranked history: evenly spaced, rank 1 at the top and 20 (or worse) at the bottom. */
export function sparklinePoints(history: readonly HistoryScan[]): { x: number; y: number; scan: HistoryScan; rank: number }[] {
  if (history.length < 2) return [];
  const { width, height, margin } = SPARK;
  const step = (width - 2 * margin) / (history.length - 1);
  return history.map((scan, i) => {
    const rank = mapRank(scan) ?? 20;
    const clamped = Math.min(Math.max(rank, 1), 20);
    return { x: margin + i * step, y: margin + ((clamped - 1) / 19) * (height - 2 * margin), scan, rank };
  });
}

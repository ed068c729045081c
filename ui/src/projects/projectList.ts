// Filtering and sorting of the project cards.
import type { Project, ProjectSummary } from "../bridge";

export type ProjectTab = "client" | "prospect";
export type ProjectSort = "recent" | "scanned" | "worst" | "best" | "name";

export const SORT_OPTIONS: readonly { value: ProjectSort; label: string }[] = [
  { value: "recent", label: "Recently updated" },
  { value: "scanned", label: "Recently scanned" },
  { value: "worst", label: "Worst rank first" },
  { value: "best", label: "Best rank first" },
  { value: "name", label: "Name A to Z" },
];

export const kindOf = (p: Project): ProjectTab => (p.kind === "prospect" ? "prospect" : "client");

export function filterProjects(list: readonly Project[], tab: ProjectTab, search: string): Project[] {
  const q = search.trim().toLowerCase();
  return list.filter((p) => {
    if (kindOf(p) !== tab) return false;
    if (!q) return true;
    return [p.name, p.business_name, p.address ?? "", ...(p.keywords ?? [])].some((t) => String(t).toLowerCase().includes(q));
  });
}

// One collator for every comparison: localeCompare with options builds one
// per call, which made sorting 5,000 names take half a second.
const names = new Intl.Collator(undefined, { sensitivity: "base" });
const byName = (a: Project, b: Project) => names.compare(a.name, b.name);

// Whether an order reads the summaries (the others need not sort again when
// they arrive).
export const sortUsesSummaries = (sort: ProjectSort) => sort === "scanned" || sort === "worst" || sort === "best";

function figure(sort: ProjectSort, s: ProjectSummary | undefined): number | null {
  if (!s) return null;
  if (sort === "scanned") {
    const t = s.last_scan_at ? Date.parse(s.last_scan_at) : NaN;
    return Number.isFinite(t) ? t : null;
  }
  return typeof s.avg_rank === "number" && Number.isFinite(s.avg_rank) ? s.avg_rank : null;
}

export function sortProjects(list: readonly Project[], sort: ProjectSort, summaries: ReadonlyMap<string, ProjectSummary>): Project[] {
  if (sort === "recent") return [...list];
  if (sort === "name") return [...list].sort(byName);
  const descending = sort !== "best";
  // Each figure read once, not at every comparison.
  const keyed = list.map((p) => ({ p, f: figure(sort, summaries.get(p.id)) }));
  keyed.sort((a, b) => {
    const fa = a.f;
    const fb = b.f;
    if (fa === null || fb === null) return fa === fb ? byName(a.p, b.p) : fa === null ? 1 : -1;
    if (fa !== fb) return descending ? fb - fa : fa - fb;
    return byName(a.p, b.p);
  });
  return keyed.map((k) => k.p);
}

/** The rank change shown on a card, or null when it is too small to show. */
export function rankChange(change: number | null | undefined): { arrow: "▲" | "▼"; size: string; color: string; title: string } | null {
  if (change == null || !Number.isFinite(change) || Math.abs(change) < 0.05) return null;
  const size = Math.abs(change).toFixed(1);
  const better = change < 0;
  return {
    arrow: better ? "▲" : "▼",
    size,
    color: better ? "#00ff94" : "#ff3333",
    title: `Average map rank ${better ? "improved" : "declined"} by ${size} since the previous scans`,
  };
}

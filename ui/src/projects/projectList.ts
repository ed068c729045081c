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

const byName = (a: Project, b: Project) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });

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
  return [...list].sort((a, b) => {
    const fa = figure(sort, summaries.get(a.id));
    const fb = figure(sort, summaries.get(b.id));
    if (fa === null || fb === null) return fa === fb ? byName(a, b) : fa === null ? 1 : -1;
    if (fa !== fb) return descending ? fb - fa : fa - fb;
    return byName(a, b);
  });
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

// The project list a page at a time: the first screen's cards (the most
// recently updated) arrive in a small answer and show at once; the whole list
// follows in pages walked by id, each a short task to receive, and replaces
// them when it is complete.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type Project } from "../bridge";

// More cards than the tallest first screen holds with the rows kept below it.
export const FIRST_PAGE = 60;
export const PAGE = 500;

type Fetch = typeof invoke;

// The list's order, as the back end gives the top of it: newest updated_at
// first, ties by id.
export function byRecent(a: Project, b: Project): number {
  if (a.updated_at !== b.updated_at) return a.updated_at < b.updated_at ? 1 : -1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

// Calls `first` with the first screen's projects when there are more, then
// resolves with every project in the list's order. `stale()` true ends the
// walk early (a newer load has begun): the answer is then null.
export async function loadProjectPages(fetch: Fetch, first: (top: Project[]) => void, stale: () => boolean = () => false,
  sizes = { first: FIRST_PAGE, page: PAGE }): Promise<Project[] | null> {
  const top = await fetch("get_projects_page", { order: "recent", limit: sizes.first });
  if (top.length < sizes.first) return top;
  if (stale()) return null;
  first(top);
  const all: Project[] = [];
  for (let after: string | undefined; ;) {
    const page = await fetch("get_projects_page", after === undefined ? { order: "id", limit: sizes.page } : { order: "id", after, limit: sizes.page });
    if (stale()) return null;
    for (const p of page) all.push(p);
    if (page.length < sizes.page) break;
    after = page[page.length - 1]!.id;
  }
  return all.sort(byRecent);
}

// The Projects screen's list: `complete` is false while only the first
// screen's projects are there. The latest load wins; older answers are dropped.
// `changed` is for a change made elsewhere (another tab, an agent, a scan's
// end): a load under way may have read past it, so one more load follows
// that one, and a burst of changes during a load costs one more load, not one
// each (restarting the walk for each could keep it from ever ending).
export function useProjectPages() {
  const [projects, setProjects] = useState<Project[]>([]);
  const [complete, setComplete] = useState(false);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const succeeded = useRef(false);
  const busy = useRef(false);
  const again = useRef(false);
  const gone = useRef(false);
  const reload = useCallback(async function load(): Promise<void> {
    const n = ++seq.current;
    const stale = () => n !== seq.current;
    busy.current = true;
    again.current = false;
    if (!succeeded.current) setLoading(true);
    try {
      const list = await loadProjectPages(invoke, (top) => {
        // A reload keeps the complete list it has until the new one is whole.
        if (succeeded.current) return;
        setProjects(top);
        setComplete(false);
        setLoading(false);
      }, stale);
      if (list === null || stale()) return;
      succeeded.current = true;
      setProjects(list);
      setComplete(true);
      setError(null);
    } catch (e) {
      if (stale()) return;
      setError(e instanceof Error ? e.message : "Failed to fetch projects");
    } finally {
      if (!stale()) {
        setLoading(false);
        busy.current = false;
        if (again.current && !gone.current) void load();
      }
    }
  }, []);
  const changed = useCallback(() => {
    if (busy.current) again.current = true;
    else void reload();
  }, [reload]);
  useEffect(() => {
    gone.current = false;
    void reload();
    // Once the screen is gone no load follows the one under way.
    return () => { gone.current = true; };
  }, [reload]);
  return { projects, complete, loading, error, reload, changed };
}

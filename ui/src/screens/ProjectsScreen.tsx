import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen, type Project, type ProjectSummary } from "../bridge";
import { PageHeader } from "../components/PageHeader";
import { StateIllustration } from "../components/StateIllustration";
import { Button } from "../components/ui";
import { askConfirmation } from "../dialogs/confirm";
import { commandKey, useKeyboardShortcut, useSearchFocus } from "../lib/keyboard";
import { LOCAL_KEYS, readLocalChoice, writeLocal } from "../lib/storage";
import { toast } from "../lib/toast";
import { ProjectFormDialog } from "../projectForm/ProjectFormDialog";
import { OnboardingChecklist } from "../onboarding/OnboardingChecklist";
import { ProjectCard } from "../projects/ProjectCard";
import { ProjectGrid } from "../projects/ProjectGrid";
import { useProjectPages } from "../projects/projectPages";
import { SORT_OPTIONS, filterProjects, sortProjects, sortUsesSummaries, type ProjectSort, type ProjectTab } from "../projects/projectList";
import { projectScanState } from "../scan/scanState";
import { useScanContext } from "../scan/ScanContext";
import "../projects/projects.css";

const TABS = ["client", "prospect"] as const;
const SORTS = SORT_OPTIONS.map((o) => o.value);
export const FOCUS_RELOAD_MS = 300;
const NO_PROJECTS: Project[] = [];
const NO_SUMMARIES: ReadonlyMap<string, ProjectSummary> = new Map();

export default function ProjectsScreen() {
  const { projects, complete, loading, error, reload, changed } = useProjectPages();
  const scan = useScanContext();
  const [summaries, setSummaries] = useState<Map<string, ProjectSummary>>(new Map());
  const [tab, setTabState] = useState<ProjectTab>(() => readLocalChoice(LOCAL_KEYS.projectsTab, TABS, "client"));
  const [sort, setSortState] = useState<ProjectSort>(() => readLocalChoice(LOCAL_KEYS.projectsSort, SORTS, "recent"));
  const [search, setSearch] = useState("");
  const [form, setForm] = useState<{ template: Project | null } | null>(null);
  const [loadedOnce, setLoadedOnce] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const screenRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!loading) setLoadedOnce(true);
  }, [loading]);

  useEffect(() => {
    let live = true;
    invoke("get_project_summaries").then((rows) => {
      if (live) setSummaries(new Map(rows.map((r) => [r.project_id, r])));
    }, () => {});
    return () => { live = false; };
  }, [projects]);

  useEffect(() => {
    let t: number | undefined;
    const onFocus = () => {
      window.clearTimeout(t);
      t = window.setTimeout(() => void reload(), FOCUS_RELOAD_MS);
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.clearTimeout(t);
    };
  }, [reload]);

  // Projects written anywhere else (another tab, an agent, a scan's end).
  useEffect(() => {
    const reg = listen("projects-changed", () => changed());
    return () => {
      reg.then((off) => off()).catch(() => {});
    };
  }, [changed]);

  const focusSearch = useCallback(() => {
    searchRef.current?.focus();
    searchRef.current?.select();
  }, []);
  useSearchFocus(focusSearch);
  useKeyboardShortcut(commandKey("n"), () => setForm({ template: null }), { whileTyping: true });

  const setTab = (t: ProjectTab) => {
    setTabState(t);
    writeLocal(LOCAL_KEYS.projectsTab, t);
  };
  const setSort = (s: ProjectSort) => {
    setSortState(s);
    writeLocal(LOCAL_KEYS.projectsSort, s);
  };

  // Until the whole list is there only the first screen of the default order
  // is known: another order waits for the rest rather than reshuffle.
  const listed = complete || sort === "recent" ? projects : NO_PROJECTS;
  // The whole list is sorted once per list and order (and per summaries only
  // for the orders that read them); a tab or a search only filters it.
  const sortedBy = sortUsesSummaries(sort) ? summaries : NO_SUMMARIES;
  const sorted = useMemo(() => sortProjects(listed, sort, sortedBy), [listed, sort, sortedBy]);
  const shown = useMemo(() => filterProjects(sorted, tab, search), [sorted, tab, search]);

  const remove = async (p: Project) => {
    const current = projects.find((x) => x.id === p.id);
    const ok = await askConfirmation({
      title: `Delete ${current ? `"${current.name}"` : "this project"}?`,
      message: "This also deletes all of its scans. This cannot be undone.",
      confirmLabel: "Delete project",
      danger: true,
    });
    if (!ok) return;
    try {
      await invoke("delete_project", { id: p.id });
      await reload();
    } catch (e) {
      toast.failure("Failed to delete project", e);
    }
  };

  // Cards keep the handlers of the render they were drawn in: they act
  // through this, on the latest list.
  const removeLatest = useRef(remove);
  removeLatest.current = remove;
  const onDelete = useCallback((p: Project) => void removeLatest.current(p), []);
  const onDuplicate = useCallback((p: Project) => setForm({ template: p }), []);

  const hasProjects = projects.length > 0;
  const blank = !search.trim();
  let content;
  if ((loading && !loadedOnce) || (!complete && shown.length === 0 && !error)) content = <StateIllustration state="loading" size="lg" message="Loading projects..." />;
  else if (error && (!hasProjects || !complete))
    content = (
      <div className="state-block">
        <h3>Couldn't load projects</h3>
        <p>Something went wrong fetching your projects.</p>
        <Button variant="secondary" onClick={() => void reload()}>Retry</Button>
      </div>
    );
  else if (!hasProjects)
    content = (
      <div className="state-block">
        <StateIllustration state="empty" size="lg" message="Create your first project to start analyzing Google Business Profile rankings across geographic grid points" />
        <Button size="lg" onClick={() => setForm({ template: null })}>Create First Project</Button>
      </div>
    );
  else if (shown.length === 0)
    content = (
      <div className="state-block">
        <StateIllustration state="thinking" size="md" message={
          !blank ? `No matching ${tab === "client" ? "clients" : "prospects"} on this tab. Try a different project title or business name.`
            : tab === "prospect" ? "No prospects yet. Prospects appear here when your AI agent scans a business to pitch." : "No client projects yet."} />
        {!blank && <Button variant="secondary" onClick={() => setSearch("")}>Clear Search</Button>}
      </div>
    );
  else
    content = (
      <ProjectGrid projects={shown} scroller={screenRef} renderCard={(p, i, animate) => (
        <ProjectCard key={p.id} project={p} index={i} animate={animate} summary={summaries.get(p.id)}
          scanning={projectScanState(scan, p.id).phase === "running"} queued={projectScanState(scan, p.id).phase === "waiting"}
          onDuplicate={onDuplicate} onDelete={onDelete} />
      )} />
    );

  return (
    <div className="screen" ref={screenRef}>
      <PageHeader
        title="Projects"
        subtitle={complete ? `${shown.length} ${shown.length === 1 ? "project" : "projects"}` : undefined}
        actions={
          <div className="header-actions">
            <div className="search-field">
              <input ref={searchRef} type="search" className="field-input" aria-label="Search projects" value={search}
                placeholder={tab === "client" ? "Search clients..." : "Search prospects..."}
                title="Search by name, business, address or keyword. Press / to focus."
                onChange={(e) => setSearch(e.target.value)}
                onKeyDown={(e) => { if (e.key === "Escape" && search) { e.preventDefault(); setSearch(""); } }} />
              {search && <button type="button" className="icon-btn" aria-label="Clear search" title="Clear search" onClick={() => setSearch("")}>×</button>}
            </div>
            {hasProjects && <Button title="New project (Ctrl+N)" onClick={() => setForm({ template: null })}>New Project</Button>}
          </div>
        }
      />
      <div className="screen-body">
        {loadedOnce && <OnboardingChecklist projects={projects} />}
        {hasProjects && (
          <div className="projects-toolbar">
            <div role="tablist" aria-label="Project type" className="segmented">
              {TABS.map((t) => (
                <button key={t} type="button" role="tab" aria-selected={tab === t} className={tab === t ? "active" : ""} onClick={() => setTab(t)}>
                  {t === "client" ? "Clients" : "Prospects"}
                </button>
              ))}
            </div>
            <select aria-label="Sort projects" className="field-input" value={sort} onChange={(e) => setSort(e.target.value as ProjectSort)}>
              {SORT_OPTIONS.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
            </select>
          </div>
        )}
        {content}
      </div>
      {form && (
        <ProjectFormDialog
          title={form.template ? "Duplicate Project" : "Create New Project"}
          subtitle={form.template ? `A new project copied from ${form.template.name}` : "Configure your heatmap scan parameters"}
          template={form.template ?? undefined}
          defaultKind={tab}
          onClose={() => setForm(null)}
          onSubmit={async (input) => {
            await invoke("create_project", { input });
            setForm(null);
            await reload();
          }}
        />
      )}
    </div>
  );
}

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { invoke, type Project, type Schedule } from "../bridge";
import { PageHeader } from "../components/PageHeader";
import { StateIllustration } from "../components/StateIllustration";
import { Button } from "../components/ui";
import { bulkDelete, exportScansCsv } from "../dashboard/bulkActions";
import { emptyHistoryButton, exportOrder, nextScheduledRun } from "../dashboard/dashboardModel";
import { FigureCards } from "../dashboard/FigureCards";
import { ScheduleChips } from "../dashboard/ScheduleChips";
import { failedOrCancelled, keywordSummaries, periodStats, runDays, scanTimeMs, sortSummaries, type HistoryScan, type KeywordSort, type Range, type Source } from "../history/historyModel";
import { KeywordsView } from "../history/KeywordsView";
import { RunsView } from "../history/RunsView";
import { TimelineView } from "../history/TimelineView";
import { formatDateTime, formatDistance, gridLabel } from "../lib/formats";
import { useUndoableDelete } from "../lib/undoableDelete";
import { ScheduleForm } from "./schedules/ScheduleForm";
import { DOCS_URL } from "../shell/links";
import { useProject } from "../lib/loaders";
import { LOCAL_KEYS, readLocal, writeLocal } from "../lib/storage";
import { toast } from "../lib/toast";
import { ProjectFormDialog } from "../projectForm/ProjectFormDialog";
import { aheadText, cancelProjectScans, projectScanState } from "../scan/scanState";
import { useScanContext } from "../scan/ScanContext";
import "../history/history.css";
import "../projects/projects.css";
import { decodeName } from "../lib/names";
import { openExternal } from "../lib/openExternal";

interface Prefs { view: "keywords" | "matrix" | "runs"; range?: Range; source: Source; sort: KeywordSort; expanded: string[] }
const SCAN_DOCS_URL = `${DOCS_URL}/local-and-api-scans`;
const DEFAULT_PREFS: Prefs = { view: "keywords", source: "all", sort: "worst", expanded: [] };
const SORTS: { value: KeywordSort; label: string }[] = [
  { value: "worst", label: "Worst rank first" }, { value: "best", label: "Best rank first" }, { value: "drop", label: "Biggest drop" },
  { value: "gain", label: "Biggest gain" }, { value: "stale", label: "Least recently scanned" }, { value: "az", label: "A to Z" },
];

function readPrefs(projectId: string): Prefs {
  try {
    const raw = JSON.parse(readLocal(LOCAL_KEYS.history(projectId)) ?? "{}") as Partial<Prefs>;
    return {
      view: raw.view === "matrix" || raw.view === "runs" ? raw.view : "keywords",
      range: raw.range === "30" || raw.range === "90" || raw.range === "all" ? raw.range : undefined,
      source: raw.source === "native" || raw.source === "dataforseo" ? raw.source : "all",
      sort: SORTS.some((s) => s.value === raw.sort) ? (raw.sort as KeywordSort) : "worst",
      expanded: Array.isArray(raw.expanded) ? raw.expanded.filter((k): k is string => typeof k === "string") : [],
    };
  } catch {
    return DEFAULT_PREFS;
  }
}

export default function ProjectDashboard() {
  const { id } = useParams();
  return id ? <Dashboard key={id} projectId={id} /> : null;
}

function Dashboard({ projectId }: { projectId: string }) {
  const navigate = useNavigate();
  const ctx = useScanContext();
  const { project, loading, reload: reloadProject } = useProject(projectId);
  const [data, setData] = useState<{ scans: HistoryScan[]; now: number } | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [prefs, setPrefs] = useState<Prefs>(() => readPrefs(projectId));
  const [filter, setFilter] = useState("");
  const [starting, setStarting] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [editing, setEditing] = useState(false);
  const [schedules, setSchedules] = useState<Schedule[]>([]);
  const [scheduleForm, setScheduleForm] = useState<{ existing: Schedule | null } | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [failedOpen, setFailedOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const seq = useRef(0);

  const load = useCallback(async () => {
    const n = ++seq.current;
    try {
      const d = await invoke("get_project_dashboard", { projectId });
      if (n !== seq.current) return;
      setData({ scans: (d.scans ?? []) as HistoryScan[], now: Date.now() });
      setLoadError(false);
    } catch (e) {
      if (n !== seq.current) return;
      console.error("Failed to load project dashboard:", e);
      setLoadError(true);
    }
  }, [projectId]);
  useEffect(() => { void load(); }, [load]);
  const loadSchedules = useCallback(() => {
    invoke("get_project_schedules", { projectId }).then(setSchedules, (e: unknown) => console.error("Failed to load schedules:", e));
  }, [projectId]);
  useEffect(() => { loadSchedules(); }, [loadSchedules]);
  const { pending, remove } = useUndoableDelete((scanId) => invoke("delete_scan", { scanId }), () => void load());
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => { if (!menuRef.current?.contains(e.target as Node)) setMenuOpen(false); };
    const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") setMenuOpen(false); };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);
  useEffect(() => {
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [load]);
  const here = projectScanState(ctx, projectId);
  const runsHere = here.phase === "running";
  const wasRunning = useRef(runsHere);
  useEffect(() => {
    if (wasRunning.current !== runsHere) void load();
    wasRunning.current = runsHere;
  }, [runsHere, load]);
  const wasAll = useRef(ctx.isScanningAll);
  useEffect(() => {
    if (wasAll.current && !ctx.isScanningAll) void load();
    wasAll.current = ctx.isScanningAll;
  }, [ctx.isScanningAll, load]);

  const updatePrefs = (patch: Partial<Prefs>) => setPrefs((p) => {
    const next = { ...p, ...patch };
    writeLocal(LOCAL_KEYS.history(projectId), JSON.stringify(next));
    return next;
  });

  const scans = useMemo(() => (data?.scans ?? []).filter((s) => !pending.has(s.id)), [data, pending]);
  const now = data?.now ?? 0;
  const bothSources = scans.some((s) => s.source === "dataforseo") && scans.some((s) => s.source !== "dataforseo");
  const range: Range = prefs.range ?? (scans.some((s) => s.status === "completed" && scanTimeMs(s) && now - scanTimeMs(s) <= 90 * 86_400_000) ? "90" : "all");
  const source: Source = bothSources ? prefs.source : "all";
  const keywords = useMemo(() => [...new Set(project?.keywords ?? [])], [project]);
  const summaries = useMemo(() => keywordSummaries(scans, keywords, { range, source }, now), [scans, keywords, range, source, now]);
  const stats = useMemo(() => periodStats(scans, summaries, { range, source }, now), [scans, summaries, range, source, now]);
  const failed = useMemo(() => failedOrCancelled(scans), [scans]);
  const reasons = useFailureReasons(projectId, failed);
  const lastReason = failed[0]?.status === "failed" ? reasons.get(failed[0].id) : undefined;
  const shownSummaries = useMemo(() => sortSummaries(summaries, prefs.sort, filter), [summaries, prefs.sort, filter]);
  const days = useMemo(() => runDays(scans, { range, source }, filter, now), [scans, range, source, filter, now]);
  const nextRun = nextScheduledRun(schedules);
  // The selection only holds scans still on screen.
  useEffect(() => {
    setSelected((sel) => {
      const kept = [...sel].filter((id) => scans.some((s) => s.id === id));
      return kept.length === sel.size ? sel : new Set(kept);
    });
  }, [scans]);
  const select = (id: string, on: boolean) => setSelected((sel) => {
    const n = new Set(sel);
    if (on) n.add(id);
    else n.delete(id);
    return n;
  });
  const runBulkDelete = async (ids: string[], failedOnly: boolean) => {
    if (busy) return;
    if (await bulkDelete(ids, failedOnly, setBusy, load)) setSelected(new Set());
  };
  const runExport = async () => {
    if (busy || selected.size === 0) return;
    setBusy(true);
    try {
      await exportScansCsv(projectId, exportOrder(scans, selected));
    } finally {
      setBusy(false);
    }
  };
  const openScan = (id: string) => navigate(`/project/${projectId}/scan/${id}`);

  const startOne = async (keyword: string) => {
    if (!ctx.canStartScan || starting) return;
    setStarting(true);
    setMenuOpen(false);
    navigate(`/project/${projectId}/scan/live`, { state: { startingScan: true } });
    try {
      await ctx.startScan(projectId, keyword, project?.name);
    } catch (e) {
      navigate(`/project/${projectId}/scan/live`, { replace: true, state: { scanStartFailed: true } });
      console.error("Failed to start scan:", e);
      toast.error("Failed to start scan", { description: typeof e === "string" ? e : e instanceof Error ? e.message : "Please check your settings and try again." });
    } finally {
      setStarting(false);
    }
  };
  const startAll = async () => {
    if (!ctx.canStartScan || starting) return;
    setStarting(true);
    navigate(`/project/${projectId}/scan/live`, { state: { startingScan: true } });
    try {
      await ctx.startScanAll(projectId, keywords, project?.name);
      toast.success("Scan All started", { description: `Scanning ${keywords.length} keywords sequentially...` });
    } catch (e) {
      navigate(`/project/${projectId}/scan/live`, { replace: true, state: { scanStartFailed: true } });
      console.error("Failed to start scan all:", e);
      toast.error("Failed to start Scan All", { description: typeof e === "string" ? e : e instanceof Error ? e.message : "Please check your settings and try again." });
    } finally {
      setStarting(false);
    }
  };

  if (loading && !project) return <div className="screen"><StateIllustration state="loading" message="Loading project..." /></div>;
  if (!project) return <div className="screen"><div className="state-block"><h3>Project not found</h3><Link to="/">Back to Projects</Link></div></div>;

  const shape = project.grid_shape ?? "square";
  const startBlocked = !ctx.canStartScan || starting;
  const points = here.running?.points ?? null;
  const completed = points?.completed ?? 0;
  const total = points?.total ?? 0;
  const scanningHere = here.phase !== "idle";
  const ownScanAll = ctx.isScanningAll && ctx.scanAllProjectId === projectId;
  const cancelHere = () => { cancelProjectScans(ctx, here, projectId).catch((e: unknown) => console.error("Failed to cancel scan:", e)); };
  const apiShown = scans.some((s) => s.source === "dataforseo");

  return (
    <div className="screen">
      <PageHeader backTo="/" backLabel="Projects" title={project.name}
        subtitle={<>{project.address ? `${decodeName(project.business_name)} · ${project.address}` : decodeName(project.business_name)}<br />
          {gridLabel(project.grid_size, shape)} · {formatDistance(project.grid_spacing_meters)} · {project.latitude.toFixed(4)}, {project.longitude.toFixed(4)}</>}
        actions={<Button variant="secondary" onClick={() => setEditing(true)}>Edit Project</Button>} />
      <div className="screen-body dashboard">
        <div className="scan-bar">
          {scanningHere ? (
            <div className={`scan-banner${here.phase === "waiting" ? " scan-banner-waiting" : ""}`} data-testid="scan-banner">
              <span>{here.phase === "running" ? "Scanning" : "Queued"} {here.keyword ?? ""}{here.scanAll && ` · keyword ${here.scanAll.number} of ${here.scanAll.total}`}
                {here.phase === "waiting" && !here.scanAll && here.queued.length > 1 && ` · ${here.queued.length} waiting`}</span>
              <span>{here.phase === "running" ? (points && points.total > 0 ? `${completed}/${total}` : "Starting…") : here.ahead ? "" : "Starting…"}</span>
              <div className="progress"><div className="progress-fill" style={{ width: `${total ? Math.round((completed / total) * 100) : 0}%` }} /></div>
              {here.phase === "waiting" && here.ahead && (
                <span className="scan-banner-ahead" data-testid="scan-ahead">Waiting for {aheadText(here.ahead)} to finish</span>
              )}
              <Link to={`/project/${projectId}/scan/live`}>View live scan →</Link>
              <Button variant="danger" size="sm" onClick={cancelHere}>
                {ownScanAll ? "Cancel all" : here.phase === "waiting" ? "Remove from queue" : "Cancel scan"}</Button>
            </div>
          ) : (
            <div className="scan-actions">
              {keywords.length > 1 && <Button disabled={startBlocked} title={!ctx.canStartScan ? "A scan is already in the queue" : undefined} onClick={() => void startAll()}>Scan all keywords ({keywords.length})</Button>}
              {keywords.length <= 1 ? (
                <Button variant={keywords.length > 1 ? "secondary" : "primary"} disabled={startBlocked || keywords.length === 0} title={!ctx.canStartScan ? "A scan is already in the queue" : undefined}
                  onClick={() => keywords[0] && void startOne(keywords[0])}>Scan "{keywords[0] ?? ""}"</Button>
              ) : (
                <div className="menu-anchor" ref={menuRef}>
                  <Button variant="secondary" disabled={startBlocked} title={!ctx.canStartScan ? "A scan is already in the queue" : undefined} onClick={() => setMenuOpen((o) => !o)}>Scan one keyword ▾</Button>
                  {menuOpen && (
                    <div className="menu" role="menu">
                      {keywords.map((k) => <button key={k} type="button" role="menuitem" onClick={() => void startOne(k)}>{k}</button>)}
                    </div>
                  )}
                </div>
              )}
            </div>
          )}
          <ScheduleChips schedules={schedules} onEdit={(sch) => setScheduleForm({ existing: sch })} onAdd={() => setScheduleForm({ existing: null })} />
        </div>

        <FigureCards stats={stats} range={range} apiShown={apiShown} nextRun={nextRun} now={now} />

        <section className="card card-elevated history-panel">
          <h2>Scan History</h2>
          <div className="history-controls">
            <div role="radiogroup" aria-label="View" className="segmented">
              {(["keywords", "matrix", "runs"] as const).map((v) => (
                <button key={v} type="button" role="radio" aria-checked={prefs.view === v} className={prefs.view === v ? "active" : ""} onClick={() => updatePrefs({ view: v })}>
                  {v === "keywords" ? "Keywords" : v === "matrix" ? "Timeline" : "Runs"}
                </button>
              ))}
            </div>
            <div role="radiogroup" aria-label="Date range" className="segmented">
              {(["30", "90", "all"] as const).map((r) => (
                <button key={r} type="button" role="radio" aria-checked={range === r} className={range === r ? "active" : ""} onClick={() => updatePrefs({ range: r })}>
                  {r === "all" ? "All time" : `${r} days`}
                </button>
              ))}
            </div>
            {bothSources && (
              <div role="radiogroup" aria-label="Scan source" className="segmented" title="Local and API scans can rank differently, so changes only compare like with like">
                {(["all", "native", "dataforseo"] as const).map((s) => (
                  <button key={s} type="button" role="radio" aria-checked={source === s} className={source === s ? "active" : ""} onClick={() => updatePrefs({ source: s })}>
                    {s === "all" ? "All sources" : s === "native" ? "Local" : "API"}
                  </button>
                ))}
              </div>
            )}
            <input className="field-input" aria-label="Filter keywords" placeholder="Filter keywords" value={filter} onChange={(e) => setFilter(e.target.value)} />
            {prefs.view !== "runs" && (
              <select className="field-input" aria-label="Sort keywords" value={prefs.sort} onChange={(e) => updatePrefs({ sort: e.target.value as KeywordSort })}>
                {SORTS.map((s) => <option key={s.value} value={s.value}>{s.label}</option>)}
              </select>
            )}
          </div>
          {failed.length > 0 && (
            <div className="history-banner">
              <span>{failed.length} {failed.length === 1 ? "scan" : "scans"} failed or {failed.length === 1 ? "was" : "were"} cancelled</span>{" "}
              <button type="button" className="btn btn-sm btn-ghost" aria-expanded={failedOpen} onClick={() => setFailedOpen((o) => !o)}>{failedOpen ? "Hide" : "Review"}</button>
              <button type="button" className="btn btn-sm btn-ghost" disabled={busy} onClick={() => void runBulkDelete(failed.map((f) => f.id), true)}>Clear them</button>
              {lastReason && <p className="history-failed-reason" data-testid="failed-reason">Last failure: {lastReason}</p>}
              {failedOpen && (
                <div className="history-failed">
                  {failed.map((f) => (
                    <button key={f.id} type="button" onClick={() => openScan(f.id)}>
                      <span>{formatDateTime(f.completed_at ?? f.started_at, { year: false })}</span><span>{f.keyword}</span><span>{f.status.toUpperCase()}</span>
                      {reasons.get(f.id) && <span className="history-failed-reason">{reasons.get(f.id)}</span>}
                    </button>
                  ))}
                </div>
              )}
            </div>
          )}
          {selected.size > 0 && (
            <div className="selection-bar">
              <span>{selected.size} {selected.size === 1 ? "scan" : "scans"} selected</span>
              <Button size="sm" variant="secondary" disabled={busy} onClick={() => void runExport()}>Export CSV</Button>
              <Button size="sm" variant="danger" disabled={busy} onClick={() => void runBulkDelete([...selected], false)}>Delete</Button>
              <Button size="sm" variant="ghost" onClick={() => setSelected(new Set())}>Clear selection</Button>
            </div>
          )}
          {!data && loadError ? (
            <div className="state-block"><h3>Couldn't load scan history</h3><p>Something went wrong fetching this project's scans.</p>
              <Button variant="secondary" onClick={() => void load()}>Retry</Button></div>
          ) : !data ? <p className="field-hint">Loading scans…</p>
            : scans.length === 0 ? (
              <div className="state-block"><h3>No scans yet</h3><p>{keywords.length === 0 ? "Add a keyword with " : "Click "}<strong className="accent">{emptyHistoryButton(keywords)}</strong>{keywords.length === 0 ? " to build this project's history" : " above to build this project's history"}</p>
                <button type="button" className="link-button" onClick={() => openExternal(SCAN_DOCS_URL)}>How long scans take</button></div>
            ) : prefs.view === "runs" ? <RunsView days={days} onOpen={openScan} />
            : prefs.view === "matrix" ? <TimelineView summaries={shownSummaries} onOpen={openScan} />
            : shownSummaries.length === 0 ? <p className="field-hint">No keywords match "{filter.trim()}"</p>
            : <KeywordsView summaries={shownSummaries} expanded={prefs.expanded} now={now} canStart={ctx.canStartScan && !starting}
                onToggle={(k) => updatePrefs({ expanded: prefs.expanded.includes(k) ? prefs.expanded.filter((x) => x !== k) : [...prefs.expanded, k] })}
                onOpen={openScan} onScan={(k) => void startOne(k)} selected={selected} onSelect={select}
                onDelete={(id) => remove(id, "Scan deleted")} projectSpacing={project.grid_spacing_meters} />}
          {scans.length > 0 && <p className="field-hint">Map rank is the average across every grid point, counting points where the business wasn't found as 20. Changes compare scans on the same grid and source.</p>}
        </section>
      </div>
      {scheduleForm && (
        <ScheduleForm projectId={projectId} projectName={project.name} keywords={keywords} existing={scheduleForm.existing}
          onClose={() => setScheduleForm(null)} onSaved={loadSchedules} />
      )}
      {editing && (
        <ProjectFormDialog title="Edit Project" subtitle="Update project configuration" submitLabel="Save Changes" initialData={project}
          onClose={() => setEditing(false)}
          onSubmit={async (values) => {
            try {
              await invoke("update_project", { project: { ...project, ...values } as Project });
              await reloadProject();
              setEditing(false);
            } catch (e) {
              console.error("Failed to update project:", e);
              toast.error(typeof e === "string" ? e : e instanceof Error ? e.message : "Failed to update project");
            }
          }} />
      )}
    </div>
  );
}

// Why each failed scan failed: the dashboard's rows leave the reason out, so
// it is read from the scan list once there is a failed scan to explain.
function useFailureReasons(projectId: string, failed: readonly HistoryScan[]): ReadonlyMap<string, string> {
  const key = failed.filter((f) => f.status === "failed").map((f) => f.id).join(",");
  const [reasons, setReasons] = useState<ReadonlyMap<string, string>>(() => new Map());
  useEffect(() => {
    if (!key) return;
    let current = true;
    invoke("get_project_scans", { projectId }).then((list) => {
      if (!current) return;
      setReasons(new Map(list.flatMap((s) => (s.status === "failed" && s.failure_reason ? [[s.id, s.failure_reason] as const] : []))));
    }, (e: unknown) => console.error("Failed to load why scans failed:", e));
    return () => { current = false; };
  }, [projectId, key]);
  return reasons;
}

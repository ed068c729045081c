import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { Link, Navigate, useLocation, useNavigate, useParams } from "react-router";
import { invoke, type AppSettings, type Project, type Scan, type ScanResult } from "../bridge";
import { PageHeader } from "../components/PageHeader";
import { StateIllustration } from "../components/StateIllustration";
import { Button, Spinner } from "../components/ui";
import { ScanHeatmap, type CompetitorRecord } from "../heatmap/ScanHeatmap";
import { averageRank, rankCap } from "../heatmap/markers";
import { labelColor, rankColor } from "../heatmap/rankBands";
import { topResultEntries } from "../pointDetail/pointDetailModel";
import { formatDate, formatDateTime } from "../lib/formats";
import { useKeyboardShortcut, plainKey } from "../lib/keyboard";
import { useProject, useProjectScans, useScanResults } from "../lib/loaders";
import { LOCAL_KEYS, readLocal, writeLocal } from "../lib/storage";
import { toast } from "../lib/toast";
import { logMemory } from "../lib/logMemory";
import { readFlags, setFlag } from "../lib/store";
import { SESSION_KEYS, readSession, removeSession } from "../lib/storage";
import { captureMapImage, cleanupCapture, pngBase64, type MapElement } from "../mapExport/captureMapImage";
import { exportSavedNotice } from "../mapExport/exportNotice";
import { GridPointDetail } from "../pointDetail/GridPointDetail";
import { ProjectFormDialog } from "../projectForm/ProjectFormDialog";
import { useScanContext } from "../scan/ScanContext";
import { aheadText, cancelProjectScans, projectScanState } from "../scan/scanState";
import { decodeName } from "../lib/names";
import { completedScansOfKeyword, endedLiveScan, keywordChoices, scanTime, timeLeftText, type Benchmark } from "../scanView/scanViewModel";
import { CompetitorList, type CompetitorState } from "../scanView/CompetitorList";
import "../scanView/scanView.css";
import "../projects/projects.css";

export default function ScanView() {
  const { id, scanId } = useParams();
  if (!id) return <Navigate to="/" replace />;
  if (!scanId) return <Navigate to={`/project/${id}`} replace />;
  return <ScanDetail key={id} projectId={id} routeScanId={scanId} />;
}

function ScanDetail({ projectId, routeScanId }: { projectId: string; routeScanId: string }) {
  const navigate = useNavigate();
  const location = useLocation();
  const ctx = useScanContext();
  const { project, loading: projectLoading, reload: reloadProject } = useProject(projectId);
  const { scans, loading: scansLoading, error: scansError, reload: reloadScans } = useProjectScans(projectId);
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const live = routeScanId === "live";
  const selectedId = live ? undefined : routeScanId;
  const loaded = useScanResults(selectedId);
  const [panelOpen, setPanelOpen] = useState(() => readLocal(LOCAL_KEYS.scanPanel) !== "collapsed");
  // The width the map asks for to hold its grid: the open panel narrows to give it.
  const [mapNeed, setMapNeed] = useState<number | null>(null);
  const [waiting, setWaiting] = useState(() => Boolean((location.state as { startingScan?: boolean } | null)?.startingScan));
  // Read by the route rule in the same commit that notices the end, before a state update could land.
  const endedBadly = useRef(false);
  const [editing, setEditing] = useState(false);
  const [detail, setDetail] = useState<{ result: ScanResult; index: number } | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const [competitors, setCompetitors] = useState<{ scanId: string; list: CompetitorRecord[]; benchmark: Benchmark | null } | null>(null);
  const [competitorsLoading, setCompetitorsLoading] = useState(false);
  const [competitorsFailed, setCompetitorsFailed] = useState(false);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const reloadSeq = useRef(0);
  const [competitorReload, setCompetitorReload] = useState(0);
  const [armed, setArmed] = useState<string | null>(null);

  useEffect(() => {
    const st = location.state as { startingScan?: boolean; scanStartFailed?: boolean } | null;
    if (st?.scanStartFailed) setWaiting(false);
    if (st && ("startingScan" in st || "scanStartFailed" in st)) navigate(location.pathname, { replace: true, state: null });
  }, [location, navigate]);

  useEffect(() => {
    invoke("get_settings").then(setSettings, (e: unknown) => console.error("Failed to load settings:", e));
  }, []);

  // What the back end runs and queues for this project, whoever started it.
  const here = projectScanState(ctx, projectId);
  const runsHere = here.phase === "running";
  const waitsHere = here.phase === "waiting";
  const runningId = here.running?.scanId ?? null;
  const viewingRunning = runsHere && (live || selectedId === runningId);
  const ownScanAll = ctx.isScanningAll && ctx.scanAllProjectId === projectId;
  // The project's last running scan, for how it ended.
  const lastRun = useRef<string | null>(runningId);
  if (runningId) lastRun.current = runningId;
  const lastEnd = (lastRun.current ? ctx.scanEndOf(lastRun.current) : null)
    ?? (ctx.lastScanEnded && ctx.lastScanEnded.scanId === lastRun.current ? ctx.lastScanEnded : null);
  const selectedScan = selectedId ? scans.find((s) => s.id === selectedId) : undefined;

  useEffect(() => {
    if (runsHere) {
      setWaiting(false);
      endedBadly.current = false;
    }
  }, [runsHere]);
  useEffect(() => {
    if (!live) endedBadly.current = false;
  }, [live]);

  // The end of this project's running scan moves to the stored result. It
  // runs before the route rules below, so that a scan that was cancelled or
  // failed keeps its live results on the live address rather than jumping
  // to an older completed scan.
  const prevRunning = useRef<string | null>(runningId);
  useEffect(() => {
    const prev = prevRunning.current;
    prevRunning.current = runningId;
    if (!prev || prev === runningId) return;
    const end = ctx.scanEndOf(prev) ?? (ctx.lastScanEnded?.scanId === prev ? ctx.lastScanEnded : null);
    const clean = !end || end.status === "completed";
    if (!clean) endedBadly.current = true;
    setCompetitorReload((c) => c + 1);
    const n = ++reloadSeq.current;
    void reloadScans().then((list) => {
      if (n !== reloadSeq.current || list.length === 0 || !clean) return;
      const target = list.find((s) => s.status === "completed") ?? list[0]!;
      const auto = settings?.auto_export_image === true;
      // A next scan of this project already runs: the live address shows it.
      if (runningId && live) return;
      if (live || ctx.isScanningAll || auto) {
        navigate(`/project/${projectId}/scan/${target.id}`, { replace: true });
        if (auto) setArmed(target.id);
      }
    });
  }, [runningId, ctx, projectId, reloadScans, navigate, live, settings]);

  // Route rules: an unknown scan id goes back to the dashboard; "live" with nothing running opens the newest result.
  useEffect(() => {
    if (selectedId && !scansLoading && !scansError && scans.length > 0 && !scans.some((s) => s.id === selectedId) && !(runsHere && runningId === selectedId)) {
      toast.error("Scan not found for this project");
      navigate(`/project/${projectId}`, { replace: true });
    }
  }, [selectedId, scans, scansLoading, scansError, runsHere, runningId, navigate, projectId]);
  // Only once the back end has said what runs: a page loaded mid-scan stays on it.
  useEffect(() => {
    if (live && ctx.synced && !runsHere && !waitsHere && !waiting && !endedBadly.current && scans.length > 0) {
      const done = scans.find((s) => s.status === "completed");
      if (done) navigate(`/project/${projectId}/scan/${done.id}`, { replace: true });
    }
  }, [live, ctx.synced, runsHere, waitsHere, waiting, scans, navigate, projectId]);

  // The end of a Scan All of this project: reload, and with automatic export open and arm the newest result.
  const prevAll = useRef({ running: ctx.isScanningAll, project: ctx.activeProjectId });
  useEffect(() => {
    const prev = prevAll.current;
    prevAll.current = { running: ctx.isScanningAll, project: ctx.activeProjectId ?? prev.project };
    if (!(prev.running && !ctx.isScanningAll && (prev.project === projectId || ctx.activeProjectId === projectId))) return;
    setCompetitorReload((n) => n + 1);
    const n = ++reloadSeq.current;
    const exportAfter = settings?.auto_export_image === true && ctx.lastScanEnded?.status === "completed";
    void reloadScans().then((list) => {
      if (!exportAfter || n !== reloadSeq.current || list.length === 0) return;
      const target = list.find((s) => s.status === "completed") ?? list[0]!;
      navigate(`/project/${projectId}/scan/${target.id}`, { replace: true });
      setArmed(target.id);
    });
  }, [ctx.isScanningAll, ctx.activeProjectId, ctx.lastScanEnded, projectId, reloadScans, navigate, settings]);

  // Competitors of the stored scan.
  useEffect(() => {
    if (!selectedId || viewingRunning) return;
    let current = true;
    setCompetitorsLoading(true);
    setCompetitorsFailed(false);
    invoke("get_scan_competitors", { projectId, scanId: selectedId }).then(
      (r) => {
        if (!current) return;
        const answer = r as { competitors?: CompetitorRecord[]; benchmark?: Benchmark | null } | null;
        setCompetitors({ scanId: selectedId, list: answer?.competitors ?? [], benchmark: answer?.benchmark ?? null });
        setCompetitorsFailed(false);
        setCompetitorsLoading(false);
      },
      (e: unknown) => {
        if (!current) return;
        console.error("Failed to load competitor data:", e);
        setCompetitors(null);
        setCompetitorsFailed(true);
        setCompetitorsLoading(false);
      });
    return () => { current = false; };
  }, [projectId, selectedId, viewingRunning, competitorReload]);
  useEffect(() => setSelectedKey(null), [selectedId]);
  // Choosing a business also brings the map into view.
  const selectKey = (key: string | null) => {
    setSelectedKey(key);
    mapArea.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  };
  const comps = competitors && competitors.scanId === selectedId ? competitors.list : [];
  const competitorState: CompetitorState = competitorsFailed ? { kind: "failed" }
    : viewingRunning ? { kind: "scanning" }
    : !selectedId ? { kind: "none" }
    : competitorsLoading || competitors?.scanId !== selectedId ? { kind: "loading" }
    : { kind: "list", list: comps, benchmark: competitors.benchmark };

  // The last non-empty list stays on screen while the next one is on its way
  // (a switch of scans, a live scan that ended), but a scan whose own results
  // have arrived, or a running scan before its first point, shows its own.
  const fresh: readonly ScanResult[] = viewingRunning && runningId ? ctx.liveResultsMap.get(runningId) ?? [] : selectedId && loaded.scanId === selectedId ? loaded.results : [];
  // A live address whose scan only waits shows no earlier points as if they were its own.
  const settled = viewingRunning || (live && waitsHere) || (selectedId !== undefined && loaded.scanId === selectedId);
  const lastShown = useRef<readonly ScanResult[]>([]);
  if (fresh.length > 0) lastShown.current = fresh;
  const shown = fresh.length > 0 || settled ? fresh : lastShown.current;

  const ofKeyword = useMemo(() => completedScansOfKeyword(scans, selectedScan), [scans, selectedScan]);
  const position = selectedScan ? ofKeyword.findIndex((s) => s.id === selectedScan.id) : -1;
  const older = position > 0 ? ofKeyword[position - 1] : undefined;
  const newer = position >= 0 && position < ofKeyword.length - 1 ? ofKeyword[position + 1] : undefined;
  const choices = useMemo(() => keywordChoices(scans), [scans]);
  const open = (s: Scan | undefined) => { if (s) navigate(`/project/${projectId}/scan/${s.id}`); };
  useKeyboardShortcut(plainKey("ArrowLeft"), () => open(older), { enabled: Boolean(older) });
  useKeyboardShortcut(plainKey("ArrowRight"), () => open(newer), { enabled: Boolean(newer) });

  // The first heatmap with results completes the last getting-started step.
  const heatmapNoted = useRef(false);
  useEffect(() => {
    if (shown.length === 0 || heatmapNoted.current) return;
    heatmapNoted.current = true;
    readFlags(["onboarding_heatmap_viewed"]).then((f) => (f.onboarding_heatmap_viewed ? undefined : setFlag("onboarding_heatmap_viewed"))).catch(() => {});
  }, [shown.length]);

  // Image export, by hand or armed for a completed scan.
  const mapArea = useRef<HTMLDivElement>(null);
  const [exporting, setExporting] = useState(false);
  const exportingRef = useRef(false);
  // An automatic export is marked so: the back end saves each scan's automatic image once,
  // however many windows or tabs export it.
  const exportImage = async (automatic = false) => {
    const el = mapArea.current?.querySelector<MapElement>("[data-testid=heatmap-export]");
    if (!el || exportingRef.current) return;
    exportingRef.current = true;
    setExporting(true);
    try {
      let url: string | null;
      try {
        url = await captureMapImage(el);
      } finally {
        cleanupCapture(el);
      }
      if (!url) {
        toast.error("Failed to export map", { description: "Screenshot capture returned no data. Please try again." });
        return;
      }
      logMemory("export_dom_to_blob_done", { bytes: url.length, results: shown.length });
      const scanId = selectedId ?? runningId;
      if (!scanId) {
        toast.error("Failed to export map", { description: "There is no scan on screen to export." });
        return;
      }
      const chosen = selectedKey ? comps.find((c) => c.key === selectedKey) : undefined;
      const variant = chosen ? decodeName(chosen.name) : null;
      const path = await invoke("save_scan_image", { scanId, pngBase64: pngBase64(url), variant, ...(automatic ? { automatic } : {}) });
      logMemory("export_saved", { path, bytes: url.length });
      exportSavedNotice("Map exported", path);
    } catch (e) {
      console.error("Failed to export image:", e);
      toast.error("Failed to export map", { description: typeof e === "string" ? e : e instanceof Error ? e.message : "Please try again" });
    } finally {
      exportingRef.current = false;
      setExporting(false);
    }
  };
  const exportRef = useRef(exportImage);
  exportRef.current = exportImage;

  // A completed scan handed over from another screen.
  useEffect(() => {
    const raw = readSession(SESSION_KEYS.autoExportPending);
    if (!raw) return;
    try {
      const pending = JSON.parse(raw) as { projectId?: unknown; scanId?: unknown };
      if (pending.projectId !== projectId) return;
      removeSession(SESSION_KEYS.autoExportPending);
      void reloadScans();
      if (typeof pending.scanId === "string") setArmed(pending.scanId);
    } catch (e) {
      console.error("[ScanDetail] Failed to process auto-export:", e);
      removeSession(SESSION_KEYS.autoExportPending);
    }
  }, [projectId, reloadScans]);
  useEffect(() => {
    if (!armed) return;
    const t = window.setTimeout(() => {
      console.warn("[ScanDetail] Auto-export timed out waiting for the completed scan's results — giving up.");
      setArmed(null);
    }, 15000);
    return () => window.clearTimeout(t);
  }, [armed]);
  const armedReady = armed !== null && (
    (viewingRunning && runningId === armed && shown.length > 0) ||
    (selectedId === armed && loaded.scanId === armed && loaded.results.length > 0));
  useEffect(() => {
    if (!armedReady || exporting) return;
    const t = window.setTimeout(() => {
      if (exportingRef.current) return;
      setArmed(null);
      void exportRef.current(true);
    }, 2500);
    return () => window.clearTimeout(t);
  }, [armedReady, exporting]);

  // The keyword of the running scan outlives it: a cancelled or failed scan stays on the live address.
  const liveKeyword = useRef<string | null>(null);
  if (viewingRunning && here.keyword) liveKeyword.current = here.keyword;
  const ended = live && !runsHere && !waitsHere ? endedLiveScan(lastEnd, projectId, scans) : null;
  const points = here.running?.points ?? null;

  const timeLeft = useTimeLeft(runningId, points?.completed ?? 0, points?.total ?? 0);

  if (projectLoading && !project) return <div className="screen"><StateIllustration state="loading" message="Loading project..." /></div>;
  if (!project) return <div className="screen"><div className="state-block"><h3>Project not found</h3><Link to="/">Back to Dashboard</Link></div></div>;
  if (selectedId && !selectedScan && scansError) {
    return (
      <div className="screen"><div className="state-block">
        <h3>Couldn't load this project's scans</h3><p>Something went wrong fetching this project's scans.</p>
        <Button variant="secondary" onClick={() => void reloadScans()}>Retry</Button>
      </div></div>
    );
  }
  if (selectedId && !selectedScan && !(viewingRunning)) return <div className="screen"><StateIllustration state="loading" message="Loading scan..." /></div>;

  const avg = averageRank(shown);
  const scannedText = selectedScan && !viewingRunning ? formatDateTime(scanTime(selectedScan)) : undefined;
  const shownKeyword = selectedScan?.keyword ?? (viewingRunning || (live && waitsHere) ? here.keyword : null)
    ?? (live && !runsHere ? ended?.scan?.keyword ?? liveKeyword.current : null) ?? undefined;
  const title = shownKeyword || project.name;
  const failure = ctx.lastScanFailure && ctx.lastScanFailure.projectId === projectId && !runsHere
    ? { title: "Last scan failed", message: ctx.lastScanFailure.message }
    : storedFailure(scans, selectedScan, live && !runsHere && !waitsHere);
  const total = points?.total ?? 0;
  const completed = points?.completed ?? 0;
  const waitingLive = live && waitsHere;
  const waitText = here.ahead ? `Queued — waiting for ${aheadText(here.ahead)} to finish` : "Queued — it starts in a moment";
  const togglePanel = () => {
    setPanelOpen((o) => {
      writeLocal(LOCAL_KEYS.scanPanel, o ? "collapsed" : "open");
      return !o;
    });
  };

  return (
    <div className="screen scan-view">
      <PageHeader backTo={`/project/${projectId}`} backLabel={project.name} title={title}
        subtitle={<>{project.address ? `${decodeName(project.business_name)} · ${project.address}` : decodeName(project.business_name)}{scannedText && <><br />Scanned {scannedText}</>}</>}
        actions={<>
          {shown.length > 0 && avg != null && (
            <span className="chip">Avg Rank <strong className="rank-pill" style={{ background: rankColor(avg), color: labelColor(rankColor(avg)) }}>{avg.toFixed(1)}</strong></span>
          )}
          <Button variant="secondary" onClick={() => setEditing(true)}>Edit Project</Button>
        </>} />
      <div className="scan-view-body" style={mapNeed ? ({ "--map-need": `${mapNeed}px` } as CSSProperties) : undefined}>
        <aside className={`scan-panel${panelOpen ? "" : " scan-panel-collapsed"}`}>
          <button type="button" className="scan-panel-toggle" aria-label={panelOpen ? "Hide competitors panel" : "Show competitors panel"}
            title={panelOpen ? "Hide competitors panel" : "Show competitors panel"} onClick={togglePanel}>{panelOpen ? "‹" : "›"}</button>
          {!panelOpen ? (
            <div className="scan-panel-bar" onClick={togglePanel}><span className="vertical">Competitors</span>{viewingRunning && <span className="pulse-dot amber" />}</div>
          ) : (<>
            {(viewingRunning || waitingLive) && (
              <div className="card card-bordered scanning-card" data-testid="scanning-card">
                <strong>{viewingRunning ? "Scanning" : "Queued"}</strong>
                <div>{viewingRunning ? (points && points.total > 0 ? `${completed}/${total}` : "Starting…") : waitText}</div>
                <div>{here.keyword}</div>
                {here.scanAll && <div>Keyword {here.scanAll.number} of {here.scanAll.total}</div>}
                <div role="progressbar" aria-label="Scan progress" aria-valuemin={0} aria-valuemax={total} aria-valuenow={completed} className="progress">
                  <div className="progress-fill" style={{ width: `${total > 0 ? Math.round((completed / total) * 100) : 0}%` }} />
                </div>
                {viewingRunning && timeLeft && <div className="field-hint">{timeLeft}</div>}
                <Button variant="danger" size="sm" disabled={cancelling} onClick={async () => {
                  setCancelling(true);
                  try { await cancelProjectScans(ctx, here, projectId); } catch (e) { toast.error("Couldn't cancel the scan", { description: String(e instanceof Error ? e.message : e) }); }
                  finally { setCancelling(false); }
                }}>{cancelling ? "Cancelling…" : ownScanAll ? "Cancel all" : waitingLive ? "Remove from queue" : "Cancel scan"}</Button>
              </div>
            )}
            {failure && <div className="card card-bordered" data-testid="scan-failure"><strong>{failure.title}</strong><p>{failure.message}</p></div>}
            <CompetitorList key={selectedId ?? "none"} state={competitorState} selectedKey={selectedKey} onSelect={selectKey} />
          </>)}
        </aside>
        <main className="scan-main">
          {ended?.status === "cancelled" && (
            <div className="scan-ended-notice" role="status">
              <strong>Scan cancelled</strong>
              <span>{shown.length > 0 ? `Showing the ${shown.length} ${shown.length === 1 ? "point" : "points"} scanned before it was cancelled.` : "It was cancelled before any point was scanned."}</span>
            </div>
          )}
          {runsHere && !viewingRunning && selectedScan && (
            <div className="scan-ended-notice" role="status" data-testid="older-scan-notice">
              <strong>An earlier scan</strong>
              <span>A new scan of "{here.keyword}" is running now. <Link to={`/project/${projectId}/scan/live`}>View live scan</Link></span>
            </div>
          )}
          {shown.length > 0 ? (<>
            {selectedScan && !viewingRunning && (
              <div className="scan-toolbar">
                {choices.length > 1 ? (
                  <label>Keyword{" "}
                    <select className="field-input" title="Switch to another keyword's latest scan" value={selectedScan.keyword}
                      onChange={(e) => open(choices.find((c) => c.keyword === e.target.value)?.scan)}>
                      {!choices.some((c) => c.keyword === selectedScan.keyword) && <option value={selectedScan.keyword}>{selectedScan.keyword}</option>}
                      {choices.map((c) => <option key={c.keyword} value={c.keyword}>{c.keyword}</option>)}
                    </select>
                  </label>
                ) : <span>{selectedScan.keyword}</span>}
                <span>{shown.length} points</span>
                {ofKeyword.length > 1 && (
                  <div role="group" aria-label="Scans of this keyword" className="scan-steps">
                    <button type="button" disabled={!older} onClick={() => open(older)}
                      title={older ? `Older scan: ${formatDate(scanTime(older))} (Left arrow)` : "This is the oldest scan"}>‹</button>
                    <span>{position + 1} of {ofKeyword.length}</span>
                    <button type="button" disabled={!newer} onClick={() => open(newer)}
                      title={newer ? `Newer scan: ${formatDate(scanTime(newer))} (Right arrow)` : "This is the newest scan"}>›</button>
                  </div>
                )}
                <Button variant="secondary" size="sm" disabled={exporting} onClick={() => void exportImage()}>
                  {exporting ? <><Spinner /> Exporting...</> : "Export Image"}
                </Button>
              </div>
            )}
            <div className="scan-map-area" ref={mapArea}>
              <ScanHeatmap key={projectId} centerLat={project.latitude} centerLng={project.longitude} results={shown}
                gridSpacing={selectedScan?.grid_spacing_meters ?? project.grid_spacing_meters}
                mapTheme={settings?.map_theme} mapLogoMode={settings?.map_logo_mode} customLogoSrc={settings?.white_label_logo}
                businessName={project.business_name} scanDate={scannedText}
                keyword={shownKeyword} live={viewingRunning}
                competitors={comps} selectedCompetitorKey={selectedKey}
                onPointClick={(result, index) => setDetail({ result, index })} onNeedWidth={setMapNeed}>
              {detail && (
                <GridPointDetail key={detail.index} result={detail.result} businessName={project.business_name}
                  topResultsCount={topResultEntries(detail.result.top_results).length || Math.max(0, ...shown.map((r) => topResultEntries(r.top_results).length)) || 20}
                  topResultsCap={rankCap(shown)} competitors={comps}
                  onSelectCompetitor={selectKey} onClose={() => setDetail(null)} />
              )}
              </ScanHeatmap>
            </div>
          </>) : runsHere ? (
            <StateIllustration state="loading" message="Scanning in progress — heatmap will appear as results come in..." />
          ) : waitingLive ? (
            <StateIllustration state="loading" message={waitText} />
          ) : (
            <StateIllustration state="empty" message="Run a scan from the project page to generate a heatmap for this business location" />
          )}
        </main>
      </div>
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

function useTimeLeft(scanId: string | null, completed: number, total: number): string | null {
  const base = useRef<{ id: string | null; completed: number; at: number }>({ id: null, completed: 0, at: 0 });
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!scanId) return;
    if (base.current.id !== scanId) base.current = { id: scanId, completed, at: Date.now() };
    setText(timeLeftText(completed - base.current.completed, total - completed, Date.now() - base.current.at));
  }, [scanId, completed, total]);
  return scanId ? text : null;
}

// Why a stored scan failed, as the back end kept it: the selected scan's own
// reason, or on the live address the project's newest scan's, so that a page
// opened after the failure (another tab, the next morning) says why.
function storedFailure(scans: readonly Scan[], selected: Scan | undefined, liveIdle: boolean): { title: string; message: string } | null {
  if (selected) return selected.status === "failed" && selected.failure_reason ? { title: "This scan failed", message: selected.failure_reason } : null;
  const newest = liveIdle ? scans[0] : undefined;
  return newest?.status === "failed" && newest.failure_reason ? { title: "Last scan failed", message: newest.failure_reason } : null;
}

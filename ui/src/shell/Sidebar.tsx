import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Link, useLocation } from "react-router";
import { invoke, type DailyScanInfo } from "../bridge";
import logo from "../assets/logo.svg";
import projectsImg from "../assets/nav-projects.svg";
import instructionsImg from "../assets/nav-instructions.svg";
import settingsImg from "../assets/nav-settings.svg";
import { DOCS_URL, SITE_URL } from "./links";
import { usageHint, runningCard, queueRowText } from "./sidebarText";
import { interruptedScanAllText, useScanContext } from "../scan/ScanContext";
import { openExternal } from "../lib/openExternal";

export const USAGE_REFRESH_MS = 60000;

const ClockIcon = () => (<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true"><circle cx="12" cy="12" r="9" /><path d="M12 7v5l3 2" /></svg>);
const ClipboardIcon = () => (<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true"><rect x="5" y="4" width="14" height="17" rx="2" /><path d="M9 2h6v4H9zM9 11h6M9 15h6M9 19h3" /></svg>);
const SparklesIcon = () => (<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true"><path d="M12 3l1.8 4.7L18.5 9.5l-4.7 1.8L12 16l-1.8-4.7L5.5 9.5l4.7-1.8zM19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z" /></svg>);
const Img = ({ src }: { src: string }) => <img src={src} alt="" width={20} height={20} />;

const NAV = [
  { label: "Projects", to: "/", icon: <Img src={projectsImg} />, active: (p: string) => p === "/" || p.startsWith("/project") },
  { label: "Schedules", to: "/schedules", icon: <ClockIcon />, active: (p: string) => p === "/schedules" },
  { label: "Logs", to: "/logs", icon: <ClipboardIcon />, active: (p: string) => p === "/logs" },
  { label: "Instructions", to: "/instructions", icon: <Img src={instructionsImg} />, active: (p: string) => p === "/instructions" },
  { label: "AI & MCP", to: "/aimcp", icon: <SparklesIcon />, active: (p: string) => p === "/aimcp" },
  { label: "Settings", to: "/settings", icon: <Img src={settingsImg} />, active: (p: string) => p === "/settings" },
];

// `reached`: the followed scan has searched its first point, which is when a
// local scan is counted for the day.
function useDailyUsage(following: boolean, reached: boolean) {
  const [info, setInfo] = useState<DailyScanInfo | null>(null);
  const seq = useRef(0);
  const load = useCallback(() => {
    const n = ++seq.current;
    invoke("get_daily_scan_info")
      .then((r) => {
        if (n === seq.current) setInfo(r);
      })
      .catch(() => {});
  }, []);
  useEffect(() => {
    load();
    const t = setInterval(load, USAGE_REFRESH_MS);
    window.addEventListener("focus", load);
    return () => {
      clearInterval(t);
      window.removeEventListener("focus", load);
    };
  }, [load]);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    load();
  }, [following, reached, load]);
  return info;
}

/**
 * Whether the panels' area is too short to show its tallest panel whole (or its least height),
 * so the whole sidebar scrolls instead: one scroll area at a time, never one inside the other.
 */
export function panelsNeedWholeScroll(sidebarHeight: number, fixedHeights: readonly number[], restPadding: number, panelHeights: readonly number[], restMin: number): boolean {
  const room = sidebarHeight - fixedHeights.reduce((a, b) => a + b, 0);
  return room < Math.max(restMin, restPadding + Math.max(0, ...panelHeights));
}

function useOneScrollArea() {
  const sidebar = useRef<HTMLElement>(null);
  const rest = useRef<HTMLDivElement>(null);
  const [whole, setWhole] = useState(false);
  const measure = useCallback(() => {
    const s = sidebar.current, r = rest.current;
    if (!s || !r) return;
    const css = getComputedStyle(r);
    const px = (v: string) => parseFloat(v) || 0;
    const fixed = [...s.children].filter((c) => c !== r).map((c) => (c as HTMLElement).offsetHeight);
    const panels = [...r.children].map((c) => (c as HTMLElement).offsetHeight);
    setWhole(panelsNeedWholeScroll(s.clientHeight, fixed, px(css.paddingTop) + px(css.paddingBottom), panels, px(css.minHeight)));
  }, []);
  // After every render (a panel came, went or changed) and whenever the window changes size.
  useLayoutEffect(measure);
  useEffect(() => {
    const s = sidebar.current;
    if (!s || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(s);
    return () => ro.disconnect();
  }, [measure]);
  return { sidebar, rest, whole };
}

export function Sidebar() {
  const { pathname } = useLocation();
  const scan = useScanContext();
  const info = useDailyUsage(scan.activeScanId !== null, (scan.progress?.completed ?? 0) > 0);
  const card = runningCard(scan);
  const area = useOneScrollArea();
  // Nothing until the shell says: a made-up number would be read as the real one.
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    invoke("app_version")
      .then((v) => {
        if (alive && typeof v === "string") setVersion(v);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  return (
    <aside className={`sidebar${area.whole ? " sidebar-whole-scroll" : ""}`} ref={area.sidebar}>
      <div className="sidebar-head">
        <Link to="/"><img src={logo} alt="Korvessa" className="sidebar-logo" /></Link>
        <div className="tagline-bar" />
        <p className="tagline mono">Geo Intelligence</p>
      </div>

      <nav className="sidebar-nav" aria-label="Main">
        {NAV.map((item, i) => {
          const active = item.active(pathname);
          return (
            <Link key={item.to} to={item.to} className={"nav-item" + (active ? " nav-active" : "")}
              aria-current={active ? "page" : undefined} style={{ animationDelay: `${i * 50}ms` }}>
              {item.icon}
              <span>{item.label}</span>
              {item.label === "Projects" && (scan.activeScanId || scan.running) && <span className="nav-dot" aria-hidden="true" />}
            </Link>
          );
        })}
      </nav>

      <div className="sidebar-rest" ref={area.rest}>
        {info && (
          <div className={`usage usage-${info.health}`} title={usageHint(info.soft_limit)} data-testid="daily-usage">
            <div className="usage-line">
              <span className={`usage-dot usage-dot-${info.health}`} />
              <span>Local Scans: <b>{info.today_count}</b>{info.health !== "green" && ` / ${info.soft_limit}`}</span>
            </div>
            {info.guardrail_active && <div className="usage-guard">Concurrency auto-reduced</div>}
          </div>
        )}

        {card && (
          <Link to={`/project/${card.projectId}/scan/live`} className="running-card" data-testid="running-scan">
            <span className="spinner spinner-amber" aria-hidden="true" />
            <div className="running-text">
              <div className="running-head">Scanning</div>
              <div className="truncate" title={card.projectName}>{card.projectName}</div>
              <div className="mono running-line">{card.line}</div>
              {card.planLine && <div className="running-plan" data-testid="scan-all-plan">{card.planLine}</div>}
            </div>
          </Link>
        )}

        {scan.queuedScans.length > 0 && (
          <div className="queue-panel" data-testid="queue">
            <div className="queue-head">Queued ({scan.queuedScans.length})</div>
            <ul className="queue-list">
              {scan.queuedScans.map((q) => {
                const project = scan.projectNameOf(q.project_id);
                return (
                <li key={q.scan_id} className="queue-row">
                  <span className="truncate" title={queueRowText(q.keyword, project)}>
                    {q.keyword}{project && <span className="queue-project"> · {project}</span>}
                  </span>
                  <button type="button" className="queue-remove" title="Remove from queue" aria-label="Remove from queue"
                    onClick={() => void scan.cancelQueuedScan(q.scan_id)}>×</button>
                </li>
                );
              })}
            </ul>
          </div>
        )}
        {scan.interruptedScanAll.length > 0 && (
          <div className="queue-panel" data-testid="interrupted-scan-all" role="status">
            <div className="queue-head">Not scanned ({scan.interruptedScanAll.reduce((n, r) => n + r.keywords.length, 0)})</div>
            {scan.interruptedScanAll.map((run, i) => (
              <div key={i} className="interrupted-run" title={interruptedScanAllText(run)}>
                <div className="interrupted-why">Scan All{run.projectName ? ` of ${run.projectName}` : ""} stopped at a reload</div>
                <ul className="queue-list">
                  {run.keywords.map((k) => <li key={k} className="queue-row"><span className="truncate">{k}</span></li>)}
                </ul>
              </div>
            ))}
            <button type="button" className="link-button" onClick={scan.dismissInterruptedScanAll}>Dismiss</button>
          </div>
        )}
      </div>

      <footer className="sidebar-foot mono">
        <span data-testid="app-version" aria-busy={version === null}>{version === null ? "" : `v${version}`}</span>
        <span className="foot-links">
          <button type="button" className="link-button" onClick={() => openExternal(DOCS_URL)}>Docs</button>
          <button type="button" className="link-button" onClick={() => openExternal(SITE_URL)}>Korvessa</button>
        </span>
      </footer>
    </aside>
  );
}

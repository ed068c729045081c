import { useCallback, useEffect, useRef, useState } from "react";
import { getLogs, invoke, type SystemLogEntry } from "../bridge";
import { PageHeader } from "../components/PageHeader";
import { Badge, Button, Spinner } from "../components/ui";
import { DASH, formatDateTime } from "../lib/formats";
import { useSearchFocus } from "../lib/keyboard";
import { exportSavedNotice } from "../mapExport/exportNotice";
import { toast } from "../lib/toast";
import {
  CATEGORIES, CHECK_INTERVAL_MS, PAGE_SIZE, SEARCH_PAUSE_MS, SEVERITY_MARKS, collectForExport, detailValue, entryText, exportText,
  exportedMessage, logFilter, mergeNewest, parsedDetails, shownLine,
} from "./logs/logModel";
import "./logs/logs.css";

type Mode = "replace" | "append" | "merge";

function entryTime(ts: string): string {
  const t = formatDateTime(ts, { year: false, seconds: true });
  return t === DASH ? ts : t;
}

export default function LogsScreen() {
  const [entries, setEntries] = useState<readonly SystemLogEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [more, setMore] = useState(true);
  const [category, setCategory] = useState("");
  const [severity, setSeverity] = useState("");
  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<string | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [exporting, setExporting] = useState(false);
  const counter = useRef(0);
  const alive = useRef(true);
  const shownCount = useRef(0);
  shownCount.current = entries.length;
  const searchRef = useRef<HTMLInputElement>(null);

  const fetchLogs = useCallback(async (mode: Mode) => {
    const n = ++counter.current;
    if (mode === "replace") setLoading(true);
    if (mode === "append") setLoadingMore(true);
    try {
      const page = await getLogs(logFilter(category, severity, search, PAGE_SIZE, mode === "append" ? shownCount.current : 0));
      if (!alive.current || n !== counter.current) return;
      if (mode === "replace") setEntries(page);
      else if (mode === "append") setEntries((l) => [...l, ...page]);
      else setEntries((l) => mergeNewest(l, page));
      setMore(page.length === PAGE_SIZE);
    } catch (e) {
      if (n === counter.current) console.error("Failed to fetch logs:", e);
    } finally {
      if (alive.current && n === counter.current) {
        setLoading(false);
        setLoadingMore(false);
      }
    }
  }, [category, severity, search]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    void fetchLogs("replace");
  }, [fetchLogs]);

  useEffect(() => {
    const t = setTimeout(() => setSearch(typed), SEARCH_PAUSE_MS);
    return () => clearTimeout(t);
  }, [typed]);

  useEffect(() => {
    if (search !== "" || expanded !== null) return;
    const t = setInterval(() => void fetchLogs("merge"), CHECK_INTERVAL_MS);
    return () => clearInterval(t);
  }, [search, expanded, fetchLogs]);

  useSearchFocus(() => {
    searchRef.current?.focus();
    searchRef.current?.select();
  });

  async function copyEntry(e: SystemLogEntry) {
    try {
      await navigator.clipboard.writeText(entryText(e));
      toast.success("Log entry copied");
    } catch (err) {
      console.error("Failed to copy log entry:", err);
      toast.error("Couldn't copy the log entry");
    }
  }

  async function clearAll() {
    try {
      await invoke("clear_logs");
      setEntries([]);
      setMore(false);
      setConfirmClear(false);
    } catch (e) {
      console.error("Failed to clear logs:", e);
    }
  }

  async function exportLogs() {
    if (exporting) return;
    setExporting(true);
    try {
      const all = await collectForExport((limit, offset) => getLogs(logFilter(category, severity, search, limit, offset)));
      if (all.length === 0) {
        toast.message("Nothing to export");
        return;
      }
      const path = await invoke("save_log_export", { text: exportText(all) });
      exportSavedNotice(exportedMessage(all.length), path);
    } catch (e) {
      console.error("Failed to export logs:", e);
      toast.error(typeof e === "string" ? e : "Couldn't export the log");
    } finally {
      if (alive.current) setExporting(false);
    }
  }

  const filtered = category !== "" || severity !== "" || typed.trim() !== "";
  let body;
  if (loading && entries.length === 0) {
    body = <div className="logs-empty"><Spinner /><p className="muted">Loading logs...</p></div>;
  } else if (entries.length === 0) {
    body = filtered ? (
      <div className="logs-empty">
        <h2 className="display">No entries match these filters</h2>
        <p className="muted">Try a broader search or different filters.</p>
        <Button variant="secondary" onClick={() => {
          setCategory("");
          setSeverity("");
          setTyped("");
          setSearch("");
        }}>Clear filters</Button>
      </div>
    ) : (
      <div className="logs-empty">
        <h2 className="display">No log entries</h2>
        <p className="muted">System events will appear here as you use Korvessa.</p>
      </div>
    );
  } else {
    body = (
      <ul className="log-list" aria-label="Log entries">
        {entries.map((e) => {
          const id = String(e.id);
          const details = parsedDetails(e.details);
          const open = expanded === id;
          const sev = SEVERITY_MARKS[e.severity];
          return (
            <li key={id} className="card card-bordered log-entry">
              <button type="button" className="log-head" aria-expanded={open} onClick={() => setExpanded(open ? null : id)}>
                <span className={`log-mark log-mark-${e.severity}`} aria-label={sev?.label ?? e.severity}>{sev?.mark ?? "•"}</span>
                <span className="log-desc">{e.description}</span>
                <Badge size="sm">{e.category.toUpperCase()}</Badge>
                <span className="mono muted log-time">{entryTime(e.timestamp)}</span>
                {details && <span className={`log-chevron${open ? " log-chevron-open" : ""}`} aria-hidden="true">›</span>}
              </button>
              {open && (
                <div className="log-body">
                  <Button size="sm" variant="secondary" onClick={() => void copyEntry(e)}>Copy entry</Button>
                  {details && (
                    <dl className="log-details">
                      {Object.entries(details).map(([k, v]) => (
                        <div key={k} className="log-detail-row"><dt>{k}:</dt><dd>{detailValue(v)}</dd></div>
                      ))}
                    </dl>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <div className="screen">
      <PageHeader title="System Log" subtitle="Activity history and event log" />
      <div className="screen-body">
        <div className="logs-bar">
          <div className="logs-cats" role="group" aria-label="Filter by category">
            {CATEGORIES.map(([v, l]) => (
              <Button key={v} size="sm" variant={category === v ? "primary" : "ghost"} aria-pressed={category === v}
                onClick={() => setCategory(v)}>{l}</Button>
            ))}
          </div>
          <select className="field-input logs-sev" aria-label="Filter by severity" value={severity} onChange={(e) => setSeverity(e.target.value)}>
            <option value="">All Levels</option>
            {Object.entries(SEVERITY_MARKS).map(([v, s]) => <option key={v} value={v}>{`${s.mark} ${s.label}`}</option>)}
          </select>
          <input ref={searchRef} className="field-input logs-search" aria-label="Search logs" placeholder="Search logs..."
            value={typed} onChange={(e) => setTyped(e.target.value)} />
          <span className="logs-spacer" />
          <Button size="sm" variant="secondary" onClick={() => void fetchLogs("replace")}>↻ Refresh</Button>
          {entries.length > 0 && (
            <>
              {/* Named apart from the "Export" category filter beside it. */}
              <Button size="sm" variant="secondary" disabled={exporting} title="Save the entries matching these filters as a text file"
                aria-label={exporting ? "Exporting log entries..." : "Export log entries"}
                onClick={() => void exportLogs()}>{exporting ? "Exporting..." : "Export"}</Button>
              <Button size="sm" variant="danger" onClick={() => setConfirmClear(true)}>Clear All</Button>
            </>
          )}
        </div>
        {confirmClear && (
          <div className="logs-confirm" role="alert">
            <span>Are you sure? This will permanently delete all log entries.</span>
            <Button size="sm" variant="secondary" onClick={() => setConfirmClear(false)}>Cancel</Button>
            <Button size="sm" variant="danger" onClick={() => void clearAll()}>Delete All Logs</Button>
          </div>
        )}
        {body}
        {more && entries.length > 0 && (
          <div className="logs-more">
            <Button variant="secondary" disabled={loadingMore} onClick={() => void fetchLogs("append")}>
              {loadingMore ? "Loading..." : "Load More"}
            </Button>
          </div>
        )}
        {entries.length > 0 && <p className="muted logs-count">{shownLine(entries.length)}</p>}
      </div>
    </div>
  );
}

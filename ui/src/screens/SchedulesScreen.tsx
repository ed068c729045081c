import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, type Project, type Schedule } from "../bridge";
import { errorText } from "../bridge/host";
import { PageHeader } from "../components/PageHeader";
import { Button, Spinner } from "../components/ui";
import { useSearchFocus } from "../lib/keyboard";
import { toast } from "../lib/toast";
import { useUndoableDelete } from "../lib/undoableDelete";
import { useScanContext } from "../scan/ScanContext";
import { NewScheduleProjectPicker } from "./schedules/NewScheduleProjectPicker";
import { ScheduleCard } from "./schedules/ScheduleCard";
import { ScheduleForm } from "./schedules/ScheduleForm";
import "./schedules/schedules.css";
import { filterSchedules, queueNote, runNowDescription, sortProjectsByName } from "./schedules/scheduleModel";

type FormState = { projectId: string; schedule: Schedule | null } | null;

export default function SchedulesScreen() {
  const [schedules, setSchedules] = useState<Schedule[]>([]);
  const [projects, setProjects] = useState<Map<string, Project>>(new Map());
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [runningId, setRunningId] = useState<string | null>(null);
  const [picker, setPicker] = useState(false);
  const [form, setForm] = useState<FormState>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  const seq = useRef(0);
  const runBusy = useRef(false);
  const { activeScanId, queuedScans } = useScanContext();

  const load = useCallback(async () => {
    const n = ++seq.current;
    try {
      const [list, projs] = await Promise.all([invoke("get_schedules"), invoke("get_projects")]);
      if (!alive.current || n !== seq.current) return;
      setSchedules(Array.isArray(list) ? list : []);
      setProjects(new Map((Array.isArray(projs) ? projs : []).map((p) => [p.id, p])));
      setError(null);
    } catch (e) {
      console.error("Failed to fetch schedules:", e);
      if (alive.current && n === seq.current) setError(e instanceof Error ? e.message : "Failed to fetch schedules");
    } finally {
      if (alive.current && n === seq.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const { pending, remove } = useUndoableDelete((id) => invoke("delete_schedule", { scheduleId: id }), () => void load());
  useSearchFocus(() => {
    searchRef.current?.focus();
    searchRef.current?.select();
  });

  const shown = useMemo(() => filterSchedules(schedules, pending, search, projects), [schedules, pending, search, projects]);
  const sortedProjects = useMemo(() => sortProjectsByName([...projects.values()]), [projects]);

  async function toggle(s: Schedule) {
    try {
      await invoke("update_schedule", { schedule: { ...s, enabled: !s.enabled } });
      toast.success(s.enabled ? "Schedule paused" : "Schedule resumed");
      void load();
    } catch (e) {
      console.error("Error toggling schedule:", e);
      toast.failure("Failed to update schedule", e);
    }
  }

  async function runNow(s: Schedule) {
    if (runBusy.current) return;
    runBusy.current = true;
    setRunningId(s.id);
    try {
      await invoke("run_schedule_now", { scheduleId: s.id });
      toast.success("Starting this schedule's scans", { description: runNowDescription(activeScanId !== null, queuedScans.length) });
      void load();
    } catch (e) {
      console.error("Error running schedule:", e);
      toast.error(typeof e === "string" || e instanceof Error ? errorText(e) || "Couldn't run this schedule" : "Couldn't run this schedule");
    } finally {
      runBusy.current = false;
      if (alive.current) setRunningId(null);
    }
  }

  const note = queueNote(activeScanId !== null, queuedScans.length);
  const subtitle = search.trim() ? `${shown.length} of ${schedules.length} schedules` : "Manage recurring scan automation";
  const formProject = form ? projects.get(form.projectId) : undefined;

  let content;
  if (loading) content = <div className="screen-center"><Spinner /></div>;
  else if (error !== null && schedules.length === 0) {
    content = (
      <div className="empty-state">
        <h2 className="display">Couldn't load schedules</h2>
        <p className="muted">Something went wrong fetching your schedules.</p>
        <Button variant="secondary" onClick={() => void load()}>Retry</Button>
      </div>
    );
  } else if (schedules.length === 0) {
    content = (
      <div className="empty-state">
        <svg className="clock-drawing" viewBox="0 0 48 48" width="64" height="64" aria-hidden="true">
          <circle cx="24" cy="24" r="20" fill="none" stroke="currentColor" strokeWidth="3" />
          <path d="M24 12v12l8 5" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
        </svg>
        <h2 className="display">No Schedules</h2>
        <p className="muted">Use New schedule above, or a project's page, to automate recurring scans.</p>
        <p className="muted">Weekly is recommended — frequent enough to catch rank movement without overloading Google Maps. Bi-weekly or monthly suit businesses with steadier rankings.</p>
      </div>
    );
  } else if (shown.length === 0) {
    content = (
      <div className="empty-state">
        <h2 className="display">No matching schedules</h2>
        <p className="muted">Try a different project name or keyword.</p>
      </div>
    );
  } else {
    content = (
      <div className="schedule-list">
        {shown.map((s) => (
          <ScheduleCard key={s.id} schedule={s} projectName={projects.get(s.project_id)?.name ?? null}
            running={runningId === s.id} runBusy={runningId !== null}
            onRunNow={() => void runNow(s)} onToggle={() => void toggle(s)}
            onEdit={() => setForm({ projectId: s.project_id, schedule: s })}
            onDelete={() => remove(s.id, "Schedule deleted")} />
        ))}
      </div>
    );
  }

  return (
    <div className="screen">
      <PageHeader title="Scheduled Scans" subtitle={subtitle} actions={(
        <>
          <div className="search-box">
            <input ref={searchRef} className="field-input" placeholder="Search schedules..." aria-label="Search schedules"
              value={search} onChange={(e) => setSearch(e.target.value)} />
            {search && <button type="button" className="link-button" aria-label="Clear search" onClick={() => setSearch("")}>✕</button>}
          </div>
          {projects.size > 0 && <Button onClick={() => setPicker(true)}>New schedule</Button>}
        </>
      )} />
      <div className="screen-body">
        {note && <p className="queue-note muted">{note}</p>}
        {content}
      </div>
      {picker && (
        <NewScheduleProjectPicker projects={sortedProjects} onCancel={() => setPicker(false)}
          onContinue={(id) => {
            setPicker(false);
            setForm({ projectId: id, schedule: null });
          }} />
      )}
      {form && (
        <ScheduleForm projectId={form.projectId} projectName={formProject?.name ?? null} keywords={formProject?.keywords ?? []}
          existing={form.schedule} onClose={() => setForm(null)} onSaved={() => void load()} />
      )}
    </div>
  );
}

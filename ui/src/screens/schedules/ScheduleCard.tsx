import { Link } from "react-router";
import type { Schedule } from "../../bridge";
import { EditIcon, PauseIcon, PlayIcon, TrashIcon } from "../../components/icons";
import { Badge, Button } from "../../components/ui";
import { frequencyLabel, lastRunText, nextRunText, scheduleKeywordsText, scheduleTimingText } from "./scheduleModel";

export interface ScheduleCardProps {
  schedule: Schedule;
  projectName: string | null;
  running: boolean;
  runBusy: boolean;
  onRunNow: () => void;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

export function ScheduleCard({ schedule: s, projectName, running, runBusy, onRunNow, onToggle, onEdit, onDelete }: ScheduleCardProps) {
  const paused = !s.enabled;
  return (
    <article className={`card card-bordered schedule-card${paused ? " schedule-paused" : ""}`} aria-label="Schedule">
      <div className="schedule-main">
        <div className="schedule-line">
          {projectName !== null
            ? <Link to={`/project/${s.project_id}`} className="schedule-project" title={projectName}>{projectName}</Link>
            : <span className="schedule-project">Unknown Project</span>}
          <Badge size="sm" variant={paused ? "warning" : "success"}>{paused ? "Paused" : "Active"}</Badge>
          {s.scan_type === "dataforseo" && <Badge size="sm" variant="info">{s.api_mode ? `API · ${s.api_mode}` : "API"}</Badge>}
          {s.scan_type === "native" && <Badge size="sm">Local</Badge>}
        </div>
        <div className="schedule-line muted">
          <span>{frequencyLabel(s.frequency)}</span>
          <span className="mono">{scheduleTimingText(s)}</span>
          <span>{scheduleKeywordsText(s)}</span>
        </div>
        <div className="schedule-line muted">
          <span>Next: <span className="mono">{nextRunText(s)}</span></span>
          <span>Last: <span className="mono">{lastRunText(s)}</span></span>
        </div>
      </div>
      <div className="schedule-actions">
        <Button size="sm" variant="secondary" disabled={paused || runBusy} onClick={onRunNow}
          title={paused ? "Resume this schedule to run it" : "Run now (the regular timing is kept)"}>
          {running ? "Starting..." : "Run now"}
        </Button>
        <Button size="sm" variant="ghost" onClick={onToggle} title={paused ? "Resume schedule" : "Pause schedule"}
          aria-label={paused ? "Resume schedule" : "Pause schedule"}>{paused ? <PlayIcon /> : <PauseIcon />}</Button>
        <Button size="sm" variant="ghost" onClick={onEdit} title="Edit schedule" aria-label="Edit schedule"><EditIcon /></Button>
        <Button size="sm" variant="ghost" onClick={onDelete} title="Delete schedule" aria-label="Delete schedule"><TrashIcon /></Button>
      </div>
    </article>
  );
}

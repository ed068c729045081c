import type { Schedule } from "../bridge";
import { formatDate } from "../lib/formats";
import { scheduleChipLabel } from "./dashboardModel";

export function ScheduleChips({ schedules, onEdit, onAdd }: { schedules: readonly Schedule[]; onEdit: (s: Schedule) => void; onAdd: () => void }) {
  return (
    <div className="schedule-chips">
      {schedules.map((s) => (
        <button key={s.id} type="button" className="schedule-chip" title="Edit schedule" onClick={() => onEdit(s)}>
          <span className={`schedule-dot${s.enabled ? " on" : ""}`} />
          <span>{scheduleChipLabel(s)}</span>
          <span className="field-hint">{!s.enabled ? "· paused" : s.next_run_at ? `· next ${formatDate(s.next_run_at, { year: false })}` : ""}</span>
        </button>
      ))}
      <button type="button" className="btn btn-sm btn-ghost" onClick={onAdd}>{schedules.length === 0 ? "+ Schedule recurring scans" : "+ Add schedule"}</button>
    </div>
  );
}

import { useRef, useState } from "react";
import { createSchedule, invoke, type Schedule } from "../../bridge";
import { CloseIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { Button, Switch } from "../../components/ui";
import { askConfirmation } from "../../dialogs/confirm";
import { formatTimeOfDay, parseTimeOfDay, weekdayName, weekdayOrder } from "../../lib/formats";
import { useModalDismiss } from "../../lib/keyboard";
import { useDisplayPreferences } from "../../lib/preferences";
import { toast } from "../../lib/toast";
import {
  API_MODES, SCAN_TYPES, dayOfMonthChoices, editedScheduleRecord, initialFormValues, newScheduleRecord, sameValues,
  type Frequency, type ScheduleFormValues,
} from "./scheduleModel";
import "./scheduleForm.css";

export interface ScheduleFormProps {
  projectId: string;
  projectName?: string | null;
  keywords?: readonly string[];
  existing?: Schedule | null;
  onClose: () => void;
  onSaved: () => void;
}

const FREQ: { key: Frequency; label: string }[] = [
  { key: "weekly", label: "Weekly" },
  { key: "biweekly", label: "Bi-weekly" },
  { key: "monthly", label: "Monthly" },
];

export function ScheduleForm({ projectId, projectName, keywords = [], existing, onClose, onSaved }: ScheduleFormProps) {
  const prefs = useDisplayPreferences();
  const [snapshot] = useState(() => initialFormValues(existing, keywords));
  const [v, setV] = useState<ScheduleFormValues>(snapshot);
  const [saving, setSaving] = useState(false);
  const asking = useRef(false);
  const set = (patch: Partial<ScheduleFormValues>) => setV((o) => ({ ...o, ...patch }));

  async function requestDismiss() {
    if (saving || asking.current) return;
    if (sameValues(v, snapshot)) return onClose();
    asking.current = true;
    const ok = await askConfirmation({
      title: "Discard your changes?", message: "Your edits to this schedule have not been saved.",
      confirmLabel: "Discard", cancelLabel: "Keep editing", danger: true,
    });
    asking.current = false;
    if (ok) onClose();
  }
  const dismiss = useModalDismiss(() => void requestDismiss());

  async function save() {
    const record = existing ? editedScheduleRecord(existing, v) : newScheduleRecord(projectId, v);
    if (!record) {
      toast.error("Select at least one keyword, or choose a different keyword mode.");
      return;
    }
    setSaving(true);
    try {
      if (existing) {
        await invoke("update_schedule", { schedule: record as Schedule });
        toast.success("Schedule updated");
      } else {
        await createSchedule(record as Parameters<typeof createSchedule>[0]);
        toast.success("Schedule created");
      }
      onSaved();
      onClose();
    } catch (e) {
      console.error("Failed to save schedule:", e);
      toast.failure("Failed to save schedule", e);
    } finally {
      setSaving(false);
    }
  }

  async function remove() {
    if (!existing) return;
    const ok = await askConfirmation({
      title: "Delete this schedule?", message: "This action cannot be undone.", confirmLabel: "Delete schedule", danger: true,
    });
    if (!ok) return;
    try {
      await invoke("delete_schedule", { scheduleId: existing.id });
      toast.success("Schedule removed");
      onSaved();
      onClose();
    } catch (e) {
      console.error("Failed to delete schedule:", e);
      toast.failure("Failed to delete schedule", e);
    }
  }

  const toggleKeyword = (k: string, on: boolean) =>
    setV((o) => ({ ...o, selectedKeywords: on ? [...o.selectedKeywords, k] : o.selectedKeywords.filter((x) => x !== k) }));

  return (
    <Modal backdrop={dismiss} className="schedule-form" aria-labelledby="schedule-form-title">
        <div className="modal-head">
          <div className="modal-head-text">
            <h2 id="schedule-form-title" className="display modal-title">{existing ? "Edit Schedule" : "New Schedule"}</h2>
            <p className="muted">{projectName ? `Project: ${projectName}` : "Set recurring scan automation"}</p>
          </div>
          <Button variant="ghost" size="sm" aria-label="Close" title="Close" data-modal-close onClick={onClose}><CloseIcon /></Button>
        </div>

        <fieldset className="sf-group">
          <legend className="field-label">Frequency</legend>
          <div className="sf-choices">
            {FREQ.map((f) => (
              <Button key={f.key} size="sm" variant={v.frequency === f.key ? "primary" : "secondary"} aria-pressed={v.frequency === f.key}
                onClick={() => set({ frequency: f.key })}>{f.label}</Button>
            ))}
          </div>
          {v.frequency === "weekly" && <p className="muted sf-hint">Recommended</p>}
        </fieldset>

        {v.frequency !== "monthly" ? (
          <div className="field">
            <label className="field-label" htmlFor="sf-dow">Day of Week</label>
            <select id="sf-dow" className="field-input" value={v.dayOfWeek} onChange={(e) => set({ dayOfWeek: Number(e.target.value) })}>
              {weekdayOrder(prefs).map((d) => <option key={d} value={d}>{weekdayName(d, "long")}</option>)}
            </select>
            {v.frequency === "biweekly" && <p className="muted sf-hint">Runs every other {weekdayName(v.dayOfWeek, "long")}.</p>}
          </div>
        ) : (
          <div className="field">
            <label className="field-label" htmlFor="sf-dom">Day of Month</label>
            <select id="sf-dom" className="field-input" value={v.dayOfMonth} onChange={(e) => set({ dayOfMonth: Number(e.target.value) })}>
              {dayOfMonthChoices(v.dayOfMonth).map((d) => <option key={d} value={d}>{d}</option>)}
            </select>
          </div>
        )}

        <div className="field">
          <label className="field-label" htmlFor="sf-time">Time of Day</label>
          <TimeOfDayInput value={v.timeOfDay} onChange={(timeOfDay) => set({ timeOfDay })} />
        </div>

        <fieldset className="sf-group">
          <legend className="field-label">Keywords</legend>
          <div className="sf-choices">
            <Button size="sm" variant={v.keywordMode === "all" ? "primary" : "secondary"} aria-pressed={v.keywordMode === "all"}
              onClick={() => set({ keywordMode: "all" })}>All keywords</Button>
            <Button size="sm" variant={v.keywordMode === "selected" ? "primary" : "secondary"} aria-pressed={v.keywordMode === "selected"}
              onClick={() => set({ keywordMode: "selected" })}>Specific keywords</Button>
          </div>
          {v.keywordMode === "all" && keywords.length > 0 && (
            <div className="sf-keyword-box sf-scroll-7">
              <p className="field-label">Keywords ({keywords.length})</p>
              <ul>{keywords.map((k) => <li key={k}>{k}</li>)}</ul>
            </div>
          )}
          {v.keywordMode === "selected" && (keywords.length === 0 ? (
            <p className="muted">This project has no keywords. Add keywords to the project first.</p>
          ) : (
            <div className="sf-keyword-box">
              <div className="sf-select-head">
                <span className="field-label">Select keywords</span>
                <Button size="sm" variant="ghost" onClick={() => set({ selectedKeywords: [...keywords] })}>All</Button>
                <Button size="sm" variant="ghost" onClick={() => set({ selectedKeywords: [] })}>None</Button>
              </div>
              <p className="muted">{v.selectedKeywords.length} of {keywords.length} selected</p>
              <div className="sf-scroll-10">
                {keywords.map((k) => (
                  <label key={k} className="sf-check">
                    <input type="checkbox" className="checkbox" checked={v.selectedKeywords.includes(k)}
                      onChange={(e) => toggleKeyword(k, e.target.checked)} />
                    {k}
                  </label>
                ))}
              </div>
            </div>
          ))}
        </fieldset>

        <fieldset className="sf-group">
          <legend className="field-label">Scan Type</legend>
          <div className="sf-choices">
            {SCAN_TYPES.map((t) => (
              <Button key={t.key} size="sm" variant={v.scanType === t.key ? "primary" : "secondary"} aria-pressed={v.scanType === t.key}
                onClick={() => set({ scanType: t.key })}>{t.label}</Button>
            ))}
          </div>
          {v.scanType === "default" && <p className="muted sf-hint">Uses the provider configured in Settings.</p>}
          {v.scanType === "dataforseo" && <p className="muted sf-hint">Runs via the DataForSEO API instead of a local browser scan.</p>}
        </fieldset>

        {v.scanType === "dataforseo" && (
          <div className="field">
            <label className="field-label" htmlFor="sf-api">API Mode</label>
            <select id="sf-api" className="field-input" value={v.apiMode} onChange={(e) => set({ apiMode: e.target.value as ScheduleFormValues["apiMode"] })}>
              {API_MODES.map((m) => <option key={m.key} value={m.key}>{m.label}</option>)}
            </select>
            <p className="muted sf-hint">Live is fastest; Standard is cheapest and slowest.</p>
          </div>
        )}

        {existing && (
          <div className="sf-switch-row">
            <div>
              <p className="field-label">Enabled</p>
              <p className="muted sf-hint">Pause or resume this schedule</p>
            </div>
            <Switch label="Enabled" checked={v.enabled} onChange={(enabled) => set({ enabled })} />
          </div>
        )}

        <div className="modal-actions sf-foot">
          {existing && <Button variant="danger" size="sm" disabled={saving} onClick={() => void remove()}>Delete Schedule</Button>}
          <span className="sf-spacer" />
          <Button variant="secondary" onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={saving} onClick={() => void save()}>
            {saving ? "Saving..." : existing ? "Save Changes" : "Create Schedule"}
          </Button>
        </div>
    </Modal>
  );
}

// Typed and shown in the user's time format, as the schedule list shows it
// (a time input would follow the browser's own locale instead); stored as
// "HH:MM". Text that reads as no time is sent as typed, for the back end to refuse.
function TimeOfDayInput({ value, onChange }: { value: string; onChange: (timeOfDay: string) => void }) {
  const prefs = useDisplayPreferences();
  const [text, setText] = useState(() => formatTimeOfDay(value, prefs));
  const unreadable = text.trim() !== "" && parseTimeOfDay(text) === null;
  return (<>
    <input id="sf-time" type="text" inputMode="text" autoComplete="off" className="field-input" value={text}
      placeholder={formatTimeOfDay("18:30", prefs)} aria-invalid={unreadable || undefined} aria-describedby={unreadable ? "sf-time-hint" : undefined}
      onChange={(e) => {
        setText(e.target.value);
        onChange(parseTimeOfDay(e.target.value) ?? e.target.value.trim());
      }}
      onBlur={() => {
        const t = parseTimeOfDay(text);
        if (t) setText(formatTimeOfDay(t, prefs));
      }} />
    {unreadable && <p id="sf-time-hint" className="muted sf-hint">Enter a time such as {formatTimeOfDay("18:30", prefs)}.</p>}
  </>);
}

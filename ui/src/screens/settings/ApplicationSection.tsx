import { useEffect, useRef, useState } from "react";
import { hostKind, invoke, type AppSettings } from "../../bridge";
import { Button, Switch } from "../../components/ui";
import { SCALES, scaleLabel, setScale, useScale } from "../../lib/scale";
import { openExternal } from "../../lib/openExternal";
import { failureReason, toast } from "../../lib/toast";
import { SettingRow, SettingsCard } from "./SettingRow";
import { exportFolderText } from "./settingsModel";

type CloseAction = "ask" | "tray" | "quit";
const CLOSE_TOASTS: Record<CloseAction, string> = { ask: "Will ask each time", tray: "Will minimize to tray", quit: "Will quit on close" };
const DOCS_URL = "https://korvessa.com/docs";
const CONTACT_URL = "https://korvessa.com/contact";
// What the scan engine says when no browser is found: the same words here.
const NO_BROWSER_HINT = "Chromium is not installed: install the chromium package, set its path in Settings, or use the DataForSEO provider";

function Select({ id, value, options, onChange, disabled }: {
  id: string; value: string; options: [string, string][]; onChange: (v: string) => void; disabled?: boolean;
}) {
  return (
    <select id={id} className="field-input" value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      {options.map(([v, l]) => <option key={v} value={v}>{l}</option>)}
    </select>
  );
}

export function FormatsCard({ work, update }: { work: AppSettings; update: (patch: Partial<AppSettings>) => void }) {
  return (
    <SettingsCard title="Formats">
      <SettingRow label={<label htmlFor="set-date">Date format</label>}
        help="How dates are shown in the app and on exported map images. Export file names always use YYYY-MM-DD so they sort in order.">
        <Select id="set-date" value={work.date_format || "system"} onChange={(v) => update({ date_format: v })} options={[
          ["system", "Match this computer"], ["mdy", "Month first: Oct 19, 2026"], ["dmy", "Day first: 19 Oct 2026"], ["ymd", "Year first: 2026-10-19"],
        ]} />
      </SettingRow>
      <SettingRow label={<label htmlFor="set-time">Time format</label>}>
        <Select id="set-time" value={work.time_format || "system"} onChange={(v) => update({ time_format: v })} options={[
          ["system", "Match this computer"], ["12h", "12-hour: 2:30 PM"], ["24h", "24-hour: 14:30"],
        ]} />
      </SettingRow>
      <SettingRow label={<label htmlFor="set-distance">Distance units</label>}
        help="Used for grid spacing and coverage. Spacing is still stored in meters, so switching units never changes a project's grid.">
        <Select id="set-distance" value={work.distance_unit || "metric"} onChange={(v) => update({ distance_unit: v })} options={[
          ["metric", "Meters and kilometers"], ["imperial", "Feet and miles"],
        ]} />
      </SettingRow>
      <SettingRow label={<label htmlFor="set-week">First day of the week</label>} help="The order days are listed in when you set up a schedule.">
        <Select id="set-week" value={work.week_start || "sunday"} onChange={(v) => update({ week_start: v })} options={[
          ["sunday", "Sunday"], ["monday", "Monday"],
        ]} />
      </SettingRow>
    </SettingsCard>
  );
}

export function ApplicationCard({ work, saved, update, setBoth, onCloseSaving }: {
  work: AppSettings; saved: AppSettings; update: (patch: Partial<AppSettings>) => void;
  setBoth: (patch: Partial<AppSettings>) => void; onCloseSaving: (busy: boolean) => void;
}) {
  const scale = useScale();
  const [closeAction, setCloseAction] = useState<CloseAction>("ask");
  const [closeSaving, setCloseSaving] = useState(false);
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [autoSaving, setAutoSaving] = useState(false);
  const [folder, setFolder] = useState<{ path: string; is_default: boolean; default_path: string } | null>(null);
  const [dbPath, setDbPath] = useState<string | null>(null);
  const [detecting, setDetecting] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const [backingUp, setBackingUp] = useState(false);
  // A page in a browser tab cannot show the system's folder chooser: there the folder is typed.
  const typedFolder = hostKind() === "browser";
  const [folderText, setFolderText] = useState("");
  const [folderError, setFolderError] = useState<string | null>(null);
  // A refusal of a typed folder is about that text only: once another folder
  // is chosen, reset or saved, it no longer applies.
  useEffect(() => setFolderError(null), [work.download_path, saved.download_path]);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const keep = <T,>(p: Promise<T>, set: (v: T) => void) => p.then((v) => alive.current && set(v)).catch(() => {});
    keep(invoke("get_autostart"), setAutostart);
    keep(invoke("get_export_folder"), setFolder);
    keep(invoke("get_database_path"), setDbPath);
    keep(invoke("get_close_action"), setCloseAction);
    return () => {
      alive.current = false;
    };
  }, []);

  async function changeClose(next: CloseAction) {
    const prev = closeAction;
    setCloseAction(next);
    setCloseSaving(true);
    onCloseSaving(true);
    try {
      await invoke("set_close_action", { action: next });
      toast.success(CLOSE_TOASTS[next]);
      setBoth({ close_action: next });
    } catch (e) {
      console.error("Failed to set close action:", e);
      toast.failure("Failed to save close behavior", e);
      setCloseAction(prev);
      update({ close_action: prev });
    } finally {
      setCloseSaving(false);
      onCloseSaving(false);
    }
  }

  async function changeAutostart(next: boolean) {
    if (autoSaving) return;
    const prev = autostart;
    setAutostart(next);
    setAutoSaving(true);
    try {
      const now = await invoke("set_autostart", { enabled: next });
      setAutostart(now);
      toast.success(now ? "Korvessa will start in the tray when you sign in" : "Korvessa will no longer start when you sign in");
    } catch (e) {
      console.error("Failed to change start-at-login:", e);
      setAutostart(prev);
      toast.failure("Couldn't change the start-at-login setting", e);
    } finally {
      setAutoSaving(false);
    }
  }

  async function detect() {
    setDetecting(true);
    try {
      const p = await invoke("detect_chrome_path");
      if (p) {
        update({ chrome_path: p });
        toast.success("Chrome detected successfully");
      } else toast.error(NO_BROWSER_HINT);
    } catch (e) {
      toast.failure("Failed to detect Chrome", e);
    } finally {
      setDetecting(false);
    }
  }

  async function chooseFolder() {
    setChoosing(true);
    try {
      const p = await invoke("pick_export_folder", {});
      if (p) update({ download_path: p });
    } catch (e) {
      console.error("Folder picker failed:", e);
      toast.failure("Couldn't open the folder picker", e);
    } finally {
      setChoosing(false);
    }
  }

  // The back end checks a typed folder by the export-path rules and answers it, or why not.
  async function applyTypedFolder() {
    setChoosing(true);
    setFolderError(null);
    try {
      const p = await invoke("pick_export_folder", { path: folderText });
      if (p && alive.current) {
        update({ download_path: p });
        setFolderText("");
      }
    } catch (e) {
      if (alive.current) setFolderError(failureReason(e) ?? "That folder can't hold exports");
    } finally {
      if (alive.current) setChoosing(false);
    }
  }

  async function openFolder() {
    try {
      await invoke("open_export_folder");
    } catch (e) {
      console.error("Failed to open the export folder:", e);
      toast.failure("Couldn't open the export folder", e);
    }
  }

  async function backup() {
    setBackingUp(true);
    try {
      const p = await invoke("export_database_backup");
      toast.success(`Database backed up to ${p}`);
    } catch (e) {
      toast.failure("Failed to backup database", e);
    } finally {
      setBackingUp(false);
    }
  }

  const ownFolder = (work.download_path ?? "").trim() !== "";
  return (
    <SettingsCard title="Application">
      {/* A browser tab has the browser's own zoom (Ctrl + and -), which this would only fight. */}
      {!typedFolder && (
        <SettingRow label={<label htmlFor="set-scale">Interface size</label>}
          help="Makes text, controls, and the map larger or smaller. Applies immediately. Shortcuts: Ctrl or Cmd with + and −, and Ctrl or Cmd 0 to reset.">
          <select id="set-scale" className="field-input" value={scale} onChange={(e) => setScale(Number(e.target.value))}>
            {SCALES.map((f) => <option key={f} value={f}>{scaleLabel(f)}{f === 1 ? " (default)" : ""}</option>)}
          </select>
        </SettingRow>
      )}
      <SettingRow label={<label htmlFor="set-close">When I close the window</label>}
        help={<>Applies immediately<br />When minimized to tray, scans, schedules, and the MCP server keep running. Double-click the tray icon to restore the window.</>}>
        <Select id="set-close" value={closeAction} disabled={closeSaving} onChange={(v) => void changeClose(v as CloseAction)}
          options={[["ask", "Ask each time"], ["tray", "Minimize to tray"], ["quit", "Quit Korvessa"]]} />
      </SettingRow>
      {autostart !== null && (
        <SettingRow label="Start Korvessa when I sign in" help="Starts in the tray, so scheduled scans run without you opening the app. Applies immediately.">
          <Switch label="Start Korvessa when I sign in" checked={autostart} disabled={autoSaving} onChange={(v) => void changeAutostart(v)} />
        </SettingRow>
      )}
      <SettingRow label="Notify me when scans finish"
        help="A desktop notification once queued scans are done or one fails. Only shown while Korvessa is in the tray or behind other windows.">
        <Switch label="Notify me when scans finish" checked={work.notify_scan_finished !== false} onChange={(v) => update({ notify_scan_finished: v })} />
      </SettingRow>
      <SettingRow label={<label htmlFor="set-missed">Missed scheduled scans</label>}
        help="When a scheduled scan was due while Korvessa was closed. Each schedule runs at most once to catch up, and never when its next run is less than a day away.">
        <Select id="set-missed" value={work.missed_schedule_action || "ask"} onChange={(v) => update({ missed_schedule_action: v })}
          options={[["ask", "Ask me"], ["run", "Run when Korvessa opens"], ["skip", "Skip them"]]} />
      </SettingRow>
      <SettingRow label={<label htmlFor="set-theme">Default Map Theme</label>}>
        <Select id="set-theme" value={work.map_theme || "dark"} onChange={(v) => update({ map_theme: v })}
          options={[["light", "Light"], ["dark", "Dark"], ["white", "White"], ["black", "Black"], ["grayscale", "Grayscale"]]} />
      </SettingRow>
      <SettingRow label={<label htmlFor="set-chrome">Chrome Executable Path</label>}>
        <div className="settings-buttons">
          <input id="set-chrome" className="field-input" placeholder="Auto-detect or enter path" value={work.chrome_path ?? ""}
            onChange={(e) => update({ chrome_path: e.target.value === "" ? null : e.target.value })} />
          <Button size="sm" variant="secondary" disabled={detecting} onClick={() => void detect()}>{detecting ? "Detecting..." : "Detect"}</Button>
        </div>
      </SettingRow>
      <SettingRow label="Export folder" stacked help={(
        <>
          Map images and scan CSVs are saved here, in a folder per project and, inside it, a folder per keyword.
          {(work.download_path ?? null) !== (saved.download_path ?? null) && <><br />Takes effect when you save settings.</>}
        </>
      )}>
        <p className="mono export-folder setting-path" data-testid="export-folder">{exportFolderText(work.download_path, folder?.default_path)}</p>
        {typedFolder && (
          <div className="settings-buttons">
            <input className="field-input" aria-label="Export folder path" placeholder="/home/you/Documents/Korvessa exports" value={folderText}
              onChange={(e) => { setFolderText(e.target.value); setFolderError(null); }}
              onKeyDown={(e) => { if (e.key === "Enter" && folderText.trim()) void applyTypedFolder(); }} />
            <Button size="sm" variant="secondary" disabled={choosing || !folderText.trim()} onClick={() => void applyTypedFolder()}>
              {choosing ? "Checking..." : "Use this folder"}
            </Button>
          </div>
        )}
        {typedFolder && (folderError
          ? <p className="field-error" role="alert">{folderError}</p>
          : <p className="muted setting-help">This tab cannot show a folder chooser: type the full path of a folder in your Downloads, Desktop, Documents or home folder. A folder that does not exist yet is created with the first export.</p>)}
        <div className="settings-buttons">
          {!typedFolder && <Button size="sm" variant="secondary" disabled={choosing} onClick={() => void chooseFolder()}>{choosing ? "Choosing..." : "Choose folder..."}</Button>}
          {ownFolder && <Button size="sm" variant="ghost" onClick={() => update({ download_path: null })}>Use default</Button>}
          <Button size="sm" variant="ghost" onClick={() => void openFolder()}>Open folder</Button>
        </div>
      </SettingRow>
      <SettingRow label="Database backup"
        help="Create a copy of your database file in your export folder. Useful for safekeeping, transferring to a new PC, or before updating.">
        <Button size="sm" variant="secondary" disabled={backingUp} onClick={() => void backup()}>{backingUp ? "Backing up..." : "Export Database Backup"}</Button>
      </SettingRow>
      <SettingRow label="Database location" stacked>
        {dbPath ? <p className="mono setting-path" data-testid="database-path">{dbPath}</p> : (
          <p className="mono pre-line">{"macOS: ~/Library/Application Support/com.korvessa.desktop/\nWindows: %APPDATA%\\com.korvessa.desktop\\\nLinux: ~/.local/share/com.korvessa.desktop/"}</p>
        )}
      </SettingRow>
    </SettingsCard>
  );
}

export function HelpCard() {
  const open = openExternal;
  return (
    <SettingsCard title="Help & support" description="Guides for every feature live in the docs, and the contact form reaches the Korvessa team.">
      <SettingRow label="Documentation" help="Guides for every feature, scanning, and connecting your agent">
        <Button size="sm" variant="secondary" onClick={() => open(DOCS_URL)}>Open the docs</Button>
      </SettingRow>
      <SettingRow label="Contact support" help="Questions, feedback, or issues. Send a message">
        <Button size="sm" variant="secondary" onClick={() => open(CONTACT_URL)}>Get in touch</Button>
      </SettingRow>
    </SettingsCard>
  );
}

import { useCallback, useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { invoke, type AppSettings } from "../bridge";
import { PageHeader } from "../components/PageHeader";
import { Button, Spinner } from "../components/ui";
import { askConfirmation } from "../dialogs/confirm";
import { holdUnsavedChanges } from "../lib/unsavedChanges";
import { normalizeDisplayPreferences, setDisplayPreferences } from "../lib/preferences";
import { toast } from "../lib/toast";
import { ApplicationCard, FormatsCard, HelpCard } from "./settings/ApplicationSection";
import { DataForSeoSection } from "./settings/DataForSeoSection";
import { ResultsSection } from "./settings/ResultsSection";
import { ScanningSection } from "./settings/ScanningSection";
import "./settings/settings.css";
import {
  SECTIONS, capValid, keepLastValid, loadedSettings, normalizeWorkingSettings, settingsChanged, validationMessage, websiteInvalid,
  websiteMatches, type SectionKey,
} from "./settings/settingsModel";
import { WhiteLabelSection } from "./settings/WhiteLabelSection";

/** Stops in-app link clicks while there are unsaved changes and asks first. */
function useLeaveGuard(active: boolean) {
  const navigate = useNavigate();
  const location = useLocation();
  const asking = useRef(false);
  useEffect(() => {
    if (!active) return;
    // Navigation the program starts itself (an automatic export) asks through this hold.
    const release = holdUnsavedChanges();
    const onUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    const onClick = (e: MouseEvent) => {
      if (e.defaultPrevented || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
      const a = (e.target as Element | null)?.closest?.("a");
      const href = a?.getAttribute("href");
      if (!href || !href.startsWith("/") || href.startsWith("//")) return;
      if (new URL(href, window.location.origin).pathname === location.pathname) return;
      e.preventDefault();
      e.stopPropagation();
      if (asking.current) return;
      asking.current = true;
      void askConfirmation({
        title: "Discard unsaved settings changes?", message: "The changes you made on this page have not been saved.",
        confirmLabel: "Discard", cancelLabel: "Stay", danger: true,
      }).then((ok) => {
        asking.current = false;
        if (ok) navigate(href);
      });
    };
    window.addEventListener("beforeunload", onUnload);
    document.addEventListener("click", onClick, true);
    return () => {
      release();
      window.removeEventListener("beforeunload", onUnload);
      document.removeEventListener("click", onClick, true);
    };
  }, [active, location.pathname, navigate]);
}

export default function SettingsScreen() {
  const [work, setWork] = useState<AppSettings | null>(null);
  const [saved, setSaved] = useState<AppSettings | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [closeSaving, setCloseSaving] = useState(false);
  const [keepText, setKeepText] = useState("0");
  const [capText, setCapText] = useState("");
  const [section, setSection] = useState<SectionKey>("scanning");
  const alive = useRef(true);

  const adopt = useCallback((s: AppSettings) => {
    setWork(s);
    setSaved(s);
    setDisplayPreferences(normalizeDisplayPreferences(s));
    setKeepText(String(s.keep_last_scans_per_keyword));
    setCapText(s.dataforseo_monthly_cap_usd === null ? "" : String(s.dataforseo_monthly_cap_usd));
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const s = await invoke("get_settings");
      if (alive.current) adopt(loadedSettings(s));
    } catch (e) {
      console.error("Failed to load settings:", e);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [adopt]);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const changed = settingsChanged(work, saved);
  useLeaveGuard(changed);

  const update = (patch: Partial<AppSettings>) => setWork((w) => (w ? { ...w, ...patch } : w));
  const setBoth = (patch: Partial<AppSettings>) => {
    setWork((w) => (w ? { ...w, ...patch } : w));
    setSaved((s) => (s ? { ...s, ...patch } : s));
  };

  if (loading || !work || !saved) {
    return (
      <div className="screen">
        <PageHeader title="Settings" subtitle="Configure application parameters" />
        <div className="screen-body">
          {loading ? (
            <div className="settings-center"><Spinner /><p className="muted">Loading settings...</p></div>
          ) : (
            <div className="settings-center">
              <h2 className="display">Couldn't load settings</h2>
              <p className="muted">Something went wrong fetching your settings.</p>
              <Button variant="secondary" onClick={() => void load()}>Retry</Button>
            </div>
          )}
        </div>
      </div>
    );
  }

  const invalid: string[] = [];
  if (!keepLastValid(keepText)) invalid.push("Results");
  if (!capValid(capText)) invalid.push("DataForSEO");
  if (websiteInvalid(work.report_contact_url, saved.report_contact_url)) invalid.push("White Label");
  const message = validationMessage(invalid);

  async function save() {
    if (!work || !saved || closeSaving) return;
    setSaving(true);
    let next = normalizeWorkingSettings(work);
    if (next.report_contact_url && !websiteMatches(next.report_contact_url)) next = { ...next, report_contact_url: saved.report_contact_url };
    setWork(next);
    try {
      const stored = await invoke("update_settings", { settings: next });
      // Show what was stored: the back end may drop a value (a folder it cannot use, a bad address).
      const result = stored && typeof stored === "object" ? loadedSettings({ ...next, ...stored }) : next;
      if (alive.current) {
        adopt(result);
        toast.success("Settings saved");
      }
    } catch (e) {
      toast.error(typeof e === "string" ? `Failed to save settings: ${e}` : "Failed to save settings");
    } finally {
      if (alive.current) setSaving(false);
    }
  }

  return (
    <div className="screen settings-screen">
      <PageHeader title="Settings" subtitle="Configure application parameters" />
      <div className="screen-body settings-layout">
        <nav className="settings-nav" aria-label="Settings sections">
          {SECTIONS.map((s) => (
            <button key={s.key} type="button" className={`settings-nav-item${section === s.key ? " settings-nav-on" : ""}`}
              aria-current={section === s.key ? "page" : undefined} onClick={() => setSection(s.key)}>{s.label}</button>
          ))}
        </nav>
        <div className="settings-content">
          <div hidden={section !== "scanning"}><ScanningSection work={work} update={update} replace={setWork} /></div>
          <div hidden={section !== "results"}><ResultsSection work={work} update={update} keepText={keepText} setKeepText={setKeepText} /></div>
          <div hidden={section !== "dataforseo"}><DataForSeoSection work={work} update={update} capText={capText} setCapText={setCapText} /></div>
          <div hidden={section !== "white-label"}><WhiteLabelSection work={work} saved={saved} update={update} /></div>
          <div hidden={section !== "application"} className="settings-stack">
            <FormatsCard work={work} update={update} />
            <ApplicationCard work={work} saved={saved} update={update} setBoth={setBoth} onCloseSaving={setCloseSaving} />
          </div>
          <div hidden={section !== "help"}><HelpCard /></div>
          <div className="settings-save">
            {changed && <span className="text-warning">Unsaved changes</span>}
            {message && <span className="text-bad" role="alert">{message}</span>}
            <Button disabled={saving || closeSaving || !changed || invalid.length > 0} onClick={() => void save()}>
              {saving ? "Saving..." : "Save Settings"}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}

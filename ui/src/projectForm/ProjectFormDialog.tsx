import { lazy, Suspense, useEffect, useRef, useState, type FormEvent } from "react";
import { invoke, type CreateProjectInput, type GridShape, type Project } from "../bridge";
import { CloseIcon } from "../components/icons";
import { Modal } from "../components/Modal";
import { ShapeDrawing } from "../components/ShapeDrawing";
import { Button, Spinner } from "../components/ui";
import { askConfirmation } from "../dialogs/confirm";
import { useModalDismiss } from "../lib/keyboard";
import { holdUnsavedChanges } from "../lib/unsavedChanges";
import { formatDistance, gridLabel, gridOptionLabel, gridPointCount, metersToSpacingInput, spacingInputToMeters, spacingInputUnit } from "../lib/formats";
import { KeywordEditor } from "./KeywordEditor";
import { GRID_SIZES, PRESETS, SHAPES, formProblems, importMessage, looksLikeLink, looksLikeMapsLink, matchPreset, validLocation, type FormField, type PresetKey } from "./presets";
import "../projects/projects.css";

// The map library loads with the form's preview, not with the projects screen that opens it first.
const GridPreview = lazy(() => import("./GridPreview").then((m) => ({ default: m.GridPreview })));

type Kind = "client" | "prospect";
interface Message { ok: boolean; text: string }
const FIELD_INPUT: Record<FormField, string> = { name: "pf-name", business_name: "pf-business", coordinates: "pf-lat", keywords: "pf-keywords" };

function fromProject(p: Project): CreateProjectInput {
  return {
    name: p.name, business_name: p.business_name, address: p.address ?? "", latitude: p.latitude, longitude: p.longitude,
    keywords: [...(p.keywords ?? [])], grid_size: p.grid_size, grid_spacing_meters: p.grid_spacing_meters, grid_shape: p.grid_shape,
    kind: p.kind === "prospect" ? "prospect" : "client",
  };
}

export interface ProjectFormDialogProps {
  title: string;
  subtitle?: string;
  initialData?: Project;
  template?: Project;
  defaultKind?: Kind;
  submitLabel?: string;
  onSubmit: (values: CreateProjectInput) => Promise<unknown>;
  onClose: () => void;
}

export function ProjectFormDialog(props: ProjectFormDialogProps) {
  const { title, subtitle, onClose } = props;
  const dirty = useRef(false);
  const release = useRef<(() => void) | null>(null);
  useEffect(() => () => release.current?.(), []);
  const [asking, setAsking] = useState(false);
  const requestClose = async () => {
    if (asking) return;
    if (!dirty.current) return onClose();
    setAsking(true);
    const ok = await askConfirmation({ title: "Discard your changes?", message: "What you entered in this form will be lost.", confirmLabel: "Discard", cancelLabel: "Keep editing", danger: true });
    setAsking(false);
    if (ok) onClose();
  };
  const dismiss = useModalDismiss(() => void requestClose(), !asking);
  return (
    <Modal backdrop={dismiss} className="project-form-panel" aria-labelledby="project-form-title">
      <div className="modal-head">
        <div className="modal-head-text">
          <h2 id="project-form-title" className="modal-title">{title}</h2>
          {subtitle && <p className="modal-text">{subtitle}</p>}
        </div>
        <button type="button" className="icon-btn" aria-label="Close" title="Close" data-modal-close onClick={onClose}><CloseIcon size={18} /></button>
      </div>
      <ProjectForm {...props} onDirtyChange={() => { dirty.current = true; release.current ??= holdUnsavedChanges(); }} onCancel={onClose} />
    </Modal>
  );
}

function ProjectForm({ initialData, template, defaultKind, submitLabel = "Create Project", onSubmit, onDirtyChange, onCancel }: ProjectFormDialogProps & { onDirtyChange: () => void; onCancel: () => void }) {
  const source = initialData ?? template;
  const [values, setValues] = useState<CreateProjectInput>(() => {
    if (initialData) return fromProject(initialData);
    if (template) return { ...fromProject(template), name: `${template.name} (copy)` };
    return { name: "", business_name: "", address: "", latitude: 0, longitude: 0, keywords: [], grid_size: 7, grid_spacing_meters: 1000, kind: defaultKind ?? "client" };
  });
  const initialPreset = source ? matchPreset(source.grid_size, source.grid_spacing_meters) : "standard";
  const [preset, setPreset] = useState<PresetKey | null>(initialPreset);
  const [advanced, setAdvanced] = useState(source ? initialPreset === null : false);
  const [spacingText, setSpacingText] = useState<string | null>(null);
  const [theme, setTheme] = useState<string | undefined>();
  const [link, setLink] = useState("");
  const [importBusy, setImportBusy] = useState(false);
  const [importMsg, setImportMsg] = useState<Message | null>(null);
  const [geoBusy, setGeoBusy] = useState(false);
  const [geoMsg, setGeoMsg] = useState<Message | null>(null);
  // The fields the last submit found wanting; each leaves the alert once its value is right.
  const [flagged, setFlagged] = useState<ReadonlySet<FormField>>(new Set());
  const [alert, setAlert] = useState<{ text: string; n: number } | null>(null);
  const [saving, setSaving] = useState(false);
  const shapePicked = useRef(false);
  const importSeq = useRef(0);
  const geoSeq = useRef(0);
  const alertRef = useRef<HTMLDivElement>(null);

  const markDirty = () => onDirtyChange();
  const set = (patch: Partial<CreateProjectInput>) => setValues((v) => ({ ...v, ...patch }));

  useEffect(() => {
    const create = !initialData && !template;
    invoke("get_settings").then((s) => {
      setTheme(s.map_theme);
      if (create && !shapePicked.current && s.default_grid_shape) setValues((v) => ({ ...v, grid_shape: s.default_grid_shape }));
    }, () => {});
  }, [initialData, template]);

  // Unless the field to mend lies further down, where showing the alert would scroll it away.
  const alertInView = useRef(true);
  useEffect(() => {
    if (alert && alertInView.current) alertRef.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [alert]);
  const problems = formProblems(values).filter((p) => flagged.has(p.field));
  const wrong = (field: FormField) => (problems.some((p) => p.field === field) ? " field-input-error" : "");

  const shape: GridShape = values.grid_shape ?? "square";
  const size = values.grid_size ?? 7;
  const spacing = values.grid_spacing_meters ?? 1000;
  const unit = spacingInputUnit();

  const runImport = async (url: string) => {
    if (!url.trim()) {
      setImportMsg({ ok: false, text: "Paste a Google Maps link first" });
      return;
    }
    const n = ++importSeq.current;
    setImportBusy(true);
    try {
      const r = await invoke("import_maps_listing", { url: url.trim() });
      if (n !== importSeq.current) return;
      setValues((v) => ({
        ...v, latitude: r.latitude, longitude: r.longitude,
        business_name: r.business_name || v.business_name,
        name: v.name.trim() ? v.name : (r.business_name || v.name),
        address: r.address || v.address,
      }));
      setGeoMsg(null);
      setImportMsg({ ok: true, text: importMessage(r) });
      markDirty();
    } catch (e) {
      if (n === importSeq.current) setImportMsg({ ok: false, text: String(e instanceof Error ? e.message : e) });
    } finally {
      if (n === importSeq.current) setImportBusy(false);
    }
  };

  const runGeocode = async () => {
    const address = values.address.trim();
    if (!address) {
      setGeoMsg({ ok: false, text: "Enter an address first" });
      return;
    }
    if (looksLikeMapsLink(address)) {
      setLink(address);
      set({ address: "" });
      return runImport(address);
    }
    const n = ++geoSeq.current;
    setGeoBusy(true);
    try {
      const r = await invoke("geocode_address", { address });
      if (n !== geoSeq.current) return;
      set({ latitude: r.latitude, longitude: r.longitude });
      setGeoMsg({ ok: true, text: `✓ Coordinates set · ${r.display_name}` });
      markDirty();
    } catch (e) {
      if (n === geoSeq.current) setGeoMsg({ ok: false, text: String(e instanceof Error ? e.message : e) });
    } finally {
      if (n === geoSeq.current) setGeoBusy(false);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const found = formProblems(values);
    if (found.length > 0) {
      // Every field at once, and the first of them ready to type in.
      setFlagged(new Set(found.map((p) => p.field)));
      setAlert((a) => ({ text: found.map((p) => p.text).join("\n"), n: (a?.n ?? 0) + 1 }));
      const first = found[0]!.field;
      alertInView.current = first === "name" || first === "business_name";
      document.getElementById(FIELD_INPUT[first])?.focus({ preventScroll: alertInView.current });
      return;
    }
    setSaving(true);
    setAlert(null);
    setFlagged(new Set());
    try {
      await onSubmit(values);
    } catch (err) {
      alertInView.current = true;
      setAlert((a) => ({ text: err instanceof Error ? err.message : "Failed to save project", n: (a?.n ?? 0) + 1 }));
    } finally {
      setSaving(false);
    }
  };

  const num = (t: string) => {
    const n = Number.parseFloat(t);
    return Number.isFinite(n) ? n : 0;
  };
  const choosePreset = (k: PresetKey) => {
    const p = PRESETS.find((x) => x.key === k)!;
    setAdvanced(false);
    setSpacingText(null);
    setPreset(k);
    set({ grid_size: p.size, grid_spacing_meters: p.spacing });
    markDirty();
  };
  const setGrid = (s: number, m: number) => {
    set({ grid_size: s, grid_spacing_meters: m });
    const p = matchPreset(s, m);
    if (p) setPreset(p);
  };

  return (
    <form className="project-form" onSubmit={submit} onInput={markDirty} noValidate={false}>
      {alert && (flagged.size === 0 || problems.length > 0) && (
        <div ref={alertRef} key={alert.n} role="alert" className="form-alert">
          {flagged.size === 0 ? alert.text : problems.map((p) => <div key={p.field}>{p.text}</div>)}
        </div>
      )}

      <div className="form-box">
        <label className="field-label" htmlFor="pf-link">Import from Google Maps</label>
        <p className="field-hint">Paste the business's Google Maps link (Share, then Copy link) to fill in its name, location and address.</p>
        <div className="field-row">
          <input id="pf-link" className="field-input" value={link} placeholder="https://maps.app.goo.gl/..."
            onChange={(e) => { setLink(e.target.value); setImportMsg(null); }}
            onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); if (!importBusy) void runImport(link); } }}
            onPaste={(e) => {
              const t = e.clipboardData.getData("text");
              if (!importBusy && looksLikeLink(t)) {
                e.preventDefault();
                setLink(t);
                void runImport(t);
              }
            }} />
          <Button variant="secondary" disabled={!link.trim() || importBusy} onClick={() => void runImport(link)}>{importBusy ? "Importing..." : "Import"}</Button>
        </div>
        {importMsg && <p className={importMsg.ok ? "field-ok" : "field-error"} role={importMsg.ok ? "status" : "alert"}>{importMsg.text}</p>}
      </div>

      <Field label="Project Name *" id="pf-name">
        <input id="pf-name" className={`field-input${wrong("name")}`} value={values.name} placeholder="Client ABC - Main Location" onChange={(e) => set({ name: e.target.value })} />
      </Field>
      <Field label="Business Name *" id="pf-business">
        <input id="pf-business" className={`field-input${wrong("business_name")}`} value={values.business_name} placeholder="Exact business name on Google Maps" onChange={(e) => set({ business_name: e.target.value })} />
      </Field>
      <div className="field">
        <span className="field-label">Type</span>
        <div className="segmented" role="radiogroup" aria-label="Type">
          {(["client", "prospect"] as const).map((k) => (
            <button key={k} type="button" role="radio" aria-checked={values.kind === k} className={values.kind === k ? "active" : ""}
              onClick={() => { set({ kind: k }); markDirty(); }}>{k === "client" ? "Client" : "Prospect"}</button>
          ))}
        </div>
        <p className="field-hint">Prospects are businesses you scan to pitch. They're listed on their own tab. Switch to Client when they sign.</p>
      </div>
      <Field label="Address" id="pf-address">
        <div className="field-row">
          <input id="pf-address" className="field-input" value={values.address} placeholder="123 Main St, City, State"
            onChange={(e) => { set({ address: e.target.value }); setGeoMsg(null); }}
            onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); if (!geoBusy) void runGeocode(); } }}
            onBlur={() => { if (values.address.trim() && values.latitude === 0 && values.longitude === 0 && !geoBusy && !geoMsg) void runGeocode(); }} />
          <Button variant="secondary" disabled={!values.address.trim() || geoBusy} onClick={() => void runGeocode()}>
            {geoBusy ? <><Spinner /> Looking up...</> : "Geocode"}
          </Button>
        </div>
        {geoMsg && <p className={geoMsg.ok ? "field-ok" : "field-error"} role={geoMsg.ok ? "status" : "alert"}>{geoMsg.text}</p>}
      </Field>
      <div className="field-pair">
        <Field label="Latitude *" id="pf-lat">
          <input id="pf-lat" type="number" step="any" className={`field-input${wrong("coordinates")}`} placeholder="40.7128"
            value={values.latitude === 0 ? "" : values.latitude} onChange={(e) => set({ latitude: num(e.target.value) })} />
        </Field>
        <Field label="Longitude *" id="pf-lon">
          <input id="pf-lon" type="number" step="any" className={`field-input${wrong("coordinates")}`} placeholder="-74.0060"
            value={values.longitude === 0 ? "" : values.longitude} onChange={(e) => set({ longitude: num(e.target.value) })} />
        </Field>
      </div>
      <Field label="Keywords *" id="pf-keywords">
        <KeywordEditor id="pf-keywords" keywords={values.keywords} placeholder="plumber, emergency plumber, plumber near me" error={wrong("keywords") !== ""}
          onChange={(k) => { set({ keywords: k }); markDirty(); }} />
        <p className="field-hint">Press Enter or type a comma to add a keyword. Paste a list (one per line or comma-separated) to add several at once.</p>
      </Field>

      <div className="field">
        <span className="field-label">Grid Shape</span>
        <div className="card-choice">
          {SHAPES.map((s) => (
            <button key={s.key} type="button" aria-pressed={shape === s.key} className={shape === s.key ? "active" : ""}
              onClick={() => { shapePicked.current = true; set({ grid_shape: s.key }); markDirty(); }}>
              <ShapeDrawing shape={s.key} /><strong>{s.label}</strong><span>{s.description}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="field">
        <span className="field-label">Scan Preset</span>
        <div className="card-choice">
          {PRESETS.map((p) => (
            <button key={p.key} type="button" aria-pressed={!advanced && preset === p.key} className={!advanced && preset === p.key ? "active" : ""} onClick={() => choosePreset(p.key)}>
              <strong>{p.label}</strong><span>{p.description}</span>
              <span>{gridLabel(p.size, shape)} • {formatDistance(p.spacing)} • {gridPointCount(p.size, shape)} points</span>
            </button>
          ))}
        </div>
        <p className="field-hint">Use Standard for consistent reporting. Changing spacing alters sampled locations and will change results.</p>
        <button type="button" className="link-btn" onClick={() => setAdvanced((a) => !a)}>{advanced ? "Hide Advanced Settings" : "Show Advanced Settings"}</button>
      </div>
      {advanced && (
        <div className="field-pair">
          <Field label="Grid Size" id="pf-size">
            <select id="pf-size" className="field-input" value={size} onChange={(e) => setGrid(Number(e.target.value), values.grid_spacing_meters || 1000)}>
              {GRID_SIZES.map((s) => <option key={s} value={s}>{gridOptionLabel(s, shape)}</option>)}
            </select>
          </Field>
          <Field label={`Grid Spacing (${unit.label})`} id="pf-spacing">
            <input id="pf-spacing" type="number" step="any" min={unit.min} max={unit.max} className="field-input"
              value={spacingText ?? metersToSpacingInput(spacing)}
              onChange={(e) => {
                setSpacingText(e.target.value);
                const m = spacingInputToMeters(e.target.value);
                if (m !== null) setGrid(values.grid_size || 7, m);
              }}
              onBlur={() => setSpacingText(null)} />
          </Field>
        </div>
      )}
      <p className="field-hint">Current scan spec: {gridLabel(size, shape)} • {formatDistance(spacing)}</p>

      <div className="field">
        <span className="field-label">Grid Preview</span>
        {validLocation(values.latitude, values.longitude)
          ? <Suspense fallback={<Spinner />}><GridPreview latitude={values.latitude} longitude={values.longitude} gridSize={values.grid_size} spacing={values.grid_spacing_meters} shape={values.grid_shape} theme={theme} /></Suspense>
          : <p className="field-hint">Set the business location above to see the scan points on a map.</p>}
      </div>

      <div className="modal-actions">
        <Button variant="secondary" disabled={saving} onClick={onCancel}>Cancel</Button>
        <Button type="submit" loading={saving}>{submitLabel}</Button>
      </div>
    </form>
  );
}

function Field({ label, id, children }: { label: string; id: string; children: React.ReactNode }) {
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>{label}</label>
      {children}
    </div>
  );
}

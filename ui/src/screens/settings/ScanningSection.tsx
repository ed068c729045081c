import { useState } from "react";
import type { AppSettings, GridShape } from "../../bridge";
import { formatDistance, gridLabel, gridOptionLabel, gridPointCount, metersToSpacingInput, spacingInputToMeters, spacingInputUnit } from "../../lib/formats";
import { ShapeDrawing } from "../../components/ShapeDrawing";
import { useDisplayPreferences } from "../../lib/preferences";
import { SettingRow, SettingsCard } from "./SettingRow";
import { PRESETS, riskLine, wholeNumber, withConcurrency, withDelay } from "./settingsModel";

type DelayKey = "min_delay_ms" | "max_delay_ms";

const SHAPES: { key: GridShape; label: string; hint: string }[] = [
  { key: "square", label: "Square", hint: "Classic NxN grid" },
  { key: "hexagon", label: "Hexagon", hint: "Honeycomb coverage" },
  { key: "circle", label: "Circle", hint: "Round coverage area" },
];

export function ScanningSection({ work, update, replace }: {
  work: AppSettings; update: (patch: Partial<AppSettings>) => void; replace: (next: AppSettings) => void;
}) {
  const prefs = useDisplayPreferences();
  const [advanced, setAdvanced] = useState(false);
  const [spacingText, setSpacingText] = useState<string | null>(null);
  // A delay field keeps what is typed while it has the focus (normalising each key
  // press would turn 2500 typed key by key into 2000500); leaving it normalises.
  const [delayText, setDelayText] = useState<{ key: DelayKey; text: string } | null>(null);
  const delayInput = (key: DelayKey, id: string, max: number) => (
    <input id={id} type="number" className="field-input" min={1000} max={max}
      value={delayText?.key === key ? delayText.text : work[key]}
      onFocus={() => setDelayText({ key, text: String(work[key]) })}
      onChange={(e) => {
        setDelayText({ key, text: e.target.value });
        const n = wholeNumber(e.target.value);
        if (n) update(key === "min_delay_ms" ? { min_delay_ms: n } : { max_delay_ms: n });
      }}
      onBlur={(e) => {
        setDelayText(null);
        replace(withDelay(work, key, e.target.value));
      }} />
  );
  const unit = spacingInputUnit(prefs);
  const shape = work.default_grid_shape;
  const risk = riskLine(work.concurrency);
  return (
    <SettingsCard title="Scan Parameters">
      <SettingRow label="Default Grid Shape" stacked>
        <div className="choice-cards" role="group" aria-label="Default Grid Shape">
          {SHAPES.map((s) => (
            <button key={s.key} type="button" className={`choice-card${shape === s.key ? " choice-card-on" : ""}`}
              aria-pressed={shape === s.key} onClick={() => update({ default_grid_shape: s.key })}>
              <ShapeDrawing shape={s.key} size={24} />
              <span className="choice-title">{s.label}</span>
              <span className="muted choice-hint">{s.hint}</span>
            </button>
          ))}
        </div>
      </SettingRow>
      <SettingRow label="Default Scan Preset" stacked>
        <div className="choice-cards" role="group" aria-label="Default Scan Preset">
          {PRESETS.map((p) => {
            const on = !advanced && work.default_grid_size === p.size && work.default_grid_spacing === p.spacing;
            return (
              <button key={p.key} type="button" className={`choice-card${on ? " choice-card-on" : ""}`} aria-pressed={on}
                onClick={() => {
                  update({ default_grid_size: p.size, default_grid_spacing: p.spacing });
                  setAdvanced(false);
                }}>
                <span className="choice-title">{p.label}</span>
                <span className="muted choice-hint">{p.hint}</span>
                <span className="mono choice-hint">
                  {`${gridLabel(p.size, shape)} • ${formatDistance(p.spacing, prefs)} • ${gridPointCount(p.size, shape)} points`}
                </span>
              </button>
            );
          })}
        </div>
        <button type="button" className="link-button" onClick={() => setAdvanced((a) => !a)}>
          {advanced ? "Hide Advanced Scan Settings" : "Show Advanced Scan Settings"}
        </button>
      </SettingRow>
      {advanced && (
        <>
          <SettingRow label={<label htmlFor="set-grid-size">Default Grid Size</label>}>
            <select id="set-grid-size" className="field-input" value={work.default_grid_size}
              onChange={(e) => update({ default_grid_size: Number(e.target.value) })}>
              {[3, 5, 7, 9].map((n) => <option key={n} value={n}>{gridOptionLabel(n, shape)}</option>)}
            </select>
          </SettingRow>
          <SettingRow label={<label htmlFor="set-spacing">Grid Spacing ({unit.label})</label>}>
            <input id="set-spacing" type="number" className="field-input" min={unit.min} max={unit.max} step="any"
              value={spacingText ?? metersToSpacingInput(work.default_grid_spacing, prefs)}
              onFocus={() => setSpacingText(metersToSpacingInput(work.default_grid_spacing, prefs))}
              onBlur={() => setSpacingText(null)}
              onChange={(e) => {
                setSpacingText(e.target.value);
                const m = spacingInputToMeters(e.target.value, prefs);
                if (m !== null) update({ default_grid_spacing: m });
              }} />
          </SettingRow>
        </>
      )}
      <SettingRow label={<label htmlFor="set-min-delay">Min Delay <span className="muted">(ms)</span></label>}>
        {delayInput("min_delay_ms", "set-min-delay", 10000)}
      </SettingRow>
      <SettingRow label={<label htmlFor="set-max-delay">Max Delay <span className="muted">(ms)</span></label>}>
        {delayInput("max_delay_ms", "set-max-delay", 15000)}
      </SettingRow>
      <SettingRow label={<label htmlFor="set-concurrency">Concurrency <span className="muted">(parallel scans)</span></label>}
        help={(
          <>
            Grid points scanned in parallel within a batch. Higher = faster scans, slightly higher blocking risk. Default 1 = safest. After 40 scans in a day, concurrency auto-reduces to 1 to protect your IP from blocking (resets at midnight).
            <span className={`risk-line${risk.warn ? " text-warning" : ""}`}>{risk.text}</span>
          </>
        )}>
        <input id="set-concurrency" type="number" className="field-input" min={1} max={3} value={work.concurrency}
          onChange={(e) => replace(withConcurrency(work, e.target.value))} />
      </SettingRow>
    </SettingsCard>
  );
}

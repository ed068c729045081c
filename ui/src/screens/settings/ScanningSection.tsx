import { useState } from "react";
import type { AppSettings, GridShape } from "../../bridge";
import { formatDistance, gridLabel, gridOptionLabel, gridPointCount, metersToSpacingInput, spacingInputToMeters, spacingInputUnit } from "../../lib/formats";
import { useDisplayPreferences } from "../../lib/preferences";
import { SettingRow, SettingsCard } from "./SettingRow";
import { PRESETS, riskLine, withConcurrency, withDelay } from "./settingsModel";

const SHAPES: { key: GridShape; label: string; hint: string; path: string }[] = [
  { key: "square", label: "Square", hint: "Classic NxN grid", path: "M4 4h16v16H4z" },
  { key: "hexagon", label: "Hexagon", hint: "Honeycomb coverage", path: "M12 2l9 5v10l-9 5-9-5V7z" },
  { key: "circle", label: "Circle", hint: "Round coverage area", path: "M12 3a9 9 0 1 0 0.01 0z" },
];

export function ScanningSection({ work, update, replace }: {
  work: AppSettings; update: (patch: Partial<AppSettings>) => void; replace: (next: AppSettings) => void;
}) {
  const prefs = useDisplayPreferences();
  const [advanced, setAdvanced] = useState(false);
  const [spacingText, setSpacingText] = useState<string | null>(null);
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
              <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true"><path d={s.path} fill="none" stroke="currentColor" strokeWidth="1.8" /></svg>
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
        <input id="set-min-delay" type="number" className="field-input" min={1000} max={10000} value={work.min_delay_ms}
          onChange={(e) => replace(withDelay(work, "min_delay_ms", e.target.value))} />
      </SettingRow>
      <SettingRow label={<label htmlFor="set-max-delay">Max Delay <span className="muted">(ms)</span></label>}>
        <input id="set-max-delay" type="number" className="field-input" min={1000} max={15000} value={work.max_delay_ms}
          onChange={(e) => replace(withDelay(work, "max_delay_ms", e.target.value))} />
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

import type { AppSettings } from "../../bridge";
import { Switch } from "../../components/ui";
import { SettingRow, SettingsCard } from "./SettingRow";
import { keepLastValid } from "./settingsModel";

export function ResultsSection({ work, update, keepText, setKeepText }: {
  work: AppSettings; update: (patch: Partial<AppSettings>) => void; keepText: string; setKeepText: (t: string) => void;
}) {
  return (
    <SettingsCard title="Scan Results">
      <SettingRow label="Ignore Sponsored Listings" help="Exclude paid Google Ads from ranking so your heatmap reflects organic positions only">
        <Switch label="Ignore sponsored listings" checked={work.ignore_sponsored} onChange={(v) => update({ ignore_sponsored: v })} />
      </SettingRow>
      <SettingRow label={<label htmlFor="set-keep-last">Keep last N scans per keyword</label>}
        help="Older completed scans beyond N are deleted automatically · 0 keeps everything (failed/cancelled scans are never auto-deleted)"
        error={keepLastValid(keepText) ? null : "Enter a whole number from 0 to 100"}>
        <input id="set-keep-last" type="number" className="field-input" min={0} max={100} value={keepText}
          onChange={(e) => {
            setKeepText(e.target.value);
            if (keepLastValid(e.target.value)) update({ keep_last_scans_per_keyword: Number(e.target.value.trim()) });
          }} />
      </SettingRow>
      <SettingRow label="Auto-export map image" help="Automatically save a PNG to your export folder after each scan completes">
        <Switch label="Automatically export scan image" checked={work.auto_export_image} onChange={(v) => update({ auto_export_image: v })} />
      </SettingRow>
    </SettingsCard>
  );
}

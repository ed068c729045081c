import { useRef, useState } from "react";
import { hostKind, invoke, type AppSettings } from "../../bridge";
import { Button } from "../../components/ui";
import { SettingRow, SettingsCard } from "./SettingRow";
import { websiteInvalid } from "./settingsModel";

const LOGO_MAX_BYTES = 1_048_576;

function base64Of(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
    reader.onerror = () => reject(reader.error?.message ?? "Couldn't read that file");
    reader.readAsDataURL(blob);
  });
}

const MODES = [
  { key: "default", label: "Korvessa logo", hint: "Default branding" },
  { key: "hidden", label: "No logo", hint: "Hide the logo from the legend" },
  { key: "custom", label: "Custom logo", hint: "Use your own logo" },
];

export function WhiteLabelSection({ work, saved, update }: {
  work: AppSettings; saved: AppSettings; update: (patch: Partial<AppSettings>) => void;
}) {
  const [logoError, setLogoError] = useState<string | null>(null);
  // A browser tab cannot show the system's file chooser through the back end: it picks the file itself.
  const fileInput = useRef<HTMLInputElement>(null);
  const inPage = hostKind() === "browser";

  async function take(pick: () => Promise<string | null>) {
    setLogoError(null);
    try {
      const url = await pick();
      if (url) update({ white_label_logo: url, map_logo_mode: "custom" });
    } catch (e) {
      setLogoError(typeof e === "string" ? e : "Couldn't load that file. Use an image under 1 MB.");
    }
  }

  function upload() {
    if (inPage) fileInput.current?.click();
    else void take(() => invoke("pick_white_label_logo", {}));
  }

  // The back end checks the file's kind and size as it does for a chosen file; it gets at
  // most one byte over the limit, enough to say the file is too large.
  function uploadFile(file: File | undefined) {
    if (!file) return;
    void take(async () => invoke("pick_white_label_logo", { name: file.name, dataBase64: await base64Of(file.slice(0, LOGO_MAX_BYTES + 1)) }));
  }

  const urlBad = websiteInvalid(work.report_contact_url, saved.report_contact_url);
  return (
    <SettingsCard title="White Label"
      description="Choose the map legend logo on the scan images you export and share with clients, and the contact block shown in the footer of client reports.">
      <div role="radiogroup" aria-label="Map legend logo" className="choice-cards">
        {MODES.map((m) => (
          <label key={m.key} className={`choice-card${work.map_logo_mode === m.key ? " choice-card-on" : ""}`}>
            <input type="radio" name="map-logo-mode" value={m.key} checked={work.map_logo_mode === m.key}
              onChange={() => update({ map_logo_mode: m.key })} />
            <span className="choice-title">{m.label}</span>
            <span className="muted choice-hint">{m.hint}</span>
          </label>
        ))}
      </div>
      {work.map_logo_mode === "custom" && (
        <div className="logo-box">
          {work.white_label_logo && <img className="logo-preview" src={work.white_label_logo} alt="Custom map logo preview" />}
          <div className="settings-buttons">
            <Button size="sm" variant="secondary" onClick={upload}>Upload logo</Button>
            {inPage && (
              <input ref={fileInput} type="file" hidden aria-label="Logo file" accept=".png,.jpg,.jpeg,.svg,.webp"
                onChange={(e) => { uploadFile(e.target.files?.[0]); e.target.value = ""; }} />
            )}
            {work.white_label_logo && (
              <Button size="sm" variant="danger" aria-label="Remove custom logo" onClick={() => {
                setLogoError(null);
                update({ white_label_logo: null, map_logo_mode: "default" });
              }}>Remove</Button>
            )}
          </div>
          {logoError && <p className="field-error">{logoError}</p>}
          <p className="muted setting-help">Wide logo with a transparent background works best. PNG, JPG, SVG or WebP, up to 1 MB.</p>
        </div>
      )}
      <SettingRow label="Report contact" help="Shown in the footer of client reports. Leave a field blank to leave it off." stacked>
        <div className="contact-fields">
          <div className="contact-field">
            <label className="field-label" htmlFor="wl-contact-name">Contact name</label>
            <input id="wl-contact-name" className="field-input" placeholder="e.g. Jordan Lee" maxLength={120}
              value={work.report_contact_name ?? ""} onChange={(e) => update({ report_contact_name: e.target.value })} />
          </div>
          <div className="contact-field">
            <label className="field-label" htmlFor="wl-contact-phone">Phone</label>
            <input id="wl-contact-phone" className="field-input" placeholder="e.g. (555) 010-2030" maxLength={120}
              value={work.report_contact_phone ?? ""} onChange={(e) => update({ report_contact_phone: e.target.value })} />
          </div>
          <div className="contact-field">
            <label className="field-label" htmlFor="wl-contact-url">Website</label>
            <input id="wl-contact-url" className={`field-input${urlBad ? " field-input-error" : ""}`} placeholder="https://example.com" maxLength={120}
              aria-invalid={urlBad || undefined}
              value={work.report_contact_url ?? ""} onChange={(e) => update({ report_contact_url: e.target.value })} />
            {urlBad && <p className="field-error">Enter the full address starting with http:// or https://. Other formats aren't stored, so the link would be left off reports.</p>}
          </div>
        </div>
      </SettingRow>
    </SettingsCard>
  );
}

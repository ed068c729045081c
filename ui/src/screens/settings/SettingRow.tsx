import type { ReactNode } from "react";

export function SettingRow({ label, help, error, stacked = false, children }: {
  label: ReactNode; help?: ReactNode; error?: string | null; stacked?: boolean; children?: ReactNode;
}) {
  return (
    <div className={`setting-row${stacked ? " setting-row-stacked" : ""}`}>
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        {!error && help && <div className="setting-help muted">{help}</div>}
      </div>
      <div className="setting-control">
        {children}
        {error && <p className="field-error setting-error">{error}</p>}
      </div>
    </div>
  );
}

export function SettingsCard({ title, description, children }: { title: string; description?: ReactNode; children: ReactNode }) {
  return (
    <section className="card card-bordered settings-card" aria-label={title}>
      <h2 className="display settings-card-title">{title}</h2>
      {description && <div className="muted settings-card-desc">{description}</div>}
      {children}
    </section>
  );
}

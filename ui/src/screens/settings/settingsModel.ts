// Rules of the settings working copy: normalising, validation and the derived texts.
import type { AppSettings, GridShape } from "../../bridge";
import { DASH, gridLabel, gridPointCount } from "../../lib/formats";

export type SectionKey = "scanning" | "results" | "dataforseo" | "white-label" | "application" | "help";

export const SECTIONS: { key: SectionKey; label: string }[] = [
  { key: "scanning", label: "Scanning" },
  { key: "results", label: "Results" },
  { key: "dataforseo", label: "DataForSEO" },
  { key: "white-label", label: "White Label" },
  { key: "application", label: "Application" },
  { key: "help", label: "Help" },
];

const DELAY_FLOOR: Record<number, number> = { 1: 2000, 2: 3000, 3: 4500 };

const clampInt = (v: unknown, lo: number, hi: number, fallback: number) => {
  const n = typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : fallback;
  return Math.min(hi, Math.max(lo, n));
};

const trimmedOrNull = (v: unknown) => {
  const t = typeof v === "string" ? v.trim() : "";
  return t === "" ? null : t;
};

export function normalizeWorkingSettings(s: AppSettings): AppSettings {
  const concurrency = clampInt(s.concurrency, 1, 3, 1);
  const min = Math.max(Number.isFinite(s.min_delay_ms) ? s.min_delay_ms : 0, DELAY_FLOOR[concurrency]!);
  const max = Math.max(Number.isFinite(s.max_delay_ms) ? s.max_delay_ms : 0, min + 1000);
  const cap = s.dataforseo_monthly_cap_usd;
  return {
    ...s,
    concurrency,
    min_delay_ms: min,
    max_delay_ms: max,
    keep_last_scans_per_keyword: clampInt(s.keep_last_scans_per_keyword, 0, 100, 0),
    dataforseo_monthly_cap_usd: typeof cap === "number" && Number.isFinite(cap) && cap >= 0 ? cap : null,
    report_contact_name: trimmedOrNull(s.report_contact_name),
    report_contact_phone: trimmedOrNull(s.report_contact_phone),
    report_contact_url: trimmedOrNull(s.report_contact_url),
    map_logo_mode: s.map_logo_mode === "custom" && !s.white_label_logo ? "default" : s.map_logo_mode,
  };
}

/** The settings as loaded: an empty theme reads as dark. */
export function loadedSettings(s: AppSettings): AppSettings {
  return normalizeWorkingSettings({ ...s, map_theme: s.map_theme || "dark" });
}

export function settingsChanged(work: AppSettings | null, saved: AppSettings | null): boolean {
  if (!work || !saved) return false;
  const keys = new Set([...Object.keys(work), ...Object.keys(saved)]);
  for (const k of keys) if (JSON.stringify(work[k] ?? null) !== JSON.stringify(saved[k] ?? null)) return true;
  return false;
}

export const wholeNumber = (text: string) => {
  const t = text.trim();
  return /^\d+$/.test(t) ? Number(t) : null;
};

/** Delay fields, once the user leaves one: a zero or unreadable text counts as the fall-back. */
export function withDelay(s: AppSettings, key: "min_delay_ms" | "max_delay_ms", text: string): AppSettings {
  const n = wholeNumber(text) || (key === "min_delay_ms" ? 2000 : 5000);
  return normalizeWorkingSettings({ ...s, [key]: n });
}

export function withConcurrency(s: AppSettings, text: string): AppSettings {
  const n = wholeNumber(text) || 1;
  const [min, max] = n >= 3 ? [4500, 9500] : n === 2 ? [3000, 7000] : [2000, 5000];
  return normalizeWorkingSettings({ ...s, concurrency: n, min_delay_ms: min, max_delay_ms: max });
}

export function riskLine(concurrency: number): { text: string; warn: boolean } {
  if (concurrency >= 3) return { text: "High-risk mode. Delays were auto-raised for safety. Expect more CAPTCHA/throttling risk.", warn: true };
  if (concurrency === 2) return { text: "Moderate-risk mode. Delays auto-increase to reduce temporary blocks.", warn: true };
  return { text: "Safest mode for avoiding IP bans.", warn: false };
}

export const PRESETS = [
  { key: "local", label: "Local", hint: "Neighborhood visibility", size: 5, spacing: 500 },
  { key: "standard", label: "Standard", hint: "Balanced city coverage", size: 7, spacing: 1000 },
  { key: "wide", label: "Wide", hint: "Broad market coverage", size: 9, spacing: 1600 },
] as const;

export function keepLastValid(text: string): boolean {
  const n = wholeNumber(text);
  return n !== null && n <= 100;
}

export function capValid(text: string): boolean {
  const t = text.trim();
  if (t === "") return true;
  const n = Number(t);
  return Number.isFinite(n) && n >= 0;
}

export function capValue(text: string): number | null {
  return text.trim() === "" ? null : Number(text.trim());
}

const WEBSITE = /^https?:\/\/[^\s/?#]\S*$/i;

export function websiteMatches(text: string): boolean {
  return WEBSITE.test(text.trim());
}

export function websiteInvalid(text: string | null | undefined, saved: string | null | undefined): boolean {
  const t = (text ?? "").trim();
  return t !== "" && t !== (saved ?? "") && !websiteMatches(t);
}

export function validationMessage(invalid: readonly string[]): string | null {
  if (invalid.length === 0) return null;
  if (invalid.length === 1) return `Fix the invalid value in ${invalid[0]}`;
  const joined = invalid.slice(0, -1).join(", ") + " and " + invalid[invalid.length - 1];
  return `Fix invalid values in ${joined}`;
}

export const PRICE_PER_POINT: Record<string, number> = { standard: 0.0006, priority: 0.0012, live: 0.002 };

export function moneyText(v: number | null | undefined): string {
  return v === null || v === undefined || !Number.isFinite(v) ? DASH : `$${v.toFixed(2)}`;
}

export function costLine(size: number, shape: GridShape, mode: string): string {
  const price = PRICE_PER_POINT[mode] ?? PRICE_PER_POINT.live!;
  return `${gridLabel(size, shape)} grid ≈ $${(gridPointCount(size, shape) * price).toFixed(2)} per scan (${mode})`;
}

export function exportFolderText(downloadPath: string | null | undefined, defaultPath: string | null | undefined): string {
  const own = (downloadPath ?? "").trim();
  if (own) return own;
  return `${defaultPath ?? "Downloads/Korvessa Scans"} (default)`;
}

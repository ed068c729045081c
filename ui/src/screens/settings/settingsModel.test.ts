import { describe, expect, it } from "vitest";
import type { AppSettings } from "../../bridge";
import {
  capValid, costLine, keepLastValid, loadedSettings, moneyText, normalizeWorkingSettings, settingsChanged, validationMessage,
  websiteInvalid, withConcurrency, withDelay,
} from "./settingsModel";

const base = {
  concurrency: 1, min_delay_ms: 2000, max_delay_ms: 5000, keep_last_scans_per_keyword: 0, dataforseo_monthly_cap_usd: null,
  report_contact_name: null, report_contact_phone: null, report_contact_url: null, map_logo_mode: "default",
  white_label_logo: null, map_theme: "light", default_grid_size: 5, default_grid_shape: "square",
} as unknown as AppSettings;

describe("working settings", () => {
  it.each([
    ["2", 2, 3000, 7000],
    ["3", 3, 4500, 9500],
    ["5", 3, 4500, 9500],
    ["", 1, 2000, 5000],
    ["0", 1, 2000, 5000],
  ])("concurrency %j -> %i with delays %i..%i", (text, c, min, max) => {
    expect(withConcurrency(base, text)).toMatchObject({ concurrency: c, min_delay_ms: min, max_delay_ms: max });
  });

  it("raises delays to the floor of the concurrency", () => {
    const two = withConcurrency(base, "2");
    expect(withDelay(two, "min_delay_ms", "2500").min_delay_ms).toBe(3000);
    expect(withDelay(two, "max_delay_ms", "3500").max_delay_ms).toBe(4000);
    expect(withDelay(base, "min_delay_ms", "").min_delay_ms).toBe(2000);
  });

  it("normalises contacts, caps, keep-last and a custom mode without logo", () => {
    const n = normalizeWorkingSettings({
      ...base, report_contact_name: "  Ann ", report_contact_url: "   ", dataforseo_monthly_cap_usd: -1,
      keep_last_scans_per_keyword: 500, map_logo_mode: "custom", concurrency: Number.NaN,
    });
    expect(n).toMatchObject({
      report_contact_name: "Ann", report_contact_url: null, dataforseo_monthly_cap_usd: null,
      keep_last_scans_per_keyword: 100, map_logo_mode: "default", concurrency: 1,
    });
  });

  it("reads an empty theme as dark and counts it as unchanged", () => {
    const loaded = loadedSettings({ ...base, map_theme: "" });
    expect(loaded.map_theme).toBe("dark");
    expect(settingsChanged(loaded, loadedSettings({ ...base, map_theme: "" }))).toBe(false);
    expect(settingsChanged({ ...loaded, download_path: "/x" }, loaded)).toBe(true);
  });
});

describe("validation", () => {
  it.each([["0", true], ["100", true], [" 7 ", true], ["", false], ["12.5", false], ["101", false], ["-1", false]])(
    "keep-last %j valid=%s", (t, ok) => expect(keepLastValid(t)).toBe(ok));

  it.each([["", true], ["0", true], ["12.5", true], ["-5", false], ["abc", false]])(
    "cap %j valid=%s", (t, ok) => expect(capValid(t)).toBe(ok));

  it.each([
    ["", "old", false],
    ["https://example.com", null, false],
    ["HTTP://x", null, false],
    ["example.com", "example.com", false],
    ["example.com", "https://other", true],
    ["https:///path", null, true],
    ["https://a b", null, true],
  ])("website %j (saved %j) invalid=%s", (t, saved, bad) => expect(websiteInvalid(t, saved)).toBe(bad));

  it.each([
    [[], null],
    [["Results"], "Fix the invalid value in Results"],
    [["Results", "White Label"], "Fix invalid values in Results and White Label"],
    [["Results", "DataForSEO", "White Label"], "Fix invalid values in Results, DataForSEO and White Label"],
  ])("message for %j", (list, msg) => expect(validationMessage(list)).toBe(msg));
});

describe("DataForSEO texts", () => {
  it.each([
    [5, "live", "5×5 grid ≈ $0.05 per scan (live)"],
    [7, "standard", "7×7 grid ≈ $0.03 per scan (standard)"],
    [5, "odd", "5×5 grid ≈ $0.05 per scan (odd)"],
  ])("cost of %i in %s", (size, mode, text) => expect(costLine(size, "square", mode)).toBe(text));

  it.each([[null, "—"], [0, "$0.00"], [1.234, "$1.23"]])("money %j", (v, t) => expect(moneyText(v)).toBe(t));
});

// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { registerConfirmHost } from "../dialogs/confirm";
import { hasUnsavedChanges } from "../lib/unsavedChanges";
import SettingsScreen from "./SettingsScreen";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SETTINGS = {
  chrome_path: null, download_path: null, default_grid_size: 5, default_grid_spacing: 500, min_delay_ms: 2000, max_delay_ms: 5000,
  concurrency: 1, map_theme: "light", auto_export_image: false, ignore_sponsored: false, default_grid_shape: "square",
  mcp_token: null, close_action: "ask", dataforseo_enabled: false, dataforseo_mode: "live", keep_last_scans_per_keyword: 0,
  map_logo_mode: "default", white_label_logo: null, report_contact_name: null, report_contact_phone: null, report_contact_url: null,
  dataforseo_monthly_cap_usd: null, notify_scan_finished: true, missed_schedule_action: "ask", date_format: "system",
  time_format: "system", distance_unit: "metric", week_start: "sunday",
};

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;
const flush = () => act(async () => {});
const count = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).length;
const button = (text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent === text)!;
const click = (b: Element) => act(async () => (b as HTMLElement).click());
function type(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = createFakeHost();
  host.on("get_settings", () => SETTINGS);
  host.on("get_dataforseo_config", () => ({ enabled: false, mode: "live", login: "me", has_password: true }));
  host.on("get_spend_summary", () => ({ total_usd: 1, month_usd: 0.5, last_scan_usd: null, scan_count: 2, mode: "live", enabled: false }));
  host.on("test_dataforseo", () => ({ ok: true, message: "Connected. Account balance: $9.00", balance: 9 }));
  host.on("get_autostart", () => false);
  host.on("get_export_folder", () => ({ path: "/dl/Korvessa Scans", is_default: true, default_path: "/dl/Korvessa Scans" }));
  host.on("get_database_path", () => "/data/korvessa.db");
  host.on("get_close_action", () => "ask");
  setHost(host);
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<MemoryRouter initialEntries={["/settings"]}><a href="/">Projects</a><SettingsScreen /></MemoryRouter>));
  await flush();
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  registerConfirmHost(null);
  setHost(null);
  vi.restoreAllMocks();
});

describe("settings screen", () => {
  it("shows the folder the back end stored, not the one that was picked", async () => {
    host.on("pick_export_folder", () => "/gone/folder");
    host.on("update_settings", (a) => ({ ...(a.settings as object), download_path: null }));
    await click(button("Application"));
    await click(button("Choose folder..."));
    expect(el.querySelector("[data-testid=export-folder]")!.textContent).toBe("/gone/folder");
    expect(el.textContent).toContain("Takes effect when you save settings.");
    await click(button("Save Settings"));
    await flush();
    expect(el.querySelector("[data-testid=export-folder]")!.textContent).toBe("/dl/Korvessa Scans (default)");
    expect(el.textContent).not.toContain("Unsaved changes");
  });

  it("names the invalid section and keeps Save disabled", async () => {
    await click(button("Results"));
    await act(async () => type(el.querySelector<HTMLInputElement>("#set-keep-last")!, "101"));
    expect(el.textContent).toContain("Enter a whole number from 0 to 100");
    expect(el.textContent).toContain("Fix the invalid value in Results");
    expect(button("Save Settings").disabled).toBe(true);
  });

  it("asks before an empty login deletes the stored credentials", async () => {
    host.on("set_dataforseo_credentials", () => null);
    const ask = vi.fn(async () => false);
    registerConfirmHost(ask);
    await click(button("DataForSEO"));
    await act(async () => type(el.querySelector<HTMLInputElement>("#dfs-login")!, ""));
    await click(button("Save & Test"));
    expect(ask).toHaveBeenCalledOnce();
    expect(count("set_dataforseo_credentials")).toBe(0);
    ask.mockResolvedValue(true);
    await click(button("Save & Test"));
    await flush();
    expect(host.calls.find((c) => c.cmd === "set_dataforseo_credentials")?.args).toEqual({ login: "", password: "" });
  });

  it("refreshes the config on window focus without asking for the balance", async () => {
    await click(button("DataForSEO"));
    await flush();
    const tests = count("test_dataforseo");
    const configs = count("get_dataforseo_config");
    await act(async () => window.dispatchEvent(new Event("focus")));
    await flush();
    expect(count("get_dataforseo_config")).toBe(configs + 1);
    expect(count("test_dataforseo")).toBe(tests);
    expect(el.textContent).toContain("$9.00");
  });

  it("asks before a plain link click leaves unsaved changes, not for a Ctrl-click", async () => {
    const ask = vi.fn(async () => false);
    registerConfirmHost(ask);
    const link = el.querySelector("a")!;
    const press = (init: MouseEventInit) => act(async () => {
      link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));
    });
    await press({});
    expect(ask).not.toHaveBeenCalled();
    expect(hasUnsavedChanges()).toBe(false);
    await click(button("Results"));
    await click(el.querySelector("button[aria-label='Ignore sponsored listings']")!);
    // Programmatic navigation (automatic export) sees the unsaved work too.
    expect(hasUnsavedChanges()).toBe(true);
    const ctrl = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ctrlKey: true });
    document.addEventListener("click", (e) => e.preventDefault(), { once: true });
    await act(async () => {
      link.dispatchEvent(ctrl);
    });
    expect(ask).not.toHaveBeenCalled();
    await press({});
    expect(ask).toHaveBeenCalledWith(expect.objectContaining({ title: "Discard unsaved settings changes?", confirmLabel: "Discard", cancelLabel: "Stay" }));
    await click(el.querySelector("button[aria-label='Ignore sponsored listings']")!);
    expect(hasUnsavedChanges()).toBe(false);
  });
});

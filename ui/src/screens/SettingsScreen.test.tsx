// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { registerConfirmHost } from "../dialogs/confirm";
import { toast } from "../lib/toast";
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

// The same screen as a browser-mode tab shows it.
async function renderInBrowserTab() {
  await act(async () => root.unmount());
  setHost({ ...host, kind: "browser" });
  root = createRoot(el);
  await act(async () => root.render(<MemoryRouter initialEntries={["/settings"]}><SettingsScreen /></MemoryRouter>));
  await flush();
}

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

  it("in a browser tab takes a typed folder that the back end checked, or shows why not", async () => {
    host.on("pick_export_folder", (a) => {
      if (a.path === " /home/me/Exports ") return "/home/me/Exports";
      throw "Export path must be within Downloads, Desktop, Documents, or home directory: it resolved to /srv";
    });
    await renderInBrowserTab();
    await click(button("Application"));
    expect(button("Choose folder...")).toBeUndefined();
    const field = el.querySelector<HTMLInputElement>("input[aria-label='Export folder path']")!;
    await act(async () => type(field, "/srv"));
    await click(button("Use this folder"));
    expect(el.querySelector("[role=alert]")!.textContent).toBe(
      "Export path must be within Downloads, Desktop, Documents, or home directory: it resolved to /srv");
    expect(el.querySelector("[data-testid=export-folder]")!.textContent).toBe("/dl/Korvessa Scans (default)");
    await act(async () => type(field, " /home/me/Exports "));
    await click(button("Use this folder"));
    expect(el.querySelector("[data-testid=export-folder]")!.textContent).toBe("/home/me/Exports");
    expect(el.textContent).toContain("Takes effect when you save settings.");
    // A refusal left standing in the field is cleared once the good folder is saved.
    await act(async () => type(field, "/srv"));
    await click(button("Use this folder"));
    expect(el.querySelector("[role=alert]")).not.toBeNull();
    host.on("update_settings", (a) => a.settings);
    await click(button("Save Settings"));
    expect(el.querySelector("[role=alert]")).toBeNull();
    // The browser's own zoom serves a tab: no interface size of our own there.
    expect(el.querySelector("#set-scale")).toBeNull();
  });

  it("in a browser tab uploads a logo from a file input, checked by the back end", async () => {
    host.on("pick_white_label_logo", (a) => (a.name === "logo.png" ? `data:image/png;base64,${a.dataBase64}` : null));
    await renderInBrowserTab();
    await click(button("White Label"));
    await act(async () => (el.querySelector<HTMLInputElement>("input[value=custom]")!).click());
    const input = el.querySelector<HTMLInputElement>("input[type=file][aria-label='Logo file']")!;
    const clicked = vi.spyOn(input, "click").mockImplementation(() => {});
    await click(button("Upload logo"));
    expect(clicked).toHaveBeenCalledOnce();
    Object.defineProperty(input, "files", { value: [new File(["abc"], "logo.png", { type: "image/png" })] });
    await act(async () => input.dispatchEvent(new Event("change", { bubbles: true })));
    await vi.waitFor(() => expect(el.querySelector<HTMLImageElement>("img.logo-preview")?.src).toBe("data:image/png;base64,YWJj"));
    expect(host.calls.find((c) => c.cmd === "pick_white_label_logo")?.args).toEqual({ name: "logo.png", dataBase64: "YWJj" });
  });

  it("says where the DataForSEO login is kept when no credential store is there", async () => {
    const notice = "No system credential store (Secret Service) is available, so the DataForSEO login and password are kept in /data/credentials.json";
    host.on("get_dataforseo_config", () => ({ enabled: false, mode: "live", login: "me", has_password: true, credentials_notice: notice }));
    await click(button("DataForSEO"));
    expect(el.querySelector("[data-testid=credentials-notice]")).toBeNull();
    await act(async () => window.dispatchEvent(new Event("focus")));
    await flush();
    expect(el.querySelector("[data-testid=credentials-notice]")?.textContent).toBe(notice);
  });

  it("shows why a backup failed", async () => {
    const error = vi.spyOn(toast, "error");
    host.on("export_database_backup", () => {
      throw "Couldn't create the folder /home/me/Korvessa Scans: Permission denied (os error 13)";
    });
    await click(button("Application"));
    await click(button("Export Database Backup"));
    await flush();
    expect(error).toHaveBeenCalledWith("Failed to backup database",
      expect.objectContaining({ description: "Couldn't create the folder /home/me/Korvessa Scans: Permission denied (os error 13)" }));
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

  it("refreshes the config and the balance on every window focus", async () => {
    await click(button("DataForSEO"));
    await flush();
    const tests = count("test_dataforseo");
    const configs = count("get_dataforseo_config");
    expect(el.textContent).toContain("$9.00");
    host.on("test_dataforseo", () => ({ ok: true, message: "Connected. Account balance: $7.25", balance: 7.25 }));
    await act(async () => window.dispatchEvent(new Event("focus")));
    await flush();
    expect(count("get_dataforseo_config")).toBe(configs + 1);
    expect(count("test_dataforseo")).toBe(tests + 1);
    expect(el.textContent).toContain("$7.25");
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

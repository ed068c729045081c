// The main road end to end: create a project (address geocoded by the fake
// service), scan it against the Maps fixture site, follow it live, open a
// point and the competitors, export the map image, and review the dashboard:
// its history views, schedule chips and a CSV export of the selection.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fixturesAvailable, startFixtures } from "./fixtures.mjs";
import { openBrowser, openPage, startProgram } from "./harness.mjs";
import { eventually, expectCount } from "./waits.mjs";

const artifacts = resolve(process.env.KORVESSA_E2E_ARTIFACTS ?? new URL("../../build/ci/ui-e2e-artifacts", import.meta.url).pathname);
mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);

function pngsUnder(dir) {
  const out = [];
  let entries = [];
  try { entries = readdirSync(dir); } catch { return out; }
  for (const e of entries) {
    const p = join(dir, e);
    if (statSync(p).isDirectory()) out.push(...pngsUnder(p));
    else if (p.endsWith(".png")) out.push(p);
  }
  return out;
}

let fixtures;
let program;
let browser;

describe("main road", { skip: !fixturesAvailable() && "fixture servers not built" }, () => {
  before(async () => {
    fixtures = await startFixtures();
    program = await startProgram({
      KORVESSA_MAPS_BASE_URL: fixtures.maps,
      KORVESSA_CONSENT_BASE_URL: fixtures.consent,
      KORVESSA_GEOCODING_BASE_URL: fixtures.geocoding,
    });
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    await fixtures?.stop();
  });

  test("create, scan live, inspect, review history and export the map", { timeout: 240000 }, async () => {
    const { page } = await openPage(browser, program, "/");
    const settings = await invoke(page, "get_settings");
    await invoke(page, "update_settings", { settings: { ...settings, chrome_path: "/usr/bin/chromium", min_delay_ms: 100, max_delay_ms: 200, concurrency: 3 } });

    // Create the project from the form.
    await page.getByRole("button", { name: "Create First Project" }).click();
    const dialog = page.getByRole("dialog", { name: "Create New Project" });
    await dialog.getByLabel("Project Name *").fill("Main Road");
    // A business the fixture page lists among its first cards, so every point finds it.
    await dialog.getByLabel("Business Name *").fill(fixtures.business);
    await dialog.getByLabel("Address").fill("Unter den Linden 1, Berlin");
    await dialog.getByRole("button", { name: "Geocode" }).click();
    await dialog.getByText(/✓ Coordinates set · Berlin/).waitFor();
    await dialog.getByLabel("Keywords *").fill("plumber");
    await dialog.getByLabel("Keywords *").press("Enter");
    await dialog.getByRole("button", { name: "Show Advanced Settings" }).click();
    await dialog.getByLabel("Grid Size").selectOption("3");
    await dialog.getByText(/^9 points covering about/).waitFor();
    await shot(page, "01-project-form");
    await dialog.getByRole("button", { name: "Create Project" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("link", { name: "Main Road" }).waitFor();
    await shot(page, "02-projects");

    // Dashboard, then start a scan and follow it live.
    await page.getByRole("link", { name: "Main Road" }).click();
    await page.getByRole("button", { name: 'Scan "plumber"' }).click();
    await page.waitForURL(/\/scan\/live$/);
    await page.getByRole("progressbar", { name: "Scan progress" }).waitFor({ timeout: 60000 });
    // Input stays responsive while progress streams in: the delay of frames under key presses.
    const inputDelays = [];
    for (let i = 0; i < 5; i++) {
      const t0 = Date.now();
      await page.keyboard.press("Shift");
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      inputDelays.push(Date.now() - t0);
    }
    await page.locator(".grid-cell").first().waitFor({ timeout: 60000 });
    await shot(page, "03-live-heatmap");
    await page.waitForURL(/\/scan\/(?!live)[^/]+$/, { timeout: 120000 }).catch(async (e) => {
      await shot(page, "fail-live-scan");
      throw e;
    });
    await page.waitForFunction(() => document.querySelectorAll(".grid-cell").length === 9, null, { timeout: 30000 });
    await shot(page, "04-completed-heatmap");

    // Point detail.
    await page.locator(".grid-cell").first().click();
    await page.getByRole("dialog", { name: "Rank Details" }).getByText(/Search Results$/).waitFor();
    await shot(page, "05-point-detail");

    // Export the map image and find it in the export folder.
    const folder = (await invoke(page, "get_export_folder")).path;
    const before = pngsUnder(folder).length;
    await page.getByRole("button", { name: "Export Image" }).click();
    await page.getByText("Map exported").waitFor({ timeout: 60000 });
    const pngs = await eventually(() => pngsUnder(folder), (found) => assert.equal(found.length, before + 1));
    assert.ok(statSync(pngs[pngs.length - 1]).size > 1000);
    await page.getByRole("button", { name: "Close" }).first().click();

    // Competitors of the stored scan: the own business marked and the full list on demand.
    const panel = page.locator(".competitor-list");
    await panel.getByText(/ found$/).waitFor({ timeout: 30000 });
    await panel.getByText("You", { exact: true }).first().waitFor();
    // The fixture page lists more businesses than the top 8 the list starts with.
    const showAll = panel.getByRole("button", { name: /^Show all \d+$/ });
    await showAll.waitFor();
    const shownFirst = await expectCount(panel.locator(".competitor-row"), 8);
    await showAll.click();
    await expectCount(panel.locator(".competitor-row"), (n) => assert.ok(n > shownFirst, `${n} rows after Show all`));
    await panel.getByRole("button", { name: "Show top 8" }).click();

    // Dashboard and its history.
    await page.getByRole("link", { name: "Main Road" }).click();
    await page.getByRole("heading", { name: "Scan History" }).waitFor();
    await page.getByRole("button", { name: "Show scans for plumber" }).click();
    await page.getByText(/Map rank is the average across every grid point/).waitFor();
    await page.getByRole("button", { name: "+ Schedule recurring scans" }).waitFor();
    await shot(page, "06-dashboard-history");

    // The selection exported as CSV lands in the export folder.
    await page.getByRole("checkbox", { name: /^Select the .* scan$/ }).first().check();
    await page.getByText("1 scan selected").waitFor();
    await page.getByRole("button", { name: "Export CSV" }).click();
    await page.getByText("Scans exported").waitFor({ timeout: 30000 });
    const csvsUnder = (dir) => readdirSync(dir).flatMap((e) => {
      const p = join(dir, e);
      if (statSync(p).isDirectory()) return csvsUnder(p);
      return p.endsWith(".csv") ? [p] : [];
    });
    const csvs = await eventually(() => csvsUnder(folder), (found) => assert.equal(found.length, 1));
    const lines = readFileSync(csvs[0], "utf8").trimEnd().split("\n");
    assert.equal(lines[0], "keyword,scan_date,source,grid_spacing_meters,latitude,longitude,rank,found");
    assert.equal(lines.length, 10);
    assert.ok(lines.slice(1).every((l) => l.startsWith("plumber,") && l.endsWith(",true")));

    // The same history by day.
    await page.getByRole("radio", { name: "Runs" }).click();
    await page.locator(".run-head").first().click();
    await page.locator(".runs").getByText("plumber").waitFor();
    await shot(page, "07-dashboard-runs");

    console.log(`[perf] input-to-frame delay during a live scan (ms): ${inputDelays.join(", ")}`);
  });

  test("measures drawing 225 points once results arrive", { timeout: 120000 }, async () => {
    const { page, context } = await openPage(browser, program, "/");
    const projects = await invoke(page, "get_projects");
    const scans = await invoke(page, "get_project_scans", { projectId: projects[0].id });
    const scan = scans.find((s) => s.status === "completed");
    // A stored 15x15 grid stands in for the scan's own 3x3 results; the page
    // notes when the answer arrives and when all 225 markers are drawn.
    await context.addInitScript(() => {
      const desc = Object.getOwnPropertyDescriptor(window, "__KORVESSA__");
      Object.defineProperty(window, "__KORVESSA__", {
        configurable: true,
        get: () => desc.get(),
        set(bridge) {
          desc.set({
            ...bridge,
            invoke: async (cmd, args) => {
              const r = await bridge.invoke(cmd, args);
              if (cmd !== "get_scan_results" || r.length === 0) return r;
              const base = r[0];
              const out = [];
              for (let i = 0; i < 225; i++) {
                out.push({ ...base, id: `p${i}`, latitude: base.latitude + (Math.floor(i / 15) - 7) * 0.009, longitude: base.longitude + ((i % 15) - 7) * 0.014,
                  rank: (i % 21) || null, found: i % 21 !== 0, is_center: i === 0 });
              }
              window.__resultsAt = performance.now();
              new MutationObserver((_, obs) => {
                if (document.querySelectorAll(".grid-cell").length >= 225) {
                  window.__drawnAt = performance.now();
                  obs.disconnect();
                }
              }).observe(document.body, { childList: true, subtree: true });
              return out;
            },
          });
        },
      });
    });
    const page2 = await context.newPage();
    const u = new URL(program.url);
    u.pathname = `/project/${projects[0].id}/scan/${scan.id}`;
    await page2.goto(u.toString());
    await page2.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 30000 });
    const ms = await page2.evaluate(() => window.__drawnAt - window.__resultsAt);
    await shot(page2, "08-heatmap-225");
    console.log(`[perf] 225-point heatmap drawn ${ms.toFixed(1)} ms after its results arrived`);
  });
});

// A browser tab and the program behind it: the program stops and starts
// again, an address arrives in the tab's fragment, and every page names the
// scan the back end runs while a Scan All run waits behind it.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fixturesAvailable, startFixtures } from "./fixtures.mjs";
import { openBrowser, openPage, startProgram } from "./harness.mjs";
import { eventually, expectCount, expectPath, expectText, expectVisible } from "./waits.mjs";

const artifacts = resolve(process.env.KORVESSA_E2E_ARTIFACTS ?? new URL("../../build/ci/ui-e2e-artifacts", import.meta.url).pathname);
mkdirSync(artifacts, { recursive: true });
// After the fade-ins (the pulsing dots never end): a picture of what stays on screen.
const shot = async (page, name) => {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity || a.playState !== "running"));
  await page.screenshot({ path: join(artifacts, `${name}.png`) });
};
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);
const tokenOf = (url) => new URL(url).hash.replace(/^#token=/, "");

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

describe("browser mode", () => {
  test("a stopped program turns the tab to the token page; after a restart the new address, pasted in, is taken", { timeout: 180000 }, async () => {
    let first = await startProgram();
    let second;
    try {
      const { page, context } = await openPage(browser, first, "/");
      await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
      // The token left the address bar once it was taken.
      assert.equal(new URL(page.url()).hash, "");
      const port = new URL(first.url).port;

      await first.stop();
      first = null;
      await page.getByRole("heading", { name: "Open Korvessa from its address" }).waitFor();
      await expectText(page.getByTestId("access-reason"), /^Korvessa stopped answering/);
      await shot(page, "browser-mode-program-stopped");

      second = await startProgram({ KORVESSA_SERVE_PORT: port });
      assert.equal(new URL(second.url).port, port);
      // The tab finds the new program by itself, which does not take the old token.
      await expectText(page.getByTestId("access-reason"), /^Korvessa did not accept this tab's access token/);
      await shot(page, "browser-mode-restarted");

      // Pasting the printed address changes only the fragment: no reload.
      await page.evaluate(() => { window.__notReloaded = true; });
      await page.evaluate((t) => { location.hash = "#token=" + t; }, tokenOf(second.url));
      await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
      assert.equal(await page.evaluate(() => window.__notReloaded), true);
      await eventually(() => page.url(), (u) => assert.equal(new URL(u).hash, ""));
      await eventually(() => invoke(page, "get_projects"), (list) => assert.deepEqual(list, []));
      await context.close();
    } finally {
      await first?.stop();
      await second?.stop();
    }
  });

  test("a tab opened without the token takes an address that arrives in its fragment", async () => {
    const program = await startProgram();
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(program.origin + "/");
      await expectText(page.getByTestId("access-reason"), /opened without Korvessa's access token/);
      await page.evaluate((t) => { location.hash = "#token=" + t; }, tokenOf(program.url));
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
      await context.close();
    } finally {
      await program.stop();
    }
  });

  test("Interface size is the browser's own zoom in a tab: no setting, and Ctrl + is left to the browser", async () => {
    const program = await startProgram();
    try {
      const { page, context } = await openPage(browser, program, "/settings");
      await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
      await page.getByRole("button", { name: "Application" }).click();
      await expectVisible(page.getByLabel("When I close the window"));
      assert.equal(await page.getByLabel("Interface size").count(), 0);
      const prevented = await page.evaluate(() => {
        const e = new KeyboardEvent("keydown", { key: "+", ctrlKey: true, bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      });
      assert.equal(prevented, false);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

describe("long text at a small window size", () => {
  test("a 200-character unbroken name wraps in Logs, and the database path wraps under its label at 1024 px", async () => {
    const program = await startProgram();
    try {
      const { page, context } = await openPage(browser, program, "/");
      await page.setViewportSize({ width: 1024, height: 700 });
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      const name = "N".repeat(200);
      await invoke(page, "create_project", { input: { name, business_name: name, address: "1 Main St", latitude: 40.7, longitude: -74.0, keywords: ["plumber"] } });
      await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Logs" }).click();
      await page.locator(".log-desc", { hasText: name }).first().waitFor();
      const overflow = () => page.locator(".screen").first().evaluate((el) => el.scrollWidth - el.clientWidth);
      await eventually(overflow, (px) => assert.ok(px <= 0, `Logs scrolls sideways by ${px} px`));
      await shot(page, "logs-long-name-1024");

      await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Application" }).click();
      const path = page.getByTestId("database-path");
      await path.scrollIntoViewIfNeeded();
      const label = page.locator(".setting-label", { hasText: "Database location" });
      await eventually(async () => [await label.boundingBox(), await path.boundingBox(), await page.locator(".settings-card", { has: path }).boundingBox()],
        ([l, p, card]) => {
          assert.ok(p.y >= l.y + l.height, "the path starts below its label");
          assert.ok(p.x + p.width <= card.x + card.width, "the path stays inside its card");
        });
      await shot(page, "settings-database-location-1024");

      // A toast after saving stands clear of the Save button.
      await page.getByRole("switch", { name: "Notify me when scans finish" }).click();
      const save = page.getByRole("button", { name: "Save Settings" });
      await save.click();
      const toast = page.locator("[data-sonner-toast]", { hasText: "Settings saved" });
      await toast.waitFor();
      await eventually(async () => [await toast.boundingBox(), await save.boundingBox()], ([t, b]) => {
        const apart = t.y + t.height <= b.y || b.y + b.height <= t.y || t.x + t.width <= b.x || b.x + b.width <= t.x;
        assert.ok(apart, `toast ${JSON.stringify(t)} covers Save ${JSON.stringify(b)}`);
      });
      await shot(page, "settings-saved-toast-1024");
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

describe("the running scan on every page", { skip: !fixturesAvailable() && "fixture servers not built" }, () => {
  let fixtures;
  let program;
  before(async () => {
    fixtures = await startFixtures();
    program = await startProgram({
      KORVESSA_MAPS_BASE_URL: fixtures.maps,
      KORVESSA_CONSENT_BASE_URL: fixtures.consent,
      KORVESSA_GEOCODING_BASE_URL: fixtures.geocoding,
    });
  });
  after(async () => {
    await program?.stop();
    await fixtures?.stop();
  });

  test("every page names another project's scan that runs ahead of a Scan All keyword, and the keyword as waiting", { timeout: 300000 }, async () => {
    const { page, context } = await openPage(browser, program, "/");
    const nav = page.getByRole("navigation", { name: "Main" });
    await nav.waitFor();
    const settings = await invoke(page, "get_settings");
    const fast = { ...settings, chrome_path: "/usr/bin/chromium", min_delay_ms: 100, max_delay_ms: 200, concurrency: 1 };
    await invoke(page, "update_settings", { settings: fast });
    const project = (name, keywords, grid) => invoke(page, "create_project", {
      input: { name, business_name: fixtures.business, address: "Unter den Linden 1, Berlin", latitude: 52.517, longitude: 13.389,
        keywords, grid_size: grid, grid_spacing_meters: 500 },
    });
    await project("Harbor Coffee", ["plumber", "rank-twenty"], 3);
    await project("L'Artusi", ["names-entities"], 3);
    const ids = Object.fromEntries((await invoke(page, "get_projects")).map((p) => [p.name, p.id]));
    const openProjects = async () => {
      await nav.getByRole("link", { name: "Projects" }).click();
      await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
    };
    const cardOf = (name) => page.locator(".project-card", { has: page.getByRole("link", { name, exact: true }) });

    await page.goto(program.origin + "/project/" + ids["Harbor Coffee"]);
    await page.getByRole("button", { name: "Scan all keywords (2)" }).click();
    const card = page.getByTestId("running-scan");
    await expectText(card, /Harbor Coffee[\s\S]*plumber • 1\/2 keywords/, { timeout: 120000 });

    // Another project's scan (as a schedule would queue it) is taken before the run's second keyword.
    // It runs with slow points (each job keeps the settings it was queued with), so that every page
    // can be looked at while it runs; it is cancelled once they have been.
    await invoke(page, "update_settings", { settings: { ...fast, min_delay_ms: 4000, max_delay_ms: 5000 } });
    const other = await invoke(page, "start_scan", { projectId: ids["L'Artusi"], keyword: "names-entities" });
    await expectText(card, /L'Artusi[\s\S]*names-entities • (Starting\.\.\.|\d+\/9 points)/, { timeout: 120000 });
    await expectText(page.getByTestId("scan-all-plan"), "Then Scan All of Harbor Coffee: rank-twenty • 2/2 keywords");
    await expectText(page.getByTestId("queue"), /rank-twenty · Harbor Coffee/);
    await shot(page, "sidebar-scan-all-behind-another-project");

    // The run's dashboard says its keyword waits, and for what.
    await openProjects();
    await page.getByRole("link", { name: "Harbor Coffee", exact: true }).click();
    const banner = page.getByTestId("scan-banner");
    await expectText(banner, /^Queued rank-twenty · keyword 2 of 2/);
    await expectText(page.getByTestId("scan-ahead"), "Waiting for L'Artusi · names-entities to finish");
    await shot(page, "dashboard-scan-all-behind-another-project");
    // The other project's dashboard shows its running scan.
    await openProjects();
    await page.getByRole("link", { name: "L'Artusi", exact: true }).click();
    await expectText(banner, /^Scanning names-entities[\s\S]*(Starting…|\d\/9)/);
    await expectCount(page.getByTestId("scan-ahead"), 0);
    await shot(page, "dashboard-other-project-running");

    // The Projects cards: the one that runs reads Scanning, the one that waits Queued.
    await openProjects();
    await expectText(cardOf("L'Artusi"), /Scanning/);
    await expectText(cardOf("Harbor Coffee"), /Queued/);
    await expectCount(cardOf("Harbor Coffee").getByText("Scanning"), 0);
    await expectCount(page.locator(".project-card-scanning"), 1);
    await expectCount(page.locator(".project-card-scanning", { has: page.getByRole("link", { name: "L'Artusi", exact: true }) }), 1);
    await shot(page, "projects-scan-all-behind-another-project");

    // The running card opens that scan's live view, with its points.
    await card.click();
    await expectPath(page, `/project/${ids["L'Artusi"]}/scan/live`);
    await expectText(page.getByTestId("scanning-card"), /^Scanning[\s\S]*names-entities/);
    await expectCount(page.locator(".heatmap .grid-cell"), (n) => assert.ok(n >= 1, `${n} live points on the map`), 120000);
    await shot(page, "live-view-other-project-running");
    // The waiting run's live view (from its dashboard's banner) says it waits, and stays on the live address.
    await openProjects();
    await page.getByRole("link", { name: "Harbor Coffee", exact: true }).click();
    await banner.getByRole("link", { name: "View live scan →" }).click();
    await expectText(page.getByTestId("scanning-card"), /^Queued[\s\S]*waiting for L'Artusi · names-entities to finish/);
    await expectPath(page, `/project/${ids["Harbor Coffee"]}/scan/live`);

    // Once it ends (cancelled here, to keep the test short), the run's own keyword is the one shown.
    await invoke(page, "cancel_scan", { scanId: other });
    await expectText(card.locator(".running-line"), "rank-twenty • 2/2 keywords", { timeout: 180000 });
    await expectText(card.locator(".truncate"), "Harbor Coffee");
    await expectCount(page.getByTestId("scan-all-plan"), 0);
    await expectText(page.getByTestId("scanning-card"), /^Scanning[\s\S]*rank-twenty/);

    // A reload ends the run in this page, not the scan: the reloaded live view shows that scan, not the
    // completed scan before it, and its first point once it has one.
    page.on("dialog", (d) => void d.accept());
    await page.reload();
    await expectText(page.getByTestId("scanning-card"), /^Scanning[\s\S]*rank-twenty/);
    await expectPath(page, `/project/${ids["Harbor Coffee"]}/scan/live`);
    await expectText(card.locator(".running-line"), /^rank-twenty • (Starting\.\.\.|\d\/9 points)$/);
    await expectCount(page.locator(".heatmap .grid-cell"), (n) => assert.ok(n >= 1, `${n} live points on the map`), 120000);
    await page.getByTestId("scanning-card").getByRole("button", { name: "Cancel scan" }).click();
    await expectCount(card, 0);
    await invoke(page, "update_settings", { settings: fast });
    await context.close();
  });
});

// A scan that fails (here a "browser" that exits at once) keeps its reason
// with the scan: an agent reads it from get_scan, and a page opened only
// afterwards (another tab, the next morning) shows it on the project page and
// in the scan view.
describe("a failed scan says why on a page opened afterwards", () => {
  let program;
  before(async () => {
    program = await startProgram({ CHROME: "/bin/false" });
  });
  after(async () => {
    await program?.stop();
  });

  test("the reason is in get_scan, on the project page and in the failed scan's view", { timeout: 180000 }, async () => {
    const first = await openPage(browser, program, "/");
    await first.page.getByRole("navigation", { name: "Main" }).waitFor();
    const project = await invoke(first.page, "create_project", {
      input: { name: "Harbor Coffee", business_name: "Harbor Coffee", address: "Unter den Linden 1, Berlin",
        latitude: 52.517, longitude: 13.389, keywords: ["coffee"], grid_size: 3, grid_spacing_meters: 500 },
    });
    const scanId = await invoke(first.page, "start_scan", { projectId: project.id, keyword: "coffee" });
    const failed = await eventually(() => invoke(first.page, "get_scan", { scanId }), (s) => assert.equal(s?.status, "failed"), 120000);
    assert.equal(typeof failed.failure_reason, "string");
    assert.match(failed.failure_reason, /\S/);
    const listed = await invoke(first.page, "get_project_scans", { projectId: project.id });
    assert.equal(listed[0].failure_reason, failed.failure_reason);
    await first.context.close();

    // The reason says what to do; the launcher's own words are not it.
    assert.equal(failed.failure_reason, "The browser could not be started: reinstall the chromium package or set another "
      + "browser's path in Settings, then scan again (the launcher's messages are in Logs)");
    // A fresh page knows nothing of the failure but what the back end kept.
    const { page, context } = await openPage(browser, program, `/project/${project.id}`);
    await expectText(page.getByTestId("failed-reason"), `Last failure: ${failed.failure_reason}`, { content: true });
    // The scan never reached Maps, so the day's count is untouched.
    await expectText(page.getByTestId("daily-usage"), /^Local Scans: 0$/m);
    await page.getByRole("button", { name: "Review" }).click();
    await page.locator(".history-failed button", { hasText: "coffee" }).click();
    await expectPath(page, `/project/${project.id}/scan/${scanId}`);
    await expectText(page.getByTestId("scan-failure"), `This scan failed${failed.failure_reason}`, { content: true });
    // The live address, with nothing running, names the project's last failure too.
    await page.goto(`${program.origin}/project/${project.id}/scan/live`);
    await expectText(page.getByTestId("scan-failure"), `Last scan failed${failed.failure_reason}`, { content: true });
    await context.close();
  });
});

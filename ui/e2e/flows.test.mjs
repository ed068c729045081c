// Scans followed from the scan view and errors the user must see, against the
// program in browser mode with the fake DataForSEO API: every live answer
// lists a business whose name carries an HTML entity, and the live requests
// after the first scan's are held so that a scan stays running.
import assert from "node:assert/strict";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { openBrowser, openPage, startFakeDataForSeo, startProgram } from "./harness.mjs";
import { eventually, expectCount, expectPath, expectText, expectVisible, settled } from "./waits.mjs";

const ENTITY_NAME = "JOE'S PIZZA &amp; GRILL";
const SHOWN_NAME = "JOE'S PIZZA & GRILL";
// The first scan's 9 points and two points of the second are answered.
const ANSWERED = 11;

let program;
let browser;
let dfs;
let projectId;
let firstScanId;

function pngsUnder(dir) {
  let entries = [];
  try { entries = readdirSync(dir); } catch { return []; }
  return entries.flatMap((e) => {
    const p = join(dir, e);
    return statSync(p).isDirectory() ? pngsUnder(p) : p.endsWith(".png") ? [p] : [];
  });
}

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);
const until = (check, ms) => eventually(check, (ok) => assert.ok(ok, "condition not met in time"), ms);

before(async () => {
  dfs = await startFakeDataForSeo(["--title", ENTITY_NAME, "--title", "Acme Plumbing", "--hold-live-after", String(ANSWERED)]);
  program = await startProgram({ KORVESSA_DATAFORSEO_BASE_URL: dfs.url });
  browser = await openBrowser();
  const { page, context } = await openPage(browser, program, "/");
  await invoke(page, "create_project", {
    input: { name: "Acme Plumbing", business_name: "Acme Plumbing", address: "1 Main St", latitude: 40.7, longitude: -74.0,
      keywords: ["plumber"], grid_size: 3, grid_spacing_meters: 500 },
  });
  projectId = (await invoke(page, "get_projects"))[0].id;
  await invoke(page, "set_dataforseo_credentials", { login: dfs.login, password: dfs.password });
  const settings = await invoke(page, "get_settings");
  await invoke(page, "update_settings", { settings: { ...settings, dataforseo_enabled: true, dataforseo_mode: "live" } });
  firstScanId = await invoke(page, "start_scan", { projectId, keyword: "plumber" });
  await until(async () => (await invoke(page, "get_scan", { scanId: firstScanId }))?.status === "completed", 90000);
  await context.close();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await dfs?.stop();
});

describe("scan flows", () => {
  test("a business name with &amp; is shown decoded in the competitor list", async () => {
    const { page, context } = await openPage(browser, program, `/project/${projectId}/scan/${firstScanId}`);
    const list = page.locator(".competitor-list");
    await expectVisible(list.getByText(SHOWN_NAME, { exact: true }));
    await expectCount(list.getByText("&amp;"), 0);
    await expectCount(list.locator(`[title="${SHOWN_NAME}"]`), 1);
    await context.close();
  });

  test("cancelling a live scan keeps its live results on the live address", async () => {
    const { page, context } = await openPage(browser, program, `/project/${projectId}`);
    await page.getByRole("button", { name: 'Scan "plumber"' }).click();
    await expectPath(page, `/project/${projectId}/scan/live`);
    // Two points arrive; the rest are held by the fake.
    const bar = page.getByRole("progressbar", { name: "Scan progress" });
    await eventually(() => bar.getAttribute("aria-valuenow"), (v) => assert.equal(v, "2"));
    await expectCount(page.locator(".grid-cell"), 2);
    const running = (await invoke(page, "get_project_scans", { projectId })).find((s) => s.status === "running");
    assert.ok(running, "the second scan is running");

    await page.getByRole("button", { name: "Cancel scan" }).click();
    // The card goes in the render that notices the end; its effects (where
    // the wrong jump came from) have run two frames later.
    await bar.waitFor({ state: "detached" });
    await settled(page);
    dfs.release();
    await until(async () => (await invoke(page, "get_scan", { scanId: running.id }))?.status === "cancelled", 90000);
    await settled(page);
    assert.equal(new URL(page.url()).pathname, `/project/${projectId}/scan/live`);
    await expectCount(page.locator(".grid-cell"), 2);
    await context.close();
  });

  test("two open tabs export a completed scan's image once", async () => {
    const tabs = [await openPage(browser, program, "/"), await openPage(browser, program, "/logs")];
    const page = tabs[0].page;
    const settings = await invoke(page, "get_settings");
    await invoke(page, "update_settings", { settings: { ...settings, auto_export_image: true } });
    const folder = (await invoke(page, "get_export_folder")).path;
    const before = pngsUnder(folder).length;
    // Both tabs listen before the scan starts (the scan context and the completion handler).
    for (const t of tabs) await t.page.waitForFunction(() => window.__e2eCount("scan-progress") === 2);
    const scanId = await invoke(page, "start_scan", { projectId, keyword: "plumber" });
    for (const t of tabs) {
      await expectPath(t.page, `/project/${projectId}/scan/${scanId}`);
      await expectVisible(t.page.getByText("Map exported"));
    }
    const pngs = pngsUnder(folder);
    assert.equal(pngs.length, before + 1, pngs.join("\n"));
    await invoke(page, "update_settings", { settings: { ...(await invoke(page, "get_settings")), auto_export_image: false } });
    for (const t of tabs) await t.context.close();
  });

  test("a refused schedule save shows the back end's own text", async () => {
    const { page, context } = await openPage(browser, program, "/schedules");
    await page.getByRole("button", { name: "New schedule" }).click();
    await page.getByRole("dialog", { name: "New schedule" }).getByRole("button", { name: "Continue" }).click();
    const form = page.getByRole("dialog", { name: "New Schedule" });
    await form.getByLabel("Time of Day").fill("");
    await form.getByRole("button", { name: "Create Schedule" }).click();
    await expectVisible(page.getByText("time_of_day must be HH:MM (24-hour), got ''", { exact: true }));
    await expectVisible(page.getByText("Failed to save schedule", { exact: true }));
    await expectVisible(form);
    assert.deepEqual(await invoke(page, "get_schedules"), []);
    await context.close();
  });

  test("a tab opened without the token says how to get in", async () => {
    // A plain page, without the test's own bridge wrapper.
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(program.origin + "/");
    await expectVisible(page.getByRole("heading", { name: "Open Korvessa from its address" }));
    await expectText(page.getByTestId("access-address"), `${program.origin}/#token=…`);
    await expectCount(page.getByText("Couldn't load projects"), 0);
    await context.close();
  });
});

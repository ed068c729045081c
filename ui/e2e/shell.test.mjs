import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { readdirSync, readFileSync } from "node:fs";
import { openBrowser, openPage, startProgram } from "./harness.mjs";
import { eventually, expectAttribute, expectCount, expectPath, expectText, expectVisible, settled } from "./waits.mjs";

// The build's confirm entry: askConfirmation under its own name, sharing the
// module instance the app's dialog host registered with.
const assetsDir = new URL("../dist/assets/", import.meta.url);
const confirmEntry = "/assets/" + readdirSync(assetsDir).find((f) => /^confirm-.*\.js$/.test(f)
  && readFileSync(new URL(f, assetsDir), "utf8").includes("as askConfirmation"));

let program;
let browser;

before(async () => {
  program = await startProgram();
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function fresh(path = "/", options = {}) {
  const o = await openPage(browser, program, path, options);
  await o.page.getByRole("navigation", { name: "Main" }).waitFor();
  return o;
}

const nav = (page) => page.getByRole("navigation", { name: "Main" });
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);

describe("front-end shell", () => {
  test("renders the sidebar, the daily usage and the first screen", async () => {
    const { page, context } = await fresh();
    await eventually(() => page.title(), (t) => assert.equal(t, "Korvessa - Geo Analytics"));
    await eventually(() => nav(page).getByRole("link").allInnerTexts(), (labels) =>
      assert.deepEqual(labels.map((l) => l.trim()), ["Projects", "Schedules", "Logs", "Instructions", "AI & MCP", "Settings"]));
    await expectAttribute(nav(page).getByRole("link", { name: "Projects" }), "aria-current", "page");
    await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
    // The count shows once get_daily_scan_info has answered.
    const usage = page.getByTestId("daily-usage");
    await expectText(usage, /^Local Scans: 0$/m);
    await expectAttribute(usage, "title", /auto-reduces concurrency to 1 after \d+ scans\/day/);
    await expectText(page.getByTestId("app-version"), /^v\d+\.\d+\.\d+$/);
    // The fonts come from the program itself.
    await page.evaluate(() => document.fonts.ready);
    const fontHosts = await page.evaluate(() => performance.getEntriesByType("resource")
      .map((e) => new URL(e.name)).filter((u) => /\.woff2?$/.test(u.pathname)).map((u) => u.origin));
    assert.ok(fontHosts.every((o) => o === program.origin), fontHosts.join(" "));
    await context.close();
  });

  test("navigates between screens and keeps Projects active under /project", async () => {
    const { page, context, errors } = await fresh();
    for (const [label, path, heading] of [["Schedules", "/schedules", "Scheduled Scans"], ["Logs", "/logs", "System Log"],
      ["Instructions", "/instructions", "Instructions"], ["AI & MCP", "/aimcp", "AI & MCP"], ["Settings", "/settings", "Settings"]]) {
      await nav(page).getByRole("link", { name: label, exact: true }).click();
      await page.getByRole("heading", { name: heading, level: 1 }).waitFor();
      await expectPath(page, path);
      await expectAttribute(nav(page).getByRole("link", { name: label, exact: true }), "aria-current", "page");
    }
    await page.goto(program.origin + "/project/p1/scan/live");
    await page.getByText("Project not found").waitFor();
    await expectAttribute(nav(page).getByRole("link", { name: "Projects" }), "aria-current", "page");
    // An unknown path goes on to Projects rather than an empty main area.
    await page.goto(program.origin + "/no/such/path");
    await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
    await expectPath(page, "/");
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("a screen that throws shows the error card; other screens still work", async () => {
    const { page, context } = await fresh();
    await page.route(/\/assets\/SettingsScreen-[^/]+\.js$/, (route) => route.fulfill({
      contentType: "text/javascript",
      body: "export default function Broken() { throw new Error('settings exploded'); }",
    }));
    await nav(page).getByRole("link", { name: "Settings", exact: true }).click();
    await page.getByRole("heading", { name: "Something went wrong" }).waitFor();
    await expectVisible(page.getByText("This page hit an unexpected error. Your data is safe — reload to continue."));
    await page.getByRole("button", { name: "Show error details" }).click();
    await expectText(page.locator(".error-details"), /^settings exploded\n\n/);
    await page.getByRole("button", { name: "Hide error details" }).click();
    await expectCount(page.locator(".error-details"), 0);
    await expectAttribute(page.getByRole("link", { name: "Go to Projects" }), "href", "/");
    await nav(page).getByRole("link", { name: "Logs", exact: true }).click();
    await page.getByRole("heading", { name: "System Log", level: 1 }).waitFor();
    await expectCount(page.getByText("Something went wrong"), 0);
    await context.close();
  });

  test("a fallback notice shows a toast", async () => {
    const { page, context } = await fresh();
    await page.waitForFunction(() => window.__e2eCount("scan-notice") === 1);
    await page.evaluate(() => window.__e2eEmit("scan-notice", { scan_id: "s", project_id: "p", reason: "DataForSEO rejected the login" }));
    await page.getByText("Falling back to local scans — DataForSEO rejected the login").waitFor();
    await context.close();
  });

  test("the close-request dialog hides the window and remembers the choice", async () => {
    const { page, context } = await fresh();
    await page.waitForFunction(() => window.__e2eCount("close-requested") === 1);
    await page.evaluate(() => window.__e2eEmit("close-requested", null));
    const dialog = page.getByRole("dialog", { name: "Close Korvessa" });
    await dialog.waitFor();
    // A second request and Escape change nothing: checked once they have rendered.
    await page.evaluate(() => window.__e2eEmit("close-requested", null));
    await settled(page);
    assert.equal(await page.getByRole("dialog", { name: "Close Korvessa" }).count(), 1);
    await page.keyboard.press("Escape");
    await settled(page);
    assert.ok(await dialog.isVisible());
    await dialog.getByLabel("Remember my choice (change later in Settings)").check();
    await dialog.getByRole("button", { name: "Minimize to Tray" }).click();
    await dialog.waitFor({ state: "detached" });
    await eventually(() => invoke(page, "get_close_action"), (a) => assert.equal(a, "tray"));
    await invoke(page, "set_close_action", { action: "ask" });
    await context.close();
  });

  test("the confirm dialog answers true, false, and false for a superseded question", async () => {
    const { page, context } = await fresh();
    const ask = (opts) => page.evaluate(async ([o, src]) => {
      const m = await import(src);
      const p = m.askConfirmation(o);
      window.__answer = p;
      p.then((v) => { if (window.__answer === p) window.__answered = v; });
    }, [opts, confirmEntry]);
    const answer = () => page.waitForFunction(() => window.__answered !== undefined).then(() =>
      page.evaluate(() => { const v = window.__answered; delete window.__answered; return v; }));
    // The dialog moves the focus once it has rendered.
    const focused = (label) => eventually(() => page.evaluate(() => document.activeElement?.textContent),
      (t) => assert.equal(t, label));

    await ask({ title: "Delete project?", message: "Line one\nLine two", confirmLabel: "Delete", danger: true });
    const dialog = page.getByRole("alertdialog", { name: "Delete project?" });
    await dialog.waitFor();
    await focused("Cancel");
    await page.keyboard.press("Enter");
    assert.equal(await answer(), false);

    await ask({ title: "Run it?" });
    await page.getByRole("alertdialog", { name: "Run it?" }).waitFor();
    await focused("Confirm");
    await page.getByRole("button", { name: "Confirm" }).click();
    assert.equal(await answer(), true);

    await ask({ title: "First" });
    await page.getByRole("alertdialog", { name: "First" }).waitFor();
    const first = page.evaluate(() => window.__answer);
    await ask({ title: "Second" });
    assert.equal(await first, false);
    await page.getByRole("alertdialog", { name: "Second" }).waitFor();
    // A press inside the panel released over the backdrop does not close it.
    const box = await page.getByRole("alertdialog", { name: "Second" }).boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    await settled(page);
    assert.ok(await page.getByRole("alertdialog", { name: "Second" }).isVisible());
    await page.mouse.click(5, 5);
    assert.equal(await answer(), false);
    await context.close();
  });

  test("the sidebar follows a running scan and the queue; a refused removal keeps the row", async () => {
    const { page, context } = await fresh();
    // Two scan-progress listeners: the scan context and the automatic-export handler.
    await page.waitForFunction(() => window.__e2eCount("scan-progress") === 2 && window.__e2eCount("scan-queued") === 1);
    await page.evaluate(() => window.__e2eEmit("scan-progress", { scan_id: "s1", project_id: "nope", keyword: "plumber",
      status: "running", completed: 3, total: 9, current_result: null, message: null }));
    const card = page.getByTestId("running-scan");
    await card.waitFor();
    await expectAttribute(card, "href", "/project/nope/scan/live");
    await expectText(card, /Scanning\s*Project\s*plumber • 3\/9 points/, { content: true });
    await page.evaluate(() => window.__e2eEmit("scan-queued", { scan_id: "q-unknown", project_id: "nope", keyword: "dentist", queue_position: 1 }));
    const queue = page.getByTestId("queue");
    await queue.getByText("Queued (1)").waitFor();
    await queue.getByRole("button", { name: "Remove from queue" }).click();
    await page.getByText("Failed to remove the scan from the queue").waitFor();
    await expectCount(queue.getByText("dentist"), 1);
    await page.evaluate(() => window.__e2eEmit("scan-dequeued", { scan_id: "q-unknown" }));
    await queue.waitFor({ state: "detached" });
    await context.close();
  });

  test("the missed-scans panel lists the schedules and skips them", async () => {
    // The panel's own first read (an empty list here) is answered only after
    // the event: the newer event's list stays.
    const { page, context } = await fresh("/", { hold: ["get_missed_schedules"] });
    await page.waitForFunction(() => window.__e2eCount("missed-schedules") === 1 && window.__e2eHeld("get_missed_schedules") === 1);
    await page.evaluate(() => window.__e2eEmit("missed-schedules", [
      { schedule_id: "a", project_id: "p", project_name: "<b>Cafe</b>", scheduled_at: "2026-10-19T08:00:00Z", keyword_count: 4, local: true },
      { schedule_id: "b", project_id: "p", project_name: "Bakery", scheduled_at: "", keyword_count: 2, local: false },
    ]));
    const panel = page.getByRole("region", { name: "Missed scheduled scans" });
    await panel.waitFor();
    await page.evaluate(() => window.__e2eRelease("get_missed_schedules"));
    await settled(page);
    await expectVisible(panel.getByText("2 scheduled scans were missed"));
    await expectVisible(panel.getByText("Running now starts 6 scans (4 local), one at a time."));
    // Names are text, never markup.
    await expectVisible(panel.getByText("<b>Cafe</b>"));
    await expectVisible(panel.getByText("2 keywords · API"));
    await panel.getByRole("button", { name: "Skip" }).click();
    await panel.waitFor({ state: "detached" });
    await context.close();
  });
});
import "./screens.test.mjs";

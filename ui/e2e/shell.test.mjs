import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openBrowser, openPage, startProgram } from "./harness.mjs";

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

async function fresh(path = "/") {
  const o = await openPage(browser, program, path);
  await o.page.getByRole("navigation", { name: "Main" }).waitFor();
  return o;
}

const nav = (page) => page.getByRole("navigation", { name: "Main" });
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);

describe("front-end shell", () => {
  test("renders the sidebar, the daily usage and the first screen", async () => {
    const { page, context } = await fresh();
    assert.equal(await page.title(), "Korvessa - Geo Analytics");
    const labels = await page.getByRole("navigation", { name: "Main" }).getByRole("link").allInnerTexts();
    assert.deepEqual(labels.map((l) => l.trim()), ["Projects", "Schedules", "Logs", "Instructions", "AI & MCP", "Settings"]);
    assert.equal(await nav(page).getByRole("link", { name: "Projects" }).getAttribute("aria-current"), "page");
    await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
    const usage = page.getByTestId("daily-usage");
    await usage.waitFor();
    assert.match(await usage.innerText(), /^Local Scans: 0$/m);
    assert.match(await usage.getAttribute("title"), /auto-reduces concurrency to 1 after \d+ scans\/day/);
    assert.match(await page.getByTestId("app-version").innerText(), /^v\d+\.\d+\.\d+$/);
    // The fonts come from the program itself.
    const fontHosts = await page.evaluate(() => performance.getEntriesByType("resource")
      .map((e) => new URL(e.name)).filter((u) => /\.woff2?$/.test(u.pathname)).map((u) => u.origin));
    assert.ok(fontHosts.every((o) => o === program.origin), fontHosts.join(" "));
    await context.close();
  });

  test("navigates between screens and keeps Projects active under /project", async () => {
    const { page, context, errors } = await fresh();
    for (const [label, path, heading] of [["Schedules", "/schedules", "Schedules"], ["Logs", "/logs", "System Log"],
      ["Instructions", "/instructions", "Instructions"], ["AI & MCP", "/aimcp", "AI & MCP"], ["Settings", "/settings", "Settings"]]) {
      await nav(page).getByRole("link", { name: label, exact: true }).click();
      await page.getByRole("heading", { name: heading, level: 1 }).waitFor();
      assert.equal(new URL(page.url()).pathname, path);
      assert.equal(await nav(page).getByRole("link", { name: label, exact: true }).getAttribute("aria-current"), "page");
    }
    await page.goto(program.origin + "/project/p1/scan/live");
    await page.getByRole("heading", { name: "Scan", level: 1 }).waitFor();
    assert.equal(await nav(page).getByRole("link", { name: "Projects" }).getAttribute("aria-current"), "page");
    await page.goto(program.origin + "/no/such/path");
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    assert.equal(await page.locator("main").innerText(), "");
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
    assert.ok(await page.getByText("This page hit an unexpected error. Your data is safe — reload to continue.").isVisible());
    await page.getByRole("button", { name: "Show error details" }).click();
    assert.match(await page.locator(".error-details").innerText(), /^settings exploded\n\n/);
    await page.getByRole("button", { name: "Hide error details" }).click();
    assert.equal(await page.locator(".error-details").count(), 0);
    assert.equal(await page.getByRole("link", { name: "Go to Projects" }).getAttribute("href"), "/");
    await nav(page).getByRole("link", { name: "Logs", exact: true }).click();
    await page.getByRole("heading", { name: "System Log", level: 1 }).waitFor();
    assert.equal(await page.getByText("Something went wrong").count(), 0);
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
    await page.evaluate(() => window.__e2eEmit("close-requested", null));
    assert.equal(await page.getByRole("dialog", { name: "Close Korvessa" }).count(), 1);
    await page.keyboard.press("Escape");
    assert.ok(await dialog.isVisible());
    await dialog.getByLabel("Remember my choice (change later in Settings)").check();
    await dialog.getByRole("button", { name: "Minimize to Tray" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await invoke(page, "get_close_action"), "tray");
    await invoke(page, "set_close_action", { action: "ask" });
    await context.close();
  });

  test("the confirm dialog answers true, false, and false for a superseded question", async () => {
    const { page, context } = await fresh();
    const ask = (opts) => page.evaluate(async (o) => {
      const src = performance.getEntriesByType("resource").map((e) => e.name).find((n) => /\/assets\/confirm-[^/]+\.js$/.test(n));
      const m = await import(src);
      const p = m.askConfirmation(o);
      window.__answer = p;
      p.then((v) => { if (window.__answer === p) window.__answered = v; });
    }, opts);
    const answer = () => page.waitForFunction(() => window.__answered !== undefined).then(() =>
      page.evaluate(() => { const v = window.__answered; delete window.__answered; return v; }));

    await ask({ title: "Delete project?", message: "Line one\nLine two", confirmLabel: "Delete", danger: true });
    const dialog = page.getByRole("alertdialog", { name: "Delete project?" });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await page.keyboard.press("Enter");
    assert.equal(await answer(), false);

    await ask({ title: "Run it?" });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Confirm");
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
    assert.ok(await page.getByRole("alertdialog", { name: "Second" }).isVisible());
    await page.mouse.click(5, 5);
    assert.equal(await answer(), false);
    await context.close();
  });
});

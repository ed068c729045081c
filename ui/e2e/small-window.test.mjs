// A first-time user's small window: the sidebar's panels within reach at 1024 x 600, and the
// keyboard on the heatmap once the map has been clicked.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openBrowser, openPage, startFakeDataForSeo, startProgram } from "./harness.mjs";
import { eventually, expectCount, expectPath, expectText, expectVisible, settled } from "./waits.mjs";

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);

let program;
let browser;
let dfs;

before(async () => {
  dfs = await startFakeDataForSeo(["--title", "Other Place", "--title", "Acme Plumbing"]);
  program = await startProgram({ KORVESSA_DATAFORSEO_BASE_URL: dfs.url });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await dfs?.stop();
});

describe("a small window", () => {
  test("at 1024 x 600 the sidebar reaches every panel it holds, the running scan first", async () => {
    const { page, context } = await openPage(browser, program, "/");
    await page.setViewportSize({ width: 1024, height: 600 });
    // A Scan All an earlier load of this tab left with keywords to scan: the "Not scanned" panel.
    await page.evaluate(() => sessionStorage.setItem("korvessa.scanAll",
      JSON.stringify({ projectId: "p1", projectName: "Harbor Coffee", keywords: ["espresso", "latte", "cold brew"], started: 1 })));
    await page.reload();
    await page.getByTestId("interrupted-scan-all").waitFor();
    await page.waitForFunction(() => window.__e2eCount("scan-progress") >= 1 && window.__e2eCount("scan-queued") === 1);
    await page.evaluate(() => {
      window.__e2eEmit("scan-progress", { scan_id: "s1", project_id: "nope", keyword: "plumber", status: "running", completed: 3, total: 9, current_result: null, message: null });
      ["dentist", "bakery", "florist"].forEach((k, i) => window.__e2eEmit("scan-queued", { scan_id: `q${i}`, project_id: "nope", keyword: k, queue_position: i + 1 }));
    });
    await page.getByTestId("daily-usage").waitFor();
    const rest = page.locator(".sidebar-rest");
    // The panels do not fit: the sidebar scrolls, and at its start the running scan is in view.
    await eventually(() => rest.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const card = el.querySelector("[data-testid=running-scan]").getBoundingClientRect();
      return { overflow: el.scrollHeight > el.clientHeight, top: el.scrollTop, cardIn: card.top >= box.top && card.bottom <= box.bottom };
    }), (v) => assert.deepEqual(v, { overflow: true, top: 0, cardIn: true }));
    // The queue's remove button is reached and takes the click (the id is unknown to the back end).
    const remove = page.getByTestId("queue").getByRole("button", { name: "Remove from queue" }).last();
    await remove.scrollIntoViewIfNeeded();
    await remove.click();
    await page.getByText("Failed to remove the scan from the queue").waitFor();
    // And so is the last panel's own control.
    await page.getByTestId("interrupted-scan-all").getByRole("button", { name: "Dismiss" }).click();
    await page.getByTestId("interrupted-scan-all").waitFor({ state: "detached" });
    await context.close();
  });

  test("at 1024 x 420 the sidebar scrolls as one and shows the running scan's card whole", async () => {
    const { page, context } = await openPage(browser, program, "/");
    await page.setViewportSize({ width: 1024, height: 420 });
    await page.waitForFunction(() => window.__e2eCount("scan-progress") >= 1 && window.__e2eCount("scan-queued") >= 1);
    await page.evaluate(() => {
      window.__e2eEmit("scan-progress", { scan_id: "s1", project_id: "nope", keyword: "plumber", status: "running", completed: 3, total: 9, current_result: null, message: null });
      ["dentist", "bakery"].forEach((k, i) => window.__e2eEmit("scan-queued", { scan_id: `q${i}`, project_id: "nope", keyword: k, queue_position: i + 1 }));
    });
    await page.getByTestId("daily-usage").waitFor();
    await page.getByTestId("running-scan").waitFor();
    // Which of the sidebar and its panels' area scroll, and whether the card, scrolled into
    // view, is whole inside the area that scrolls and the window.
    const look = () => page.evaluate(() => {
      const side = document.querySelector(".sidebar"), rest = document.querySelector(".sidebar-rest");
      const card = document.querySelector("[data-testid=running-scan]");
      card.scrollIntoView({ block: "nearest" });
      const scrolls = (el) => el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== "visible";
      const inside = (a, b) => a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
      const c = card.getBoundingClientRect();
      return { sidebar: scrolls(side), panels: scrolls(rest), whole: inside(c, side.getBoundingClientRect()) && inside(c, rest.getBoundingClientRect()) && c.bottom <= innerHeight + 1 };
    });
    await eventually(look, (v) => assert.deepEqual(v, { sidebar: true, panels: false, whole: true }));
    await context.close();
  });

  test("at 1024 x 600 the dashboard's keyword movement reads on one line", async () => {
    const { page, context } = await openPage(browser, program, "/");
    await page.setViewportSize({ width: 1024, height: 600 });
    const project = await invoke(page, "create_project", {
      input: { name: "Movement Co", business_name: "Acme Plumbing", address: "1 Main St", latitude: 52.52, longitude: 13.405,
        keywords: ["plumber"], grid_size: 3, grid_spacing_meters: 1000, grid_shape: "square" },
    });
    await page.goto(new URL(`/project/${project.id}${new URL(program.url).hash}`, program.origin).toString());
    const figure = page.locator(".figure", { hasText: "Keyword movement" }).locator("strong");
    await expectText(figure, "0 up · 0 down");
    // One line: every piece of its text is drawn at the same height.
    await eventually(() => figure.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
    }), (lines) => assert.equal(lines, 1));
    await context.close();
  });

  test("at 1024 x 600 the project form outlines latitude and longitude when it asks for the business location", async () => {
    const { page, context } = await openPage(browser, program, "/");
    await page.setViewportSize({ width: 1024, height: 600 });
    await page.getByRole("button", { name: /^(New Project|Create First Project)$/ }).first().click();
    await page.locator("#pf-name").fill("Harbor Coffee - Main");
    await page.locator("#pf-business").fill("Harbor Coffee");
    await page.locator("#pf-keywords").fill("coffee,");
    await page.getByRole("button", { name: "Create Project" }).click();
    await expectText(page.getByRole("alert"), /^Set the business location/);
    // The error colour on both fields' border and ring, drawn as the page shows them.
    const outline = (id) => page.locator(`#${id}`).evaluate((el) => {
      const cs = getComputedStyle(el);
      return [cs.borderTopColor, cs.boxShadow.includes("rgb(255, 51, 51)")];
    });
    for (const id of ["pf-lat", "pf-lon"]) await eventually(() => outline(id), (v) => assert.deepEqual(v, ["rgb(255, 51, 51)", true], id));
    await context.close();
  });

  test("after a click on the map the arrow keys pan it and leave the scan shown", { timeout: 240000 }, async () => {
    const { page, context } = await openPage(browser, program, "/");
    await invoke(page, "set_dataforseo_credentials", { login: dfs.login, password: dfs.password });
    const settings = await invoke(page, "get_settings");
    await invoke(page, "update_settings", { settings: { ...settings, dataforseo_enabled: true } });
    const project = await invoke(page, "create_project", {
      input: { name: "Arrow keys", business_name: "Acme Plumbing", address: "1 Main St", latitude: 52.52, longitude: 13.405,
        keywords: ["plumber"], grid_size: 3, grid_spacing_meters: 1000, grid_shape: "square" },
    });
    // Two scans of the keyword: on the newer one, Left opens the older one wherever the focus is not the map.
    const ids = [];
    for (let i = 0; i < 2; i++) {
      const scanId = await invoke(page, "start_scan", { projectId: project.id, keyword: "plumber" });
      await eventually(() => invoke(page, "get_scan", { scanId }), (s) => assert.equal(s?.status, "completed"), 120000);
      ids.push(scanId);
    }
    const path = `/project/${project.id}/scan/${ids[1]}`;
    await page.goto(new URL(path + new URL(program.url).hash, program.origin).toString());
    await expectCount(page.locator(".heatmap .grid-cell"), 9);
    await expectVisible(page.getByRole("group", { name: "Scans of this keyword" }).getByText("2 of 2"));
    // The markers name their place in the grid with their rank.
    await eventually(() => page.locator(".heatmap .grid-cell[tabindex='0']").getAttribute("aria-label"),
      (v) => assert.match(v, /^Rank \d+, row 1, point 1$/));
    // A spot of the map itself: no marker, box or control there.
    const spot = await eventually(() => page.evaluate(() => {
      const map = document.querySelector("[data-testid=scan-heatmap]");
      const r = map.getBoundingClientRect();
      for (let y = r.top + r.height * 0.3; y < r.bottom - 20; y += 17) {
        for (let x = r.left + 20; x < r.right - 20; x += 23) {
          const el = document.elementFromPoint(x, y);
          if (el && map.contains(el) && !el.closest(".leaflet-marker-icon, .leaflet-control, .export-map-legend, .company-info")) return { x, y };
        }
      }
      return null;
    }), (v) => assert.ok(v, "no bare spot of the map"));
    const pane = () => page.locator(".leaflet-map-pane").evaluate((el) => getComputedStyle(el).transform);
    await page.mouse.click(spot.x, spot.y);
    await eventually(() => page.evaluate(() => document.activeElement?.dataset.testid), (v) => assert.equal(v, "scan-heatmap"));
    const before = await pane();
    await page.keyboard.press("ArrowLeft");
    await eventually(pane, (v) => assert.notEqual(v, before, "the map did not pan"));
    await settled(page);
    assert.equal(new URL(page.url()).pathname, path, "the arrow key switched scans");
    // Elsewhere the arrow keys still switch scans.
    await page.getByRole("button", { name: "Export Image" }).focus();
    await page.keyboard.press("ArrowLeft");
    await expectPath(page, `/project/${project.id}/scan/${ids[0]}`);
    await context.close();
  });
});

// The heatmap as the user and the report images see it: the fitted grid at the grid presets and
// common window sizes, the company box of another business's grid, and the markers from the keyboard.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { openBrowser, openPage, startFakeDataForSeo, startProgram } from "./harness.mjs";
import { eventually, expectCount, expectText, expectVisible, WAIT_MS } from "./waits.mjs";

const artifacts = resolve(process.env.KORVESSA_E2E_ARTIFACTS ?? new URL("../../build/ci/ui-e2e-artifacts", import.meta.url).pathname);
mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);

// The grid presets of the project form, and the largest grid at the largest spacing it accepts.
const GRIDS = [
  { name: "local-5x5-500m", size: 5, spacing: 500 },
  { name: "standard-7x7-1000m", size: 7, spacing: 1000 },
  { name: "wide-9x9-1600m", size: 9, spacing: 1600 },
  { name: "largest-9x9-5000m", size: 9, spacing: 5000 },
  // 64 points on rings, whose closest neighbours are 0.96 of the spacing apart.
  { name: "circle-9x9-1600m", size: 9, spacing: 1600, shape: "circle", points: 64 },
  // 61 points; with the panel open at 1024 px it fits only at a quarter step of zoom.
  { name: "hexagon-9x9-1000m", size: 9, spacing: 1000, shape: "hexagon", points: 61 },
];
const WINDOWS = [{ width: 1366, height: 768 }, { width: 1024, height: 700 }];

let program;
let browser;
let dfs;
const scans = new Map();

// What the fitted map shows: the marker bodies (the last layer of each marker), their nearest
// neighbour, and whether any overlaps another, leaves the map or sits under a box drawn over it.
function measureMap() {
  const rect = (el) => el.getBoundingClientRect();
  const map = rect(document.querySelector("[data-testid=scan-heatmap]"));
  // The legend, the company box, the zoom buttons and the credit strip ("Leaflet | Protomaps © OpenStreetMap").
  const boxes = [".export-map-legend", ".company-info", ".heatmap .leaflet-control-zoom", ".heatmap .leaflet-control-attribution"]
    .map((s) => document.querySelector(s)).filter(Boolean).map(rect);
  const bodyEls = [...document.querySelectorAll(".heatmap .grid-cell > div:last-child")];
  const bodies = bodyEls.map(rect);
  const label = Math.min(...bodyEls.map((el) => parseFloat(getComputedStyle(el).fontSize)));
  const hit = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  let nearest = Infinity;
  let overlapping = 0;
  for (let i = 0; i < bodies.length; i++) {
    for (let j = i + 1; j < bodies.length; j++) {
      const a = bodies[i], b = bodies[j];
      const d = Math.hypot(a.left + a.width / 2 - b.left - b.width / 2, a.top + a.height / 2 - b.top - b.height / 2);
      nearest = Math.min(nearest, d);
      // Round markers: they overlap when their centres are closer than their radii.
      if (d < (a.width + b.width) / 2 - 0.5) overlapping++;
    }
  }
  const outside = bodies.filter((b) => b.left < map.left || b.top < map.top || b.right > map.right || b.bottom > map.bottom).length;
  const covered = bodies.filter((b) => boxes.some((x) => hit(b, x))).length;
  return {
    count: bodies.length, size: Math.round(Math.max(0, ...bodies.map((b) => b.width))), nearest: Math.round(nearest), label,
    overlapping, outside, covered, map: [Math.round(map.width), Math.round(map.height)],
  };
}

// Waits for the scan to complete for as long as it moves: a large grid on a
// busy machine takes what it takes, but one that completes no point within
// WAIT_MS (nor does the scan queued ahead of it) has stalled.
async function scanEnd(page, scanId) {
  let mark = "";
  let moved = Date.now();
  for (;;) {
    const scan = await invoke(page, "get_scan", { scanId });
    if (scan?.status === "completed") return scan;
    assert.ok(scan?.status !== "failed" && scan?.status !== "cancelled", `scan ${scanId} ended ${scan?.status}: ${JSON.stringify(scan)}`);
    // Not started yet (no row): it moves as the scan ahead of it does.
    const ahead = scan ? null : (await invoke(page, "get_scan_queue")).running;
    const now = scan ? `${scan.status} ${scan.completed_points}` : ahead ? `behind ${ahead.scan_id} ${ahead.completed}` : "not started";
    if (now !== mark) {
      mark = now;
      moved = Date.now();
    }
    assert.ok(Date.now() - moved < WAIT_MS, `scan ${scanId} stalled: ${mark} of ${scan?.total_points ?? "?"} points for ${WAIT_MS} ms`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

async function scanOf(page, grid) {
  if (scans.has(grid.name)) return scans.get(grid.name);
  const project = await invoke(page, "create_project", {
    input: { name: grid.name, business_name: grid.business ?? "Acme Plumbing", address: "1 Main St", latitude: 52.52, longitude: 13.405,
      keywords: ["plumber"], grid_size: grid.size, grid_spacing_meters: grid.spacing, grid_shape: grid.shape ?? "square" },
  });
  const scanId = await invoke(page, "start_scan", { projectId: project.id, keyword: "plumber" });
  await scanEnd(page, scanId);
  const entry = { projectId: project.id, scanId };
  scans.set(grid.name, entry);
  return entry;
}

before(async () => {
  // Every point lists the other business first and the own business second.
  dfs = await startFakeDataForSeo(["--title", "Other Place", "--title", "Acme Plumbing"]);
  program = await startProgram({ KORVESSA_DATAFORSEO_BASE_URL: dfs.url });
  browser = await openBrowser();
  const { page, context } = await openPage(browser, program, "/");
  await invoke(page, "set_dataforseo_credentials", { login: dfs.login, password: dfs.password });
  const settings = await invoke(page, "get_settings");
  await invoke(page, "update_settings", { settings: { ...settings, dataforseo_enabled: true } });
  await context.close();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await dfs?.stop();
});

describe("heatmap", () => {
  test("the fitted grid keeps every marker apart, in view and clear of the boxes", { timeout: 1200000 }, async () => {
    const figures = [];
    for (const grid of GRIDS) {
      for (const win of WINDOWS) {
        for (const panel of ["open", "closed"]) {
          const { page, context } = await openPage(browser, program, "/");
          await page.setViewportSize(win);
          const { projectId, scanId } = await scanOf(page, grid);
          await page.evaluate((v) => localStorage.setItem("korvessa.scan.panel", v), panel === "closed" ? "collapsed" : "open");
          await page.goto(new URL(`/project/${projectId}/scan/${scanId}${new URL(program.url).hash}`, program.origin).toString());
          const where = `${grid.name} at ${win.width}x${win.height}, panel ${panel}`;
          // Settled: two reads in a row agree, and the fit holds.
          let last = "";
          const failure = await eventually(() => page.evaluate(measureMap), (m) => {
            const now = JSON.stringify(m);
            const same = now === last;
            last = now;
            assert.equal(m.count, grid.points ?? grid.size * grid.size, where);
            assert.ok(same, `${where}: still moving`);
            assert.equal(m.overlapping, 0, `${where}: overlapping markers ${now}`);
            assert.equal(m.outside, 0, `${where}: markers off the map ${now}`);
            assert.equal(m.covered, 0, `${where}: markers under the legend, the info box, the zoom buttons or the credit strip ${now}`);
            // Readable: a 24 px marker with 11 px text at the least, and the 8 px gap between neighbours.
            assert.ok(m.size >= 24 && m.label >= 11, `${where}: markers too small to read ${now}`);
            assert.ok(m.nearest >= m.size + 8 - 1, `${where}: ${now}`);
          }, 20000).then(() => null, (e) => e.message);
          figures.push({ where, ...(await page.evaluate(measureMap)), ...(failure ? { failure } : {}) });
          await shot(page, `fit-${grid.name}-${win.width}x${win.height}-${panel}`);
          await context.close();
        }
      }
    }
    writeFileSync(join(artifacts, "fit-figures.json"), JSON.stringify(figures, null, 1));
    assert.deepEqual(figures.filter((f) => f.failure).map((f) => f.failure), []);
  });

  test("at 960 x 540 (a 1920 x 1080 screen at 200 %) with the panel open, 9 x 9 hexagons and circles show whole", { timeout: 900000 }, async () => {
    for (const name of ["hexagon-9x9-1000m", "circle-9x9-1600m"]) {
      const grid = GRIDS.find((g) => g.name === name);
      const { page, context } = await openPage(browser, program, "/");
      await page.setViewportSize({ width: 960, height: 540 });
      const { projectId, scanId } = await scanOf(page, grid);
      await page.evaluate(() => localStorage.setItem("korvessa.scan.panel", "open"));
      await page.goto(new URL(`/project/${projectId}/scan/${scanId}${new URL(program.url).hash}`, program.origin).toString());
      const whole = (m) => {
        assert.equal(m.count, grid.points, `${name}: ${JSON.stringify(m)}`);
        assert.deepEqual([m.overlapping, m.outside, m.covered], [0, 0, 0], `${name}: ${JSON.stringify(m)}`);
        assert.ok(m.size >= 24 && m.label >= 11 && m.nearest >= m.size + 8 - 1, `${name}: ${JSON.stringify(m)}`);
      };
      await eventually(() => page.evaluate(measureMap), whole);
      // The panel gave the map its room, and stays open.
      await expectVisible(page.getByRole("button", { name: "Hide competitors panel" }));
      await shot(page, `fit-${name}-960x540-open`);
      // The whole-grid button keeps it whole.
      await page.getByRole("button", { name: "Show the whole grid" }).click();
      await eventually(() => page.evaluate(measureMap), whole);
      await context.close();
    }
  });

  test("at 960 x 540 the point detail's Close stays clear of the page head after the screen scrolls", { timeout: 180000 }, async () => {
    const { page, context } = await openPage(browser, program, "/");
    await page.setViewportSize({ width: 960, height: 540 });
    const { projectId, scanId } = await scanOf(page, GRIDS[0]);
    await page.goto(new URL(`/project/${projectId}/scan/${scanId}${new URL(program.url).hash}`, program.origin).toString());
    await expectCount(page.locator(".heatmap .grid-cell"), 25);
    await page.locator(".heatmap .grid-cell").first().click();
    const close = page.getByRole("dialog", { name: "Rank Details" }).getByRole("button", { name: "Close" });
    await expectVisible(close);
    // What a press at the middle of Close would hit, once the screen has scrolled by `by`.
    const hitsClose = (by) => page.evaluate((dy) => {
      const screen = document.querySelector(".screen");
      if (dy !== null) screen.scrollTop = dy;
      const btn = document.querySelector(".point-detail button[aria-label=Close]");
      const r = btn.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { top: screen.scrollTop, onClose: Boolean(hit && btn.contains(hit)), hit: hit?.className ?? null };
    }, by);
    // Scrolled as a press from the accessibility tree scrolls it after the panel opened, a
    // little and then as far as it goes: Close takes the press each time.
    for (const by of [90, 100000]) {
      await eventually(() => hitsClose(by), (v) => assert.ok(v.top > 0 && v.onClose, JSON.stringify(v)));
      await eventually(() => hitsClose(null), (v) => assert.ok(v.onClose, JSON.stringify(v)));
    }
    await shot(page, "point-detail-960x540-scrolled");
    await close.click();
    await page.getByRole("dialog", { name: "Rank Details" }).waitFor({ state: "detached" });
    await context.close();
  });

  test("a point opens from the keyboard, and the company box names the business whose grid is shown", { timeout: 180000 }, async () => {
    const { page, context } = await openPage(browser, program, "/");
    await page.setViewportSize({ width: 1366, height: 768 });
    const { projectId, scanId } = await scanOf(page, GRIDS[0]);
    await page.goto(new URL(`/project/${projectId}/scan/${scanId}${new URL(program.url).hash}`, program.origin).toString());
    await expectCount(page.locator(".heatmap .grid-cell"), 25);

    // Tab reaches one marker, the grid's first (north-west), which says its rank; Tab again leaves the map.
    await page.getByRole("button", { name: "Export Image" }).focus();
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      if (!el?.classList.contains("grid-cell")) return null;
      const r = el.getBoundingClientRect();
      const index = [...document.querySelectorAll(".heatmap .grid-cell")].indexOf(el);
      return { label: el.getAttribute("aria-label"), index, x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    // The north-west marker, by its place among the markers: the map may still
    // be settling, which moves every marker but changes no marker's place.
    const corner = () => page.evaluate(() => {
      const rs = [...document.querySelectorAll(".heatmap .grid-cell")].map((el) => el.getBoundingClientRect());
      const top = Math.min(...rs.map((r) => r.top));
      const x = (r) => r.left + r.width / 2;
      const west = Math.min(...rs.filter((r) => r.top < top + 5).map(x));
      return rs.findIndex((r) => r.top < top + 5 && x(r) === west);
    });
    let first = null, stops = 0;
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      const now = await focused();
      if (now) { stops++; first ??= now; } else if (first) break;
    }
    assert.match(first?.label ?? "", /^Rank \d+|^Not found/, "no marker takes the focus");
    assert.equal(stops, 1, "Tab stops at more than one of the map's markers");
    assert.equal(first.index, await corner(), "the map's Tab stop is not the grid's first marker");
    // Back to it: the arrow keys walk the grid in its order, east along the row, then down a row.
    // Bringing a focused marker into view may pan the map, so each step is
    // measured from where the marker it left is now, in the same reading.
    const from = (label) => page.evaluate((name) => {
      const el = document.activeElement;
      const left = [...document.querySelectorAll(".heatmap .grid-cell")].find((c) => c.getAttribute("aria-label") === name);
      if (!el?.classList.contains("grid-cell") || !left) return null;
      const a = el.getBoundingClientRect(), b = left.getBoundingClientRect();
      return { label: el.getAttribute("aria-label"), dx: a.left - b.left, dy: a.top - b.top };
    }, label);
    await page.keyboard.press("Shift+Tab");
    await eventually(focused, (f) => assert.equal(f?.label, first.label));
    await page.keyboard.press("ArrowRight");
    const east = await eventually(() => from(first.label), (f) => assert.ok(f && f.dx > 10 && Math.abs(f.dy) < 2, JSON.stringify(f)));
    await page.keyboard.press("ArrowDown");
    await eventually(() => from(east.label), (f) => assert.ok(f && f.dy > 10 && Math.abs(f.dx) < 2, JSON.stringify(f)));
    const label = (await focused()).label;
    assert.match(label ?? "", /^Rank \d+|^Not found/);
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement.lastElementChild).outlineStyle);
    assert.notEqual(ring, "none", "the focused marker shows no focus ring");
    const detail = page.getByRole("dialog", { name: "Rank Details" });
    await page.keyboard.press("Enter");
    await expectVisible(detail);
    await shot(page, "heatmap-keyboard-point");
    await page.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });
    await page.locator(".heatmap .grid-cell").nth(3).focus();
    await page.keyboard.press(" ");
    await expectVisible(detail);
    await page.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });

    // The own business ranks 2 at every point of the fake answer; the other business 1.
    const box = page.locator(".heatmap .company-info");
    await expectText(box.locator(".info-name"), "Acme Plumbing");
    await expectText(box.getByTestId("heatmap-average"), "2.0");
    await page.locator(".competitor-row", { hasText: "Other Place" }).click();
    await expectText(box.locator(".info-name"), "Other Place");
    await expectText(box.getByTestId("heatmap-average"), "1.0");
    await shot(page, "heatmap-competitor-grid");
    await context.close();
  });

  test("the capture of another business's grid gives that business's average", { timeout: 180000 }, async () => {
    const cases = [
      { name: "ranked everywhere", ranks: (n) => Array.from({ length: n }, (_, i) => ({ point_index: i, rank: 1 })), average: "1.0" },
      // Rank 4 at the first 5 of 25 points, 20 at the others: (5 × 4 + 20 × 20) / 25.
      { name: "ranked at some points", ranks: () => [0, 1, 2, 3, 4].map((i) => ({ point_index: i, rank: 4 })), average: "16.8" },
      // Ranks at points the scan does not have count as not found.
      { name: "ranked nowhere", ranks: () => [{ point_index: 999, rank: 1 }], average: "20.0" },
    ];
    for (const c of cases) {
      // The answer is held, so the surface stays up while the box is read.
      const { page, context } = await openPage(browser, program, "/", { hold: ["resolve_report_asset"] });
      await page.waitForFunction(() => window.__e2eCount("report-asset-request") === 1);
      const { scanId } = await scanOf(page, GRIDS[0]);
      await page.evaluate(([id, pr]) => window.__e2eEmit("report-asset-request",
        { request_id: "req", scan_id: id, place_id: "rival-place", business_name: "Rival & Co", point_ranks: pr }), [scanId, c.ranks(25)]);
      await page.waitForFunction(() => window.__e2eHeld("resolve_report_asset") === 1, null, { timeout: 30000 });
      const surface = page.locator("[data-capture-surface]");
      await expectText(surface.locator(".company-info .info-name"), "Rival & Co", { content: true });
      await expectText(surface.getByTestId("heatmap-average"), c.average, { content: true });
      const [answer] = await page.evaluate(() => window.__e2eAnswers);
      writeFileSync(join(artifacts, `capture-override-${c.name.replaceAll(" ", "-")}.png`), Buffer.from(answer.pngBase64, "base64"));
      await page.evaluate(() => window.__e2eRelease("resolve_report_asset"));
      await context.close();
    }
  });

  test("a cancelled live scan says so, keeps its keyword, and colours its average by band", { timeout: 240000 }, async () => {
    // Its own fake API, which holds the answers after the first three points.
    const held = await startFakeDataForSeo(["--title", "Other Place", "--title", "Acme Plumbing", "--hold-live-after", "3"]);
    const prog = await startProgram({ KORVESSA_DATAFORSEO_BASE_URL: held.url });
    try {
      const { page, context } = await openPage(browser, prog, "/");
      await page.setViewportSize({ width: 1366, height: 768 });
      await invoke(page, "set_dataforseo_credentials", { login: held.login, password: held.password });
      const settings = await invoke(page, "get_settings");
      await invoke(page, "update_settings", { settings: { ...settings, dataforseo_enabled: true } });
      const project = await invoke(page, "create_project", {
        input: { name: "Cancel Co", business_name: "Acme Plumbing", address: "1 Main St", latitude: 52.52, longitude: 13.405, keywords: ["plumber"], grid_size: 5, grid_spacing_meters: 500 },
      });
      await page.goto(new URL(`/project/${project.id}${new URL(prog.url).hash}`, prog.origin).toString());
      await page.getByRole("button", { name: 'Scan "plumber"' }).click();
      await page.waitForURL(/\/scan\/live$/);
      await eventually(() => page.locator(".heatmap .grid-cell").count(), (n) => assert.ok(n >= 2, `${n} points on the map`));
      await page.getByRole("button", { name: "Cancel scan" }).click();
      held.release();
      await expectText(page.getByRole("status").filter({ hasText: "Scan cancelled" }), /^Scan cancelled/);
      await expectText(page.getByRole("heading", { level: 1 }), "plumber");
      // The map refitted as the points came in: every one of them is in view and clear of the boxes.
      await eventually(() => page.evaluate(measureMap), (m) => {
        assert.ok(m.count >= 3, JSON.stringify(m));
        assert.deepEqual([m.overlapping, m.outside, m.covered], [0, 0, 0], JSON.stringify(m));
      });
      await expectText(page.locator(".company-info .info-row", { hasText: "Keyword" }), /plumber/);
      // Rank 2 everywhere: the top-3 band's green, not the accent colour of any figure.
      await eventually(() => page.locator(".chip .rank-pill").evaluate((el) => getComputedStyle(el).backgroundColor),
        (c) => assert.equal(c, "rgb(34, 197, 94)"));
      await shot(page, "heatmap-cancelled-scan");
      await context.close();
    } finally {
      await prog.stop();
      await held.stop();
    }
  });
  test("a point where the business is not found reads as the legend's lowest band, and its tooltip stays inside the map above the boxes", { timeout: 180000 }, async () => {
    const { page, context } = await openPage(browser, program, "/");
    await page.setViewportSize({ width: 1366, height: 768 });
    // The fake answer lists two other businesses at every point: pages of 2 entries, never this one.
    const { projectId, scanId } = await scanOf(page, { name: "absent-3x3-500m", size: 3, spacing: 500, business: "Nobody Here" });
    await page.goto(new URL(`/project/${projectId}/scan/${scanId}${new URL(program.url).hash}`, program.origin).toString());
    await eventually(() => page.locator(".export-map-legend .legend-row").last().innerText(),
      (legend) => assert.match(legend, /^16\+ — Low\/Not Found/));
    await eventually(() => page.locator(".heatmap .grid-cell .marker-body").allInnerTexts(), (t) => assert.deepEqual([...new Set(t)], ["16+"]));
    await page.locator(".heatmap .grid-cell").nth(4).click();
    await expectText(page.getByRole("dialog", { name: "Rank Details" }).locator(".rank-badge"), "16+");
    await page.keyboard.press("Escape");

    // The user drags the northernmost marker to the map's top edge, just left of the company box:
    // its tooltip would reach past the edge and across the box.
    const where = () => page.evaluate(() => {
      const cells = [...document.querySelectorAll(".heatmap .grid-cell")].map((el, i) => ({ i, r: el.getBoundingClientRect() }));
      cells.sort((a, b) => a.r.top - b.r.top || b.r.left - a.r.left);
      const r = cells[0].r, box = document.querySelector(".company-info").getBoundingClientRect();
      const map = document.querySelector("[data-testid=scan-heatmap]").getBoundingClientRect();
      return { i: cells[0].i, x: r.left + r.width / 2, y: r.top + r.height / 2, to: { x: box.left - 30, y: map.top + 22 }, map };
    });
    const before = await where();
    const from = { x: before.map.left + before.map.width / 2, y: before.map.bottom - 60 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + before.to.x - before.x, from.y + before.to.y - before.y, { steps: 8 });
    await page.mouse.up();
    const moved = await eventually(where, (w) => assert.ok(Math.abs(w.y - w.to.y) < 3 && Math.abs(w.x - w.to.x) < 3, JSON.stringify(w)));
    await page.mouse.move(moved.x, moved.y);
    const tip = page.locator(".heatmap .custom-tooltip");
    await expectVisible(tip);
    await expectText(tip, /Rank: N\/F/);
    await eventually(() => page.evaluate(() => {
      const el = document.querySelector(".heatmap .custom-tooltip");
      const t = el.getBoundingClientRect(), b = document.querySelector(".company-info").getBoundingClientRect();
      const m = document.querySelector("[data-testid=scan-heatmap]").getBoundingClientRect();
      // Where it crosses the company box, the tooltip is what shows.
      const x = Math.max(t.left, b.left) + 2, y = Math.max(t.top, b.top) + 2;
      const crosses = x < Math.min(t.right, b.right) && y < Math.min(t.bottom, b.bottom);
      const style = el.style.pointerEvents;
      el.style.pointerEvents = "auto";
      const top = document.elementFromPoint(x, y);
      el.style.pointerEvents = style;
      return { inside: t.left >= m.left && t.top >= m.top && t.right <= m.right && t.bottom <= m.bottom, onTop: !crosses || Boolean(top?.closest(".custom-tooltip")) };
    }), (v) => assert.deepEqual(v, { inside: true, onTop: true }));
    await shot(page, "heatmap-not-found-tooltip");
    await context.close();
  });

  test("a live scan the user drags shows its whole grid at its end, and the whole-grid button brings it back", { timeout: 300000 }, async () => {
    // Its own fake API, which holds the answers after the first four points.
    const held = await startFakeDataForSeo(["--title", "Other Place", "--title", "Acme Plumbing", "--hold-live-after", "4"]);
    const prog = await startProgram({ KORVESSA_DATAFORSEO_BASE_URL: held.url });
    try {
      const { page, context } = await openPage(browser, prog, "/");
      await page.setViewportSize({ width: 1366, height: 768 });
      await invoke(page, "set_dataforseo_credentials", { login: held.login, password: held.password });
      const settings = await invoke(page, "get_settings");
      await invoke(page, "update_settings", { settings: { ...settings, dataforseo_enabled: true } });
      const project = await invoke(page, "create_project", {
        input: { name: "Drag Co", business_name: "Acme Plumbing", address: "1 Main St", latitude: 52.52, longitude: 13.405, keywords: ["plumber"], grid_size: 5, grid_spacing_meters: 500 },
      });
      await page.goto(new URL(`/project/${project.id}${new URL(prog.url).hash}`, prog.origin).toString());
      await page.getByRole("button", { name: 'Scan "plumber"' }).click();
      await page.waitForURL(/\/scan\/live$/);
      await eventually(() => page.locator(".heatmap .grid-cell").count(), (n) => assert.ok(n >= 2, `${n} points on the map`));
      // The user drags the map far to the south-east while the scan runs.
      const map = await page.getByTestId("scan-heatmap").boundingBox();
      const drag = async () => {
        await page.mouse.move(map.x + map.width / 2, map.y + map.height / 2);
        await page.mouse.down();
        await page.mouse.move(map.x + map.width / 2 + 400, map.y + map.height / 2 + 250, { steps: 8 });
        await page.mouse.up();
      };
      await drag();
      await eventually(() => page.evaluate(measureMap), (m) => assert.ok(m.outside > 0, JSON.stringify(m)));
      held.release();
      // At the end the stored scan is shown, all 25 points in view and clear of the boxes.
      try {
        await page.waitForURL((u) => !u.pathname.endsWith("/live"), { timeout: 120000 });
      } catch (e) {
        // Say where the scan stood: stuck in the program, or finished with the page left behind.
        const scans = await invoke(page, "get_project_scans", { projectId: project.id }).catch((x) => String(x));
        const queue = await invoke(page, "get_scan_queue").catch((x) => String(x));
        throw new Error(`${e.message}\nscans: ${JSON.stringify(scans)}\nqueue: ${JSON.stringify(queue)}\nprogram: ${prog.stderr().slice(-6000)}`);
      }
      const clear = (m) => {
        assert.equal(m.count, 25, JSON.stringify(m));
        assert.deepEqual([m.overlapping, m.outside, m.covered], [0, 0, 0], JSON.stringify(m));
      };
      await eventually(() => page.evaluate(measureMap), clear);
      await shot(page, "heatmap-live-drag-refit");
      // Dragged again, the button beside the zoom buttons brings every marker back.
      await drag();
      await eventually(() => page.evaluate(measureMap), (m) => assert.ok(m.outside > 0, JSON.stringify(m)));
      await page.getByRole("button", { name: "Show the whole grid" }).click();
      await eventually(() => page.evaluate(measureMap), clear);
      await context.close();
    } finally {
      await prog.stop();
      await held.stop();
    }
  });
});

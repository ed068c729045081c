// How screens look and behave beyond their flows: where the desktop's first path lands,
// the delay fields, long names, icons and fonts, the heatmap's boxes over its
// markers, the Runs view's counts and an unreachable basemap.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openBrowser, openPage, startFakeDataForSeo, startProgram } from "./harness.mjs";
import { eventually, expectCount, expectPath, expectText, expectValue } from "./waits.mjs";

let program;
let browser;
let dfs;

before(async () => {
  dfs = await startFakeDataForSeo();
  program = await startProgram({ KORVESSA_DATAFORSEO_BASE_URL: dfs.url });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await dfs?.stop();
});

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);
const until = (check, ms) => eventually(check, (ok) => assert.ok(ok, "condition not met in time"), ms);

async function fresh(path) {
  const o = await openPage(browser, program, path);
  await o.page.getByRole("navigation", { name: "Main" }).waitFor();
  return o;
}

async function makeProject(page, name, extra = {}) {
  return invoke(page, "create_project", {
    input: { name, business_name: name, address: "1 Main St", latitude: 40.7, longitude: -74.0, keywords: ["plumber", "drain repair"], ...extra },
  });
}

// The computed value of a CSS property of the first element a locator finds.
const style = (locator, property) => locator.first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);
const expectStyle = (locator, property, expected) =>
  eventually(() => style(locator, property), (v) => (expected instanceof RegExp ? assert.match(v, expected) : assert.equal(v, expected)));

describe("looks", () => {
  test("the desktop window's first path, /index.html, lands on Projects", async () => {
    const { page, context } = await fresh("/index.html");
    await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
    await expectPath(page, "/");
    await context.close();
  });

  test("a delay typed key by key is kept as typed and normalised when the field is left", async () => {
    const { page, context } = await fresh("/settings");
    const min = page.getByLabel("Min Delay");
    const max = page.getByLabel("Max Delay");
    await expectValue(min, "2000");
    await min.click();
    await min.press("Control+A");
    await min.pressSequentially("2500");
    await expectValue(min, "2500");
    await expectValue(max, "5000");
    await min.press("Tab");
    await expectValue(min, "2500");
    // Below the floor of one-at-a-time scans: raised once the field is left, not while typing.
    await max.click();
    await max.press("Control+A");
    await max.pressSequentially("12");
    await expectValue(max, "12");
    await max.press("Tab");
    await expectValue(max, "3500");
    await page.getByRole("button", { name: "Save Settings" }).click();
    await page.getByText("Settings saved").waitFor();
    const stored = await invoke(page, "get_settings");
    assert.deepEqual([stored.min_delay_ms, stored.max_delay_ms], [2500, 3500]);
    await context.close();
  });

  test("long names are cut short on cards and headers, and a name over 200 characters is refused", async () => {
    const { page, context } = await fresh("/");
    const long = "N".repeat(200);
    const project = await makeProject(page, long);
    await page.reload();
    const card = page.locator(".project-card").filter({ has: page.getByRole("link", { name: long }) });
    await card.waitFor();
    const width = page.viewportSize().width;
    await eventually(() => card.boundingBox(), (box) => assert.ok(box.x + box.width <= width, `the card ends at ${box.x + box.width} px`));
    // Inside the card the name is cut short, so its buttons stay in it.
    const cardBox = await card.boundingBox();
    await eventually(() => card.getByRole("button", { name: `Delete project ${long}` }).boundingBox(),
      (box) => assert.ok(box.x + box.width <= cardBox.x + cardBox.width, `the delete button ends at ${box.x + box.width} px, the card at ${cardBox.x + cardBox.width}`));
    // The back end holds the limit whoever asks.
    await assert.rejects(makeProject(page, "N".repeat(10000)), /Project name can be at most 200 characters/);
    await assert.rejects(makeProject(page, "Short", { business_name: "B".repeat(201) }), /Business name can be at most 200 characters/);

    await page.getByRole("link", { name: long }).click();
    const edit = page.getByRole("button", { name: "Edit Project" });
    await eventually(() => edit.boundingBox(), (box) => assert.ok(box && box.x + box.width <= width, "Edit Project is off screen"));
    await edit.click();
    const form = page.getByRole("dialog", { name: "Edit Project" });
    await form.getByLabel("Project Name *").fill("N".repeat(201));
    await form.getByRole("button", { name: "Save Changes" }).click();
    await expectText(form.getByRole("alert"), "Project name can be at most 200 characters");
    assert.equal((await invoke(page, "get_project", { id: project.id })).name, long);
    await context.close();
  });

  test("icons are drawn, controls use the app's font, links and chosen cards follow the theme", async () => {
    const { page, context } = await fresh("/");
    const project = await makeProject(page, "Looks Co");
    await invoke(page, "create_schedule", {
      schedule: { id: "", created_at: "", project_id: project.id, frequency: "weekly", day_of_week: 1, time_of_day: "09:00", enabled: true,
        scan_all_keywords: true, selected_keywords: null, scan_type: null, api_mode: null, last_run_at: null, next_run_at: null },
    });
    await page.reload();
    const appFont = /^Inter\b/;
    const iconButtons = [
      page.getByRole("button", { name: "Duplicate project Looks Co" }),
      page.getByRole("button", { name: "Delete project Looks Co" }),
    ];
    for (const b of iconButtons) {
      await expectCount(b.locator("svg"), 1);
      await expectText(b, "", { content: true });
      await expectStyle(b, "font-family", appFont);
    }
    await expectStyle(page.getByRole("tab", { name: "Clients" }), "font-family", appFont);
    // The getting-started link to the token, on a fresh install without one.
    const tokenLink = page.getByRole("link", { name: "Generate a token first" });
    await expectStyle(tokenLink, "color", "rgb(0, 255, 148)");
    await expectStyle(tokenLink, "text-decoration-line", "none");

    await page.getByRole("button", { name: "New Project", exact: true }).click();
    const form = page.getByRole("dialog", { name: "Create New Project" });
    for (const shape of ["Square", "Hexagon", "Circle"]) await expectCount(form.getByRole("button", { name: shape }).locator("svg"), 1);
    await form.getByRole("button", { name: "Close" }).click();

    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Schedules" }).click();
    for (const name of ["Pause schedule", "Edit schedule", "Delete schedule"]) {
      const b = page.getByRole("button", { name }).first();
      await expectCount(b.locator("svg"), 1);
      await expectText(b, "", { content: true });
    }

    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Settings" }).click();
    const chosen = page.getByRole("group", { name: "Default Grid Shape" }).getByRole("button", { pressed: true });
    await expectStyle(chosen, "background-color", "rgba(0, 214, 126, 0.08)");
    await expectCount(chosen.locator("svg circle"), 9);
    await page.getByRole("button", { name: "White Label" }).click();
    for (const label of ["Contact name", "Phone", "Website"]) {
      await page.locator("label", { hasText: new RegExp(`^${label}$`) }).waitFor();
      await page.getByLabel(label, { exact: true }).fill("x");
    }

    // The log's export is told apart from its "Export" category filter.
    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Logs" }).click();
    await page.getByRole("alertdialog", { name: "Discard unsaved settings changes?" }).getByRole("button", { name: "Discard" }).click();
    await page.getByRole("button", { name: "Export log entries" }).waitFor();
    await expectCount(page.getByRole("button", { name: "Export", exact: true }), 1);
    await context.close();
  });

  test("the heatmap's boxes cover no marker, the Runs view counts keywords, and an unreachable basemap is reported once", async () => {
    const { page, context, errors } = await fresh("/");
    const warnings = [];
    page.on("console", (m) => { if (m.type() === "warning") warnings.push(m.text()); });
    const project = await makeProject(page, "Heat Co", { grid_size: 7 });
    await invoke(page, "set_dataforseo_credentials", { login: dfs.login, password: dfs.password });
    const settings = await invoke(page, "get_settings");
    await invoke(page, "update_settings", { settings: { ...settings, dataforseo_enabled: true } });
    let last;
    // Two scans of one keyword and one of another, all on one day.
    for (const keyword of ["plumber", "plumber", "drain repair"]) {
      last = await invoke(page, "start_scan", { projectId: project.id, keyword });
      await until(async () => (await invoke(page, "get_scan", { scanId: last }))?.status === "completed", 90000);
    }

    await page.goto(new URL(`/project/${project.id}/scan/${last}`, program.url).toString());
    const markers = page.locator(".leaflet-marker-icon");
    await expectCount(markers, 49);
    // No part of a marker's drawing (its shadow included) lies under the legend or the company box.
    await eventually(() => page.evaluate(() => {
      const boxes = [...document.querySelectorAll(".export-map-legend, .company-info")].map((b) => b.getBoundingClientRect());
      const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return [...document.querySelectorAll(".leaflet-marker-icon")]
        .filter((m) => [m, ...m.children].some((part) => boxes.some((b) => overlaps(part.getBoundingClientRect(), b)))).length;
    }), (covered) => assert.equal(covered, 0, `${covered} markers partly under the legend or the company box`));

    // Offline here: the tiles finish blank, with one warning and no error per tile.
    await expectCount(page.locator(".leaflet-tile-loaded"), (n) => assert.ok(n > 0, "no tile finished"));
    await page.getByRole("link", { name: "Heat Co" }).click();
    await page.getByRole("button", { name: "Edit Project" }).click();
    await page.getByRole("dialog", { name: "Edit Project" }).locator(".leaflet-tile-loaded").first().waitFor();
    assert.deepEqual(errors.map(String).filter((e) => /Failed to fetch/.test(e)), []);
    await until(() => warnings.some((w) => w.startsWith("[Basemap]")));
    assert.equal(warnings.filter((w) => w.startsWith("[Basemap]")).length, 1, warnings.join("\n"));
    await page.getByRole("dialog", { name: "Edit Project" }).getByRole("button", { name: "Close" }).click();

    await page.getByRole("radio", { name: "Runs" }).click();
    await expectText(page.locator(".run-head").first(), /\b2 keywords\b/);
    await context.close();
  });
});

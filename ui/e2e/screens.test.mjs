// Schedules, settings, AI & MCP, system log and the capture surface against the program in browser mode.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { openBrowser, openPage, startFakeDataForSeo, startProgram } from "./harness.mjs";
import { eventually, expectCount, expectDisabled, expectText, expectValue, expectVisible } from "./waits.mjs";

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

async function fresh(path) {
  const o = await openPage(browser, program, path);
  await o.page.getByRole("navigation", { name: "Main" }).waitFor();
  return o;
}

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);

const until = (check, ms) => eventually(check, (ok) => assert.ok(ok, "condition not met in time"), ms);

async function makeProject(page, name) {
  await invoke(page, "create_project", {
    input: { name, business_name: name, address: "1 Main St", latitude: 40.7, longitude: -74.0, keywords: ["plumber", "drain repair"] },
  });
}

// Decodes a PNG on a blank page (outside the program's content policy) and counts what it shows.
async function lookAtPng(context, base64) {
  const blank = await context.newPage();
  try {
    return await blank.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const bands = [[0x22, 0xc5, 0x5e], [0xea, 0xb3, 0x08], [0xf9, 0x73, 0x16], [0xdc, 0x26, 0x26], [0x6b, 0x72, 0x80]];
      const colours = new Set();
      let markerPixels = 0;
      let greyPixels = 0;
      const near = (i, [r, gg, b]) => Math.abs(d[i] - r) < 12 && Math.abs(d[i + 1] - gg) < 12 && Math.abs(d[i + 2] - b) < 12;
      for (let i = 0; i < d.length; i += 4) {
        if ((i / 4) % 7 === 0) colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
        if (bands.some((band) => near(i, band))) markerPixels++;
        if (near(i, bands[4])) greyPixels++;
      }
      return { width: c.width, height: c.height, markerPixels, greyPixels, colours: colours.size };
    }, base64);
  } finally {
    await blank.close();
  }
}

describe("screens", () => {
  test("a schedule is created, paused, resumed, run now and deleted", async () => {
    const { page, context } = await fresh("/schedules");
    await makeProject(page, "Acme Plumbing");
    await invoke(page, "set_dataforseo_credentials", { login: dfs.login, password: dfs.password });
    await page.reload();
    await page.getByRole("button", { name: "New schedule" }).click();
    await page.getByRole("dialog", { name: "New schedule" }).getByRole("button", { name: "Continue" }).click();
    const form = page.getByRole("dialog", { name: "New Schedule" });
    await form.getByRole("button", { name: "Monthly" }).click();
    await form.getByLabel("Day of Month").selectOption("15");
    await form.getByRole("button", { name: "Specific keywords" }).click();
    await form.getByRole("button", { name: "Create Schedule" }).click();
    await page.getByText("Select at least one keyword, or choose a different keyword mode.").waitFor();
    await form.getByLabel("drain repair").check();
    await form.getByRole("button", { name: "API", exact: true }).click();
    await form.getByRole("button", { name: "Create Schedule" }).click();
    await form.waitFor({ state: "detached" });
    const card = page.getByRole("article", { name: "Schedule" });
    await card.getByText("Monthly").waitFor();
    await expectVisible(card.getByText("1 keyword"));
    await expectVisible(card.getByText("API · live"));
    const stored = (await invoke(page, "get_schedules"))[0];
    assert.deepEqual([stored.day_of_month, stored.day_of_week, stored.selected_keywords, stored.api_mode], [15, null, ["drain repair"], "live"]);

    await card.getByRole("button", { name: "Pause schedule" }).click();
    await card.getByText("Paused").waitFor();
    await expectDisabled(card.getByRole("button", { name: "Run now" }));
    await card.getByRole("button", { name: "Resume schedule" }).click();
    await card.getByText("Active").waitFor();
    await card.getByRole("button", { name: "Run now" }).click();
    await page.getByText("Starting this schedule's scans").waitFor();

    await card.getByRole("button", { name: "Delete schedule" }).click();
    await page.getByText("No Schedules").waitFor();
    await until(async () => (await invoke(page, "get_schedules")).length === 0, 15000);
    await context.close();
  });

  test("settings are validated, saved and shown as stored", async () => {
    const { page, context } = await fresh("/settings");
    await page.getByRole("button", { name: "Results" }).click();
    const keep = page.getByLabel("Keep last N scans per keyword");
    await keep.fill("101");
    await page.getByText("Enter a whole number from 0 to 100").waitFor();
    await page.getByText("Fix the invalid value in Results").waitFor();
    await expectDisabled(page.getByRole("button", { name: "Save Settings" }));
    await keep.fill("12");
    await page.getByRole("button", { name: "White Label" }).click();
    await page.getByLabel("Website").fill("example.com");
    await page.getByText("Fix the invalid value in White Label").waitFor();
    await page.getByLabel("Website").fill("https://example.com");
    await page.getByRole("button", { name: "Scanning" }).click();
    await page.getByLabel("Concurrency").fill("2");
    await expectValue(page.getByLabel("Min Delay"), "3000");
    await page.getByText("Unsaved changes").waitFor();
    await page.getByRole("button", { name: "Save Settings" }).click();
    await page.getByText("Settings saved").waitFor();
    const s = await invoke(page, "get_settings");
    assert.deepEqual([s.keep_last_scans_per_keyword, s.report_contact_url, s.concurrency, s.min_delay_ms], [12, "https://example.com", 2, 3000]);
    await expectCount(page.getByText("Unsaved changes"), 0);
    await context.close();
  });

  test("DataForSEO credentials are saved and tested against the fake API", async () => {
    const { page, context } = await fresh("/settings");
    await page.getByRole("button", { name: "DataForSEO", exact: true }).click();
    await page.getByLabel("Login").fill(dfs.login);
    await page.getByLabel(/API Password/).fill("wrong");
    await page.getByRole("button", { name: "Save & Test" }).click();
    await page.getByText(/^✗ /).waitFor();
    await page.getByLabel(/API Password/).fill(dfs.password);
    await page.getByRole("button", { name: "Save & Test" }).click();
    await page.getByText("✓ Connected. Account balance: $100.00").waitFor();
    await page.getByText("✓ Saved").waitFor();
    await context.close();
  });

  test("a rotated MCP token is shown, masks on Hide, and connects the SDK client", async () => {
    const sdk = new URL("../../tests/e2e/mcp/sdk/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js", import.meta.url);
    const { page, context } = await fresh("/aimcp");
    await page.getByTestId("mcp-status").getByText(/Running on port|No token set/).waitFor();
    // Either a token is there to rotate, or one is generated first.
    const generate = page.getByRole("button", { name: "Generate token" });
    const rotate = page.getByRole("button", { name: "Rotate" });
    await generate.or(rotate).first().waitFor();
    if (await generate.isVisible()) {
      await generate.click();
      await page.getByText("Token generated").waitFor();
    }
    const field = page.getByLabel("Auth token");
    const before = await invoke(page, "get_mcp_info");
    await rotate.click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Rotate token" }).click();
    await page.getByText("Token rotated").waitFor();
    const token = await expectValue(field, /^[^•]+$/);
    assert.notEqual(token, before.token);
    await page.getByRole("button", { name: "Hide" }).click();
    await expectValue(field, "•".repeat(20));
    const endpoint = await expectText(page.getByTestId("mcp-endpoint"), /^http:\/\/127\.0\.0\.1:\d+\/mcp$/, { content: true });
    if (existsSync(sdk)) {
      const { Client } = await import(sdk.href);
      const { StreamableHTTPClientTransport } = await import(new URL("streamableHttp.js", sdk).href);
      const client = new Client({ name: "korvessa-ui-e2e", version: "1.0.0" });
      await client.connect(new StreamableHTTPClientTransport(new URL(endpoint), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
      const tools = await client.listTools();
      assert.ok(tools.tools.length > 0);
      await client.close();
      const old = new Client({ name: "korvessa-ui-e2e-old", version: "1.0.0" });
      await assert.rejects(old.connect(new StreamableHTTPClientTransport(new URL(endpoint), { requestInit: { headers: { Authorization: `Bearer ${before.token}` } } })));
    } else {
      test.skip?.("the MCP SDK client is not installed (npm ci in tests/e2e/mcp/sdk)");
    }
    await context.close();
  });

  test("the system log filters, pages, copies and exports", async () => {
    const { page, context } = await fresh("/logs");
    for (let i = 0; i < 3; i++) await makeProject(page, `Logged ${i}`);
    // More project entries than one page holds.
    for (let i = 0; i < 50; i++) await makeProject(page, `Paged ${i}`);
    await page.getByRole("button", { name: "↻ Refresh" }).click();
    await page.getByText(/entries shown/).waitFor();
    await page.getByRole("group", { name: "Filter by category" }).getByRole("button", { name: "Projects" }).click();
    await page.getByText("50 entries shown").waitFor();
    await page.getByRole("button", { name: "Load More" }).click();
    // The button reads "Loading..." while the page is fetched: wait until neither shows.
    await expectCount(page.getByRole("button", { name: /^(Load More|Loading\.\.\.)$/ }), 0);
    await eventually(() => page.getByText(/entries shown/).textContent(), (text) => {
      const total = Number(text.match(/\d+/)[0]);
      assert.ok(total >= 53 && total < 100, `${total} entries after one more page`);
    });
    await page.getByLabel("Search logs").fill("Logged 1");
    await page.getByText("1 entry shown").waitFor();
    await page.getByRole("button", { name: /Logged 1/ }).click();
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByRole("button", { name: "Copy entry" }).click();
    await page.getByText("Log entry copied").waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^\[.*\] INFO project\//);
    await page.getByTitle("Save the entries matching these filters as a text file").click();
    await page.getByText("Exported 1 log entry").waitFor();
    // The shared export notice: the file's place and a way to show it.
    await page.getByRole("button", { name: "Show in folder" }).waitFor();
    await page.getByLabel("Search logs").fill("no such entry anywhere");
    await page.getByText("No entries match these filters").waitFor();
    await page.getByRole("button", { name: "Clear filters" }).click();
    // Back to the first page of every entry.
    await page.getByText("50 entries shown").waitFor();
    await page.getByRole("button", { name: "Load More" }).waitFor();
    await context.close();
  });

  test("the capture surface answers a report-asset-request with a PNG", async () => {
    const { page, context } = await fresh("/");
    const lines = [];
    page.on("console", (m) => lines.push(m.text()));
    await page.waitForFunction(() => window.__e2eCount("report-asset-request") === 1);
    // A real scan through the fake DataForSEO API gives the surface something to draw.
    await makeProject(page, "Capture Co");
    const project = (await invoke(page, "get_projects")).find((p) => p.name === "Capture Co");
    await invoke(page, "set_dataforseo_credentials", { login: dfs.login, password: dfs.password });
    const settings = await invoke(page, "get_settings");
    await invoke(page, "update_settings", { settings: { ...settings, dataforseo_enabled: true, map_theme: " light " } });
    const scanId = await invoke(page, "start_scan", { projectId: project.id, keyword: "plumber" });
    await until(async () => (await invoke(page, "get_scan", { scanId }))?.status === "completed", 90000);
    const results = await invoke(page, "get_scan_results", { scanId });
    assert.ok(results.length > 0, JSON.stringify([scanId, await invoke(page, "get_project_scans", { projectId: project.id })]));
    await page.evaluate((id) => window.__e2eEmit("report-asset-request", { request_id: 7, scan_id: id }), scanId);
    await page.evaluate((id) => window.__e2eEmit("report-asset-request", { request_id: "req-1", scan_id: id, zoom_offset: -1 }), scanId);
    await page.waitForFunction(() => window.__e2eAnswers.length === 1, null, { timeout: 30000 })
      .catch((e) => assert.fail(`${e.message}\n${lines.filter((l) => l.includes("HiddenCaptureSurface")).join("\n")}`));
    const [answer] = await page.evaluate(() => window.__e2eAnswers);
    assert.equal(answer.requestId, "req-1");
    assert.equal(answer.zoom, "wide");
    assert.equal(answer.theme, "light");
    assert.ok(["ok", "missing", "unknown"].includes(answer.tiles));
    const png = Buffer.from(answer.pngBase64, "base64");
    assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
    // The image is the map at twice the surface size, with its rank markers drawn (not a blank frame).
    const look = await lookAtPng(context, answer.pngBase64);
    assert.deepEqual([look.width, look.height], [2400, 1800]);
    assert.ok(look.markerPixels > 20000, `only ${look.markerPixels} pixels in rank colours`);
    assert.ok(look.colours > 50, `only ${look.colours} distinct colours`);
    // Another business with the ranks the agent found for it: ranked squares at two points, grey elsewhere.
    const pointRanks = [{ point_index: 0, rank: 2 }, { point_index: 1, rank: 7 }];
    await page.evaluate(([id, pr]) => window.__e2eEmit("report-asset-request",
      { request_id: "req-2", scan_id: id, place_id: "rival-place", business_name: "Rival Co", point_ranks: pr }), [scanId, pointRanks]);
    await page.waitForFunction(() => window.__e2eAnswers.length === 2, null, { timeout: 30000 })
      .catch((e) => assert.fail(`${e.message}\n${lines.filter((l) => l.includes("HiddenCaptureSurface")).join("\n")}`));
    const rival = (await page.evaluate(() => window.__e2eAnswers))[1];
    assert.deepEqual([rival.requestId, rival.zoom, rival.theme], ["req-2", "close", "light"]);
    const rivalLook = await lookAtPng(context, rival.pngBase64);
    assert.ok(rivalLook.markerPixels > 20000, `only ${rivalLook.markerPixels} pixels in rank colours`);
    // Grey "not ranked here" markers belong to the other business's grid only.
    assert.ok(rivalLook.greyPixels > 10000 && look.greyPixels < rivalLook.greyPixels / 2, JSON.stringify([look, rivalLook]));
    await context.close();
  });
});

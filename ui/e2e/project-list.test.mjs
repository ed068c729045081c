// The Projects screen of a large account: each saved sort orders the whole
// list, and projects written elsewhere (another tab, an agent over MCP) show
// up while the list loads and after it.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { openBrowser, openPage, startProgram } from "./harness.mjs";
import { seededDataFolder } from "./projectSeed.mjs";
import { eventually, expectText } from "./waits.mjs";

const COUNT = 5000;
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);

// An agent's call over the MCP endpoint, JSON-RPC over HTTP with the token.
async function mcpAgent(page) {
  await invoke(page, "rotate_mcp_token");
  const { token, endpoint } = await invoke(page, "get_mcp_info");
  let session;
  let id = 0;
  const post = async (body) => {
    const res = await fetch(endpoint, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json, text/event-stream",
        ...(session ? { "Mcp-Session-Id": session } : {}) },
      body: JSON.stringify(body),
    });
    session ??= res.headers.get("mcp-session-id");
    const text = await res.text();
    if (!text) return null;
    const json = res.headers.get("content-type")?.includes("text/event-stream")
      ? JSON.parse(text.split("\n").filter((l) => l.startsWith("data:")).map((l) => l.slice(5)).join(""))
      : JSON.parse(text);
    assert.equal(json.error, undefined, JSON.stringify(json.error));
    return json.result;
  };
  await post({ jsonrpc: "2.0", id: ++id, method: "initialize",
    params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "korvessa-list-e2e", version: "1.0.0" } } });
  await post({ jsonrpc: "2.0", method: "notifications/initialized" });
  return async (name, args) => {
    const result = await post({ jsonrpc: "2.0", id: ++id, method: "tools/call", params: { name, arguments: args } });
    assert.notEqual(result.isError, true, result.content?.[0]?.text);
    return JSON.parse(result.content[0].text);
  };
}

// The rules of each order, written from the seed's rows.
const names = new Intl.Collator(undefined, { sensitivity: "base" });
const byName = (a, b) => names.compare(a.name, b.name);
const withFigure = (figure, descending) => (a, b) => {
  const fa = figure(a);
  const fb = figure(b);
  if (fa === null || fb === null) return fa === fb ? byName(a, b) : fa === null ? 1 : -1;
  if (fa !== fb) return descending ? fb - fa : fa - fb;
  return byName(a, b);
};
const ORDERS = {
  recent: (a, b) => (a.updated_at !== b.updated_at ? (a.updated_at < b.updated_at ? 1 : -1) : a.id < b.id ? -1 : 1),
  scanned: withFigure((r) => (r.completed_at ? Date.parse(r.completed_at) : null), true),
  worst: withFigure((r) => r.rank, true),
  best: withFigure((r) => r.rank, false),
  name: byName,
};

describe("a list of 5,000 projects", () => {
  let browser;
  let program;
  let data;
  let rows;
  before(async () => {
    ({ data, rows } = await seededDataFolder(COUNT));
    program = await startProgram({ XDG_DATA_HOME: data });
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    rmSync(data, { recursive: true, force: true });
  });
  const clients = () => rows.filter((r) => r.kind === "client");
  const cardNames = (page) => page.locator(".project-card-name").allInnerTexts();
  const search = (page, text) => page.getByLabel("Search projects").fill(text);

  for (const sort of Object.keys(ORDERS)) {
    test(`the saved sort ${sort} orders the whole list`, { timeout: 180000 }, async () => {
      const { page, context, errors } = await openPage(browser, program, "/", { storage: { "korvessa.projects.sort": sort } });
      await expectText(page.locator(".page-subtitle"), `${clients().length} projects`);
      const expected = clients().sort(ORDERS[sort]).slice(0, 6).map((r) => r.name);
      await eventually(() => cardNames(page), (shown) => assert.deepEqual(shown.slice(0, 6), expected));
      // The other tab keeps the order.
      await page.getByRole("tab", { name: "Prospects" }).click();
      const prospects = rows.filter((r) => r.kind === "prospect").sort(ORDERS[sort]).slice(0, 6).map((r) => r.name);
      await eventually(() => cardNames(page), (shown) => assert.deepEqual(shown.slice(0, 6), prospects));
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test("projects renamed, deleted and created elsewhere show up, during the load and after it", { timeout: 300000 }, async () => {
    // Another tab and an agent write; the list's page walk is held after its
    // first page by id, so the writes land between its pages.
    const other = await openPage(browser, program, "/schedules");
    const agent = await mcpAgent(other.page);
    const { page, context, errors } = await openPage(browser, program, "/", {
      hold: [{ command: "get_projects_page", after: 2 }], storage: { "korvessa.projects.sort": "recent" } });
    await eventually(() => page.evaluate(() => window.__e2eHeld("get_projects_page")), (n) => assert.ok(n > 0));
    // p1000 to p1002 are in the first page by id; the agent's new project,
    // its id a UUID, comes before the walk's place.
    const project = (id) => invoke(other.page, "get_project", { id });
    await invoke(other.page, "update_project", { project: { ...(await project("p1000")), name: "Renamed in a tab" } });
    await invoke(other.page, "delete_project", { id: "p1001" });
    await invoke(other.page, "delete_project", { id: "p1002" });
    await agent("create_project", { input: { name: "Created by an agent", business_name: "Agent Dental", latitude: 52.5, longitude: 13.4,
      keywords: ["dentist"] } });
    await page.evaluate(() => window.__e2eRelease("get_projects_page"));

    const left = clients().length - 2 + 1;
    await expectText(page.locator(".page-subtitle"), `${left} projects`);
    await eventually(() => cardNames(page), (shown) => assert.equal(shown[0], "Created by an agent"));
    const found = async (text, wanted) => {
      await search(page, text);
      await eventually(() => cardNames(page), (shown) => assert.deepEqual(shown, wanted, `a search for ${text}`));
    };
    await found("Renamed in a tab", ["Renamed in a tab"]);
    await found("Location 1000", []);
    await found("Location 1001", []);
    await search(page, "");

    // Once the list is whole.
    await invoke(other.page, "update_project", { project: { ...(await project("p1003")), name: "Renamed again" } });
    await invoke(other.page, "delete_project", { id: "p1005" });
    await agent("create_project", { input: { name: "Another from the agent", business_name: "Agent Bakery", latitude: 52.5, longitude: 13.4,
      keywords: ["bakery"] } });
    // One client deleted, one created.
    await expectText(page.locator(".page-subtitle"), `${left} projects`);
    await eventually(() => cardNames(page), (shown) => assert.equal(shown[0], "Another from the agent"));
    await found("Renamed again", ["Renamed again"]);
    await found("Location 1005", []);
    assert.deepEqual(errors, []);
    await context.close();
    await other.context.close();
  });
});

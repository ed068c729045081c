// The official MCP TypeScript SDK client against the running program.
// KORVESSA_MCP_URL and KORVESSA_MCP_TOKEN name the endpoint and its token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const url = new URL(process.env.KORVESSA_MCP_URL);
const token = process.env.KORVESSA_MCP_TOKEN;

async function connect() {
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'korvessa-e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

// A raw request, so that Host and Origin can be set freely.
function raw({ method = 'POST', headers = {}, body = '' }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: url.port, path: url.pathname, method, headers: { 'Content-Type': 'application/json', ...headers } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode, body: text }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

const ping = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' });

test('a session: initialize, tools, prompts, calls', async () => {
  const { client, transport } = await connect();
  assert.deepEqual(client.getServerVersion(), { name: 'Korvessa', version: '3.9.1' });
  assert.deepEqual(client.getServerCapabilities(), { prompts: {}, tools: {} });
  assert.match(client.getInstructions(), /^Korvessa local SEO rank tracker\./);
  assert.match(transport.sessionId, /^[0-9a-f]{64}$/);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 47);
  assert.equal(tools[0].name, 'cancel_scan');
  assert.equal(tools.at(-1).name, 'update_settings');
  for (const t of tools) assert.deepEqual(Object.keys(t).sort(), ['description', 'inputSchema', 'name'], t.name);

  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['korvessa-client-report', 'korvessa-prospect-report']);
  const prompt = await client.getPrompt({ name: 'korvessa-prospect-report', arguments: { scan_id: 's', place_id: 'p' } });
  assert.equal(prompt.messages.length, 1);
  assert.match(prompt.messages[0].content.text, /report_create\(scan_id: "s", place_id: "p"\)/);

  const settings = await client.callTool({ name: 'get_settings', arguments: {} });
  assert.equal(settings.isError, false);
  const values = JSON.parse(settings.content[0].text);
  assert.equal(values.mcp_token, null);
  assert.equal(typeof values.default_grid_size, 'number');

  const bad = await client.callTool({ name: 'get_project', arguments: { id: 42 } });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, 'failed to deserialize parameters: invalid type: integer `42`, expected a string');

  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => e.code === -32602 && /tool not found/.test(e.message));
  await assert.rejects(client.getPrompt({ name: 'nope' }), (e) => e.code === -32602);

  // A second session works beside the first.
  const second = await connect();
  assert.notEqual(second.transport.sessionId, transport.sessionId);
  assert.equal((await second.client.listTools()).tools.length, 47);
  await second.client.close();

  // DELETE ends the session; the id is unknown afterwards.
  const id = transport.sessionId;
  await transport.terminateSession();
  const after = await raw({ headers: { Authorization: `Bearer ${token}`, 'Mcp-Session-Id': id }, body: ping });
  assert.equal(after.status, 404);
  await client.close();
});

test('refusals: token, Host, Origin', async () => {
  const init = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  let r = await raw({ body: init });
  assert.equal(r.status, 401);
  assert.equal(r.body, 'Invalid or missing bearer token');
  r = await raw({ headers: { Authorization: `Bearer ${token.toUpperCase()}` }, body: init });
  assert.equal(r.status, 401);
  r = await raw({ headers: { Authorization: `Bearer ${token}`, Host: `evil.example:${url.port}` }, body: init });
  assert.equal(r.status, 403);
  assert.equal(r.body, 'Forbidden: Host header is not allowed');
  r = await raw({ headers: { Authorization: `Bearer ${token}`, Origin: 'https://evil.example' }, body: init });
  assert.equal(r.status, 403);
  assert.equal(r.body, 'Forbidden: Origin header is not allowed');
  r = await raw({ headers: { Authorization: `Bearer ${token}` }, body: '{oops' });
  assert.equal(r.status, 400);
  assert.equal(JSON.parse(r.body).error.code, -32700);

  const { client } = await connect().catch((e) => assert.fail(e));
  await client.close();
  await assert.rejects(
    (async () => {
      const t = new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: 'Bearer wrong' } } });
      await new Client({ name: 'x', version: '1' }).connect(t);
    })(),
  );
});

test('skills and prompts over the protocol', async () => {
  const { client } = await connect();
  const text = (r) => {
    assert.equal(r.isError, false);
    assert.equal(r.content.length, 1);
    return JSON.parse(r.content[0].text);
  };

  const whole = text(await client.callTool({ name: 'get_mcp_skill_markdown', arguments: { section: 'all' } }));
  assert.match(whole, /^---\r\nname: korvessa\r\n/);
  const quick = text(await client.callTool({ name: 'get_mcp_skill_markdown', arguments: {} }));
  assert.ok(quick.startsWith(whole.slice(0, whole.indexOf('## Endpoint'))));
  assert.match(quick, /\n## Table of contents\n\n/);
  assert.match(quick, /- `tools`: Tools \(\d+ characters\)\n/);
  const tools = text(await client.callTool({ name: 'get_mcp_skill_markdown', arguments: { section: ' tools ' } }));
  assert.ok(tools.startsWith('## Tools\r\n'));
  assert.ok(whole.includes(tools));
  const badSection = await client.callTool({ name: 'get_mcp_skill_markdown', arguments: { section: 'Tools' } });
  assert.equal(badSection.isError, true);
  assert.equal(badSection.content[0].text, "Unknown section 'Tools'. Valid: quickstart, tools, speed, workflows, notes, all.");

  const skill = text(await client.callTool({ name: 'get_mcp_analyst_skill', arguments: { name: 'prospect-pipeline' } }));
  assert.match(skill, /^---\r\nname: korvessa-prospect-pipeline\r\n[^]*\r\nversion: 2\r\n---\r\n/);
  const badSkill = await client.callTool({ name: 'get_mcp_analyst_skill', arguments: { name: 'Prospect-Pipeline' } });
  assert.equal(badSkill.isError, true);
  assert.match(badSkill.content[0].text, /^Unknown analyst skill: 'Prospect-Pipeline'\. Valid: rank-diagnostics, .*, client-report$/);

  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts[0].arguments.map((a) => [a.name, a.required]), [['from', false], ['project_id', false], ['to', false]]);
  assert.deepEqual(prompts[1].arguments.map((a) => a.name), ['place_id', 'scan_id']);
  const plain = await client.getPrompt({ name: 'korvessa-client-report' });
  assert.equal(plain.description, undefined);
  assert.equal(plain.messages.length, 1);
  assert.equal(plain.messages[0].role, 'user');
  assert.match(plain.messages[0].content.text, /^Build a white-label client report for the client's project \(find it with get_projects\(kind: "client"\)\), covering the last 30 days/);
  const dated = await client.getPrompt({ name: 'korvessa-client-report', arguments: { project_id: 'p1', to: '2024-06-30' } });
  assert.match(dated.messages[0].content.text, /^Build a white-label client report for project_id: "p1", covering from 30 days before the end to 2024-06-30\./);
  await client.close();
});

// The tool's JSON answer; fails on a result flagged as an error.
async function tool(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, false, `${name}: ${r.content?.[0]?.text}`);
  return JSON.parse(r.content[0].text);
}

test('an agent session: project, scan, results, competitors, dashboard, schedule, clean-up', { timeout: 400_000 }, async () => {
  const business = process.env.KORVESSA_E2E_BUSINESS;
  assert.ok(business, 'KORVESSA_E2E_BUSINESS names the fixture business');
  const { client } = await connect();

  // An agent reads the operational skill first.
  const skill = await tool(client, 'get_mcp_skill_markdown');
  assert.match(skill, /## Table of contents/);

  const wrongKind = await client.callTool({ name: 'get_projects', arguments: { kind: 'Client' } });
  assert.equal(wrongKind.isError, true);
  assert.equal(wrongKind.content[0].text, "Unknown kind 'Client'. Valid: client, prospect.");

  const project = await tool(client, 'create_project', {
    input: { name: 'E2E Roasters', business_name: business, latitude: 40.7128, longitude: -74.006, keywords: ['coffee shop'], grid_size: 3, grid_spacing_meters: 500 },
  });
  assert.match(project.id, /^[0-9a-f-]{36}$/);
  assert.equal(project.kind, 'client');

  const started = await tool(client, 'start_scan', { project_id: project.id, keyword: ' coffee shop ' });
  assert.equal(started.provider, 'native');
  assert.equal(started.total_points, 9);
  assert.equal(started.api_mode, null);
  assert.deepEqual(Object.keys(started), ['api_mode', 'estimate_note', 'estimate_seconds', 'provider', 'queue_ahead', 'scan_id', 'total_points']);

  // A queued scan reads as pending, never as unknown; then wait for its end.
  let scan = await tool(client, 'get_scan', { id: started.scan_id });
  assert.notEqual(scan, null);
  for (let i = 0; i < 3 && ['pending', 'running'].includes(scan.status); i++)
    scan = await tool(client, 'get_scan', { id: started.scan_id, wait_seconds: 120 });
  assert.equal(scan.status, 'completed', JSON.stringify(scan));
  assert.equal(scan.keyword, 'coffee shop');

  const results = await tool(client, 'get_scan_results', { id: started.scan_id, top_results: 3 });
  assert.equal(results.length, 9);
  assert.ok(results.every((p) => p.top_results.length <= 3));
  assert.ok(results.some((p) => p.found), 'the business is found on the fixture page');

  const board = await tool(client, 'get_scan_competitors', { project_id: project.id, scan_id: started.scan_id });
  assert.equal(board.scan_id, started.scan_id);
  assert.ok(board.competitors.some((c) => c.is_target && c.name === business));

  const dashboard = await tool(client, 'get_project_dashboard', { project_id: project.id });
  assert.equal(dashboard.stats.total_scans, 1);
  assert.equal(dashboard.scans[0].id, started.scan_id);
  assert.equal(dashboard.scans[0].source, 'native');
  assert.equal(dashboard.scans[0].origin, 'mcp');
  const brief = await tool(client, 'get_projects', { brief: true });
  assert.equal(brief[0].last_scan_points, 9);
  assert.equal(brief[0].last_scan_at, scan.completed_at);

  const history = await tool(client, 'get_keyword_history', { project_id: project.id });
  assert.equal(history.keywords[0].scans.length, 1);
  assert.equal(history.keywords[0].scans[0].change_vs_previous, null);

  const schedule = await tool(client, 'create_schedule', {
    input: { project_id: project.id, frequency: 'weekly', day_of_week: 1, time_of_day: '09:00', enabled: true, scan_all_keywords: true },
  });
  assert.equal(schedule.project_id, project.id);
  assert.equal((await tool(client, 'get_project_schedules', { project_id: project.id })).length, 1);

  assert.deepEqual(await tool(client, 'delete_project', { id: project.id }), { deleted: true });
  assert.equal(await tool(client, 'get_project', { id: project.id }), null);
  assert.deepEqual(await tool(client, 'get_schedules'), []);
  await assert.rejects(client.callTool({ name: 'delete_project', arguments: { id: project.id } }), (e) => e.code === -32603 && /Project not found/.test(e.message));
  await client.close();
});

// The official MCP TypeScript SDK client against the running program.
// KORVESSA_MCP_URL and KORVESSA_MCP_TOKEN name the endpoint and its token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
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

  // The largest logo the settings keep goes in and comes back whole; then the
  // settings are put back as they were.
  const logo = 'data:image/png;base64,' + 'A'.repeat(1_398_165 - 22);
  const stored = await client.callTool({ name: 'update_settings', arguments: { settings: { ...values, map_logo_mode: 'custom', white_label_logo: logo } } });
  assert.equal(stored.isError, false);
  assert.ok(JSON.parse(stored.content[0].text).white_label_logo === logo);
  const readBack = JSON.parse((await client.callTool({ name: 'get_settings', arguments: {} })).content[0].text);
  assert.ok(readBack.white_label_logo === logo && readBack.map_logo_mode === 'custom');
  assert.equal((await client.callTool({ name: 'update_settings', arguments: { settings: values } })).isError, false);
  // Past the largest legal request: refused in the transport's JSON error form.
  await assert.rejects(
    client.callTool({ name: 'update_settings', arguments: { settings: { ...values, white_label_logo: logo.repeat(7) } } }),
    (e) => e.code === 413 && /"code":-32000,"message":"Payload Too Large: the request body is larger than \d+ bytes"/.test(e.message),
  );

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
// A call that waits on the server (wait_seconds) gets a minute more than that
// wait: the client's own limit is 60 s by default.
async function tool(client, name, args = {}) {
  const options = args.wait_seconds ? { timeout: (args.wait_seconds + 60) * 1000 } : undefined;
  const r = await client.callTool({ name, arguments: args }, undefined, options);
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

// Waits for a report's collection with report_get's own waiting.
async function collected(client, id) {
  let state = await tool(client, 'report_get', { id });
  for (let i = 0; i < 4 && ['queued', 'collecting'].includes(state.report.status); i++)
    state = await tool(client, 'report_get', { id, wait_seconds: 120 });
  assert.equal(state.report.status, 'complete', JSON.stringify(state.report));
  return state;
}

const copy = {
  headline: 'Customers nearby find your roastery in part of the map, not all of it',
  summary: 'Grand Street Roasters shows up in the local map for coffee shop searches at some points of the grid. The fixes below would widen that reach.',
  highlights: JSON.stringify(['Found in the map pack at points of the grid', 'The website loads and lists a tap to call phone link', 'SPF and DMARC mail records are published']),
  design_critique: 'The homepage leads with the business name and a short paragraph. A clear button to call or visit above the fold would help owners turn visits into calls.',
  fix_plan: JSON.stringify([
    { gap: 'Missing from the map at outer grid points', fix: 'Add the service area and fresh photos to the Google profile', effect: 'Shows up for more nearby searches' },
    { gap: 'No booking or contact form on the homepage', fix: 'Add a short contact form beside the phone link', effect: 'More visitors get in touch' },
    { gap: 'Few reviews answered', fix: 'Reply to every new review within a week', effect: 'Builds trust with people comparing cafes' },
  ]),
  close_pitch: JSON.stringify({ cta: 'Let us walk you through the map results', steps: ['Book a short call this week', 'Pick the first two fixes together', 'Review the next scan in a month'] }),
  outreach_email: 'Hi, I ran a local map scan for coffee shop searches around Grand Street and your roastery shows up at some points but not all. I put the findings in a short report and would be glad to send it over.',
  outreach_dm: 'I ran a local map scan for coffee shop searches near Grand Street. Your roastery appears at some points but not all. Happy to share the short report.',
  outreach_walk_in: 'Hi, I help local cafes get found on Google Maps. I scanned coffee shop searches around here and you show up in part of the area. Could I leave this short report and follow up next week?',
};

test('a prospect report: create, collect, fill, write, check, render, compare, delete', {
  timeout: 480_000,
  skip: !process.env.KORVESSA_E2E_REPORTS && 'needs the offline network namespace (root)',
}, async () => {
  const business = process.env.KORVESSA_E2E_BUSINESS;
  const documents = path.join(process.env.KORVESSA_E2E_HOME, 'Documents');
  const { client } = await connect();

  const project = await tool(client, 'create_project', {
    input: { name: 'E2E Prospects', business_name: 'Somebody Else', latitude: 40.7128, longitude: -74.006, keywords: ['coffee shop'], grid_size: 3, grid_spacing_meters: 500, kind: 'prospect' },
  });
  const started = await tool(client, 'start_scan', { project_id: project.id, keyword: 'coffee shop' });
  let scan = await tool(client, 'get_scan', { id: started.scan_id });
  for (let i = 0; i < 3 && ['pending', 'running'].includes(scan.status); i++)
    scan = await tool(client, 'get_scan', { id: started.scan_id, wait_seconds: 120 });
  assert.equal(scan.status, 'completed', JSON.stringify(scan));

  // The prospect is a business the scan observed, not the project's own.
  const results = await tool(client, 'get_scan_results', { id: started.scan_id });
  const seen = results.flatMap((p) => p.top_results).find((t) => t.name === business);
  assert.ok(seen?.place_id, `${business} is in the scan's top results`);

  const created = await tool(client, 'report_create', { scan_id: started.scan_id, place_id: seen.place_id });
  assert.equal(created.reused, false);
  assert.equal(created.kind, 'prospect');
  assert.equal(created.business_name, business);
  assert.ok(created.queue_position >= 1);
  const again = await tool(client, 'report_create', { scan_id: started.scan_id, place_id: ` ${seen.place_id} ` });
  assert.equal(again.reused, true);
  assert.equal(again.id, created.id);
  await assert.rejects(client.callTool({ name: 'report_create', arguments: { scan_id: started.scan_id, place_id: '0xdead:0xbeef' } }),
    (e) => e.code === -32603 && /Business with place id '0xdead:0xbeef' was not observed in this scan\. Observed businesses include: /.test(e.message));

  // The working state after collection: every stage reached its fixture.
  const state = await collected(client, created.id);
  assert.equal(state.note, undefined);
  assert.equal(state.stale_score, false);
  assert.deepEqual(state.blockers, []);
  assert.equal(state.website_capture, 'ok');
  assert.equal(state.sections.google_profile.website_url, process.env.KORVESSA_E2E_SITE);
  assert.equal(state.sections.trust_security.spf, true);
  assert.equal(state.sections.trust_security.dmarc, true);
  assert.notEqual(state.sections.content_seo.source, 'not_assessed');
  assert.equal(state.sections.map_visibility.grid_asset, 'grid.png');
  assert.equal(typeof state.score.overall, 'number');
  assert.equal(state.ai, null);
  assert.equal(state.outreach, null);
  assert.deepEqual(state.needs.map((n) => n.field), Object.keys(copy));
  assert.deepEqual(state.comparables, []);

  const assets = await tool(client, 'report_get_assets', { id: created.id });
  assert.deepEqual(assets.map((a) => a.name).sort(), ['grid-competitor.png', 'grid.png', 'screenshot-desktop.jpg', 'screenshot-mobile.jpg']);
  for (const a of assets) assert.equal(fs.statSync(a.path).size, a.bytes, a.name);

  // The agent fills the one field collection left open (a site on a bare
  // address has no www host to try), and the report is rescored; a measured
  // field is refused.
  const trust = state.editable.find((e) => e.section === 'trust_security');
  assert.deepEqual(trust.open_fields, ['www_redirects']);
  const trustScore = (score) => score.categories.find((c) => c.category === 'trustSecurity');
  assert.equal(trustScore(state.score).assessed_checks, 3);
  const filled = await tool(client, 'report_set_data', { id: created.id, section: 'trust_security', payload: { www_redirects: true }, method: 'Checked the live site by hand on the test day' });
  assert.deepEqual(filled.filled, ['www_redirects']);
  assert.deepEqual(filled.open_fields, []);
  assert.equal(trustScore(filled.score).assessed_checks, 4);
  const measured = await client.callTool({ name: 'report_set_data', arguments: { id: created.id, section: 'trust_security', payload: { spf: false }, method: 'Checked the live site by hand on the test day' } }).catch((e) => e);
  assert.ok(measured.isError || measured.code === -32603, 'a measured field is never overwritten');
  const afterData = await tool(client, 'report_get', { id: created.id });
  assert.deepEqual(afterData.agent_supplied.map((a) => [a.section, a.fields]), [['trust_security', ['www_redirects']]]);
  assert.equal(afterData.sections.trust_security.www_redirects, true);
  assert.equal(afterData.field_states.trust_security.www_redirects, 'collected');

  // The AI copy, field by field; an over-long text is refused, never cut.
  const long = await client.callTool({ name: 'report_set_section', arguments: { id: created.id, section: 'headline', text: 'x'.repeat(91) } });
  assert.equal(long.isError, true);
  let needs;
  for (const [section, text] of Object.entries(copy)) ({ needs } = await tool(client, 'report_set_section', { id: created.id, section, text }));
  assert.deepEqual(needs, []);
  const written = await tool(client, 'report_get', { id: created.id });
  assert.equal(written.ai.headline, copy.headline);
  assert.equal(written.outreach.walk_in, copy.outreach_walk_in);

  // Render: a self-contained HTML file, then the leave-behind PDF with its sheet checks.
  const htmlPath = path.join(documents, 'grand-street.html');
  const html = await tool(client, 'report_render', { id: created.id, format: 'html', path: htmlPath });
  assert.equal(html.path, htmlPath);
  assert.equal(html.mode, 'full');
  assert.equal(html.pages, null);
  const page = fs.readFileSync(htmlPath, 'utf8');
  assert.equal(fs.statSync(htmlPath).size, html.bytes);
  assert.ok(page.includes(business));
  assert.ok(page.includes(copy.headline));
  assert.ok(!page.includes(copy.outreach_email), 'outreach copy stays internal');
  assert.doesNotMatch(page, /<img[^>]+src="(?!data:)/, 'images are inlined');
  const pdfPath = path.join(documents, 'grand-street-leave-behind.pdf');
  const pdf = await tool(client, 'report_render', { id: created.id, format: 'pdf', path: pdfPath, mode: 'leave_behind', theme: 'dark' });
  assert.equal(pdf.mode, 'leave_behind');
  // Two sheets without a grid image when the fixes share the map sheet.
  assert.ok(pdf.pages >= 2 && pdf.pages <= 4, JSON.stringify(pdf));
  assert.equal(pdf.overflow_checked, true);
  assert.deepEqual(pdf.overflow, []);
  assert.equal(fs.readFileSync(pdfPath).subarray(0, 5).toString(), '%PDF-');
  fs.writeFileSync(path.join(documents, 'render.json'), JSON.stringify(pdf));
  const outside = await client.callTool({ name: 'report_render', arguments: { id: created.id, format: 'pdf', path: '/etc/korvessa.pdf' } }).catch((e) => e);
  assert.ok(outside.isError || outside.code === -32603, 'a path outside the user folders is refused');
  assert.ok(!fs.existsSync('/etc/korvessa.pdf'));

  // A follow-up report of the same business, compared with the first.
  const second = await tool(client, 'report_create', { scan_id: started.scan_id, place_id: seen.place_id, force_new: true });
  assert.equal(second.reused, false);
  assert.notEqual(second.id, created.id);
  const secondState = await collected(client, second.id);
  assert.deepEqual(secondState.comparables.map((c) => c.id), [created.id]);
  const compared = await tool(client, 'report_compare', { id: second.id, other_id: created.id });
  const swapped = await tool(client, 'report_compare', { id: created.id, other_id: second.id });
  assert.deepEqual(compared, swapped, 'the older report is always before');
  assert.ok(JSON.stringify(compared).includes('Overall score'));

  const listed = await tool(client, 'report_list', { project_id: project.id });
  assert.deepEqual(listed.map((r) => r.id), [second.id, created.id]);
  assert.deepEqual(await tool(client, 'report_delete', { id: created.id }), { deleted: true });
  await assert.rejects(client.callTool({ name: 'report_get', arguments: { id: created.id } }), (e) => e.code === -32603 && e.message.includes(`Report ${created.id} not found`));
  await assert.rejects(client.callTool({ name: 'report_delete', arguments: { id: created.id } }), (e) => e.code === -32603 && e.message.includes(`Report ${created.id} not found`));
  assert.ok(!fs.existsSync(path.dirname(assets[0].path)), 'the deleted report\'s images are gone');
  assert.deepEqual((await tool(client, 'report_list', { project_id: project.id })).map((r) => r.id), [second.id]);
  assert.deepEqual((await tool(client, 'report_get', { id: second.id })).comparables, []);

  assert.deepEqual(await tool(client, 'delete_project', { id: project.id }), { deleted: true });
  await client.close();
});

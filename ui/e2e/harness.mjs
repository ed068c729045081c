// Starts the program in browser mode with a fresh data folder and opens its
// front end in the system Chromium (never a downloaded browser).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { WAIT_MS } from "./waits.mjs";

const here = new URL(".", import.meta.url).pathname;
export const programPath = resolve(process.env.KORVESSA_BIN ?? join(here, "../../build/ci/korvessa"));
const chromiumPath = process.env.KORVESSA_CHROMIUM ?? "/usr/bin/chromium";

export async function startProgram(extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), "korvessa-e2e-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: home,
    KORVESSA_SERVE_PORT: "0",
    // Files run side by side: each program looks for its MCP port from a
    // base of its own, not from the shared default's ten.
    KORVESSA_MCP_PORT: String(20000 + Math.floor(Math.random() * 4000) * 10),
    ...extraEnv,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(programPath, ["--serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const url = await new Promise((ok, fail) => {
    let out = "";
    // A sanitized build on a busy machine takes a while to start.
    const timer = setTimeout(() => fail(new Error("the program printed no address\n" + stderr)), 2 * WAIT_MS);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Korvessa is running at (\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`the program exited with ${code}\n${stderr}`));
    });
  });
  const origin = new URL(url).origin;
  return {
    url,
    origin,
    home,
    // What the program has printed to standard error so far (for a failure's message).
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => child.once("exit", r));
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Lets a test deliver events the back end has no way to raise in browser mode
// (a window close, a fallback notice): every listener the page registers is
// also reachable through window.__e2eEmit. The answers of the commands named
// in `hold` reach the page only once the test calls window.__e2eRelease(cmd)
// (window.__e2eHeld(cmd) counts the calls held), so that a test can order an
// answer after an event. An entry { command, after: n } lets the first n
// calls of the command through and holds the later ones.
function eventTap({ hold = [] } = {}) {
  const taps = new Map();
  const held = new Map(hold.map((h) => (typeof h === "string" ? [h, { after: 0 }] : [h.command, { after: h.after }]))
    .map(([cmd, h]) => [cmd, { ...h, seen: 0, calls: 0, answers: [], release: null }]));
  for (const h of held.values()) h.gate = new Promise((r) => { h.release = r; });
  let real;
  Object.defineProperty(window, "__KORVESSA__", {
    configurable: true,
    get: () => real,
    set(bridge) {
      real = Object.freeze({
        host: bridge.host,
        access: bridge.access,
        invoke: (cmd, args) => {
          if (cmd === "resolve_report_asset") window.__e2eAnswers.push(args);
          const answer = bridge.invoke(cmd, args);
          const h = held.get(cmd);
          if (!h || h.seen++ < h.after) return answer;
          h.calls++;
          const late = h.gate.then(() => answer);
          h.answers.push(late.catch(() => {}));
          return late;
        },
        async listen(event, handler) {
          const off = await bridge.listen(event, handler);
          if (!taps.has(event)) taps.set(event, new Set());
          taps.get(event).add(handler);
          return () => {
            taps.get(event)?.delete(handler);
            off();
          };
        },
      });
    },
  });
  // Report-asset answers the page sent, for the capture surface's test.
  window.__e2eAnswers = [];
  window.__e2eCount = (event) => (taps.get(event) ?? new Set()).size;
  window.__e2eEmit = (event, payload) => {
    for (const h of taps.get(event) ?? []) h({ event, id: 0, payload });
  };
  window.__e2eHeld = (cmd) => held.get(cmd)?.calls ?? 0;
  // Resolves once the held answers have been handed to the page.
  window.__e2eRelease = async (cmd) => {
    const h = held.get(cmd);
    h.release();
    await Promise.all(h.answers);
    await new Promise((r) => setTimeout(r, 0));
  };
}

export async function openBrowser() {
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
  return browser;
}

// `hold`: commands whose answers wait for window.__e2eRelease (see eventTap).
// `storage`: local-storage entries the page finds at its start.
export async function openPage(browser, program, path = "/", { hold = [], storage = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  await context.addInitScript(eventTap, { hold });
  if (Object.keys(storage).length)
    await context.addInitScript((entries) => { for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v); }, storage);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  const u = new URL(program.url);
  u.pathname = path;
  await page.goto(u.toString());
  return { page, context, errors };
}

// The fake DataForSEO API (a test-support program of the C++ build) with its
// address and credentials. `args`: its options (--title NAME for the
// businesses of every live answer, --hold-live-after N to hold later live
// requests until release()).
export async function startFakeDataForSeo(args = []) {
  const bin = process.env.KORVESSA_FAKE_DATAFORSEO ?? join(here, "../../build/ci/tests/fake_dataforseo_serve");
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "inherit"] });
  const info = await new Promise((ok, fail) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const url = /^url (\S+)$/m.exec(out);
      const login = /^login (.*)$/m.exec(out);
      const password = /^password (.*)$/m.exec(out);
      if (url && login && password) ok({ url: url[1], login: login[1], password: password[1] });
    });
    child.on("exit", (code) => fail(new Error(`the fake DataForSEO server exited with ${code}`)));
  });
  return {
    ...info,
    release() {
      child.stdin.write("release\n");
    },
    async stop() {
      if (child.exitCode === null) {
        child.stdin.end();
        await new Promise((r) => child.once("exit", r));
      }
    },
  };
}

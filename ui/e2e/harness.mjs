// Starts the program in browser mode with a fresh data folder and opens its
// front end in the system Chromium (never a downloaded browser).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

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
    ...extraEnv,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(programPath, ["--serve"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const url = await new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error("the program printed no address\n" + stderr)), 30000);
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
// also reachable through window.__e2eEmit.
function eventTap() {
  const taps = new Map();
  let real;
  Object.defineProperty(window, "__KORVESSA__", {
    configurable: true,
    get: () => real,
    set(bridge) {
      real = Object.freeze({
        host: bridge.host,
        invoke: (cmd, args) => {
          if (cmd === "resolve_report_asset") window.__e2eAnswers.push(args);
          return bridge.invoke(cmd, args);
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
}

export async function openBrowser() {
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
  return browser;
}

export async function openPage(browser, program, path = "/") {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(eventTap);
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

// The fake DataForSEO API (a test-support program of the C++ build) with its address and credentials.
export async function startFakeDataForSeo() {
  const bin = process.env.KORVESSA_FAKE_DATAFORSEO ?? join(here, "../../build/ci/tests/fake_dataforseo_serve");
  const child = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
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
    async stop() {
      if (child.exitCode === null) {
        child.stdin.end();
        await new Promise((r) => child.once("exit", r));
      }
    },
  };
}

// Front-end figures: time to the first rendered screen in browser mode, the
// compressed size of the JavaScript loaded at start, and the project list of
// a large account. Prints, never asserts.
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, gzipSync } from "node:zlib";
import { openBrowser, startProgram } from "./harness.mjs";
import { seededDataFolder } from "./projectSeed.mjs";

const dist = new URL("../dist/", import.meta.url).pathname;
const runs = Number(process.env.RUNS ?? 10);

const program = await startProgram();
const browser = await openBrowser();
try {
  const times = [];
  let initialScripts = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext();
    // The page notes when the first screen's heading is in the document,
    // counted from the start of the navigation.
    await context.addInitScript(() => {
      new MutationObserver((_, obs) => {
        const h = document.querySelector("main h1");
        if (h && h.textContent === "Projects") {
          window.__firstScreenMs = performance.now();
          obs.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    await page.goto(program.url, { waitUntil: "commit" });
    await page.getByRole("heading", { name: "Projects", level: 1 }).waitFor();
    times.push(Math.round(await page.evaluate(() => window.__firstScreenMs)));
    if (i === 0) {
      initialScripts = await page.evaluate(() => performance.getEntriesByType("resource")
        .map((e) => new URL(e.name).pathname).filter((p) => p.endsWith(".js")));
    }
    await context.close();
  }
  times.sort((a, b) => a - b);
  const scripts = [...new Set(initialScripts)];
  let raw = 0;
  let gz = 0;
  let br = 0;
  for (const s of scripts) {
    const bytes = readFileSync(join(dist, s));
    raw += bytes.length;
    gz += gzipSync(bytes, { level: 9 }).length;
    br += brotliCompressSync(bytes).length;
  }
  const kb = (n) => (n / 1024).toFixed(1) + " KB";
  console.log(`first screen (navigation to the Projects heading), ${runs} runs: median ${times[runs >> 1]} ms, max ${times[runs - 1]} ms`);
  console.log(`JavaScript at start (${scripts.join(", ")}): ${kb(raw)} raw, ${kb(gz)} gzip, ${kb(br)} brotli`);
} finally {
  await program.stop();
}

// The project list of a large account, opened with each saved sort: when the
// list's first answer reaches the page, when the whole list is there and the
// first screen of cards fully shown, and the longest main-thread task of each
// phase: the load (from the navigation until the list is whole and settled),
// switching tab and sort, jumps of 2000 px to the end of the list, and a
// second of scrolling 300 px a frame, whose frame rate is the last figure.
const SORTS = ["recent", "scanned", "worst", "best", "name"];

function probe(sort) {
  localStorage.setItem("korvessa.projects.sort", sort);
  localStorage.setItem("korvessa.projects.tab", "client");
  const w = window;
  w.__tasks = [];
  // The clock starts when the first answer of the list reaches the page,
  // not at the first card: the task that renders the cards counts.
  let real;
  Object.defineProperty(w, "__KORVESSA__", {
    configurable: true,
    get: () => real,
    set(bridge) {
      real = Object.freeze({
        host: bridge.host,
        access: bridge.access,
        listen: (event, handler) => bridge.listen(event, handler),
        invoke: (cmd, args) => {
          const answer = bridge.invoke(cmd, args);
          if ((cmd === "get_projects" || cmd === "get_projects_page") && w.__listed === undefined)
            answer.then(() => { if (w.__listed === undefined) w.__listed = performance.now(); }, () => {});
          return answer;
        },
      });
    },
  });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__tasks.push([e.startTime, e.duration]);
  }).observe({ type: "longtask", buffered: true });
  // Longest task that ended after `from` (ms on the page's clock).
  w.__longestSince = (from) => Math.max(0, ...w.__tasks.filter(([t, d]) => t + d >= from).map(([, d]) => d));
  const look = () => {
    const cards = [...document.querySelectorAll(".project-card")];
    const whole = /^\d+ projects?$/.test(document.querySelector(".page-subtitle")?.textContent ?? "");
    if (cards.length && whole) {
      const inView = cards.filter((c) => c.getBoundingClientRect().top < window.innerHeight);
      if (inView.every((c) => Number(getComputedStyle(c).opacity) >= 0.99)) {
        w.__shown = performance.now();
        w.__inView = inView.length;
        w.__rendered = cards.length;
        return;
      }
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

const frames = (page, n = 2) => page.evaluate((n) => new Promise((r) => {
  const step = (k) => (k === 0 ? r() : requestAnimationFrame(() => step(k - 1)));
  step(n);
}), n);

async function visit(url, sort, { scroll }) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(probe, sort);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: "commit" });
  await page.waitForFunction(() => window.__shown !== undefined, null, { timeout: 120_000 });
  await page.waitForTimeout(500);
  const r = await page.evaluate(() => ({
    listed: window.__listed, shown: window.__shown - window.__listed, load: window.__longestSince(0),
    inView: window.__inView, rendered: window.__rendered,
  }));
  // Tab and sort switches, each given its frames to render.
  let from = await page.evaluate(() => performance.now());
  const other = SORTS.find((s) => s !== sort);
  for (const step of [
    () => page.getByRole("tab", { name: "Prospects" }).click(),
    () => page.getByRole("tab", { name: "Clients" }).click(),
    () => page.getByLabel("Sort projects").selectOption(other),
    () => page.getByLabel("Sort projects").selectOption(sort),
  ]) {
    await step();
    await frames(page);
  }
  await page.waitForTimeout(300);
  r.switching = await page.evaluate((from) => window.__longestSince(from), from);
  from = await page.evaluate(() => performance.now());
  await page.evaluate(async () => {
    const s = document.querySelector(".screen");
    for (let y = 0; y <= s.scrollHeight; y += 2000) {
      s.scrollTop = y;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }
    s.scrollTop = 0;
  });
  await page.waitForTimeout(300);
  r.jumps = await page.evaluate((from) => window.__longestSince(from), from);
  if (scroll) {
    from = await page.evaluate(() => performance.now());
    r.fps = await page.evaluate(async () => {
      const s = document.querySelector(".screen");
      let n = 0;
      const start = performance.now();
      while (performance.now() - start < 1000) {
        s.scrollTop += 300;
        if (s.scrollTop + s.clientHeight >= s.scrollHeight) s.scrollTop = 0;
        await new Promise((r) => requestAnimationFrame(r));
        n++;
      }
      return n / ((performance.now() - start) / 1000);
    });
    r.scrolling = await page.evaluate((from) => window.__longestSince(from), from);
  }
  await context.close();
  return r;
}

async function measureProjectList(count, sorts) {
  const { data } = await seededDataFolder(count);
  const listed = await startProgram({ XDG_DATA_HOME: data });
  try {
    for (const sort of sorts) {
      const results = [];
      for (let i = 0; i < Math.min(runs, 5); i++) results.push(await visit(listed.url, sort, { scroll: sort === "recent" }));
      const median = (k) => results.map((r) => r[k]).sort((a, b) => a - b)[results.length >> 1];
      const ms = (k) => `${Math.round(median(k))} ms`;
      console.log(`project list of ${count}, sort ${sort}, ${results.length} runs (medians): the list arrives ${ms("listed")} ` +
        `after navigation, the whole list with its first screen (${median("inView")} cards, ${median("rendered")} rendered) ` +
        `shown ${ms("shown")} after it; longest main-thread task: loading ${ms("load")}, switching tab and sort ` +
        `${ms("switching")}, jumping to the end ${ms("jumps")}` +
        (sort === "recent" ? `, scrolling ${ms("scrolling")}; scrolling ${Math.round(median("fps"))} frames/s` : ""));
    }
  } finally {
    await listed.stop();
    rmSync(data, { recursive: true, force: true });
  }
}

try {
  await measureProjectList(500, ["recent"]);
  await measureProjectList(5000, SORTS);
} finally {
  await browser.close();
}

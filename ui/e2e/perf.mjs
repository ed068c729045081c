// Front-end figures: time to the first rendered screen in browser mode and the
// compressed size of the JavaScript loaded at start. Prints, never asserts.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliCompressSync, gzipSync } from "node:zlib";
import { openBrowser, startProgram } from "./harness.mjs";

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

// An account of `count` projects, written straight into the database of a
// data folder that a first start of the program created.
const addProjects = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
n = int(sys.argv[2])
rows = []
for i in range(n):
    ranks = "[" + ",".join(str(1 + (i * 7 + k) % 20) if (i + k) % 4 else "null" for k in range(49)) + "]"
    rows.append((f"p{i}", f"Location {i}", f"Business {i}", f"Street {i}", 52.5, 13.4,
                 '["plumber","emergency plumber","boiler repair"]', 7, 500.0, "square", ranks,
                 "2025-01-01T00:00:00+00:00", f"2025-01-01T00:00:{i % 60:02d}+00:00", "client"))
db.executemany("INSERT INTO projects (id, name, business_name, address, latitude, longitude, keywords, grid_size, "
               "grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, kind) "
               "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
db.commit()
`;

// The project list of a large account: when the first screen of cards is
// fully shown, counted from the first card in the document (the list has
// arrived), and the longest task on the main thread from the navigation on.
async function measureProjectList(count) {
  const data = mkdtempSync(join(tmpdir(), "korvessa-perf-data-"));
  try {
    const first = await startProgram({ XDG_DATA_HOME: data });
    await first.stop();
    execFileSync("python3", ["-c", addProjects, join(data, "com.korvessa.desktop", "korvessa.db"), String(count)]);
    const listed = await startProgram({ XDG_DATA_HOME: data });
    const results = [];
    try {
      for (let i = 0; i < Math.min(runs, 5); i++) {
        const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
        await context.addInitScript(() => {
          const w = window;
          w.__longest = 0;
          w.__longestListed = 0;  // tasks that end after the list arrives (rendering it, scrolling)
          w.__tasks = [];
          // The clock starts when the first answer of the list (get_projects,
          // or the first page of it) reaches the page, not at the first card:
          // the task that renders the cards counts.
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
            for (const e of list.getEntries()) {
              w.__longest = Math.max(w.__longest, e.duration);
              w.__tasks.push([e.startTime, e.duration]);
            }
          }).observe({ type: "longtask", buffered: true });
          const look = () => {
            const cards = [...document.querySelectorAll(".project-card")];
            if (cards.length && w.__firstCard === undefined) w.__firstCard = performance.now();
            if (cards.length) {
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
        });
        const page = await context.newPage();
        await page.goto(listed.url, { waitUntil: "commit" });
        await page.waitForFunction(() => window.__shown !== undefined, null, { timeout: 60_000 });
        // The whole list is there (it may follow the first screen), the page
        // settles, then the list scrolls to its end and back.
        await page.waitForFunction((n) => document.querySelector(".page-subtitle")?.textContent === `${n} projects`, count, { timeout: 60_000 });
        await page.waitForTimeout(500);
        await page.evaluate(async () => {
          const s = document.querySelector(".screen");
          for (let y = 0; y <= s.scrollHeight; y += 2000) {
            s.scrollTop = y;
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          }
        });
        // Frames while scrolling: a second of scrolling a screen at a time.
        const fps = await page.evaluate(async () => {
          const s = document.querySelector(".screen");
          s.scrollTop = 0;
          let frames = 0;
          const start = performance.now();
          while (performance.now() - start < 1000) {
            s.scrollTop += 300;
            if (s.scrollTop + s.clientHeight >= s.scrollHeight) s.scrollTop = 0;
            await new Promise((r) => requestAnimationFrame(r));
            frames++;
          }
          return frames / ((performance.now() - start) / 1000);
        });
        results.push(await page.evaluate((fps) => ({
          shown: window.__shown - window.__listed, firstCard: window.__firstCard, longest: window.__longest,
          longestListed: Math.max(0, ...window.__tasks.filter(([t, d]) => t + d >= window.__listed).map(([, d]) => d)),
          listed: window.__listed, fps,
          inView: window.__inView, rendered: window.__rendered,
        }), fps));
        await context.close();
      }
    } finally {
      await listed.stop();
    }
    const median = (k) => results.map((r) => r[k]).sort((a, b) => a - b)[results.length >> 1];
    console.log(`project list of ${count}, ${results.length} runs (medians): the list arrives ${Math.round(median("listed"))} ms ` +
      `after navigation, first screen (${median("inView")} cards, ${median("rendered")} rendered) fully shown ${Math.round(median("shown"))} ms ` +
      `after it; longest main-thread task ${Math.round(median("longest"))} ms from the navigation on, ` +
      `${Math.round(median("longestListed"))} ms among those that end once the list has arrived (its rendering and a scroll to the end); ` +
      `scrolling ${Math.round(median("fps"))} frames/s`);
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
}

try {
  for (const count of [500, 5000]) await measureProjectList(count);
} finally {
  await browser.close();
}

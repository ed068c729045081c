// Front-end figures: time to the first rendered screen in browser mode and the
// compressed size of the JavaScript loaded at start. Prints, never asserts.
import { readFileSync } from "node:fs";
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
  await browser.close();
  await program.stop();
}

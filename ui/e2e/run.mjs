// Runs the browser test files given, as many at a time as the cores this
// process may use (taskset and cgroup limits count), at most four:
// each file runs its own program and Chromium. KORVESSA_E2E_CONCURRENCY sets
// the number outright.
import { spawnSync } from "node:child_process";
import { availableParallelism } from "node:os";

const files = process.argv.slice(2);
const asked = Number(process.env.KORVESSA_E2E_CONCURRENCY);
const concurrency = Number.isInteger(asked) && asked > 0 ? asked : Math.max(1, Math.min(4, availableParallelism(), files.length));
console.log(`browser tests: ${files.length} files, ${concurrency} at a time`);
const run = spawnSync(process.execPath, ["--test", `--test-concurrency=${concurrency}`, ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);

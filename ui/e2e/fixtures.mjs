// Starts the C++ fixture servers (Maps fixture site, fake geocoding service)
// built by CMake and reads their addresses from the first line they print.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { WAIT_MS } from "./waits.mjs";

const here = new URL(".", import.meta.url).pathname;
const fixturesPath = resolve(process.env.KORVESSA_FIXTURES_BIN ?? join(here, "../../build/ci/tests/korvessa_fixture_servers"));

export function fixturesAvailable() {
  return existsSync(fixturesPath);
}

export async function startFixtures() {
  const child = spawn(fixturesPath, [], { stdio: ["pipe", "pipe", "inherit"] });
  const addresses = await new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error("the fixture servers printed no addresses")), WAIT_MS);
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        ok(JSON.parse(out.slice(0, nl)));
      }
    });
    child.on("exit", (code) => fail(new Error(`the fixture servers exited with ${code}`)));
  });
  return {
    ...addresses,
    async stop() {
      if (child.exitCode === null) {
        child.stdin.end();
        await new Promise((r) => child.once("exit", r));
      }
    },
  };
}

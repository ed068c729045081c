#!/usr/bin/env bash
# Installs what is needed, builds with sanitizers and warnings as errors, runs
# every test (unit, integration, e2e) and each fuzz target for a fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# The front end first: its build is embedded, and its tests run under CTest.
bash scripts/build-ui.sh
cmake --preset ci -DKORVESSA_REQUIRE_UI=ON
cmake --build --preset ci -j "$jobs"

# The MCP end-to-end test drives the program with the official SDK client.
(cd tests/e2e/mcp/sdk && npm ci --no-audit --no-fund)

# The credential tests talk to a real Secret Service on a private session bus.
dbus-run-session -- bash scripts/with-keyring.sh \
  ctest --preset ci -j "$jobs" --timeout 600

# Fuzz targets: clang + libFuzzer, a short fixed run each.
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzzers
for f in build/fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  echo "fuzz: $(basename "$f") for ${FUZZ_SECONDS}s"
  corpus=$(mktemp -d)
  "$f" -max_total_time="$FUZZ_SECONDS" -max_len=65536 -timeout=10 -rss_limit_mb=4096 "$corpus" 2>fuzz.log \
    || { tail -50 fuzz.log; exit 1; }
  rm -rf "$corpus" fuzz.log
done
echo "all tests and fuzz runs passed"

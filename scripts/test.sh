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

# Fuzz targets: clang + libFuzzer, a short fixed run each from its seeds
# (fuzz/corpus/<name>, made from the tests' fixtures); options in fuzz/run.sh.
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzzers
for f in build/fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  bash fuzz/run.sh "$(basename "$f" _fuzz)" "$FUZZ_SECONDS"
done
echo "all tests and fuzz runs passed"

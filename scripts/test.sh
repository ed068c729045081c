#!/usr/bin/env bash
# Installs what is needed, builds with sanitizers and warnings as errors, runs
# every test (unit, integration, e2e) and each fuzz target for a fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --full
jobs=$(nproc)

# Nothing outside the checkout's build/ is written from here on: temporary
# folders (TMPDIR) and the configuration and cache folders of what the tests
# start (browsers, the desktop window, fontconfig) are under build/, and what
# is left elsewhere is named at the end. (HOME itself stays: Chromium's
# keyboard focus in the heatmap test misbehaves with a home and data folder
# of the tests' own.)
mkdir -p build
bash scripts/written-outside.sh snapshot build/outside-before.txt
export XDG_CONFIG_HOME=$PWD/build/home/.config XDG_CACHE_HOME=$PWD/build/home/.cache
rm -rf build/tmp
# A socket's path has at most 107 bytes: a checkout deep in the file system
# takes a short folder of its own in the system's, removed at the end.
if [ "${#PWD}" -le 48 ]; then
  TMPDIR=$PWD/build/tmp
  mkdir -p "$TMPDIR"
else
  TMPDIR=$(mktemp -d /tmp/korvessa-test.XXXXXX)
  short_tmp=$TMPDIR
  trap 'rm -rf "$short_tmp"' EXIT
fi
export TMPDIR
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

# The front end first: its build is embedded, and its tests run under CTest.
bash scripts/build-ui.sh
# Its tests (and the SDK client's install) run on the same Node.js as its
# build: the pinned one in build/node where the system's is too old.
# shellcheck source=node-env.sh
source scripts/node-env.sh
korvessa_use_node
# The MCP end-to-end test drives the program with the official SDK client; its
# packages download while the program compiles.
(cd tests/e2e/mcp/sdk && npm ci --no-audit --no-fund) > build/sdk-npm.log 2>&1 &
sdk_npm=$!
# One compile serves the tests and the fuzz targets (clang; see the ci preset).
# The benchmarks are not run here: the g++ build below compiles them.
cmake --preset ci -DKORVESSA_REQUIRE_UI=ON -DKORVESSA_BENCH=OFF
cmake --build --preset ci -j "$jobs"
# The program as users build it, with g++: it must compile there too, warnings
# as errors (unoptimised: only the compile is checked). It compiles while the
# tests run, at the lowest priority: it takes only the time the tests leave
# the cores idle (the browser tests mostly wait), instead of a stretch of its
# own before them.
cmake --preset gcc-check -DKORVESSA_BENCH=ON >/dev/null
nice -n 19 cmake --build --preset gcc-check -j "$jobs" --target korvessa korvessa_icons korvessa_package_docs benchmarks \
  > build/gcc-check.log 2>&1 &
gcc_build=$!
if ! wait "$sdk_npm"; then cat build/sdk-npm.log >&2; exit 1; fi

# The credential tests talk to a real Secret Service on a private session bus.
dbus-run-session -- bash scripts/with-keyring.sh \
  ctest --preset ci -j "$jobs" --timeout 600

if ! wait "$gcc_build"; then cat build/gcc-check.log >&2; echo "the g++ build failed" >&2; exit 1; fi
tail -n 1 build/gcc-check.log

# Fuzz targets: libFuzzer, a short fixed run each from its seeds
# (fuzz/corpus/<name>, made from the tests' fixtures), one per core at a time;
# options in fuzz/run.sh. A run's lines are printed together when it ends.
# They run beside the package test, which mostly waits on apt and dpkg.
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
export KORVESSA_FUZZ_BUILD=build/ci
for f in "$KORVESSA_FUZZ_BUILD"/fuzz/*_fuzz; do
  if [ -x "$f" ]; then basename "$f" _fuzz; fi
done | xargs -P "$jobs" -I{} bash -c 'out=$(bash fuzz/run.sh "$1" "$2" 2>&1); rc=$?; printf "%s\n" "$out"; exit $rc' _ {} "$FUZZ_SECONDS" \
  > build/fuzz.log 2>&1 &
fuzz_runs=$!

# The Debian package, made from that build's objects: installed with apt-get,
# started until its MCP endpoint answers, then purged (as root, as CI runs).
if [ "$(id -u)" -eq 0 ]; then
  bash scripts/test-package.sh build/gcc-check
else
  echo "test: the package test needs root (apt-get); skipped"
fi

fuzz_ok=0
wait "$fuzz_runs" || fuzz_ok=$?
cat build/fuzz.log
[ "$fuzz_ok" -eq 0 ] || { echo "a fuzz run failed" >&2; exit 1; }
# The tests remove what they make in the temporary folder; what is left is
# named (it goes with build/ or the short folder).
left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 2>/dev/null || true)
if [ -n "$left" ]; then
  echo "test: the tests left these in their temporary folder:" >&2
  sed 's/^/  /' <<< "$left" >&2
fi
if [ -n "${short_tmp:-}" ]; then rm -rf "$short_tmp"; fi
bash scripts/written-outside.sh check build/outside-before.txt
echo "all tests and fuzz runs passed"

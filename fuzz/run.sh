#!/usr/bin/env bash
# Runs one fuzz target for a fixed time from its seeds, the way CI does:
#   bash fuzz/run.sh <name> [seconds]     (name without "_fuzz"; default 20 s)
# from the fuzz preset's build, or from KORVESSA_FUZZ_BUILD (CI: build/ci).
# The seeds (fuzz/corpus/<name>) are read, never written: new finds go to a
# throw-away folder. Crash, leak, time-out and memory findings fail the run;
# the input that caused one is kept in <build>/findings/.
#
# Every target has a time limit per input: with ASan and UBSan a normal input
# takes milliseconds, so an input that needs seconds is a quadratic (or worse)
# path and counts as a finding. The size limit is what the reader may meet in
# real use, cut down where a larger input only slows the search.
set -euo pipefail
cd "$(dirname "$0")/.."

name=$1
seconds=${2:-20}
build=${KORVESSA_FUZZ_BUILD:-build/fuzz}
bin=$build/fuzz/${name}_fuzz
[ -x "$bin" ] || { echo "fuzz: no $bin (cmake --build --preset fuzz --target fuzzers)" >&2; exit 2; }

timeout=3
case "$name" in
  # Pasted links and Location headers are short.
  url) max_len=4096 ;;
  # Home pages may be 2 MiB, but gumbo's run time grows with the page: 64 KiB
  # keeps the search quick and still makes a quadratic path take seconds.
  page_checks) max_len=65536 ;;
  # Request bodies (1 MiB at most), replies and stored documents: nesting and
  # repetition show at this size already.
  *) max_len=65536 ;;
esac

options=(-max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" -rss_limit_mb=2048
         -print_final_stats=1)
[ -f "fuzz/dict/$name.dict" ] && options+=(-dict="fuzz/dict/$name.dict")

findings=$build/findings
mkdir -p "$findings"
options+=(-artifact_prefix="$findings/$name-")

work=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$work" "$log"' EXIT
seeds=()
[ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")

echo "fuzz: $name for ${seconds}s (max_len $max_len, ${timeout}s per input)"
if ! "$bin" "${options[@]}" "$work" "${seeds[@]}" 2>"$log"; then
  tail -60 "$log"
  echo "fuzz: $name failed; the input is in $findings/" >&2
  exit 1
fi
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+[[:space:]]+DONE)' "$log" || true

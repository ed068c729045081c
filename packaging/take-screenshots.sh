#!/usr/bin/env bash
# Remakes the AppStream screenshots (packaging/screenshots/*.png) from the real
# window of a built program on a private X server, with a fresh data folder.
# Needs Xvfb, xwd (x11-apps), xdotool and ImageMagick's convert; not run by
# the build or the tests.
# Usage: packaging/take-screenshots.sh [PROGRAM]   (default build/release/korvessa)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/release/korvessa}")
out=packaging/screenshots
width=1600 height=1000
root=$(mktemp -d)
display=:$(( 4400 + RANDOM % 500 ))
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$root"
}
trap finish EXIT

Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp -nolisten unix > "$root/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$root/home" "$root/run" && chmod 700 "$root/run"
# The window's saved geometry: the whole screen.
mkdir -p "$root/data/com.korvessa.desktop"
printf '{"width":%d,"height":%d,"x":0,"y":0,"maximized":false}\n' "$width" "$height" \
  > "$root/data/com.korvessa.desktop/.window-state.json"
HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/home/.config XDG_RUNTIME_DIR=$root/run \
  KORVESSA_SERVE_PORT=0 KORVESSA_MCP_PORT=$(( 30000 + RANDOM % 20000 )) \
  dbus-run-session -- "$program" > "$root/app.log" 2>&1 &
pids+=($!)

# Waits (60 s at most) until `grep -q` finds $1 in the program's output.
wait_for_output() {
  for _ in $(seq 600); do grep -q "$1" "$root/app.log" && return 0; sleep 0.1; done
  echo "take-screenshots: the program did not print '$1':" >&2; cat "$root/app.log" >&2; exit 1
}
# A screenshot once two captures half a second apart differ in under 0.5 %
# of their pixels (the page has settled; its glows keep pulsing).
capture() {
  local same
  xwd -root -silent -display "$display" | convert xwd:- "png:$root/last.png"
  for _ in $(seq 60); do
    sleep 0.5
    xwd -root -silent -display "$display" | convert xwd:- "png:$root/shot.png"
    same=$(compare -metric AE -fuzz 5% "$root/shot.png" "$root/last.png" null: 2>&1 || true)
    if [ "${same%%.*}" -lt $(( width * height / 200 )) ]; then
      cp "$root/shot.png" "$1"
      echo "take-screenshots: $1"
      return 0
    fi
    mv "$root/shot.png" "$root/last.png"
  done
  echo "take-screenshots: the window did not settle" >&2; exit 1
}

wait_for_output "Front end connected"
mkdir -p "$out"
capture "$out/projects.png"
# The sidebar's "AI & MCP" entry (where the front end draws it at this size).
xdotool mousemove --sync 89 319 click 1
capture "$out/mcp.png"

#!/usr/bin/env bash
# `make uninstall`: removes what `make install` put under $DESTDIR$PREFIX, as
# its list for that prefix names it, then the folders that install made,
# where they are empty. Names the command to run where this user cannot
# write there.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:?usage: scripts/uninstall-built.sh PREFIX}
build=${KORVESSA_INSTALL_FROM:-build/release}
target="${DESTDIR:-}$prefix"
# shellcheck source=install-common.sh
source scripts/install-common.sh

manifest_dir="$build/installed$target"
manifest="$manifest_dir/install_manifest.txt"
if [ ! -f "$manifest" ]; then
  echo "make uninstall: nothing was installed into $target from this checkout (no $manifest)" >&2
  exit 1
fi
mapfile -t listed < "$manifest"
# cmake lists the files without DESTDIR.
files=()
for f in "${listed[@]}"; do
  if [ -n "$f" ]; then files+=("${DESTDIR:-}$f"); fi
done
folders=()
if [ -f "$manifest_dir/made_folders.txt" ]; then mapfile -t folders < "$manifest_dir/made_folders.txt"; fi
for f in "${files[@]}" "${folders[@]}"; do
  if [ -e "$f" ] && ! korvessa_can_write "$(dirname "$f")"; then
    echo "make uninstall: you cannot write into $target. Run:" >&2
    echo "  $(korvessa_install_command uninstall "$prefix")" >&2
    exit 1
  fi
done
echo "make uninstall: removing what $manifest lists"
for f in "${files[@]}"; do
  rm -f -- "$f"
done
# Deepest first; a folder that holds anything else stays.
for d in "${folders[@]}"; do
  if [ -d "$d" ]; then rmdir --ignore-fail-on-non-empty -- "$d"; fi
done
rm -rf -- "$manifest_dir"
echo "make uninstall: done"

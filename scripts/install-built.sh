#!/usr/bin/env bash
# `make install`: copies what build/release holds under $DESTDIR$PREFIX and
# nothing else: no dependencies, no npm, no compile (often run as root, which
# must not write into the user's checkout). Stops when nothing is built, and
# names the command to run where this user cannot write the prefix. The
# program and its modules are installed stripped, and each prefix keeps its
# own list of what went there and of the folders the install made
# (build/release/installed/<prefix>/), which `make uninstall` removes.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:?usage: scripts/install-built.sh PREFIX}
# Tests install from a build folder of their own.
build=${KORVESSA_INSTALL_FROM:-build/release}
target="${DESTDIR:-}$prefix"
# shellcheck source=install-common.sh
source scripts/install-common.sh

again=$(korvessa_install_command install "$prefix")
for f in korvessa korvessa-desktop.so korvessa-images.so doc/copyright doc/korvessa.1.gz doc/changelog.gz; do
  if [ ! -f "$build/$f" ]; then
    echo "make install: $build/$f is not built. make install only copies what was built:" >&2
    echo "  build it first as yourself with 'make package' (or 'bash scripts/build-release.sh')," >&2
    echo "  then run '$again' again." >&2
    exit 1
  fi
done
destinations=$(korvessa_install_destinations "$build" "$target")
# shellcheck disable=SC2086
if ! korvessa_can_write "$target" $destinations; then
  echo "make install: you cannot write into $target. Run:" >&2
  echo "  $again" >&2
  exit 1
fi

# The folders there before, to tell which ones this install makes.
before=$(mktemp)
trap 'rm -f "$before"' EXIT
for d in $destinations; do
  [ -d "$d" ] && find "$d" -type d 2>/dev/null
  while [ "$d" != / ]; do
    [ -d "$d" ] && echo "$d"
    d=$(dirname "$d")
  done
done | sort -u > "$before"

echo "make install: installing what $build holds into $target (nothing is built or downloaded)"
cmake --install "$build" --prefix "$prefix" --strip
# cmake writes its list of installed files into the build folder, the same
# name for every prefix: each prefix keeps its own, owned by the checkout's
# owner rather than root.
manifest_dir="$build/installed$target"
mkdir -p "$manifest_dir"
mv "$build/install_manifest.txt" "$manifest_dir/install_manifest.txt"
# Each folder above an installed file that was not there before (the prefix
# too), with those an earlier install made, deepest first.
{
  while IFS= read -r f || [ -n "$f" ]; do
    # cmake lists the files without DESTDIR.
    d=$(dirname "${DESTDIR:-}$f")
    while [ "$d" != / ]; do
      grep -qxF -- "$d" "$before" || echo "$d"
      d=$(dirname "$d")
    done
  done < "$manifest_dir/install_manifest.txt"
  if [ -f "$manifest_dir/made_folders.txt" ]; then cat "$manifest_dir/made_folders.txt"; fi
} | sort -u -r > "$manifest_dir/made_folders.txt.new"
mv "$manifest_dir/made_folders.txt.new" "$manifest_dir/made_folders.txt"
if [ "$(id -u)" -eq 0 ]; then
  chown -R --reference="$build" "$build/installed"
fi
echo "make install: the installed files are listed in $manifest_dir/install_manifest.txt;" \
  "'$(korvessa_install_command uninstall "$prefix")' removes them"

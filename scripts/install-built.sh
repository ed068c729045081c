#!/usr/bin/env bash
# `make install`: copies what build/release holds under $DESTDIR$PREFIX and
# nothing else: no dependencies, no npm, no compile (often run as root, which
# must not write into the user's checkout). Stops when nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:?usage: scripts/install-built.sh PREFIX}
build=build/release
for f in korvessa korvessa-desktop.so korvessa-images.so doc/copyright doc/korvessa.1.gz doc/changelog.gz; do
  if [ ! -f "$build/$f" ]; then
    echo "make install: $build/$f is not built. make install only copies what was built:" >&2
    echo "  build it first as yourself with 'make package' (or 'bash scripts/build-release.sh')," >&2
    echo "  then run 'sudo make install' again." >&2
    exit 1
  fi
done
echo "make install: installing what $build holds into ${DESTDIR:-}$prefix (nothing is built or downloaded)"
cmake --install "$build" --prefix "$prefix"
# cmake leaves its list of installed files in the build folder; keep it the
# checkout owner's, not root's.
if [ "$(id -u)" -eq 0 ] && [ -f "$build/install_manifest.txt" ]; then
  chown --reference="$build" "$build/install_manifest.txt"
fi

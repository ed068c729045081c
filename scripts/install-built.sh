#!/usr/bin/env bash
# `make install`: copies what build/release holds under $DESTDIR$PREFIX and
# nothing else: no dependencies, no npm, no compile (often run as root, which
# must not write into the user's checkout). Stops when nothing is built. The
# program and its modules are installed stripped, and each prefix keeps its
# own list of what went there (build/release/installed/<prefix>/install_manifest.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:?usage: scripts/install-built.sh PREFIX}
build=build/release
target="${DESTDIR:-}$prefix"

# sudo only where this user cannot write (a prefix under $HOME needs none).
writable() {
  local d=$1
  while [ ! -e "$d" ]; do d=$(dirname "$d"); done
  [ -w "$d" ]
}
again="make install"
[ "$prefix" = /usr/local ] || again="$again PREFIX=$prefix"
[ -z "${DESTDIR:-}" ] || again="$again DESTDIR=$DESTDIR"
writable "$target" || again="sudo $again"

for f in korvessa korvessa-desktop.so korvessa-images.so doc/copyright doc/korvessa.1.gz doc/changelog.gz; do
  if [ ! -f "$build/$f" ]; then
    echo "make install: $build/$f is not built. make install only copies what was built:" >&2
    echo "  build it first as yourself with 'make package' (or 'bash scripts/build-release.sh')," >&2
    echo "  then run '$again' again." >&2
    exit 1
  fi
done
echo "make install: installing what $build holds into $target (nothing is built or downloaded)"
cmake --install "$build" --prefix "$prefix" --strip
# cmake writes its list of installed files into the build folder, the same
# name for every prefix: each prefix keeps its own, owned by the checkout's
# owner rather than root.
manifest_dir="$build/installed$target"
mkdir -p "$manifest_dir"
mv "$build/install_manifest.txt" "$manifest_dir/install_manifest.txt"
if [ "$(id -u)" -eq 0 ]; then
  chown -R --reference="$build" "$build/installed"
fi
echo "make install: the installed files are listed in $manifest_dir/install_manifest.txt"

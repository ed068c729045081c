#!/usr/bin/env bash
# `make install` and `make uninstall` from a small stand-in build folder: into a
# prefix this user cannot write (the command to run, nothing written), into one
# it can (twice, beside a folder of someone else's), and out again with no
# folder left that the install made. Works under $TMPDIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "install_test: $*" >&2; exit 1; }

# What `cmake --install` of the release build does, in small: the same folders.
build=$work/build
mkdir -p "$build/doc"
for f in korvessa korvessa-desktop.so korvessa-images.so doc/copyright doc/korvessa.1.gz doc/changelog.gz; do
  echo "$f" > "$build/$f"
done
cat > "$build/cmake_install.cmake" <<EOF
foreach(pair "bin;korvessa" "lib/korvessa;korvessa-desktop.so" "lib/korvessa;korvessa-images.so"
    "share/doc/korvessa;doc/copyright" "share/doc/korvessa/fonts/reports;doc/copyright"
    "share/man/man1;doc/korvessa.1.gz" "share/applications;doc/changelog.gz")
  list(GET pair 0 dest)
  list(GET pair 1 file)
  file(INSTALL DESTINATION "\${CMAKE_INSTALL_PREFIX}/\${dest}" TYPE FILE FILES "$build/\${file}")
endforeach()
string(REPLACE ";" "\n" content "\${CMAKE_INSTALL_MANIFEST_FILES}")
file(WRITE "$build/install_manifest.txt" "\${content}")
EOF
export KORVESSA_INSTALL_FROM=$build

# A prefix someone else owns: as root, the install runs as nobody.
locked=$work/locked
mkdir -p "$locked/share"
as_other=()
if [ "$(id -u)" -eq 0 ]; then
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chmod -R a+rX "$work"
else
  chmod 555 "$locked" "$locked/share"
fi
set +e
out=$("${as_other[@]}" env HOME="$work" bash "$root/scripts/install-built.sh" "$locked" 2>&1)
rc=$?
set -e
chmod 755 "$locked" "$locked/share"
[ "$rc" -ne 0 ] || fail "an install into a prefix this user cannot write succeeded: $out"
grep -qF "sudo make install PREFIX=$locked" <<< "$out" || fail "no sudo command named: $out"
grep -q "Permission denied" <<< "$out" && fail "the install tried to write: $out"
[ -z "$(find "$locked" -mindepth 1 -not -path "$locked/share")" ] || fail "something was written into $locked"

# A prefix of this user's, with a folder of someone else's inside it.
prefix=$work/prefix
mkdir -p "$prefix/share/doc/other"
echo keep > "$prefix/share/doc/other/README"
bash "$root/scripts/install-built.sh" "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install failed"; }
bash "$root/scripts/install-built.sh" "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "second install failed"; }
[ -f "$prefix/lib/korvessa/korvessa-images.so" ] && [ -f "$prefix/share/doc/korvessa/fonts/reports/copyright" ] \
  || fail "the files were not installed"
grep -qF "make uninstall PREFIX=$prefix" "$work/install.log" || fail "the install does not say how to remove it"
bash "$root/scripts/uninstall-built.sh" "$prefix" > "$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "uninstall failed"; }
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/doc ./share/doc/other ./share/doc/other/README " ] \
  || fail "the uninstall left more (or less) than was there before: $left"
[ ! -e "$build/installed$prefix" ] || fail "the install list of $prefix is still there"

# Staged with DESTDIR, as packagers do: the lists name the staged files.
DESTDIR=$work/stage bash "$root/scripts/install-built.sh" /usr/local > "$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "staged install failed"; }
[ -f "$work/stage/usr/local/bin/korvessa" ] || fail "nothing staged"
DESTDIR=$work/stage bash "$root/scripts/uninstall-built.sh" /usr/local > "$work/uninstall.log" 2>&1 \
  || { cat "$work/uninstall.log"; fail "staged uninstall failed"; }
[ -z "$(find "$work/stage" -mindepth 1)" ] || fail "the staged uninstall left $(find "$work/stage" -mindepth 1 | head -3)"
echo "install_test: the install names sudo where it cannot write, and the uninstall leaves only what was there"

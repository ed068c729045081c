#!/usr/bin/env bash
# The Debian package as a user gets it, on this machine (as root): made by
# CPack from the build folder given, installed with apt-get (which brings its
# dependencies), its menu entry and AppStream data validated, the installed
# program started until its MCP endpoint answers, then purged, leaving none
# of its files behind.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/test-package.sh BUILD_FOLDER}
started=$(date +%s)
export DEBIAN_FRONTEND=noninteractive

# A package left by an earlier run that was cut short would hide what this
# one installs and removes.
if dpkg-query -W -f='${Status}' korvessa 2>/dev/null | grep -q "ok installed"; then
  echo "test-package: removing the korvessa package that is installed already"
  apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=300 korvessa > /dev/null
fi

rm -f "$build"/korvessa_*.deb
(cd "$build" && cpack -G DEB) > "$build/cpack.log" 2>&1 || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(realpath "$build"/korvessa_*.deb)
version=$(sed -n 's/^project(korvessa VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb -f "$deb" Package)" = korvessa ] && [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] \
  || { echo "test-package: $deb is not korvessa $version" >&2; exit 1; }
dpkg-deb -f "$deb" Depends Recommends
if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -e '^\./$' -e '^\./usr/'; then
  echo "test-package: the files above are outside /usr" >&2
  exit 1
fi

purge() { apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=300 korvessa > /dev/null 2>&1 || true; }
trap purge EXIT
apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" > "$build/package-install.log" 2>&1 || { cat "$build/package-install.log" >&2; exit 1; }
files=$(dpkg -L korvessa)

for f in /usr/bin/korvessa /usr/lib/korvessa/korvessa-desktop.so /usr/lib/korvessa/korvessa-images.so \
         /usr/share/applications/com.korvessa.Korvessa.desktop /usr/share/metainfo/com.korvessa.Korvessa.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/com.korvessa.Korvessa.svg; do
  [ -f "$f" ] || { echo "test-package: $f was not installed" >&2; exit 1; }
done
for size in 16 24 32 48 64 128 256 512; do
  png=/usr/share/icons/hicolor/${size}x${size}/apps/com.korvessa.Korvessa.png
  file "$png" | grep -q "PNG image data, $size x $size" || { echo "test-package: $png is not a ${size}px PNG" >&2; exit 1; }
done
desktop-file-validate /usr/share/applications/com.korvessa.Korvessa.desktop
appstreamcli validate --no-net /usr/share/metainfo/com.korvessa.Korvessa.metainfo.xml
grep -q "<release version=\"$version\"" /usr/share/metainfo/com.korvessa.Korvessa.metainfo.xml \
  || { echo "test-package: the AppStream data has no release $version" >&2; exit 1; }

# The command line, then the program itself.
[ "$(/usr/bin/korvessa --version)" = "Korvessa $version" ] || { echo "test-package: korvessa --version" >&2; exit 1; }
help=$(/usr/bin/korvessa --help)
[[ "$help" == "Usage: korvessa "* ]] || { echo "test-package: korvessa --help printed: $help" >&2; exit 1; }
rc=0; /usr/bin/korvessa --no-such-option > /dev/null 2>&1 || rc=$?
[ "$rc" = 2 ] || { echo "test-package: an unknown option exited $rc, not 2" >&2; exit 1; }
python3 scripts/check_installed_program.py /usr/bin/korvessa

apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=300 korvessa > "$build/package-remove.log" 2>&1 \
  || { cat "$build/package-remove.log" >&2; exit 1; }
trap - EXIT
left=0
while IFS= read -r path; do
  [ -n "$path" ] && [ "$path" != "/." ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A folder may stay only as another package's.
    dpkg -S "$path" > /dev/null 2>&1 || { echo "test-package: left behind: $path/" >&2; left=1; }
  elif [ -e "$path" ] || [ -L "$path" ]; then
    echo "test-package: left behind: $path" >&2
    left=1
  fi
done <<< "$files"
[ "$left" = 0 ] || exit 1
echo "test-package: $(basename "$deb") built, installed, answered and purged in $(( $(date +%s) - started )) s"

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

# What a Debian reviewer runs first: no error and no warning.
lintian --fail-on error,warning "$deb" > "$build/lintian.log" 2>&1 \
  || { cat "$build/lintian.log" >&2; echo "test-package: lintian found errors or warnings" >&2; exit 1; }
grep -v 'running with root privileges' "$build/lintian.log" || true
[ -z "$(dpkg-deb -I "$deb" | grep -E '^ *[0-9]+ bytes, +[0-9]+ lines +\*? *(postinst|postrm)')" ] \
  || { echo "test-package: the package has maintainer scripts" >&2; exit 1; }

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
# Debian 12's desktop-file-validate (0.26) predates SingleMainWindow (Desktop
# Entry 1.5, known from 0.27 on): that one complaint is passed over.
validated=$(desktop-file-validate /usr/share/applications/com.korvessa.Korvessa.desktop 2>&1 \
  | grep -v 'contains key "SingleMainWindow" in group "Desktop Entry", but keys extending the format should start with "X-"' || true)
[ -z "$validated" ] || { echo "$validated" >&2; exit 1; }
appstreamcli validate --no-net /usr/share/metainfo/com.korvessa.Korvessa.metainfo.xml
grep -q "<release version=\"$version\"" /usr/share/metainfo/com.korvessa.Korvessa.metainfo.xml \
  || { echo "test-package: the AppStream data has no release $version" >&2; exit 1; }

grep -qx 'TryExec=korvessa' /usr/share/applications/com.korvessa.Korvessa.desktop \
  && grep -qx 'SingleMainWindow=true' /usr/share/applications/com.korvessa.Korvessa.desktop \
  || { echo "test-package: the menu entry lacks TryExec or SingleMainWindow" >&2; exit 1; }
zcat /usr/share/man/man1/korvessa.1.gz | grep -q '^\.SH ENVIRONMENT' \
  || { echo "test-package: the manual page has no ENVIRONMENT section" >&2; exit 1; }
# The copyright file names every package of the lockfile that reaches the
# built front end, at its locked version, the components compiled in, and a
# source of every file of the built front end.
python3 scripts/check-copyright.py ui/package-lock.json /usr/share/doc/korvessa/copyright \
  /usr/share/doc/wamerican/copyright ui/dist

# Launched by its id as a desktop does (gtk-launch, on a private X server and
# in a home of its own, where start at sign-in was switched on under the
# older id): the program starts, and its first start replaces that entry by
# one under the new id that names the installed program and carries TryExec.
# The X server listens on its abstract socket only: a socket folder of its
# own would stay in /tmp after it.
launch_home=$(mktemp -d)
mkdir -p "$launch_home/config/autostart" "$launch_home/data" "$launch_home/run"
chmod 700 "$launch_home/run"
printf '[Desktop Entry]\nType=Application\nName=Korvessa\nExec="/usr/bin/korvessa" --minimized\n' \
  > "$launch_home/config/autostart/com.korvessa.desktop.desktop"
launched=$launch_home/config/autostart/com.korvessa.Korvessa.desktop
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -nolisten unix" env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$launch_home" \
  XDG_CONFIG_HOME="$launch_home/config" XDG_DATA_HOME="$launch_home/data" XDG_RUNTIME_DIR="$launch_home/run" \
  KORVESSA_MCP_PORT=0 bash -c '
    gtk-launch com.korvessa.Korvessa || exit 1
    for _ in $(seq 1 600); do [ -f "$1" ] && exit 0; sleep 0.1; done
    echo "test-package: the launched program did not replace the older autostart entry" >&2; exit 1' _ "$launched" \
  > "$build/gtk-launch.log" 2>&1 || { cat "$build/gtk-launch.log" >&2; exit 1; }
# The program is a child of nothing here: found by its home, then ended.
for p in /proc/[0-9]*; do
  if [ "$(readlink "$p/exe" 2>/dev/null)" = /usr/bin/korvessa ] && tr '\0' '\n' < "$p/environ" 2>/dev/null | grep -qx "HOME=$launch_home"; then
    pid=${p#/proc/}
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
done
grep -qx 'TryExec=/usr/bin/korvessa' "$launched" && grep -qx 'Exec="/usr/bin/korvessa" --minimized' "$launched" \
  && [ ! -e "$launch_home/config/autostart/com.korvessa.desktop.desktop" ] \
  || { cat "$launched" >&2; echo "test-package: the replaced autostart entry is not the installed program's" >&2; exit 1; }
rm -rf "$launch_home"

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

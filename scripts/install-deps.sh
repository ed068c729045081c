#!/usr/bin/env bash
# Installs the Debian packages Korvessa needs, from Debian's own archive.
#   --build  what building the program and its package needs (make run,
#            make package): the compiler, the libraries, curl
#   --full   that and what the tests need (make test, make bench): clang and
#            lld, the test libraries, Chromium, Xvfb, a keyring, lintian, ...
# Without an argument: --full. Idempotent: installs only what is missing and
# says what it installs. The front end's Node.js and npm are not Debian's
# (Debian 12's nodejs is 18, older than the 20.19 the build needs, and its npm
# brings over 500 packages): unless the system has Node.js 20.19 or newer
# with npm, the build takes the pinned ones from the npm registry into
# build/node (scripts/node-env.sh).
set -euo pipefail

mode=${1:---full}
case "$mode" in
  --build|--full) ;;
  *) echo "usage: scripts/install-deps.sh [--build|--full]" >&2; exit 2 ;;
esac

BUILD_PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  # libraries
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev
  libpcre2-dev libicu-dev libgumbo-dev libc-ares-dev libhowardhinnant-date-dev tzdata
  libpng-dev libjpeg62-turbo-dev libvips-dev libqrencode-dev libbrotli-dev brotli libssl-dev uuid-dev
  libspdlog-dev libfmt-dev libsecret-1-dev libnotify-dev libglib2.0-dev
  # the desktop window: GTK 3, WebKitGTK 4.1 and the tray icon
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # runtime: opening the export folder in the file manager
  xdg-utils
  # the English word list the report's capitalisation is built from (read at
  # build time only)
  wamerican
  # installing and packaging: the icon's PNG sizes (rsvg-convert), Debian's
  # hardening flags (dpkg-buildflags) and the package's library dependencies
  # (dpkg-shlibdeps, file)
  librsvg2-bin dpkg-dev file
  # fetching the front end's pinned Node.js and npm from the npm registry
  curl
)
TEST_PACKAGES=(
  # the linkers and compiler of the test builds (ld.bfd takes several times as long)
  clang lld
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev libclang-rt-14-dev
  # real peers for tests: Secret Service on a private session bus, the browser
  dbus dbus-daemon gnome-keyring libsecret-tools chromium openssl
  # Chromium's own sandbox helper, which it needs where unprivileged user
  # namespaces are not allowed (a chroot, some kernels); chromium recommends it
  chromium-sandbox
  # the check that includes between layers point downwards
  python3
  # the MCP end-to-end test runs the SDK client with the system's node
  nodejs
  # reading the printed report PDFs (pdfinfo, pdftoppm)
  poppler-utils
  # the package test: the installed menu entry and AppStream data, lintian,
  # and gtk-launch (the entry started by its id)
  desktop-file-utils appstream lintian libgtk-3-bin
  # the decimal-comma locale of the number tests
  locales
  # the desktop window tests: a private X server (Xlib and libpng come with GTK)
  # and the accessibility bus through which they read what the page shows
  xvfb xauth libatspi2.0-dev at-spi2-core
)

PACKAGES=("${BUILD_PACKAGES[@]}")
if [ "$mode" = --full ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # A Node.js from elsewhere (NodeSource) serves as well.
    if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed (${mode#--})"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# shellcheck source=node-env.sh
source "$(dirname "$0")/node-env.sh"
if ! korvessa_node_ok; then
  echo "install-deps: no Node.js 20.19 or newer with npm on this system; the build takes the pinned" \
       "Node.js and npm (scripts/node/pins) from the npm registry into build/node"
fi

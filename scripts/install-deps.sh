#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Korvessa.
# Idempotent: installs only what is missing and says what it installs.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ clang cmake ninja-build pkg-config git ca-certificates
  # the linker of the test builds (ld.bfd takes several times as long)
  lld
  # libraries
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev
  libpcre2-dev libicu-dev libgumbo-dev libc-ares-dev libhowardhinnant-date-dev tzdata
  libpng-dev libjpeg62-turbo-dev libvips-dev libqrencode-dev libbrotli-dev brotli libssl-dev uuid-dev
  libspdlog-dev libfmt-dev libsecret-1-dev libnotify-dev libglib2.0-dev
  # the desktop window: GTK 3, WebKitGTK 4.1 and the tray icon
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # runtime: opening the export folder in the file manager
  xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev libclang-rt-14-dev
  # real peers for tests: Secret Service on a private session bus, the browser
  dbus dbus-daemon gnome-keyring libsecret-tools chromium openssl
  # the check that includes between layers point downwards
  python3
  # the English word list the report's capitalisation is built from (read at
  # build time only)
  wamerican
  # reading the printed report PDFs (pdfinfo, pdftoppm)
  poppler-utils
  # installing and packaging: the icon's PNG sizes (rsvg-convert), the Debian
  # package's library dependencies (dpkg-shlibdeps, file) and the checks of
  # the installed menu entry and AppStream data
  librsvg2-bin dpkg-dev file desktop-file-utils appstream
  # the decimal-comma locale of the number tests
  locales
  # the desktop window tests: a private X server (Xlib and libpng come with GTK)
  # and the accessibility bus through which they read what the page shows
  xvfb xauth libatspi2.0-dev at-spi2-core
  # node builds the front end (ui/, npm ci from its lockfile) and runs the MCP
  # SDK client of the MCP end-to-end test and the front-end tests (npm: see below)
  nodejs
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Debian packages npm apart from nodejs; other nodejs builds bring their own.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front-end build tools (Vite) need Node.js 20.19 or newer; an older node
# must stop the build here rather than leave the program without its pages.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: node and npm are required to build the front end" >&2
  exit 1
fi
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "install-deps: Node.js $(node --version) is too old; the front end needs 20.19 or newer" \
       "(for example from the NodeSource repository)" >&2
  exit 1
fi

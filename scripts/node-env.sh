# Sourced by the build and test scripts: puts a Node.js that can build the
# front end (20.19 or newer) and its npm first on PATH. Where the system has
# none (Debian 12's nodejs is 18), the official Node.js and npm pinned in
# scripts/node/pins are taken from the npm registry, checked against their
# integrity, and unpacked into build/node as the user who builds. Nothing is
# installed outside build/ (npm's cache is build/npm-cache, not ~/.npm, and
# Node's compile cache build/node-compile-cache), npm
# prints no notice about newer npm releases, and Debian's npm (over 500
# packages) is not needed.
korvessa_node_ok() {
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 &&
    node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' 2>/dev/null
}

# Downloads one pinned package's tarball into $2 and checks it.
korvessa_fetch_pinned() {
  local name=$1 to=$2 version integrity expected actual
  read -r version integrity < <(awk -v n="$name" '$1 == n { print $2, $3 }' "$KORVESSA_NODE_PINS")
  [ -n "$integrity" ] || { echo "node-env: $name is not pinned in $KORVESSA_NODE_PINS" >&2; return 1; }
  curl -fsSL --retry 3 -o "$to" "https://registry.npmjs.org/$name/-/${name##*/}-$version.tgz" \
    || { echo "node-env: cannot download $name $version from the npm registry" >&2; return 1; }
  expected=${integrity#sha512-}
  actual=$(printf '%b' "$(sha512sum "$to" | cut -d' ' -f1 | sed 's/../\\x&/g')" | base64 -w0)
  [ "$actual" = "$expected" ] || { echo "node-env: $name $version does not match its pinned integrity" >&2; return 1; }
}

korvessa_use_node() {
  local root pinned cpu stamp
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  pinned="$root/build/node"
  KORVESSA_NODE_PINS="$root/scripts/node/pins"
  stamp="$pinned/pins"
  npm_config_cache="$root/build/npm-cache"
  npm_config_update_notifier=false
  # Node 22 keeps compiled code of npm and the build tools in a cache of its
  # own, by default in the system's temporary folder.
  NODE_COMPILE_CACHE="$root/build/node-compile-cache"
  export npm_config_cache npm_config_update_notifier NODE_COMPILE_CACHE
  if [ -x "$pinned/bin/node" ] && cmp -s "$stamp" "$KORVESSA_NODE_PINS"; then
    PATH="$pinned/bin:$PATH"
    export PATH
  fi
  korvessa_node_ok && return 0
  case "$(uname -m)" in
    x86_64) cpu=x64 ;;
    aarch64) cpu=arm64 ;;
    *) echo "node-env: no pinned Node.js for $(uname -m); install Node.js 20.19 or newer and npm" >&2; return 1 ;;
  esac
  command -v curl >/dev/null 2>&1 || { echo "node-env: curl is required (run scripts/install-deps.sh)" >&2; return 1; }
  echo "node-env: no Node.js 20.19 or newer with npm here ($(node --version 2>/dev/null || echo "no node"));" \
       "taking the pinned one from the npm registry into build/node"
  rm -rf "$pinned"
  mkdir -p "$pinned/npm" "$pinned/bin"
  korvessa_fetch_pinned "node-linux-$cpu" "$pinned/node.tgz" || return 1
  korvessa_fetch_pinned npm "$pinned/npm.tgz" || return 1
  tar -xzf "$pinned/node.tgz" -C "$pinned" --strip-components=2 package/bin/node
  tar -xzf "$pinned/npm.tgz" -C "$pinned/npm" --strip-components=1
  rm -f "$pinned/node.tgz" "$pinned/npm.tgz"
  for tool in npm npx; do
    printf '#!/bin/sh\nexec "$(dirname "$0")/node" "$(dirname "$0")/../npm/bin/%s-cli.js" "$@"\n' "$tool" > "$pinned/bin/$tool"
    chmod +x "$pinned/bin/$tool"
  done
  mv "$pinned/node" "$pinned/bin/node" 2>/dev/null || true
  cp "$KORVESSA_NODE_PINS" "$stamp"
  PATH="$pinned/bin:$PATH"
  export PATH
  korvessa_node_ok || { echo "node-env: the pinned Node.js in build/node does not run on this machine" >&2; return 1; }
  echo "node-env: using $(command -v node) $(node --version) and npm $(npm --version)"
}

# Sourced by the build and test scripts: puts a Node.js that can build the
# front end (20.19 or newer) first on PATH. Where the system's node is older
# (Debian 12 has 18), the official Node.js binary pinned in scripts/node
# (npm's node-linux-<cpu> package, checked against its lockfile) is
# installed with the system's npm into build/node, as the user who builds,
# and used from there. Nothing is installed outside build/.
korvessa_node_ok() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' 2>/dev/null
}

korvessa_use_node() {
  local root pinned
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  pinned="$root/build/node"
  if [ -x "$pinned/node_modules/.bin/node" ] && [ "$pinned/package-lock.json" -nt "$root/scripts/node/package-lock.json" ]; then
    PATH="$pinned/node_modules/.bin:$PATH"
  fi
  korvessa_node_ok && return 0
  command -v npm >/dev/null 2>&1 || { echo "node-env: npm is required (run scripts/install-deps.sh)" >&2; return 1; }
  echo "node-env: Node.js $(node --version 2>/dev/null || echo "(none)") is older than the front end needs (20.19);" \
       "installing the pinned Node.js from npm into build/node"
  rm -rf "$pinned"
  mkdir -p "$pinned"
  cp "$root/scripts/node/package.json" "$root/scripts/node/package-lock.json" "$pinned/"
  # The binary package runs no install script.
  (cd "$pinned" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error) || return 1
  PATH="$pinned/node_modules/.bin:$PATH"
  korvessa_node_ok || { echo "node-env: the pinned Node.js in build/node does not run on this machine" >&2; return 1; }
  echo "node-env: using $(command -v node) $(node --version)"
}

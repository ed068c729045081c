#!/usr/bin/env bash
# Builds the front end into ui/dist from the committed lockfile. Any failure
# stops the caller: the program must never ship without its pages.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=node-env.sh
source scripts/node-env.sh
korvessa_use_node
cd ui
rm -rf dist
npm ci --no-audit --no-fund
npm run build
test -f dist/index.html || { echo "build-ui: ui/dist/index.html was not produced" >&2; exit 1; }

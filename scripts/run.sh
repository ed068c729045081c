#!/usr/bin/env bash
# Installs what building needs, builds the release program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build
bash scripts/build-ui.sh
cmake --preset release -DKORVESSA_REQUIRE_UI=ON
cmake --build --preset release -j "$(nproc)" --target korvessa
exec build/release/korvessa "$@"

#!/usr/bin/env bash
# Builds what an installation holds: the release program with the real front
# end, its two modules and the icon sizes (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build-ui.sh
cmake --preset release -DKORVESSA_REQUIRE_UI=ON
cmake --build --preset release -j "$(nproc)"

#!/usr/bin/env bash
# Builds what an installation holds: the release program with the real front
# end, its two modules, the icon sizes, the manual page, the changelog and the
# copyright file (build/release). Run it as the user who owns the checkout;
# `make install` then only copies what it built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build
bash scripts/build-ui.sh
cmake --preset release -DKORVESSA_REQUIRE_UI=ON
cmake --build --preset release -j "$(nproc)"

#!/usr/bin/env bash
# Builds everything and runs every test (unit and Tcl-level) under a
# private X server.  Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"
xvfb-run -a ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

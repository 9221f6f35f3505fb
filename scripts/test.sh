#!/usr/bin/env bash
# Builds everything and runs every test (unit and Tcl-level) under a
# private X server.  Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build.sh
xvfb-run -a ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

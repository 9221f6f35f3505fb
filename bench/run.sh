#!/usr/bin/env bash
# Builds the Release package and the benchmark helper in build-bench (or
# $BUILD_DIR), runs every comparison under a private X server, prints the
# table and writes bench/results.md.  BENCH_RUNS sets the timed runs (>= 5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORIX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake --build "$build" --target bench

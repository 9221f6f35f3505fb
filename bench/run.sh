#!/usr/bin/env bash
# Builds the Release package and the benchmark helper in build-bench (or
# $BUILD_DIR), runs every comparison under a private X server, prints the
# table and writes bench/results.md.  BENCH_RUNS sets the timed runs (>= 5).
#
#   bash bench/run.sh               # Tcl/Tk 8.6: every comparison, section "bench"
#   bash bench/run.sh --tcl 9.0     # Tcl/Tk 9.0: every comparison, and each read
#                                   # against the same read on Tcl/Tk 8.6 of the
#                                   # same system (alternating processes), section
#                                   # "tcl9"
#
# Where this machine's Debian has no Tcl/Tk 9.0, the 9.0 run goes into a
# Debian 13 root (scripts/debian13.sh), and bench/results.md is copied back.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/tcl_choice.sh "$@"

if tcl_needs_debian13; then
    rev=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
    [ -n "$(git status --porcelain -- raw base 2>/dev/null)" ] && rev="$rev with uncommitted changes in raw/ or base/"
    BUILD_DIR=/quorix/build-bench-tcl$tcl-$(basename "$PWD") BENCH_REVISION="commit $rev" \
        QUORIX_COPY_BACK=bench/results.md \
        exec bash scripts/debian13.sh bash bench/run.sh --tcl "$tcl"
fi

bash scripts/deps.sh --tcl "$tcl"
if [ "$tcl" = 8.6 ]; then build=${BUILD_DIR:-build-bench}; else build=${BUILD_DIR:-build-bench-tcl$tcl}; fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORIX_TESTS=OFF \
    -DQUORIX_TCL_VERSION="$tcl" >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ "$tcl" = 8.6 ]; then
    cmake --build "$build" --target bench
else
    # Tcl/Tk 8.6 of the same system, for the reads on both
    bash scripts/deps.sh --tcl 8.6
    other=$build-versus-tcl8.6
    cmake -S . -B "$other" -DCMAKE_BUILD_TYPE=Release -DQUORIX_TESTS=OFF \
        -DQUORIX_TCL_VERSION=8.6 >/dev/null
    cmake --build "$other" -j "$(nproc)"
    xvfb-run -a "tclsh$tcl" bench/bench.tcl --pkgdir "$build/lib" \
        --helper "$build/bench/libquorixbench.so" --data "$build/bench/data" \
        --results bench/results.md --buildtype Release --section tcl9 \
        --versus "tclsh8.6 $other/lib $other/bench/libquorixbench.so"
fi

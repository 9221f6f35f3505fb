#!/usr/bin/env bash
# The live view's benchmarks: the Release build (in build-bench, or
# $BUILD_DIR), a fresh virtual environment with the Python package as the
# README makes it, then bench/follow.tcl under a private X server; writes
# the section "follow" of bench/results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh python3-venv python3-setuptools python3-wheel
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORIX_TESTS=OFF >/dev/null
cmake --build "$build" -j 6
venv=${VENV:-build-python/venv-follow}
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index . >/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" tclsh8.6 bench/follow.tcl --pkgdir "$build/lib" \
    --results bench/results.md --python "$venv/bin/python" "$@"

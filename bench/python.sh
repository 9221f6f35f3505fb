#!/usr/bin/env bash
# The Python package's benchmarks against the PIL path: a fresh virtual
# environment as the README makes it, then bench/python_bench.py under a
# private X server; writes the section "python" of bench/results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh python3-venv python3-pil.imagetk \
    python3-setuptools python3-wheel
venv=${VENV:-build-python/venv-bench}
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index . >/dev/null
xvfb-run -a "$venv/bin/python" bench/python_bench.py "$@"

#!/usr/bin/env bash
# quorix.dask's benchmarks: a fresh virtual environment as the README makes
# it, then bench/dask_bench.py (a dataset of 3.4 GB made, measured and
# deleted: check the free disk first); writes the section "dask" of
# bench/results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh python3-venv python3-dask python3-distributed python3-psutil \
    python3-setuptools python3-wheel
venv=${VENV:-build-python/venv-bench}
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index . >/dev/null
"$venv/bin/python" bench/dask_bench.py "$@"

#!/usr/bin/env bash
# The Python package's tests, as a new user meets the package: Debian's
# packages (scripts/deps.sh), a fresh virtual environment that sees them,
# the install line of the README, then pytest under a private X server.
#
#   bash scripts/python-test.sh [PYTEST ARGS...]
#
# VENV (default build-python/venv-test) is made afresh on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh python3-venv python3-numpy python3-pytest python3-pil \
    python3-pil.imagetk python3-tifffile python3-setuptools python3-wheel
venv=${VENV:-build-python/venv-test}
rm -rf "$venv"
# Debian's own Python, whose tkinter and numpy the environment sees.
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index . >/dev/null
"$venv/bin/python" -c 'import tkinter, quorix._tcl as t
print("quorix carries builds for Tcl/Tk", " and ".join(t.builds()) + "; tkinter runs",
      tkinter.Tcl().call("info", "patchlevel"))'
cd tests/python
xvfb-run -a "../../$venv/bin/python" -m pytest -q "$@"

#!/usr/bin/env bash
# The Python package's tests, as a new user meets the package: Debian's
# packages (scripts/deps.sh), a fresh virtual environment that sees them,
# the install line of the README, then pytest under a private X server.
#
#   bash scripts/python-test.sh [--asan] [PYTEST ARGS...]
#
# --asan runs them over the libraries of the ASan+UBSan build that
# scripts/asan.sh made (in $ASAN_BUILD_DIR, default build-asan), put in
# place of the package's own, with the sanitizers' runtimes preloaded.
# VENV (default build-python/venv-test) is made afresh on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
asan=0
if [ "${1:-}" = --asan ]; then asan=1; shift; fi
bash scripts/deps.sh python3-venv python3-pytest python3-pil.imagetk python3-dask python3-distributed \
    python3-setuptools python3-wheel
venv=${VENV:-build-python/venv-test}
rm -rf "$venv"
# Debian's own Python, whose tkinter and numpy the environment sees.
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index . >/dev/null
"$venv/bin/python" -c 'import tkinter, quorix._tcl as t
print("quorix carries builds for Tcl/Tk", " and ".join(t.builds()) + "; tkinter runs",
      tkinter.Tcl().call("info", "patchlevel"))'
preload=
if [ "$asan" -eq 1 ]; then
    built=${ASAN_BUILD_DIR:-build-asan}/lib
    target=$("$venv/bin/python" -c 'import quorix._tcl as t; print(t.PACKAGE_DIR)')
    for p in quorixbase1.3 quorixraw1.3 quorixtools1.3; do
        cp "$built/$p/lib$p.so" "$target/$p/"
    done
    preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
fi
# Test files go to a folder of the build, emptied at each run, not /tmp.
basetemp=$PWD/build-python/pytest-tmp
cd tests/python
# Python itself is not built with the sanitizers: its own leaks are not ours.
LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    xvfb-run -a "../../$venv/bin/python" -m pytest -q -p no:cacheprovider --basetemp "$basetemp" "$@"

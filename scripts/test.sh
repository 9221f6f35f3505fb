#!/usr/bin/env bash
# Builds everything and runs every test (unit and Tcl-level) under a
# private X server.  Exits non-zero when any test fails.
#
#   bash scripts/test.sh               # Tcl/Tk 8.6, in build/
#   bash scripts/test.sh --tcl 9.0     # Tcl/Tk 9.0, in build-tcl9.0/
#
# Where this machine's Debian has no Tcl/Tk 9.0, the 9.0 run goes into a
# Debian 13 root (scripts/debian13.sh; needs root, makes it the first time).
set -euo pipefail
cd "$(dirname "$0")/.."
tcl=8.6
while [ $# -gt 0 ]; do
    case "$1" in
    --tcl) tcl=${2:?--tcl needs 8.6 or 9.0}; shift 2 ;;
    *) echo "usage: bash scripts/test.sh [--tcl 8.6|9.0]" >&2; exit 2 ;;
    esac
done
case "$tcl" in 8.6 | 9.0) ;; *) echo "test.sh: --tcl takes 8.6 or 9.0" >&2; exit 2 ;; esac

if [ "$tcl" != 8.6 ] && [ -z "${QUORIX_IN_DEBIAN13:-}" ] && [ ! -f "/usr/include/tcl$tcl/tcl.h" ] \
        && ! apt-cache show "tcl$tcl-dev" >/dev/null 2>&1; then
    BUILD_DIR=/quorix/build-tcl$tcl exec bash scripts/debian13.sh bash scripts/test.sh --tcl "$tcl"
fi
export QUORIX_TCL_VERSION=$tcl
source scripts/build.sh
xvfb-run -a ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

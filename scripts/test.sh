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
source scripts/tcl_choice.sh "$@"

if tcl_needs_debian13; then
    # a build folder for each tree: the root is shared, and make goes by the
    # files' times, so another tree's newer objects would pass for this one's
    BUILD_DIR=/quorix/build-tcl$tcl-$(basename "$PWD") exec bash scripts/debian13.sh bash scripts/test.sh --tcl "$tcl"
fi
export QUORIX_TCL_VERSION=$tcl
source scripts/build.sh
# Test files note their skipped tests here; the summary names them.
rm -rf "$build/test-skips"
status=0
xvfb-run -a ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?
if compgen -G "$build/test-skips/*.txt" >/dev/null; then
    echo "Skipped tests:"
    sed 's/^/  /' "$build"/test-skips/*.txt
fi
exit $status

# Installs what is missing and builds the Release tree in $BUILD_DIR for the
# Tcl/Tk in $QUORIX_TCL_VERSION (8.6 by default; build, or build-tcl9.0 for
# 9.0).  Sourced by the demo and test commands, which go on with $build.
tcl=${QUORIX_TCL_VERSION:-8.6}
bash scripts/deps.sh --tcl "$tcl"
if [ "$tcl" = 8.6 ]; then build=${BUILD_DIR:-build}; else build=${BUILD_DIR:-build-tcl$tcl}; fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORIX_TCL_VERSION="$tcl"
cmake --build "$build" -j "$(nproc)"

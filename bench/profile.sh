#!/usr/bin/env bash
# Profiles one contender of one comparison with callgrind, on the Release
# build in build-bench (run bench/run.sh first, for the build and images):
#   bash bench/profile.sh read-floatrgb raw      # comparison, contender
# Writes build-bench/bench/callgrind.<comparison>.<contender> and prints the
# functions with the most instructions, inclusive and exclusive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh valgrind
group=$1 label=$2
build=${BUILD_DIR:-build-bench}
out=$build/bench/callgrind.${group//:/-}.$label
xvfb-run -a valgrind --tool=callgrind --callgrind-out-file="$out" \
    tclsh8.6 bench/bench.tcl --group "$group" --profile "$label" \
    --pkgdir "$build/lib" --helper "$build/bench/libquorixbench.so" \
    --data "$build/bench/data" 2>/dev/null
callgrind_annotate --inclusive=yes "$out" | head -40
callgrind_annotate "$out" | sed -n '1,40p' | tail -25

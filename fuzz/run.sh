#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# all at once under one private X server.  Exits non-zero on any finding
# (crash, sanitizer report, broken invariant, leak, time-out or memory
# blow-up); the input that caused it is kept in $build/findings/.
#
#   bash fuzz/run.sh                 # 60 s per target, all five targets
#   bash fuzz/run.sh 3600 read       # one hour of the read target
#
# The working corpora stay in $build/corpus/ between runs; the seed corpora
# are made afresh by fuzz/make_seeds.tcl.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(match read decode write tools)

bash scripts/deps.sh clang libclang-rt-dev
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DQUORIX_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"
build=$(cd "$build" && pwd)

rm -rf "$build/seeds"
tclsh8.6 fuzz/make_seeds.tcl "$build/seeds"
mkdir -p "$build/findings" "$build/logs"
for t in "${targets[@]}"; do mkdir -p "$build/corpus/$t"; done

# One fuzzing process per target, in the background of one X server.
export FUZZ_BUILD="$build" FUZZ_SECONDS="$seconds" FUZZ_DICT="$PWD/fuzz/raw.dict"
xvfb-run -a bash -c '
    for t in "$@"; do
        (cd "$FUZZ_BUILD/logs" &&
         "$FUZZ_BUILD/fuzz/fuzz_$t" -max_total_time="$FUZZ_SECONDS" \
            -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
            -dict="$FUZZ_DICT" -print_final_stats=1 \
            -artifact_prefix="$FUZZ_BUILD/findings/$t-" \
            "$FUZZ_BUILD/corpus/$t" "$FUZZ_BUILD/seeds/$t" \
            >"$t.log" 2>&1; echo $? >"$t.rc") &
    done
    wait' _ "${targets[@]}"

status=0
for t in "${targets[@]}"; do
    rc=$(cat "$build/logs/$t.rc")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
    corpus=$(ls "$build/corpus/$t" | wc -l)
    if [ "$rc" -eq 0 ]; then
        echo "fuzz_$t: ${execs:-?} executions in ${seconds} s, corpus $corpus, no findings"
    else
        status=1
        echo "fuzz_$t: FINDING (exit $rc) after ${execs:-?} executions; log follows"
        grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse|INITED)' "$build/logs/$t.log" | tail -60
        ls "$build/findings" | sed -n "/^$t-/p" | sed 's/^/  input kept: /'
    fi
done
exit "$status"

#!/usr/bin/env bash
# Thread run: builds the tools' library with ThreadSanitizer
# (-DQUORIX_TSAN=ON) and runs the threaded test (tests/tcl/threads.test,
# four interpreters in four threads of Tcl's Thread package) with the
# TSan runtime preloaded into tclsh, and the unit tests of the guard of
# mapped reads in several threads (BusGuard.*).  Exits non-zero on any
# report of a data race (or other TSan report) in a tclsh or in the unit
# tests, or when a test fails.
#
#   bash scripts/tsan.sh            # build tree build-tsan (TSAN_BUILD_DIR)
#
# Tcl, Tk and Thread are not instrumented: their locks and threads are seen
# through the runtime's interception of pthreads, their own memory not at
# all, so a report names an access in our code.  A canary (a race that the
# test script provokes in a library of its own) proves that reports come.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh tcl-thread

build=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_TSAN=ON \
    -DQUORIX_TESTS=ON >/dev/null
cmake --build "$build" --target quorixtools quorixraw quorixbase unit_tests -j "$(nproc)"
build=$(cd "$build" && pwd)

runtime=$(gcc -print-file-name=libtsan.so)
[ -f "$runtime" ] || { echo "tsan.sh: no TSan runtime found for gcc" >&2; exit 1; }
logs="$build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"

# The canary: two threads that write one variable with no lock between.
gcc -shared -fPIC -O1 -g -fsanitize=thread -DUSE_TCL_STUBS -I/usr/include/tcl8.6 \
    -o "$build/tsan_canary.so" "$root/scripts/tsan_canary.c" -ltclstub8.6 -lpthread

# A high randomisation of the address space leaves TSan no room for its
# shadow memory: the runs go without it where that is allowed.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
# Reports do not change the exit status (Tcl's own are not counted): they
# are counted below, and the test must say that all of it passed.
tsan_opts="halt_on_error=0:exitcode=0:second_deadlock_stack=1"

# tsan_tclsh NAME: the words that run tclsh with the runtime preloaded,
# into the array tclsh; the reports go to $logs/NAME.PID.
tsan_tclsh() {
    tclsh=("${norandom[@]}" env LD_PRELOAD="$runtime"
        TSAN_OPTIONS="$tsan_opts:log_path=$logs/$1" QUORIX_PKG_DIR="$build/lib"
        QUORIX_BUILD_DIR="$build" QUORIX_SOURCE_DIR="$root" tclsh8.6)
}

echo "load $build/tsan_canary.so Tsancanary; canary; exit 0" >"$logs/canary.tcl"
tsan_tclsh canary
"${tclsh[@]}" "$logs/canary.tcl" >/dev/null 2>&1 || true
grep -q 'WARNING: ThreadSanitizer: data race' "$logs"/canary.* 2>/dev/null \
    || { echo "tsan.sh: the canary's race went unreported" >&2; exit 1; }
rm -f "$logs"/canary.*
echo "tsan.sh: the canary's race reported as it must be"

status=0
tsan_tclsh threads
xvfb-run -a "${tclsh[@]}" tests/tcl/threads.test 2>&1 \
    | tee "$logs/test.out" || status=$?
grep -q 'Failed	0' "$logs/test.out" && ! grep -q 'Skipped	[1-9]' "$logs/test.out" \
    || { echo "tsan.sh: the threaded test failed or was skipped" >&2; status=1; }
# The guard's unit tests: each case runs in a fresh process of the test
# program (a death test), whose reports go to the same folder.
guard_status=0
"${norandom[@]}" env TSAN_OPTIONS="$tsan_opts:log_path=$logs/guard" \
    xvfb-run -a "$build/tests/unit_tests" --gtest_filter='BusGuard.*' 2>&1 \
    | tee "$logs/guard.out" || guard_status=$?
grep -q '^\[  PASSED  \]' "$logs/guard.out" && ! grep -q '^\[  SKIPPED \]' "$logs/guard.out" \
    && [ "$guard_status" -eq 0 ] \
    || { echo "tsan.sh: the guard's unit tests failed" >&2; status=1; }
# A report is ours when a stack of the accesses (or of what it reports,
# before the lines on the memory's place, the mutexes and the threads)
# passes through our code.  Tcl's own lazily made mutexes give reports
# whose every frame is in Tcl: those are listed as ignored.
ours=0
ignored=0
for r in $(find "$logs" -name 'threads.*' -o -name 'guard.[0-9]*' | sort); do
    read -r n m < <(awk -v ours="/(raw|base|tools|tests/unit)/|libquorix" '
        /^WARNING: ThreadSanitizer/ { inrep = 1; head = 1; mine = 0; next }
        inrep && /^  (Location is|Mutex M|Thread T)/ { head = 0 }
        inrep && head && /^ *#[0-9]+ / && $0 ~ ours { mine = 1 }
        inrep && /^SUMMARY: ThreadSanitizer/ { if (mine) n++; else m++; inrep = 0 }
        END { print n + 0, m + 0 }' "$r")
    ignored=$((ignored + m))
    if [ "$n" -gt 0 ]; then
        ours=$((ours + n))
        cat "$r"
    fi
done
[ "$ignored" -gt 0 ] && echo "tsan.sh: $ignored report(s) inside Tcl alone, none of our code in them"
if [ "$ours" -gt 0 ]; then
    echo "tsan.sh: $ours ThreadSanitizer report(s) in our code" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "tsan.sh: no ThreadSanitizer reports in our code"
exit "$status"

#!/usr/bin/env bash
# Sanitizer run: builds both libraries and the tests with AddressSanitizer
# and UBSan (-DQUORIX_SANITIZE=ON) and runs the whole ctest suite with the
# ASan runtime preloaded into every process the tests start (tclsh, its
# child interpreters, the unit test program), leak checking on.  Exits
# non-zero on any sanitizer report, leak or failed test.
#
#   bash scripts/asan.sh            # gcc; CC=clang CXX=clang++ for clang
#
# Two things make the reports trustworthy:
# - fuzz/tcl_alloc_shim.c is preloaded too: it sends Tcl's allocator to
#   malloc, so that an overrun of a small Tcl_Alloc buffer is seen (Tcl's
#   own pooled allocator would hide it);
# - before the suite, a canary extension (scripts/asan_canary.c) commits an
#   overrun and a leak under the same settings, and the run fails unless
#   both are reported.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cc=${CC:-gcc}
cxx=${CXX:-g++}
extra=()
case "$cc" in *clang*) extra+=(clang libclang-rt-dev) ;; esac
bash scripts/deps.sh "${extra[@]}"

build=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIX_SANITIZE=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)"
build=$(cd "$build" && pwd)

case "$cc" in
*clang*) runtime=$("$cc" -print-file-name=libclang_rt.asan-x86_64.so) ;;
*) runtime=$("$cc" -print-file-name=libasan.so) ;;
esac
[ -f "$runtime" ] || { echo "asan.sh: no ASan runtime found for $cc" >&2; exit 1; }

"$cc" -shared -fPIC -O1 -g -fno-omit-frame-pointer -o "$build/tcl_alloc_shim.so" \
    fuzz/tcl_alloc_shim.c
"$cc" -shared -fPIC -O1 -g -fno-omit-frame-pointer -fsanitize=address -DUSE_TCL_STUBS \
    -I/usr/include/tcl8.6 -o "$build/asan_canary.so" "$root/scripts/asan_canary.c" \
    -ltclstub8.6

logs="$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
preload="$runtime $build/tcl_alloc_shim.so"
# The runtime is preloaded into every process of the run, other programs
# too (Xvfb, xkbcomp, nm, sh): their reports must not change their exit
# status, so the exit code of a report is 0 and errors abort instead.  Each
# report goes to a log named after its program; only those of our own
# processes (tclsh, the unit tests) count.  Allocation stacks are unwound
# by frame pointers: through our code (and the shim) they are complete,
# and they stop in Tcl and Tk, which have none.
asan_opts="detect_leaks=1"
asan_opts+=":halt_on_error=1:abort_on_error=1:exitcode=0:log_exe_name=1"
asan_opts+=":detect_stack_use_after_return=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1:log_exe_name=1:log_path=$logs/ubsan"
# Tests that set memory limits need to know that ASan reserves a huge
# address space (ulimit -v cannot work) and how to preload it again.
export QUORIX_ASAN_PRELOAD="$preload"

ourcode="$root/(raw|base|tests|scripts|tools|bench)/|libquorix"
count_ours() {
    awk -v ours="$ourcode" '
        /ERROR: AddressSanitizer|runtime error:/ { n++ }
        /^(Direct|Indirect) leak/ { if (mine) n++; blk = 1; mine = 0; next }
        blk && /^ *#[0-9]+ / { if ($0 ~ ours) mine = 1; next }
        blk && /^$/ { if (mine) n++; blk = 0; mine = 0 }
        END { if (mine) n++; print n + 0 }' "$1"
}

# The canary: an overrun and a leak must both be reported.
canary() {
    local what=$1 log="$logs/canary-$1"
    echo "load $build/asan_canary.so Asancanary; canary $what; exit 0" >"$logs/canary.tcl"
    LD_PRELOAD="$preload" ASAN_OPTIONS="$asan_opts:log_path=$log" \
        tclsh8.6 "$logs/canary.tcl" || true
    cat "$log".* 2>/dev/null
    rm -f "$log".*
}
canary overrun 2>/dev/null | grep -q 'heap-buffer-overflow' \
    || { echo "asan.sh: the canary's overrun went unreported" >&2; exit 1; }
canary leak >"$logs/canary-report.txt" 2>/dev/null
grep -q 'LeakSanitizer: detected memory leaks' "$logs/canary-report.txt" \
    && [ "$(count_ours "$logs/canary-report.txt")" -gt 0 ] \
    || { echo "asan.sh: the canary's leak went unreported" >&2; exit 1; }
rm -f "$logs/canary-report.txt"
echo "asan.sh: canary overrun and leak reported as they must be"

suite() {
    xvfb-run -a env LD_PRELOAD="$preload" ASAN_OPTIONS="$asan_opts:log_path=$logs/asan" \
        ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" 2>&1 \
        | tee -a "$logs/ctest.out"
}
lsan_failures() {
    { grep -l 'LeakSanitizer has encountered a fatal error' "$logs"/asan.* 2>/dev/null || true; } | wc -l
}
status=0
suite || status=$?
# LeakSanitizer's own fatal error (its tracer thread crashed: a loaded
# machine provokes it now and then) aborts a process at its exit with no
# report at all, and fails its test.  When a run had one, the tests that
# failed run once more (twice at most); the last result counts.
tries=0
seen=0
while [ "$status" -ne 0 ] && [ "$tries" -lt 2 ] && [ "$(lsan_failures)" -gt "$seen" ]; do
    seen=$(lsan_failures)
    tries=$((tries + 1))
    echo "asan.sh: LeakSanitizer failed in $seen process(es) so far; the failed tests run again"
    status=0
    suite --rerun-failed || status=$?
done
# gcc's UBSan ignores log_path: its reports reach the tests' output only.
if grep -q 'runtime error:' "$logs/ctest.out"; then
    echo "asan.sh: UBSan reports in the test output:" >&2
    grep -A3 'runtime error:' "$logs/ctest.out" >&2
    status=1
fi
rm -f "$logs/ctest.out"

# Logs are named PREFIX.PROGRAM.PID.  In our processes (tclsh, the unit
# tests) every error counts, and every leak whose stack passes through our
# code.  Leaks whose stacks never do are Tk's, Tcl's or X's own: Tk keeps
# some tables until exit in functions that have no name to suppress.
ours=0
ignored=0
for r in $(find "$logs" -name 'asan.*' -o -name 'ubsan.*' | sort); do
    prog=$(basename "$r" | cut -d. -f2)
    case "$prog" in
    tclsh*|wish*|unit_tests)
        n=$(count_ours "$r")
        if [ "$n" -gt 0 ]; then
            ours=$((ours + n))
            echo "=== $r"
            cat "$r"
        else
            ignored=$((ignored + 1))
        fi ;;
    *) ignored=$((ignored + 1)) ;;
    esac
done
echo "asan.sh: $ignored log(s) with nothing of ours (other programs, or Tk's own leaks at exit)"
if [ "$ours" -gt 0 ]; then
    echo "asan.sh: $ours sanitizer report(s) in our code" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "asan.sh: no sanitizer reports"
exit "$status"

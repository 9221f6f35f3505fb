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

"$cc" -shared -fPIC -O1 -g -o "$build/tcl_alloc_shim.so" fuzz/tcl_alloc_shim.c
"$cc" -shared -fPIC -O1 -g -fsanitize=address -DUSE_TCL_STUBS \
    -I/usr/include/tcl8.6 -o "$build/asan_canary.so" scripts/asan_canary.c \
    -ltclstub8.6

logs="$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
preload="$runtime $build/tcl_alloc_shim.so"
# Full stacks through the uninstrumented Tcl and Tk (they have no frame
# pointers), so that suppressions can name the allocating function.
asan_opts="detect_leaks=1:fast_unwind_on_malloc=0:halt_on_error=1:exitcode=86"
asan_opts+=":detect_stack_use_after_return=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87:log_path=$logs/ubsan"
# Tests that set memory limits need to know that ASan reserves a huge
# address space (ulimit -v cannot work) and how to preload it again.
export QUORIX_ASAN_PRELOAD="$preload"

# The canary: an overrun and a leak must both be reported.
canary() {
    local what=$1 log="$logs/canary-$1"
    echo "load $build/asan_canary.so Asancanary; canary $what; exit 0" >"$logs/canary.tcl"
    LD_PRELOAD="$preload" ASAN_OPTIONS="$asan_opts:log_path=$log" \
        tclsh8.6 "$logs/canary.tcl" || true
    cat "$log".* 2>/dev/null
    rm -f "$log".*
}
canary overrun | grep -q 'heap-buffer-overflow' \
    || { echo "asan.sh: the canary's overrun went unreported" >&2; exit 1; }
canary leak | grep -q 'LeakSanitizer: detected memory leaks' \
    || { echo "asan.sh: the canary's leak went unreported" >&2; exit 1; }
echo "asan.sh: canary overrun and leak reported as they must be"

status=0
xvfb-run -a env LD_PRELOAD="$preload" ASAN_OPTIONS="$asan_opts:log_path=$logs/asan" \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?

reports=$(find "$logs" -name 'asan.*' -o -name 'ubsan.*' | sort)
if [ -n "$reports" ]; then
    for r in $reports; do echo "=== $r"; cat "$r"; done
    echo "asan.sh: $(echo "$reports" | wc -l) sanitizer report(s)" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "asan.sh: no sanitizer reports"
exit "$status"

#!/usr/bin/env bash
# Ctrl-C during a batch of the Windows rawtool under Wine, typed into the
# console (a terminal of tmux, which Wine's console reads): the tool says
# how far it got ("interrupted: N of M converted"), ends with the status
# of a Ctrl-C, and leaves no partial or temporary file; every file there
# is complete.  With -j 1 exactly the N counted are there; with -j 2 a
# worker that was putting its file in place when the Ctrl-C came (the
# workers share the console, and have the event at the same moment)
# finishes it, so up to one more per worker may be there.
#
#   bash tests/windows/interrupt.sh WINDOWS_BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
win=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorix-ctrlc.XXXXXX")
session=quorix-ctrlc-$$
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/in"
/usr/bin/python3 - "$work/in" <<'PY'
import struct, sys
head = b'Magic=RAW\nWidth=2048\nHeight=2048\nNumChan=1\nByteOrder=Intel\nScanOrder=TopDown\nPixelType=float\n'
row = struct.pack('<2048f', *[float(i % 977) for i in range(2048)])
data = head + row * 2048
for i in range(120):
    with open('%s/f%03d.raw' % (sys.argv[1], i), 'wb') as f:
        f.write(data)
PY
passed=0
failed=0
for jobs in 1 2; do
cat >"$work/run.sh" <<SH
cd "$work"
QUORIX_PKG_DIR="$win/lib" "$win/wine-run" "$QUORIX_WIN64_ROOT/bin/tclsh86.exe" "$win/bin/rawtool" \
    convert -j $jobs --outdir out in/*.raw 2>"$work/err"
echo "\$?" >"$work/status"
SH
rm -rf "$work/out" "$work/status" "$work/err"
tmux kill-session -t "$session" 2>/dev/null || true
tmux new-session -d -s "$session" -x 200 -y 40 "bash $work/run.sh; sleep 60"
# Ctrl-C once some files are done.
for _ in $(seq 1 600); do
    [ "$(ls "$work/out" 2>/dev/null | grep -c '\.png$')" -ge 3 ] && break
    sleep 0.05
done
tmux send-keys -t "$session" C-c
for _ in $(seq 1 300); do [ -s "$work/status" ] && break; sleep 0.1; done
check() {
    if eval "$2"; then passed=$((passed + 1)); else echo "interrupt: $1" >&2; failed=$((failed + 1)); fi
}
status=$(cat "$work/status" 2>/dev/null || echo none)
note=$(tr -d '\r' <"$work/err" | grep -ao 'rawtool: interrupted: [0-9]* of 120 converted' | tail -1 || true)
count=$(echo "$note" | awk '{ print $3 }')
pngs=$(ls "$work/out" | grep -c '\.png$' || true)
others=$(ls -A "$work/out" | grep -vc '^f[0-9]*\.png$' || true)
check "ended with status $status, not Ctrl-C's (STATUS_CONTROL_C_EXIT, 58 under Wine)" '[ "$status" = 58 ]'
check "no line of how far it got: $(tr -d '\r' <"$work/err" | tail -2)" '[ -n "$note" ]'
check "-j $jobs: it said $count converted, but $pngs files are there" \
    '[ -n "$count" ] && [ "$pngs" -ge "$count" ] && [ "$pngs" -le $((count + jobs - 1)) ] && [ "$pngs" -lt 120 ]'
check "$others other files left behind: $(ls -A "$work/out" | grep -v "^f[0-9]*\.png$" | tr "\n" " ")" '[ "$others" = 0 ]'
# every file counted is whole: its PNG ends with the IEND chunk
whole=0
for f in "$work"/out/*.png; do
    [ "$(tail -c 8 "$f" | head -c 4)" = IEND ] && whole=$((whole + 1))
done
check "$((pngs - whole)) of the PNG files are not whole" '[ "$whole" = "$pngs" ]'
done
echo "interrupt: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

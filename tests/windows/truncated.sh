#!/usr/bin/env bash
# A file cut short (from the Linux side, as a share's file can be) while
# the Windows build reads it through a mapping under Wine: no crash, and
# the rows that are gone show as 0.  Tried at a few moments of the read:
# a cut that comes after the read shows the whole file (its last pixel
# 30), and at least one cut must come while it reads.
#
#   bash tests/windows/truncated.sh WINDOWS_BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
win=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorix-cut.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/read.tcl" <<TCL
lappend auto_path [list $win/lib]
package require Tk
package require quorix::raw
close [open [list $work/go] w]
set img [image create photo -file [list $work/big.raw] -format raw]
puts "[image width \$img] [image height \$img] [\$img get 4095 4095]"
exit
TCL
passed=0
failed=0
cut=0
for delay in 0 0.01 0.02 0.03; do
    /usr/bin/python3 - "$work/big.raw" <<'PY'
import struct, sys
head = b'Magic=RAW\nWidth=4096\nHeight=4096\nNumChan=1\nByteOrder=Intel\nScanOrder=TopDown\nPixelType=float\n'
row = struct.pack('<4096f', *[float(100 + i % 800) for i in range(4096)])
with open(sys.argv[1], 'wb') as f:
    f.write(head + row * 4096)
PY
    rm -f "$work/go"
    "$win/wine-run" "$QUORIX_WIN64_ROOT/bin/tclsh86.exe" "$work/read.tcl" >"$work/out" 2>"$work/err" &
    reader=$!
    for _ in $(seq 1 500); do [ -f "$work/go" ] && break; sleep 0.02; done
    sleep "$delay"
    truncate -s 20000000 "$work/big.raw"
    status=0
    wait "$reader" || status=$?
    got=$(tr -d '\r' <"$work/out")
    if [ "$status" -eq 0 ] && [ "$got" = "4096 4096 0 0 0" ]; then
        passed=$((passed + 1))
        cut=$((cut + 1))
    elif [ "$status" -eq 0 ] && [ "$got" = "4096 4096 30 30 30" ]; then
        passed=$((passed + 1))
    else
        echo "truncated: cut after ${delay}s: status $status, read \"$got\"" >&2
        grep -v fixme "$work/err" | tail -3 >&2 || true
        failed=$((failed + 1))
    fi
done
if [ "$cut" -eq 0 ]; then
    echo "truncated: no cut came while the file was read" >&2
    failed=$((failed + 1))
fi
echo "truncated mappings: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

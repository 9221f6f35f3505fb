#!/usr/bin/env bash
# The Linux and the Windows build give the same results: a fixed set of
# RAW files (tests/windows/same_pixels.tcl) read into photos by both, and
# converted by both builds' rawtool to PNG, TIFF and PGM/PPM, compared
# byte for byte.  Run by scripts/windows.sh under an X server:
#
#   bash tests/windows/same_outputs.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
linux=$(cd "$1" && pwd)
win=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorix-same.XXXXXX")
trap 'rm -rf "$work"' EXIT
wintcl() { QUORIX_PKG_DIR=$win/lib "$win/wine-run" "$QUORIX_WIN64_ROOT/bin/tclsh86.exe" "$@"; }

tclsh8.6 tests/windows/same_pixels.tcl make "$work/in"
QUORIX_PKG_DIR=$linux/lib tclsh8.6 tests/windows/same_pixels.tcl read "$work/in" "$work/linux"
wintcl tests/windows/same_pixels.tcl read "$work/in" "$work/windows"
for f in "$work"/in/*.raw; do
    name=$(basename "$f" .raw)
    read -r -a opts <"$work/in/$name.opts" || true
    pnm=pgm
    case $name in rgb*) pnm=ppm ;; esac
    for ext in png tiff $pnm; do
        "$linux/bin/rawtool" convert "${opts[@]}" "$f" "$work/linux/$name.$ext" >/dev/null
        wintcl "$win/bin/rawtool" convert "${opts[@]}" "$f" "$work/windows/$name.$ext" >/dev/null
    done
done
passed=0
failed=0
for f in "$work"/linux/*; do
    if cmp -s "$f" "$work/windows/$(basename "$f")"; then
        passed=$((passed + 1))
    else
        echo "same_outputs: $(basename "$f") differs between the Linux and the Windows build" >&2
        failed=$((failed + 1))
    fi
done
[ "$(ls "$work/windows" | wc -l)" -eq "$(ls "$work/linux" | wc -l)" ] || {
    echo "same_outputs: the builds wrote different sets of files" >&2
    failed=$((failed + 1))
}
echo "same outputs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

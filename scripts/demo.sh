#!/usr/bin/env bash
# The demo: builds the package, writes a small set of sample RAW files,
# describes them with rawtool, converts them to PNG and, where a display is
# available, opens them in the viewer.
#
#   bash scripts/demo.sh               # Tcl/Tk 8.6, in build/
#   bash scripts/demo.sh --tcl 9.0     # Tcl/Tk 9.0 (in a Debian 13 root
#                                      # where this machine has no 9.0)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/tcl_choice.sh "$@"
if tcl_needs_debian13; then
    BUILD_DIR=/quorix/build-tcl$tcl-$(basename "$PWD") exec bash scripts/debian13.sh bash scripts/demo.sh --tcl "$tcl"
fi
export QUORIX_TCL_VERSION=$tcl
source scripts/build.sh

rawtool="$build/bin/rawtool"
demo="$build/demo"
samples="$demo/samples"
png="$demo/png"
# The headerless sample is described by the same options as the format takes.
headerless=(-useheader 0 -width 128 -height 96 -pixeltype short -byteorder Intel)
# A stack from an instrument: its own 256-byte header, then four frames of
# signed 16-bit big-endian samples, which only the tools read.
stack=(-useheader 0 -width 128 -height 96 -sampletype int16 -byteorder Motorola -offset 256 -images 4)
rm -rf "$demo"

echo
echo "== Sample RAW files"
"tclsh$tcl" tools/make_samples.tcl "$samples"

echo
echo "== rawtool info"
"$rawtool" info "$samples"/*.raw
"$rawtool" info "${headerless[@]}" "$samples/rings.bin"
"$rawtool" info "${stack[@]}" "$samples/frames.bin"

echo
echo "== rawtool convert to PNG, four files at a time"
"$rawtool" convert -j 4 --outdir "$png" "$samples"/*.raw
"$rawtool" convert "${headerless[@]}" "$samples/rings.bin" "$png/rings.png"
"$rawtool" convert "${stack[@]}" "$samples/frames.bin" "$png/frames.png"

echo
echo "== Detector data with two hot pixels of 1e6"
# The measured range maps the two hot pixels to white and the rest to
# black; --auto leaves 0.35 % of the samples out of the range.
"$rawtool" convert --auto "$samples/hotpixels.raw" "$png/hotpixels-auto.png"
echo "hotpixels.png: the measured range; hotpixels-auto.png: --auto; frames-1..4.png: the stack"
ls -l "$png"

echo
if [ -n "${DISPLAY:-}" ]; then
    echo "== The viewer, every page starting with Auto: close its window (q) to end the demo"
    "$rawtool" view --auto "$samples"/*.raw
else
    echo "No display here, so no viewer: the PNGs are in $(cd "$png" && pwd)"
    echo "On a desktop, look at the samples with: $rawtool view --auto $samples/*.raw"
fi

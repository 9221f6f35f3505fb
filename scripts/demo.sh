#!/usr/bin/env bash
# The demo: builds the package, writes a small set of sample RAW files,
# describes them with rawtool, converts them to PNG and, where a display is
# available, opens them in the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build.sh

rawtool="$build/bin/rawtool"
demo="$build/demo"
samples="$demo/samples"
png="$demo/png"
# The headerless sample is described by the same options as the format takes.
headerless=(-useheader 0 -width 128 -height 96 -pixeltype short -byteorder Intel)
rm -rf "$demo"

echo
echo "== Sample RAW files"
tclsh8.6 tools/make_samples.tcl "$samples"

echo
echo "== rawtool info"
"$rawtool" info "$samples"/*.raw
"$rawtool" info "${headerless[@]}" "$samples/rings.bin"

echo
echo "== rawtool convert to PNG, four files at a time"
"$rawtool" convert -j 4 --outdir "$png" "$samples"/*.raw
"$rawtool" convert "${headerless[@]}" "$samples/rings.bin" "$png/rings.png"

echo
echo "== Detector data with two hot pixels of 1e6"
# The measured range maps the two hot pixels to white and the rest to
# black; --auto leaves 0.35 % of the samples out of the range.
"$rawtool" convert --auto "$samples/hotpixels.raw" "$png/hotpixels-auto.png"
echo "hotpixels.png: the measured range; hotpixels-auto.png: --auto"
ls -l "$png"

echo
if [ -n "${DISPLAY:-}" ]; then
    echo "== The viewer, every page starting with Auto: close its window (q) to end the demo"
    "$rawtool" view --auto "$samples"/*.raw
else
    echo "No display here, so no viewer: the PNGs are in $(cd "$png" && pwd)"
    echo "On a desktop, look at the samples with: $rawtool view --auto $samples/*.raw"
fi

#!/usr/bin/env bash
# Builds the package and shows it at work in a Tk interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
run=()
[ -z "${DISPLAY:-}" ] && run=(xvfb-run -a)
"${run[@]}" tclsh8.6 <<TCL
lappend auto_path [file normalize build/lib]
package require Tk
wm withdraw .
puts "quorix::raw [package require quorix::raw] loaded"
set img [image create photo -width 4 -height 2]
\$img put {{red green blue yellow} {black white gray50 cyan}}
if {[catch {\$img data -format {raw -nchan 3}} d]} {
    puts "writing RAW data: \$d"
} else {
    puts "a 4 x 2 photo as RAW data (base64): [string range \$d 0 59]..."
}
exit
TCL

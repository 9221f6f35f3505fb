#!/usr/bin/env bash
# A screenshot of the Windows build's viewer under Wine, for docs/: the
# sample frame with hot pixels under Auto and the viridis map, opened by
# the Windows rawtool's viewer on a private X server, which xwd captures
# whole from the Linux side (a Windows Tk's windows are no X windows of
# their own to name).  Needs the Linux build too, for its Tk to write the
# PNG.
#
#   bash scripts/win64-screenshot.sh WINDOWS_BUILD OUT.png
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
win=$(cd "$1" && pwd)
out=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quorix-winshot.XXXXXX")
trap 'rm -rf "$work"' EXIT
tclsh8.6 tools/make_samples.tcl "$work/samples" >/dev/null
cat >"$work/view.tcl" <<TCL
set argv0 -
source [list $win/bin/rawtool]
rawtool::findPackages
rawtool::needTk
package require quorix::viewer
viewer::open [list $work/samples/hotpixels.raw] {auto 1 colourmap viridis}
wm geometry . +0+0
update
after 1500 { viewer::select rect 105 75 135 105; update }
after 5000 { set f [open [list $work/geometry] w]; puts \$f [wm geometry .]; close \$f }
after 30000 exit
TCL
cat >"$work/shoot.sh" <<SH
set -e
QUORIX_PKG_DIR=$win/lib "$win/wine-run" "\$QUORIX_WIN64_ROOT/bin/tclsh86.exe" "$work/view.tcl" &
viewer=\$!
for i in \$(seq 1 40); do [ -s "$work/geometry" ] && break; sleep 0.5; done
sleep 1
xwd -root -silent -out "$work/root.xwd"
kill \$viewer 2>/dev/null || true
wait \$viewer 2>/dev/null || true
tclsh8.6 - <<'TCL'
source [file join [list $tree] tools xwd.tcl]
package require Tk
wm withdraw .
set shot [xwd::toPhoto [xwd::decode [list $work/root.xwd]]]
# the viewer's window (WIDTHxHEIGHT+X+Y), with Wine's frame around it
regexp {(\d+)x(\d+)\+(-?\d+)\+(-?\d+)} [string trim [read [open [list $work/geometry]]]] -> w h x y
set frame 40
set cut [image create photo]
\$cut copy \$shot -from 0 0 [expr {min([image width \$shot], \$x + \$w + 8)}] \
    [expr {min([image height \$shot], \$y + \$h + \$frame)}]
\$cut write [list $out] -format png
exit
TCL
SH
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/shoot.sh"
echo "$out"

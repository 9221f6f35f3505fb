# viewer_screenshot.tcl --
#
#	Makes the viewer's screenshot for the documentation: writes the sample
#	files, opens them in the viewer on a private X server, points at a
#	pixel and saves the window as PNG.
#
#	Usage: tclsh viewer_screenshot.tcl BUILD_DIR OUT.png

lassign $argv buildDir out
set here [file dirname [file normalize [info script]]]
set argv0 -
source [file join $buildDir bin rawtool]
source [file join $here xwd.tcl]
rawtool::findPackages
unset -nocomplain env(DISPLAY)
xdisplay::start 1280x1024x24
rawtool::needTk

set samples [file join [xdisplay::tempDir] quorix-shot-[pid]]
exec [info nameofexecutable] [file join $here make_samples.tcl] $samples
set files [lmap n {gradient.raw elevation.raw colours.raw} { file join $samples $n }]
viewer::open $files [rawfile::defaults]
set ::viewer::ctl(gamma) 1.6
viewer::entryChanged gamma
viewer::reload now
update
viewer::motion 70 60
update
set shot [file join $samples shot.xwd]
xwd::capture . $shot
[xwd::toPhoto [xwd::decode $shot]] write $out -format png
file delete -force $samples
puts $out
exit

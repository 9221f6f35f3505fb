# viewer_screenshot.tcl --
#
#	Makes the viewer's screenshots for the documentation: writes the sample
#	files, opens them in the viewer on a private X server and saves
#	windows as PNG:
#
#	  viewer.png          the detector frame with two hot pixels, under Auto
#	                      and the viridis map, an oval's statistics
#	  viewer-results.png  the results table of three measurements
#	  viewer-profile.png  the gradient in grey with gamma 1.6 and a line
#	                      profile five pixels wide
#	  viewer-profile-window.png  that profile's window: axes and values
#
#	Usage: tclsh viewer_screenshot.tcl BUILD_DIR OUT_DIR

lassign $argv buildDir outDir
set here [file dirname [file normalize [info script]]]
set argv0 -
source [file join $buildDir bin rawtool]
source [file join $here xwd.tcl]
rawtool::findPackages
unset -nocomplain env(DISPLAY)
xdisplay::start 1280x1000x24
rawtool::needTk
package require quorix::viewer

set samples [file join [xdisplay::tempDir] quorix-shot-[pid]]
exec [info nameofexecutable] [file join $here make_samples.tcl] $samples
set files [lmap n {hotpixels.raw gradient.raw elevation.raw colours.raw} { file join $samples $n }]
file mkdir $outDir

proc settle {} {
    update
    after 200 {set ::settled 1}
    vwait ::settled
    update
}

proc shoot {name {window .}} {
    global samples outDir
    settle
    set shot [file join $samples shot.xwd]
    xwd::capture $window $shot
    set path [file join $outDir $name]
    [xwd::toPhoto [xwd::decode $shot]] write $path -format png
    puts $path
}

viewer::open $files {auto 1 colourmap viridis}
settle
# Three measurements: a spot, the ring's inside and a point; the last
# selection stays on the picture.
viewer::select rect 105 75 135 105
viewer::measure
viewer::select polygon 150 120 330 120 330 250 150 250
viewer::measure
viewer::select point 240 180
viewer::measure
viewer::select oval 100 70 140 110
wm geometry .results 1290x150+0+0
shoot viewer-results.png .results
raise .
# The pointer over a bright spot.
lassign [viewer::canvasPointOf 120 90] x y
viewer::motion $x $y
shoot viewer.png

viewer::showPage 1
settle
set ::viewer::ctl(colourmap) grey
viewer::colourMapChanged
viewer::reset
set ::viewer::ctl(gamma) 1.6
viewer::entryChanged gamma
set ::viewer::ctl(tool) line
set ::viewer::ctl(lineWidth) 5
viewer::select line 10 150 245 40
lassign [viewer::canvasPointOf 70 60] x y
viewer::motion $x $y
shoot viewer-profile.png
viewer::showProfile
shoot viewer-profile-window.png .profile

file delete -force $samples
exit

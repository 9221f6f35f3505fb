# viewer_screenshot.tcl --
#
#	Makes the viewer's screenshots for the documentation: writes the sample
#	files, opens them in the viewer on a private X server and saves the
#	window as PNG twice:
#
#	  viewer.png          the detector frame with two hot pixels, under Auto
#	                      and the viridis map, a rectangle's statistics
#	  viewer-profile.png  the gradient in grey with gamma 1.6 and a line profile
#
#	Usage: tclsh viewer_screenshot.tcl BUILD_DIR OUT_DIR

lassign $argv buildDir outDir
set here [file dirname [file normalize [info script]]]
set argv0 -
source [file join $buildDir bin rawtool]
source [file join $here xwd.tcl]
rawtool::findPackages
unset -nocomplain env(DISPLAY)
xdisplay::start 1280x900x24
rawtool::needTk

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

proc shoot {name} {
    global samples outDir
    settle
    set shot [file join $samples shot.xwd]
    xwd::capture . $shot
    set path [file join $outDir $name]
    [xwd::toPhoto [xwd::decode $shot]] write $path -format png
    puts $path
}

viewer::open $files {auto 1 colourmap viridis}
settle
viewer::select rect 105 75 135 105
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
viewer::select line 10 150 245 40
lassign [viewer::canvasPointOf 70 60] x y
viewer::motion $x $y
shoot viewer-profile.png

file delete -force $samples
exit

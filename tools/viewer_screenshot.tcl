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
#	  viewer-roi.png      a stack imported with its layout, five named
#	                      selections of the ROI Manager drawn over it
#	  viewer-roi-manager.png  the ROI Manager's window
#	  viewer-roi-results.png  their Multi-measure over the four frames
#	  viewer-import.png   the Import RAW dialog: the size checked against
#	                      the layout, the byte-order hint
#	  viewer-setscale.png the Set Scale dialog from a line selection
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

# The main window with its menu bar, which Tk draws above "." in a window
# of its own: cut from a shot of the whole screen.
proc shootWithMenus {name} {
    global samples outDir
    settle
    set shot [file join $samples shot.xwd]
    exec env -u LD_PRELOAD xwd -silent -root -out $shot
    set screen [xwd::toPhoto [xwd::decode $shot]]
    set x0 [winfo rootx .]
    set y1 [expr {[winfo rooty .] + [winfo height .]}]
    set y0 [expr {[winfo rooty .] - [winfo reqheight .menubar]}]
    set out [image create photo]
    $out copy $screen -from $x0 [expr {max(0, $y0)}] [expr {$x0 + [winfo width .]}] $y1
    set path [file join $outDir $name]
    $out write $path -format png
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
destroy .profile

# The ROI Manager on the instrument's stack, imported with its layout.
set stackLayout {-useheader 0 -width 128 -height 96 -sampletype int16 -byteorder Motorola
    -offset 256 -images 4}
set first [viewer::addFiles [list [file join $samples frames.bin]] $stackLayout]
viewer::showPage [expr {$first + 1}]
settle
viewer::setZoom 4
viewer::centreOn 64 48
foreach {sel name} {
    {rect 6 36 30 60} "blob start" {oval 44 34 68 62} "blob middle"
    {polygon 84 30 118 36 112 66 88 62} "blob end" {point 64 10} "background"
    {line 4 80 124 80} "bottom row"
} {
    viewer::roi::add $sel $name
}
viewer::select oval 44 34 68 62
shootWithMenus viewer-roi.png
viewer::roi::show
wm geometry .roi +20+40
raise .roi
shoot viewer-roi-manager.png .roi
viewer::clearResults
viewer::roi::multiMeasure
wm geometry .results 1270x300+0+0
raise .results
update
shoot viewer-roi-results.png .results
destroy .results .roi

# Import RAW on the rings, with the byte order given wrong: the size fits,
# the hint says which order the samples read better in.
viewer::importDialog [file join $samples rings.bin]
wm geometry .import +300+200
foreach {key value} {width 128 height 96 sampletype uint16 byteorder Motorola} {
    set ::viewer::dlg($key) $value
}
viewer::importCheck
update idletasks
wm geometry .import [winfo reqwidth .import]x[winfo reqheight .import]+300+200
shoot viewer-import.png .import
destroy .import

# Set Scale from a line across the blob: 24 pixels are 12 um.
viewer::select line 44 48 68 48
viewer::scaleDialog
set ::viewer::dlg(scaleKnown) 12
set ::viewer::dlg(scaleUnit) um
viewer::scalePreview
wm geometry .setscale +300+200
shoot viewer-setscale.png .setscale
destroy .setscale

file delete -force $samples
exit

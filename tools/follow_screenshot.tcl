# follow_screenshot.tcl --
#
#	Makes the live view's screenshot for the documentation: a simulated
#	detector writes frames (a spot drifting over a noisy background that
#	slowly brightens until the spot saturates) into a folder that the
#	viewer follows; two selections of the ROI manager are measured on
#	each frame, and the window is saved with its time series below it:
#
#	  viewer-follow.png   the live page and the Time series window
#
#	Usage: tclsh follow_screenshot.tcl BUILD_DIR OUT_DIR

lassign $argv buildDir outDir
set here [file dirname [file normalize [info script]]]
set argv0 -
source [file join $buildDir bin rawtool]
source [file join $here xwd.tcl]
rawtool::findPackages
unset -nocomplain env(DISPLAY)
xdisplay::start 1280x1200x24
rawtool::needTk
package require quorix::viewer

set top [file join [xdisplay::tempDir] quorix-follow-shot-[pid]]
set dir [file join $top detector]
file delete -force $top
file mkdir $dir
file mkdir $outDir

# Frame k: 256 x 256 16-bit samples, a Gaussian spot drifting to the right
# over a background that rises with k, with noise; the spot's top clips
# at 65535 from about frame 30.
proc writeFrame {k} {
    global dir
    expr {srand(1000 + $k)}
    set cx [expr {70 + 3.0 * $k}]
    set cy [expr {128 + 30 * sin($k / 8.0)}]
    set peak [expr {30000 + 1400 * $k}]
    set rows {}
    for {set y 0} {$y < 256} {incr y} {
        set row {}
        for {set x 0} {$x < 256} {incr x} {
            set d2 [expr {(($x - $cx) ** 2 + ($y - $cy) ** 2) / 180.0}]
            set v [expr {int(2000 + 40 * $k + 600 * rand() + $peak * exp(-$d2))}]
            lappend row [expr {min(65535, $v)}]
        }
        append rows [binary format s* $row]
    }
    set name [format frame-%03d.raw $k]
    set f [open $dir/$name.part wb]
    puts -nonewline $f "Magic=RAW\nWidth=256\nHeight=256\nNumChan=1\nByteOrder=Intel\nScanOrder=TopDown\nPixelType=short\n$rows"
    close $f
    file rename $dir/$name.part $dir/$name
}

proc settle {ms} {
    update
    after $ms {set ::settled 1}
    vwait ::settled
    update
}

writeFrame 0
viewer::openFollow [list $dir] {colourmap inferno min 0 max 65535} {keep 50}
settle 400
viewer::roi::add {oval 150 100 200 150} spot
viewer::roi::add {rect 20 20 60 60} background
viewer::select rect 20 20 60 60
set ::viewer::series::quantity max
set ::viewer::series::share 0.5
viewer::series::show
wm geometry .series 900x300
for {set k 1} {$k <= 40} {incr k} {
    writeFrame $k
    settle 80
}
settle 500

# The main window, and the series window below it, as one picture.
set shots {}
foreach window {. .series} {
    raise $window
    settle 200
    set xwd [file join $dir shot.xwd]
    xwd::capture $window $xwd
    lappend shots [xwd::toPhoto [xwd::decode $xwd]]
}
lassign $shots main series
set width [expr {max([image width $main], [image width $series])}]
set out [image create photo -width $width \
    -height [expr {[image height $main] + [image height $series]}]]
$out put #d9d9d9 -to 0 0 $width [expr {[image height $main] + [image height $series]}]
$out copy $main -to 0 0
$out copy $series -to 0 [image height $main]
$out write [file join $outDir viewer-follow.png] -format png
puts [file join $outDir viewer-follow.png]
file delete -force $top
exit

# viewer_setup.tcl --
#
#	What the viewer's test files share: the viewer runs in a child process
#	on a private 24-bit Xvfb (so that photos show their exact colours), is
#	driven through its controls, keys and mouse events, and screenshots of
#	its canvas are checked against the reader and against values computed
#	here.  The fixtures below are written afresh by each test file.

source [file join [file dirname [info script]] common.tcl]

set ::buildDir $::env(QUORIX_BUILD_DIR)
source [file join $::pkgdir quorixtools1.3 xdisplay.tcl]
# The tests read the screen's pixels with xwd, an X client: a Windows
# Tk's windows are no X windows it can name.
testConstraint screenCapture [expr {!$::windows}]
# The pointer that a test moves with Tk's event generate -warp: under Wine
# its motion does not always arrive before the test reads the readout.
testConstraint warpedPointer [expr {!$::windows}]

# A float image of five 16 x 16 blocks with the values 0, 0.25, 0.5, 0.75
# and 1: with the measured range 0..1 they show as 0, 64, 128, 191 and 255.
proc blocks {values} {
    set row {}
    foreach v $values { lappend row {*}[lrepeat 16 $v] }
    set data {}
    for {set y 0} {$y < 16} {incr y} { append data [binary format r* $row] }
    return $data
}
set ::fixture [writeBinary [tmpfile blocks.raw] \
    [rawHeader 80 16 1 Intel TopDown float][blocks {0 0.25 0.5 0.75 1}]]
set ::colours [writeBinary [tmpfile colours.raw] \
    [rawHeader 2 1 3 Intel TopDown byte][binary format c* {200 10 20 30 40 250}]]

# Detector data: 200 x 150 floats from -7 to 125 with two hot pixels of 1e6.
set ::hotValues {}
for {set i 0} {$i < 30000} {incr i} {
    lappend ::hotValues [expr {$i == 3100 || $i == 10000 ? 1e6 : -7 + ($i * 37 % 133)}]
}
set ::hot [writeBinary [tmpfile hot.raw] \
    [rawHeader 200 150 1 Intel TopDown float][binary format r* $::hotValues]]

# The p-th percentile as the tools define it: the ceil(p*n/100)-th smallest.
proc percentile {values p} {
    set s [lsort -real $values]
    lindex $s [expr {int(ceil($p * [llength $s] / 100.0)) - 1}]
}

# Runs a script in a child that has the viewer open on files (the fixture
# and the colour file by default) with the viewer options opts, on a
# private X server; returns the child's standard output.
proc withViewer {script {files {}} {opts {}}} {
    if {$files eq ""} { set files [list $::fixture $::colours] }
    set display [xdisplay::start 1024x768x24]
    try {
        set child {
            set argv0 -
            source @RAWTOOL@
            source @XWD@
            rawtool::findPackages
            rawtool::needTk
            package require quorix::viewer
            viewer::open @FILES@ @OPTS@
            update
            set canvas $::viewer::w(canvas)

            # Waits for what the controls schedule.
            proc settle {} {
                update
                after 100 {set ::settled 1}
                vwait ::settled
                update
            }
            # The canvas's pixels at image points, from a screenshot.
            proc pixels {points} {
                update
                set shot [xwd::decode [xwd::capture $::viewer::w(canvas) @TMP@/shot.xwd]]
                lmap {x y} $points {
                    lassign [viewer::canvasPointOf $x $y] cx cy
                    lindex [dict get $shot rows] $cy $cx
                }
            }
            # The canvas's pixels at window positions.
            proc windowPixels {points} {
                update
                set shot [xwd::decode [xwd::capture $::viewer::w(canvas) @TMP@/shot.xwd]]
                lmap {cx cy} $points { lindex [dict get $shot rows] $cy $cx }
            }
            # The grey values at the centres of the five blocks.
            proc shown {} {
                lmap p [pixels {8 8 24 8 40 8 56 8 72 8}] { lindex $p 0 }
            }
            # The same centres read by the reader with a format string.
            proc reader {format {file {}}} {
                if {$file eq ""} { set file [lindex @FILES@ 0] }
                set img [image create photo -file $file -format $format]
                set out [lmap i {0 1 2 3 4} { lindex [$img get [expr {16 * $i + 8}] 8] 0 }]
                image delete $img
                return $out
            }
            # Types a value into an entry and presses Return.
            proc type {entry value} {
                focus -force $entry
                update
                $entry delete 0 end
                $entry insert 0 $value
                event generate $entry <Return>
                settle
            }
            # Drags with the first button on a widget from (x0, y0) to (x1, y1).
            proc drag {widget x0 y0 x1 y1} {
                event generate $widget <Motion> -x $x0 -y $y0 -warp 1
                event generate $widget <ButtonPress-1> -x $x0 -y $y0
                event generate $widget <B1-Motion> -x $x1 -y $y1 -state 256
                event generate $widget <ButtonRelease-1> -x $x1 -y $y1
                settle
            }
            # Drags on the canvas from image pixel p0 to p1.
            proc dragImage {x0 y0 x1 y1} {
                drag $::viewer::w(canvas) {*}[viewer::canvasPointOf $x0 $y0] \
                    {*}[viewer::canvasPointOf $x1 $y1]
            }
            proc boxes {} {
                lmap key {min max level window gamma} { set ::viewer::ctl($key) }
            }
            # The texts of a canvas's items with a tag, from left to right.
            proc texts {c tag} {
                set items [lsort -real -index 0 [lmap item [$c find withtag $tag] {
                    list [lindex [$c coords $item] 0] $item
                }]]
                lmap pair $items { $c itemcget [lindex $pair 1] -text }
            }
            # A pixel of a widget, from a screenshot of it.
            proc widgetPixel {widget x y} {
                update
                set shot [xwd::decode [xwd::capture $widget @TMP@/widget.xwd]]
                lindex [dict get $shot rows] $y $x
            }
        }
        append child $script "\nexit\n"
        set child [string map [list @RAWTOOL@ [list [file join $::buildDir bin rawtool]] \
            @XWD@ [list [file join $::srcdir tools xwd.tcl]] \
            @FILES@ [list $files] @OPTS@ [list $opts] @TMP@ [list $::tmpdir]] $child]
        # Under a sanitizer run, leak checking stays off in the viewer's
        # process: Tk's widgets keep small colour and border caches until
        # the process ends.  The held images are checked elsewhere.
        set savedAsan [expr {[info exists ::env(ASAN_OPTIONS)] ? [list $::env(ASAN_OPTIONS)] : {}}]
        if {[llength $savedAsan]} { append ::env(ASAN_OPTIONS) :detect_leaks=0 }
        try {
            lassign [runChild $child] status out err
        } finally {
            if {[llength $savedAsan]} { set ::env(ASAN_OPTIONS) [lindex $savedAsan 0] }
        }
        if {$status != 0 || $err ne ""} {
            return -code error "viewer child failed ($status): $err\n$out"
        }
        return $out
    } finally {
        xdisplay::stop
    }
}

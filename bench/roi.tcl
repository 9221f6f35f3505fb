# roi.tcl --
#
#	Benchmark of the viewer's ROI manager: Multi-measure of 20 selections
#	(rectangles, ovals and polygons of 60 to 200 pixels across) over every
#	frame of a stack of 200 frames of 1024² floats, against numpy doing
#	the same: for each frame and selection the mean, max and sum of the
#	selection's pixels, with the pixels found once (boolean masks, and
#	their flat indices; the faster of the two counts).  Timed: the tools
#	library's measureshapes alone (on its threads and on one), the rows
#	of the viewer's results, and the whole Multi-measure with the table
#	drawn.  Each a fresh
#	process, the stack in the page cache and held; numpy's time after its
#	frames are in memory.  Writes section "roi" of bench/results.md.
#
#	Usage: tclsh roi.tcl --build BUILD_DIR --data DIR --results FILE
#	           [--runs N] [--frames N] [--frame N] [--strict 0|1]

set here [file dirname [file normalize [info script]]]
source [file join $here sections.tcl]
source [file join $here common.tcl]
source [file join $here float_file.tcl]

array set opt {--build {} --data {} --results {} --runs 5 --frames 200 --frame 1024 --strict 0}
foreach {key value} $argv {
    if {![info exists opt($key)]} {
        puts stderr "usage: tclsh roi.tcl --build DIR --data DIR --results FILE\
            ?--runs N? ?--frames N? ?--frame N? ?--strict 0|1?"
        exit 2
    }
    set opt($key) $value
}
foreach key {--build --data} {
    if {$opt($key) eq ""} { puts stderr "roi.tcl: $key is required"; exit 2 }
}
set rawtool [file normalize [file join $opt(--build) bin rawtool]]
file mkdir $opt(--data)
set side $opt(--frame)
set frames $opt(--frames)
set judged [expr {$side == 1024 && $frames == 200}]

# The selections, in pixels of a 1024² frame scaled to the side: {kind
# coordinates} as the viewer keeps them.
proc selections {side} {
    set out {}
    for {set k 0} {$k < 20} {incr k} {
        set size [expr {60 + ($k * 37) % 141}]
        set x [expr {(37 + $k * 211) % (1024 - $size)}]
        set y [expr {(91 + $k * 157) % (1024 - $size)}]
        set f [expr {$side / 1024.0}]
        lassign [lmap v [list $x $y [expr {$x + $size - 1}] [expr {$y + $size - 1}]] {
            expr {int($v * $f)}
        }] x0 y0 x1 y1
        switch -- [expr {$k % 3}] {
            0 { lappend out [list rect $x0 $y0 $x1 $y1] }
            1 { lappend out [list oval $x0 $y0 $x1 $y1] }
            2 {
                set mx [expr {($x0 + $x1) / 2}]
                set my [expr {($y0 + $y1) / 2}]
                lappend out [list polygon $mx $y0 $x1 $my $mx $y1 $x0 [expr {$my + ($y1 - $my) / 2}]]
            }
        }
    }
    return $out
}
set sels [selections $side]

# The stack: frames of side² floats after a RAW header of one tall image,
# read as headerless frames after the header's bytes.
set stack [writeFloatFile [file join $opt(--data) roi-stack-${frames}x$side.raw] \
    $side [expr {$side * $frames}] 1 5 97 -1]
exec cat $stack > /dev/null
set f [open $stack rb]
set offset 0
for {set i 0} {$i < 7} {incr i} { gets $f line; incr offset [expr {[string length $line] + 1}] }
close $f

set child {
    lassign $argv path side frames offset sels
    set argv0 -
    source @RAWTOOL@
    rawtool::findPackages
    rawtool::needTk 0
    package require quorix::viewer
    viewer::open [list $path] [list options [list -useheader 0 -width $side -height $side \
        -pixeltype float -images $frames -offset $offset]]
    update
    foreach s $sels { viewer::roi::add $s }
    set h [viewer::handleFor [viewer::currentPage]]
    set list {}
    for {set i 0} {$i < $frames} {incr i} { lappend list [list $h $i] }
    set shapes [lmap name [viewer::roi::names] { viewer::roi::shape $name }]
    set t0 [clock microseconds]
    set r [quorix::tools::measureshapes $list $shapes -median 0]
    set library [expr {([clock microseconds] - $t0) / 1e6}]
    set threads [quorix::tools::threads]
    quorix::tools::threads 1
    set t0 [clock microseconds]
    quorix::tools::measureshapes $list $shapes -median 0
    set single [expr {([clock microseconds] - $t0) / 1e6}]
    quorix::tools::threads $threads
    # A check that the numbers are there: the first selection's mean on the last frame.
    set check [dict get [lindex [dict get [lindex $r end 0] channels] 0] mean]
    dict set ::viewer::measures median 0
    set t0 [clock microseconds]
    viewer::addResults [viewer::roi::all] [viewer::framesOf 0]
    set rows [expr {([clock microseconds] - $t0) / 1e6}]
    viewer::clearResults
    set t0 [clock microseconds]
    viewer::roi::multiMeasure
    update
    set shown [expr {([clock microseconds] - $t0) / 1e6}]
    puts [list library $library single $single threads $threads rows $rows shown $shown count [llength $::viewer::results] \
        check $check]
    exit
}
set childFile [file join $opt(--data) roi-child.tcl]
set f [open $childFile w]
puts $f [string map [list @RAWTOOL@ [list $rawtool]] $child]
close $f

# numpy: the same pixels (the inside rule of the tools, written out), the
# mean, max and sum of each selection on each frame; best of three.
set numpyScript {
import sys, time, json
import numpy as np
path, side, frames, offset = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
sels = json.loads(sys.argv[5])
a = np.fromfile(path, dtype='<f4', offset=offset, count=frames * side * side).reshape(frames, side, side)
yy, xx = np.mgrid[0:side, 0:side]
cx, cy = xx + 0.5, yy + 0.5
def mask(s):
    kind, c = s[0], s[1:]
    if kind in ('rect', 'oval'):
        x0, y0, x1, y1 = min(c[0], c[2]), min(c[1], c[3]), max(c[0], c[2]), max(c[1], c[3])
        if kind == 'rect':
            return (xx >= x0) & (xx <= x1) & (yy >= y0) & (yy <= y1)
        ra, rb = (x1 - x0 + 1) / 2, (y1 - y0 + 1) / 2
        return ((cx - x0 - ra) / ra) ** 2 + ((cy - y0 - rb) / rb) ** 2 <= 1
    pts = [(c[i] + 0.5, c[i + 1] + 0.5) for i in range(0, len(c), 2)]
    inside = np.zeros((side, side), bool)
    for k in range(len(pts)):
        (xa, ya), (xb, yb) = pts[k], pts[(k + 1) % len(pts)]
        with np.errstate(divide='ignore', invalid='ignore'):
            inside ^= ((ya > cy) != (yb > cy)) & (cx < xa + (cy - ya) * (xb - xa) / (yb - ya))
    return inside
masks = [mask(s) for s in sels]
flat = [np.flatnonzero(m) for m in masks]
def by_mask():
    out = []
    for f in a:
        for m in masks:
            v = f[m]
            out.append((v.mean(), v.max(), v.sum()))
    return out
def by_index():
    out = []
    for f in a:
        r = f.ravel()
        for i in flat:
            v = r.take(i)
            out.append((v.mean(), v.max(), v.sum()))
    return out
best = {}
for name, fn in (('mask', by_mask), ('index', by_index)):
    for i in range(3):
        t = time.perf_counter()
        res = fn()
        t = time.perf_counter() - t
        best[name] = min(best.get(name, t), t)
print(best['mask'], best['index'], float(res[-len(sels)][0]), sum(int(m.sum()) for m in masks))
}

proc jsonSels {sels} {
    return "\[[join [lmap s $sels { string cat "\[\"[lindex $s 0]\"," [join [lrange $s 1 end] ,] "\]" }] ,]\]"
}

set python [findPython numpy]
set numpy {}
if {$python ne ""} {
    lassign [exec env -u LD_PRELOAD $python -c $numpyScript $stack $side $frames $offset \
        [jsonSels $sels] 2>@stderr] byMask byIndex numpyCheck pixels
    set numpy [expr {min($byMask, $byIndex)}]
    puts "numpy: masks $byMask s, indices $byIndex s, $pixels pixels in the selections"
}

set library {}
set single {}
set rows {}
set shown {}
for {set i 0} {$i < $opt(--runs)} {incr i} {
    set r [lindex [split [string trim [exec [info nameofexecutable] $childFile $stack $side \
        $frames $offset $sels]] \n] end]
    lappend library [dict get $r library]
    lappend single [dict get $r single]
    lappend rows [dict get $r rows]
    lappend shown [dict get $r shown]
    puts "run $i: $r"
}
set library [median $library]
set single [median $single]
set rows [median $rows]
set shown [median $shown]
if {$python ne "" && abs([dict get $r check] - $numpyCheck) > 1e-4 * abs($numpyCheck)} {
    puts stderr "roi.tcl: the mean differs from numpy's: [dict get $r check] and $numpyCheck"
    exit 1
}

set failed 0
set table "| target | measured | limit | result |\n|---|---:|---:|---|\n"
if {$numpy ne ""} {
    foreach {label measured} [list \
            "multi-measure of 20 selections over $frames frames of $side² (the tools library)" $library \
            "the same on one thread" $single \
            "the same through the viewer's Multi-measure into the results' rows" $rows] {
        set limit [expr {1.5 * $numpy}]
        set v [verdict [expr {$measured / $numpy}] 1.5 $judged]
        if {$v eq "FAIL"} { incr failed }
        append table [format "| %s | %.3f s | %.3f s (1.5 × numpy, %.3f s) | %s |\n" $label \
            $measured $limit $numpy $v]
    }
}
set text "# ROI manager benchmarks\n\nWritten by `bench/roi.tcl` (the `bench_roi` target, on a Release build). Do not edit by hand.\n\n"
append text [dateLine [file dirname $here]]
append text "- load average (1, 5, 15 min) at the end: [loadAverages]\n"
append text "- each figure: the median of $opt(--runs) fresh viewer processes with the stack held;\
    numpy: the best of three passes after its frames are in memory, the faster of boolean masks\
    ([expr {$numpy eq "" ? "n/a" : [format %.3f $byMask]}] s) and flat indices\
    ([expr {$numpy eq "" ? "n/a" : [format %.3f $byIndex]}] s), single-threaded; ours: the\
    frames shared among threads (up to 16, as the processors allow), and on one\n\n"
append text $table
append text "\nThe viewer's Multi-measure with the results table drawn ([expr {$frames * 20}] rows):\
    [format %.3f $shown] s.\n"
puts $text
if {$opt(--results) ne ""} {
    resultsSection::write $opt(--results) roi $text
    puts "written to section roi of $opt(--results)"
}
exit [expr {$opt(--strict) && $failed ? 1 : 0}]

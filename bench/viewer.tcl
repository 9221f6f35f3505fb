# viewer.tcl --
#
#	Benchmarks of the viewer, each a fresh process on a private X server as
#	a user starts it: the time from the start of the process until a 4096²
#	float RGB page is on the screen (one file and two), the time from a
#	control's move until the new mapping is on the screen, the memory of
#	the process against its samples and its photo, and the same for a
#	16384² float file.  Then the measuring: the statistics of a 2000 x 2000
#	polygon on the 4096² page, a mean z-projection of a stack of 100
#	frames of 1024² floats against numpy's mean(axis=0) over the same
#	frames, and playback of that stack at 1:1.  Writes section "viewer" of
#	bench/results.md.
#
#	Usage: tclsh viewer.tcl --build BUILD_DIR --data DIR --results FILE
#	           [--runs N] [--size N] [--big N] [--frames N] [--frame N]
#	           [--strict 0|1]
#	--size, --big, --frames and --frame shrink the data for a quick run
#	(its figures are then not judged).

set here [file dirname [file normalize [info script]]]
source [file join $here sections.tcl]
source [file join $here common.tcl]
source [file join $here float_file.tcl]

array set opt {--build {} --data {} --results {} --runs 5 --size 4096 --big 16384 --strict 0
    --frames 100 --frame 1024}
foreach {key value} $argv {
    if {![info exists opt($key)]} {
        puts stderr "usage: tclsh viewer.tcl --build DIR --data DIR --results FILE\
            ?--runs N? ?--size N? ?--big N? ?--frames N? ?--frame N? ?--strict 0|1?"
        exit 2
    }
    set opt($key) $value
}
foreach key {--build --data} {
    if {$opt($key) eq ""} { puts stderr "viewer.tcl: $key is required"; exit 2 }
}
set rawtool [file normalize [file join $opt(--build) bin rawtool]]
file mkdir $opt(--data)


# The child: opens the viewer on the files, reports when the first page is
# on the screen, then moves the minimum slider a few times and reports how
# long each change took to reach the screen, and its memory.
set child {
    set t0 [lindex $argv 0]
    set files [lrange $argv 1 end]
    set argv0 -
    source @RAWTOOL@
    rawtool::findPackages
    rawtool::needTk 0
    package require quorix::viewer
    viewer::open $files {}
    update idletasks
    set shown [clock microseconds]
    proc memory {} {
        set f [open /proc/self/status]
        set text [read $f]
        close $f
        regexp {VmRSS:\s+(\d+)} $text -> rss
        regexp {VmHWM:\s+(\d+)} $text -> hwm
        list [expr {$rss * 1024}] [expr {$hwm * 1024}]
    }
    # The histogram and the rest follow the picture at once: let them finish.
    update
    set changes {}
    foreach t {0.30 0.35 0.40 0.45 0.50 0.55 0.60} {
        set start [clock microseconds]
        $::viewer::w(minScale) set $t
        update
        lappend changes [expr {([clock microseconds] - $start) / 1e6}]
    }
    set photo [expr {[image width $::viewer::w(shown)] * [image height $::viewer::w(shown)] * 4}]
    set samples 0
    foreach path [viewer::heldFiles] {
        incr samples [expr {[file size $path] - 0}]
    }
    puts [list shown [expr {($shown - $t0) / 1e6}] changes $changes memory [memory] \
        photo $photo samples $samples held [llength [viewer::heldFiles]]]
    exit
}
set childFile [file join $opt(--data) viewer-child.tcl]
set f [open $childFile w]
puts $f [string map [list @RAWTOOL@ [list $rawtool]] $child]
close $f

# The measuring child: on the float RGB page, the statistics of a polygon
# in a square of 2000/4096 of its side (select, measure and the panel);
# on the stack, the mean z-projection of all frames (the tools library's
# work alone, then as a page), and stepping through the frames at 1:1.
set measureChild {
    lassign $argv mode path side frames offset
    set argv0 -
    source @RAWTOOL@
    rawtool::findPackages
    rawtool::needTk 0
    package require quorix::viewer
    proc cpu {} {
        set f [open /proc/self/stat]
        set s [read $f]
        close $f
        set s [string range $s [string last ")" $s]+2 end]
        expr {([lindex $s 11] + [lindex $s 12]) / double(100)}
    }
    if {$mode eq "polygon"} {
        viewer::open [list $path] {}
        update
        set a [expr {int($side * 500 / 4096)}]
        set b [expr {int($side * 2500 / 4096)}]
        set m [expr {($a + $b) / 2}]
        set polygon [list $a $a $b $a $b $m $m $b $a $m]
        set t0 [clock microseconds]
        viewer::select polygon {*}$polygon
        update idletasks
        set t [expr {([clock microseconds] - $t0) / 1e6}]
        puts [list polygon $t area [dict get [viewer::selectionStats] area]]
        exit
    }
    set opts [list options [list -useheader 0 -width $side -height $side -pixeltype float \
        -images $frames -offset $offset]]
    viewer::open [list $path] $opts
    update
    set h [viewer::handleFor [viewer::currentPage]]
    set list {}
    for {set i 0} {$i < $frames} {incr i} { lappend list [list $h $i] }
    set c0 [cpu]
    set t0 [clock microseconds]
    [quorix::tools::project mean $list] close
    set project [expr {([clock microseconds] - $t0) / 1e6}]
    set projectCpu [expr {[cpu] - $c0}]
    set t0 [clock microseconds]
    viewer::project mean
    update
    set page [expr {([clock microseconds] - $t0) / 1e6}]
    # Playback at 1:1 at the highest rate it takes, through the frames once.
    viewer::showPage 0
    update
    viewer::setZoom 1
    update
    set ::viewer::ctl(fps) 100
    set ::shown 0
    trace add variable ::viewer::current write {apply {args { incr ::shown }}}
    set t0 [clock microseconds]
    viewer::startPlayback
    while {$::shown < $frames - 1} { vwait ::viewer::current }
    set fps [expr {($frames - 1) / (([clock microseconds] - $t0) / 1e6)}]
    viewer::stopPlayback
    puts [list project $project cpu $projectCpu page $page fps $fps zoom [viewer::setting zoom]]
    exit
}
set measureFile [file join $opt(--data) viewer-measure.tcl]
set f [open $measureFile w]
puts $f [string map [list @RAWTOOL@ [list $rawtool]] $measureChild]
close $f

# numpy's mean over the frames of the stack, its process time after the
# frames are in memory (best of three), or "" without numpy.
proc numpyMean {path frames side offset} {
    set script {
import sys, time
import numpy as np
path, frames, side, offset = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
a = np.fromfile(path, dtype='<f4', offset=offset, count=frames * side * side).reshape(frames, side, side)
best = None
for i in range(3):
    t = time.process_time()
    m = a.mean(axis=0)
    t = time.process_time() - t
    best = t if best is None else min(best, t)
print(best)
}
    foreach python {/usr/bin/python3 python3} {
        if {[auto_execok $python] eq ""} continue
        if {![catch {exec $python -c $script $path $frames $side $offset 2>@1} out]} {
            return [lindex [split [string trim $out] \n] end]
        }
    }
    return {}
}

proc runViewer {files} {
    set t0 [clock microseconds]
    set out [exec [info nameofexecutable] $::childFile $t0 {*}$files]
    return [lindex [split [string trim $out] \n] end]
}

set size $opt(--size)
set big $opt(--big)
puts "writing the test files in $opt(--data) ..."
set a [writeFloatFile [file join $opt(--data) rgb-$size-a.raw] $size $size 3 1 64 -1]
set b [writeFloatFile [file join $opt(--data) rgb-$size-b.raw] $size $size 3 2 64 -1]
set g [writeFloatFile [file join $opt(--data) grey-$big.raw] $big $big 1 3 64 -1]
# The files come from the page cache in every run, as after a first look.
foreach path [list $a $b $g] { exec cat $path > /dev/null }

set results {}
foreach {name files} [list one [list $a] two [list $a $b] big [list $g]] {
    set shown {}
    set changes {}
    set rss {}
    set hwm {}
    for {set i 0} {$i < $opt(--runs)} {incr i} {
        set r [runViewer $files]
        lappend shown [dict get $r shown]
        lappend changes [median [dict get $r changes]]
        lassign [dict get $r memory] m p
        lappend rss $m
        lappend hwm $p
        set last $r
    }
    dict set results $name [dict create shown [median $shown] change [median $changes] \
        rss [median $rss] hwm [tcl::mathfunc::max {*}$hwm] photo [dict get $last photo] \
        samples [dict get $last samples] held [dict get $last held]]
    puts "$name: [dict get $results $name]"
}

# The stack: frames of frame² floats after a RAW header of one tall image.
set stack [writeFloatFile [file join $opt(--data) stack-$opt(--frames)x$opt(--frame).raw] \
    $opt(--frame) [expr {$opt(--frame) * $opt(--frames)}] 1 4 97 -1]
exec cat $stack > /dev/null
set f [open $stack rb]
set offset 0
for {set i 0} {$i < 7} {incr i} { gets $f line; incr offset [expr {[string length $line] + 1}] }
close $f
set polygon {}
set project {}
set projectCpu {}
set page {}
set fps {}
for {set i 0} {$i < $opt(--runs)} {incr i} {
    set r [lindex [split [string trim [exec [info nameofexecutable] $measureFile polygon $a $size]] \n] end]
    lappend polygon [dict get $r polygon]
    set r [lindex [split [string trim [exec [info nameofexecutable] $measureFile stack $stack \
        $opt(--frame) $opt(--frames) $offset]] \n] end]
    lappend project [dict get $r project]
    lappend projectCpu [dict get $r cpu]
    lappend page [dict get $r page]
    lappend fps [dict get $r fps]
}
set numpy [numpyMean $stack $opt(--frames) $opt(--frame) $offset]
dict set results measure [dict create polygon [median $polygon] project [median $project] \
    cpu [median $projectCpu] page [median $page] fps [median $fps] numpy $numpy]
puts "measure: [dict get $results measure]"

proc mib {bytes} { format %.0f [expr {$bytes / 1048576.0}] }

# The targets: {label measured limit unit}.
set one [dict get $results one]
set two [dict get $results two]
set bigr [dict get $results big]
set rows {}
lappend rows [list "$size² float RGB page on the screen after the start" \
    [dict get $one shown] 1.0 s]
lappend rows [list "two such files: first page on the screen after the start" \
    [dict get $two shown] [expr {1.1 * [dict get $one shown]}] "s (1.1 × one file)"]
lappend rows [list "mapping change on the screen after the slider moves" \
    [dict get $one change] 0.150 s]
set budget [expr {1.5 * ([dict get $one samples] + [dict get $one photo])}]
lappend rows [list "peak memory with that page" [mib [dict get $one hwm]] [mib $budget] \
    "MiB (1.5 × (samples + photo))"]
lappend rows [list "$big² float file on the screen after the start" [dict get $bigr shown] 3.0 s]
set budget [expr {[dict get $bigr samples] + 100 * 1048576}]
lappend rows [list "peak memory with that page" [mib [dict get $bigr hwm]] [mib $budget] \
    "MiB (samples + 100 MiB)"]

set meas [dict get $results measure]
lappend rows [list "statistics of a 2000 × 2000 polygon on the $size² page (select to panel)" \
    [dict get $meas polygon] 0.2 s]
if {$numpy ne ""} {
    lappend rows [list "mean z-projection of $opt(--frames) frames of $opt(--frame)² float" \
        [dict get $meas project] [expr {1.5 * $numpy}] "s (1.5 × numpy's mean(axis=0), [format %.3f $numpy] s)"]
}
lappend rows [list "playback of that stack at 1:1: frames per second" \
    [dict get $meas fps] 25 "per s at least"]

set failed 0
set table "| target | measured | limit | result |\n|---|---:|---:|---|\n"
foreach row $rows {
    lassign $row label measured limit unit
    set ok [expr {[string match "*at least" $unit] ? $measured >= $limit : $measured <= $limit}]
    if {!$ok} { incr failed }
    append table [format "| %s | %s | %s %s | %s |\n" $label \
        [expr {[string is integer $measured] ? $measured : [format %.3f $measured]}] \
        [expr {[string is integer $limit] ? $limit : [format %.3f $limit]}] $unit \
        [expr {$ok ? "pass" : "FAIL"}]]
}
set load [loadAverages]
set revision [benchRevision [file dirname $here] {raw base tools}]
set text "# Viewer benchmarks\n\nWritten by `bench/viewer.tcl` (the `bench_viewer` target, on a Release build). Do not edit by hand.\n\n"
append text "- date: [clock format [clock seconds] -format {%Y-%m-%d %H:%M UTC} -gmt 1]\n"
append text "- source: $revision; load average (1, 5, 15 min) at the end: $load\n"
append text "- each figure: the median of $opt(--runs) fresh viewer processes (peak memory: the\
    largest); files read from the page cache; a change: the minimum slider moved, until the\
    picture and histogram markers are redrawn (median of 7 moves per process)\n"
append text "- memory: the process's peak resident size (VmHWM); samples: the file's bytes;\
    photo: 4 bytes per pixel of the shown photo\n\n"
append text $table
append text "\nFigures: one file [format %.3f [dict get $one shown]] s, two files [format %.3f [dict get $two shown]] s,\
    change [format %.3f [dict get $one change]] s, memory [mib [dict get $one hwm]] MiB\
    (samples [mib [dict get $one samples]] MiB, photo [mib [dict get $one photo]] MiB);\
    $big²: [format %.3f [dict get $bigr shown]] s, [mib [dict get $bigr hwm]] MiB\
    (samples [mib [dict get $bigr samples]] MiB), a change shown in\
    [format %.3f [dict get $bigr change]] s (every 32nd sample; the block means follow\
    0.25 s after the last change).  Measuring: the polygon's statistics\
    [format %.3f [dict get $meas polygon]] s; the mean projection [format %.3f [dict get $meas project]] s\
    (process time [format %.2f [dict get $meas cpu]] s over all threads; numpy\
    [expr {$numpy eq "" ? "not available" : "[format %.3f $numpy] s, single-threaded"}]),\
    opened as a page in [format %.3f [dict get $meas page]] s; playback\
    [format %.1f [dict get $meas fps]] frames per second.\n"
puts $table
if {$opt(--results) ne ""} {
    resultsSection::write $opt(--results) viewer $text
    puts "written to section viewer of $opt(--results)"
}
exit [expr {$opt(--strict) && $failed ? 1 : 0}]

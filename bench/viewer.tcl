# viewer.tcl --
#
#	Benchmarks of the viewer, each a fresh process on a private X server as
#	a user starts it: the time from the start of the process until a 4096²
#	float RGB page is on the screen (one file and two), the time from a
#	control's move until the new mapping is on the screen, the memory of
#	the process against its samples and its photo, and the same for a
#	16384² float file.  Writes section "viewer" of bench/results.md.
#
#	Usage: tclsh viewer.tcl --build BUILD_DIR --data DIR --results FILE
#	           [--runs N] [--size N] [--big N] [--strict 0|1]
#	--size and --big shrink the images for a quick run (their figures are
#	then not judged).

set here [file dirname [file normalize [info script]]]
source [file join $here sections.tcl]
source [file join $here common.tcl]
source [file join $here float_file.tcl]

array set opt {--build {} --data {} --results {} --runs 5 --size 4096 --big 16384 --strict 0}
foreach {key value} $argv {
    if {![info exists opt($key)]} {
        puts stderr "usage: tclsh viewer.tcl --build DIR --data DIR --results FILE\
            ?--runs N? ?--size N? ?--big N? ?--strict 0|1?"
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

set failed 0
set table "| target | measured | limit | result |\n|---|---:|---:|---|\n"
foreach row $rows {
    lassign $row label measured limit unit
    set ok [expr {$measured <= $limit}]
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
    0.25 s after the last change).\n"
puts $table
if {$opt(--results) ne ""} {
    resultsSection::write $opt(--results) viewer $text
    puts "written to section viewer of $opt(--results)"
}
exit [expr {$opt(--strict) && $failed ? 1 : 0}]

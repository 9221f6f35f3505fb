# follow.tcl --
#
#	The live view's benchmarks, run by bench/follow.sh under a private X
#	server: a writer process (a simulated detector) writes frames into a
#	folder while the viewer, in this process, follows it.
#
#	  latency: the newest 2048² float32 frame on screen after its last
#	    byte is written (the writer logs the moment it renamed the whole
#	    file in; the viewer the moment the frame's picture is put and
#	    drawn), writer at 20 frames/s, through change events and through
#	    polling at 20 ms: the median;
#	  burst: 512² float32 frames at 100/s for 10 s, --keep 50: every frame
#	    counted (shown or skipped), the viewer's resident memory once the
#	    ring is full and at the end;
#	  python: quorix.follow over 1024² float32 frames already written
#	    against numpy.fromfile of the same files (given by --python).
#
#	Usage: tclsh follow.tcl --pkgdir DIR --results FILE ?--python PY?
#	  ?--frames N? (latency frames per mode, default 60)

set here [file dirname [file normalize [info script]]]
source [file join $here sections.tcl]
array set arg {--pkgdir {} --results {} --python {} --frames 60 --seconds 10}
array set arg $argv
lappend auto_path $arg(--pkgdir)
package require Tk
package require quorix::raw
package require quorix::viewer

set work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] quorix-follow-bench-[pid]]
file mkdir $work

# A writer process: count frames of w x h float32 every period ms into
# dir, each written as NAME.part and renamed to NAME.raw; logs "NAME
# clock-microseconds" after each rename.
proc startWriter {dir w h count period log} {
    set script [file join $::work writer.tcl]
    set f [open $script w]
    puts $f [string map [list @DIR@ [list $dir] @W@ $w @H@ $h @N@ $count @P@ $period \
        @LOG@ [list $log]] {
        set header "Magic=RAW\nWidth=@W@\nHeight=@H@\nNumChan=1\nByteOrder=Intel\nScanOrder=TopDown\nPixelType=float\n"
        set row [binary format r* [lrepeat @W@ 1.0]]
        set data [string repeat $row @H@]
        set log [open @LOG@ w]
        fconfigure $log -buffering line
        set start [clock milliseconds]
        for {set i 1} {$i <= @N@} {incr i} {
            set due [expr {$start + $i * @P@}]
            set wait [expr {$due - [clock milliseconds]}]
            if {$wait > 0} { after $wait }
            set name [format f%05d $i]
            set f [open @DIR@/$name.raw.part wb]
            fconfigure $f -buffersize 1048576
            puts -nonewline $f $header
            puts -nonewline $f $data
            close $f
            file rename @DIR@/$name.raw.part @DIR@/$name.raw
            puts $log "$name [clock microseconds]"
        }
        close $log
    }]
    close $f
    open |[list [info nameofexecutable] $script] r
}

proc readLog {log} {
    set f [open $log]
    set out {}
    foreach line [split [string trim [read $f]] \n] { dict set out {*}$line }
    close $f
    return $out
}

proc median {values} {
    set s [lsort -real $values]
    set n [llength $s]
    if {!$n} { return NaN }
    expr {$n % 2 ? [lindex $s [expr {$n / 2}]] : ([lindex $s [expr {$n / 2 - 1}]] + [lindex $s [expr {$n / 2}]]) / 2.0}
}

proc rss {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp {VmRSS:\s+(\d+)} $text -> kb
    return $kb
}

# The moment each frame's picture was put and drawn: the file's name and
# clock microseconds, after take has shown it.
proc traceShown {} {
    set ::shown {}
    trace add execution ::viewer::follow::take leave [list apply {{args} {
        set page [::viewer::currentPage]
        if {[dict exists $page frame]} {
            set name [file rootname [file tail [dict get $page frame path]]]
            if {![dict exists $::shown $name]} { dict set ::shown $name [clock microseconds] }
        }
    }}]
}

proc waitWriter {chan {extra 300}} {
    fconfigure $chan -blocking 0
    while {![eof $chan]} {
        read $chan
        after 20 {set ::tick 1}
        vwait ::tick
    }
    catch {close $chan}
    after $extra {set ::tick 1}
    vwait ::tick
}

# --- latency ----------------------------------------------------------------

set first 1
proc openOn {dir follow} {
    if {$::first} {
        viewer::openFollow [list $dir] {} $follow
        set ::first 0
    } else {
        viewer::follow::stop
        set ::viewer::pages {}
        viewer::follow::start {} $follow
        viewer::follow::add $dir
    }
    update
}

set latency {}
foreach {mode follow} {events {keep 5} polling {keep 5 events 0 poll 20}} {
    set dir [file join $work $mode]
    file mkdir $dir
    openOn $dir $follow
    traceShown
    set log [file join $work $mode.log]
    set chan [startWriter $dir 2048 2048 $arg(--frames) 50 $log]
    waitWriter $chan
    set written [readLog $log]
    set lags {}
    dict for {name t} $written {
        if {[dict exists $::shown $name]} {
            lappend lags [expr {([dict get $::shown $name] - $t) / 1000.0}]
        }
    }
    set k [viewer::follow::currentSource]
    dict set latency $mode [dict create median [format %.1f [median $lags]] \
        shown [llength $lags] written [dict size $written] \
        arrived [viewer::follow::source $k arrived] skipped [viewer::follow::source $k skipped]]
    trace remove execution ::viewer::follow::take leave [lindex [trace info execution ::viewer::follow::take] 0 1]
    file delete -force $dir
}

# --- a burst at 100 frames/s ------------------------------------------------

set dir [file join $work burst]
file mkdir $dir
openOn $dir {keep 50}
set total [expr {$arg(--seconds) * 100}]
set chan [startWriter $dir 512 512 $total 10 [file join $work burst.log]]
fconfigure $chan -blocking 0
set marks {}
set started [clock milliseconds]
while {![eof $chan]} {
    read $chan
    after 100 {set ::tick 1}
    vwait ::tick
    set t [expr {[clock milliseconds] - $started}]
    # After the ring is full (50 frames at 100/s, with room): from 2 s on.
    if {$t >= 2000 && ![dict exists $marks full]} { dict set marks full [rss] }
}
catch {close $chan}
after 500 {set ::tick 1}
vwait ::tick
dict set marks end [rss]
set k [viewer::follow::currentSource]
set burst [dict create written $total arrived [viewer::follow::source $k arrived] \
    skipped [viewer::follow::source $k skipped] kept [llength [viewer::follow::source $k ring]] \
    full [dict get $marks full] end [dict get $marks end]]
dict set burst growth [format %.2f [expr {100.0 * ([dict get $marks end] - [dict get $marks full]) / [dict get $marks full]}]]
viewer::follow::stop
file delete -force $dir

# --- quorix.follow ----------------------------------------------------------

set python {}
if {$arg(--python) ne ""} {
    set python [exec $arg(--python) [file join $here follow_python.py] [file join $work py]]
}

# --- the section -----------------------------------------------------------

proc result {measured limit {less 1}} {
    if {![string is double -strict $measured]} { return FAIL }
    expr {($less ? $measured <= $limit : $measured >= $limit) ? "pass" : "FAIL"}
}
set lines {}
lappend lines "## Live view" ""
lappend lines "Written by `bench/follow.sh`. Do not edit by hand." ""
lappend lines "- date: [clock format [clock seconds] -format {%Y-%m-%d %H:%M UTC} -gmt 1]"
lappend lines "- cores: [exec nproc]; load average (1 min) at end [lindex [split [exec cat /proc/loadavg]] 0]"
lappend lines "- source: [expr {[catch {exec git -C $here rev-parse --short HEAD} rev] ? "unknown" : "commit $rev"}]"
lappend lines "- writer: a separate process, each frame written as NAME.raw.part and renamed in; latency from the rename to the frame put and drawn by the viewer" ""
lappend lines "| target | measured | limit | result |" "|---|---:|---:|---|"
set e [dict get $latency events]
set p [dict get $latency polling]
lappend lines "| newest 2048² float32 frame on screen after its last byte, change events, writer at 20/s (median ms) | [dict get $e median] | 50 | [result [dict get $e median] 50] |"
lappend lines "| the same, polling at 20 ms (median ms) | [dict get $p median] | 80 | [result [dict get $p median] 80] |"
set counted [expr {[dict get $burst arrived] == [dict get $burst written]}]
lappend lines "| 100 frames/s for 10 s, --keep 50: every frame counted | [dict get $burst arrived] of [dict get $burst written] | all | [expr {$counted ? "pass" : "FAIL"}] |"
lappend lines "| the same: resident memory growth from the full ring (2 s) to the end (%) | [dict get $burst growth] | 5 | [result [dict get $burst growth] 5] |"
if {$python ne ""} {
    set ratio [dict get $python ratio]
    lappend lines "| quorix.follow over 1024² float32 frames already written / numpy.fromfile | [format %.3f $ratio] | ≥ 0.8 | [result $ratio 0.8 0] |"
}
lappend lines "" "| figure | value |" "|---|---:|"
foreach mode {events polling} {
    set d [dict get $latency $mode]
    lappend lines "| $mode: frames written, arrived, shown (timed), skipped | [dict get $d written], [dict get $d arrived], [dict get $d shown], [dict get $d skipped] |"
}
lappend lines "| burst: frames shown+skipped, skipped, kept | [dict get $burst arrived], [dict get $burst skipped], [dict get $burst kept] |"
lappend lines "| burst: resident memory at 2 s and at the end (KiB) | [dict get $burst full], [dict get $burst end] |"
if {$python ne ""} {
    lappend lines "| quorix.follow, numpy.fromfile: frames/s (median of [dict get $python runs] runs of [dict get $python frames] frames) | [format %.0f [dict get $python follow]], [format %.0f [dict get $python numpy]] |"
}
set text [join $lines \n]
puts $text
if {$arg(--results) ne ""} { resultsSection::write $arg(--results) follow $text }
file delete -force $work
exit

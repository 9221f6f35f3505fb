# common.tcl --
#
#	What the benchmark scripts share: their options, timing by interleaved
#	runs, the other programs they compare with, verdicts, the median of
#	timings, the machine's load average (other work disturbs the figures,
#	so it is recorded) and the commit measured.

proc median {xs} {
    set s [lsort -real $xs]
    set n [llength $s]
    if {$n % 2} { return [lindex $s [expr {$n / 2}]] }
    expr {([lindex $s [expr {$n / 2 - 1}]] + [lindex $s [expr {$n / 2}]]) / 2.0}
}

# The load averages over 1, 5 and 15 minutes, or "?".
proc loadAverages {} {
    if {[catch {open /proc/loadavg} fd]} { return "? ? ?" }
    set l [lrange [read $fd] 0 2]
    close $fd
    return $l
}
proc loadAverage {} { lindex [loadAverages] 0 }

# The commit of the tree at top, "commit abc1234", with a word when the
# sources in dirs differ from it.  A copy of the tree without git (a run in
# a Debian 13 root) takes it from BENCH_REVISION; else "unknown".
proc benchRevision {top dirs} {
    if {![catch {exec git -C $top rev-parse --short HEAD} rev]} {
        set revision "commit $rev"
        if {![catch {exec git -C $top status --porcelain -- {*}$dirs} st] && $st ne ""} {
            append revision " with uncommitted changes in [join [lmap d $dirs {string cat $d /}] { or }]"
        }
        return $revision
    }
    if {[info exists ::env(BENCH_REVISION)] && $::env(BENCH_REVISION) ne ""} {
        return $::env(BENCH_REVISION)
    }
    return unknown
}

# The options of a benchmark script (name: its file name): --build and
# --data are required, --results, --runs, --size and --strict have their
# defaults.  Sets the caller's array opt; exits with usage on a bad word.
proc benchOptions {name argv} {
    upvar 1 opt opt
    array set opt {--build {} --data {} --results {} --runs 7 --size 4096 --strict 0}
    foreach {key value} $argv {
        if {![info exists opt($key)]} {
            puts stderr "usage: tclsh $name --build DIR --data DIR --results FILE\
                ?--runs N? ?--size N? ?--strict 0|1?"
            exit 2
        }
        set opt($key) $value
    }
    foreach key {--build --data} {
        if {$opt($key) eq ""} { puts stderr "$name: $key is required"; exit 2 }
    }
}

# The first python3 that imports every module in modules, or "".
proc findPython {modules} {
    foreach candidate [list /usr/bin/python3 {*}[auto_execok python3]] {
        if {$candidate ne "" && ![catch {exec env -u LD_PRELOAD $candidate -c "import [join $modules ,]" 2>@1}]} {
            return $candidate
        }
    }
    return ""
}

# The contenders of the export targets that are not ours, for an n x n
# float32 grey file grey whose samples follow headerBytes, range lo..hi:
# a dict of vips8 and vips16 (shell lines of Debian's vips: rawload, then
# a * v + b to 0..255 or 0..65535, saved by the name's suffix) and pytiff
# (a python3 script: numpy fromfile, tifffile.imwrite; arguments FILE
# OFFSET OUT).  Files go to folder data.
proc exportContenders {grey n headerBytes lo hi data} {
    set a8 [expr {255.0 / ($hi - $lo)}]
    set a16 [expr {65535.0 / ($hi - $lo)}]
    set tmp [file join $data vips-tmp]
    set load "vips rawload $grey $tmp-in.v $n $n 1 --offset $headerBytes --format float --interpretation b-w"
    dict create \
        vips8 "$load && vips linear $tmp-in.v [file join $data vips8.png] $a8 [expr {-$lo * $a8}] --uchar" \
        vips16 "$load && vips linear $tmp-in.v $tmp-l.v $a16 [expr {-$lo * $a16}]\
            && vips cast $tmp-l.v [file join $data vips16.png]\[bitdepth=16\] ushort" \
        pytiff "import sys, numpy as np, tifffile
a = np.fromfile(sys.argv\[1\], '<f4', offset=int(sys.argv\[2\])).reshape($n, $n)
tifffile.imwrite(sys.argv\[3\], a)"
}

# The milliseconds that one run of command line cmd takes.
proc runOnce {cmd} {
    set t0 [clock microseconds]
    exec {*}$cmd >/dev/null 2>@stderr
    expr {([clock microseconds] - $t0) / 1e3}
}

# Times the contenders (a flat list of name and command line): one
# warm-up each, then runs rounds in which each runs once, interleaved.
# Returns a dict of name -> the times in ms.
proc timeAll {contenders runs} {
    foreach {name cmd} $contenders { runOnce $cmd }
    set times [dict create]
    foreach {name cmd} $contenders { dict set times $name {} }
    for {set r 0} {$r < $runs} {incr r} {
        foreach {name cmd} $contenders { dict lappend times $name [runOnce $cmd] }
    }
    return $times
}

# "pass" or "FAIL" for a ratio against its limit (at most, or at least
# when atLeast), "not judged" for a quick run.
proc verdict {ratio limit judged {atLeast 0}} {
    if {!$judged} { return "not judged" }
    set ok [expr {$atLeast ? $ratio >= $limit : $ratio <= $limit}]
    expr {$ok ? "pass" : "FAIL"}
}

# The line of a results section that says when, on what source and on
# how many processors it was measured (top: the source tree).
proc dateLine {top} {
    set revision [benchRevision $top {raw base tools}]
    return "- date: [clock format [clock seconds] -format {%Y-%m-%d %H:%M UTC} -gmt 1]; source: $revision;\
        [exec nproc] processors\n"
}

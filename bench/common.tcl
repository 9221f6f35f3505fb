# common.tcl --
#
#	What the benchmark scripts share: the median of timings, the machine's
#	load average (other work disturbs the figures, so it is recorded) and
#	the commit measured.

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

# xdisplay.tcl --
#
#	A private, temporary X server for Tk when no display is set: Xvfb on a
#	free display number, reachable through its local socket only.  Xvfb
#	runs under a small shell that stops it when its standard input ends,
#	so the server goes away with the tool even when the tool is killed.

namespace eval ::xdisplay {
    variable chan {}
    variable display {}
    variable serverPid {}
    variable log {}
    # How long to wait for the server to take connections.
    variable startTimeoutMs 15000
}

# Starts Xvfb and sets env(DISPLAY) to it.  The screen is 24-bit, so that
# photos show their colours exactly.  Returns the display name.
proc ::xdisplay::start {{screen 1280x1024x24}} {
    variable chan
    variable display
    variable log
    variable startTimeoutMs
    variable serverPid
    if {$chan ne ""} { return $display }
    set xvfb [auto_execok Xvfb]
    if {$xvfb eq ""} {
        return -code error "no X display: DISPLAY is not set and Xvfb is not\
            installed (install the Debian package xvfb, or set DISPLAY)"
    }
    set log [file join [tempDir] xvfb-[pid].log]
    # Xvfb picks a free display number itself and writes it to descriptor 3,
    # our pipe, once it takes connections.  Libraries preloaded into the
    # tool (a sanitizer's runtime, say) are kept out of the server.
    set script {env -u LD_PRELOAD "$@" -displayfd 3 3>&1 1>>"$XLOG" 2>&1 </dev/null & p=$!
        echo "server $p"
        trap 'kill $p 2>/dev/null' EXIT
        cat >/dev/null
        kill $p 2>/dev/null; wait $p 2>/dev/null; exit 0}
    set ::env(XLOG) $log
    set chan [open |[list /bin/sh -c $script xdisplay {*}$xvfb -nolisten tcp \
        -screen 0 $screen] r+]
    unset ::env(XLOG)
    fconfigure $chan -blocking 0 -buffering line
    set deadline [expr {[clock milliseconds] + $startTimeoutMs}]
    set number ""
    set serverPid ""
    while {[clock milliseconds] < $deadline && ($number eq "" || $serverPid eq "")} {
        if {[gets $chan line] >= 0} {
            if {![regexp {^server (\d+)$} $line -> serverPid]} {
                set number [string trim $line]
            }
            continue
        }
        if {[eof $chan]} break
        after 20
    }
    if {![string is integer -strict $number]} {
        set why [readLog]
        stop
        return -code error "could not start Xvfb[expr {$why eq {} ? {} : ": $why"}]"
    }
    # The server keeps its log open; the name is needed no longer.
    file delete $log
    set display :$number
    set ::env(DISPLAY) $display
    return $display
}

# The process ids of the watching shell and of the server, for those who
# check that they are gone.
proc ::xdisplay::pids {} {
    variable chan
    variable serverPid
    if {$chan eq ""} { return {} }
    list {*}[pid $chan] $serverPid
}

# Stops the server, if one was started, and waits for it to end.
proc ::xdisplay::stop {} {
    variable chan
    variable display
    variable log
    if {$chan eq ""} return
    if {[info exists ::env(DISPLAY)] && $::env(DISPLAY) eq $display} {
        unset ::env(DISPLAY)
    }
    fconfigure $chan -blocking 1
    catch {close $chan}
    set chan {}
    set display {}
    if {$log ne ""} { file delete $log }
}

# The last line of the server's log: why it failed to start.
proc ::xdisplay::readLog {} {
    variable log
    if {$log eq "" || ![file exists $log]} { return {} }
    set f [open $log]
    set lines [split [string trim [read $f]] \n]
    close $f
    foreach line [lreverse $lines] {
        if {[string trim $line] ne ""} { return [string trim $line] }
    }
    return {}
}

proc ::xdisplay::tempDir {} {
    foreach dir [list [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : ""}] /tmp .] {
        if {$dir ne "" && [file isdirectory $dir] && [file writable $dir]} { return $dir }
    }
    return .
}

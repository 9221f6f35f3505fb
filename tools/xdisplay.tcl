# xdisplay.tcl --
#
#	A private, temporary X server for Tk when no display is set: Xvfb on a
#	free display number, reachable through its local socket only and only
#	with a random cookie of its own.  The cookie, and the server's log, live
#	in a folder that only this user can enter, made fresh for each server.
#	Xvfb runs under a small shell that stops it and removes that folder
#	when its standard input ends, so both go away with the tool even when
#	the tool is killed.

namespace eval ::xdisplay {
    variable chan {}
    variable display {}
    variable serverPid {}
    # The private folder with the authority file and the log.
    variable dir {}
    # DISPLAY and XAUTHORITY as they were before the server was started
    # (a list of the value, empty when unset).
    variable savedDisplay {}
    variable savedAuthority {}
    # How long to wait for the server to take connections.
    variable startTimeoutMs 15000
}

# Starts Xvfb and sets env(DISPLAY) and env(XAUTHORITY) to it.  The screen
# is 24-bit, so that photos show their colours exactly.  Returns the
# display name.  On Windows, where Tk draws on the desktop, nothing is
# started and the name is empty.
proc ::xdisplay::start {{screen 1280x1024x24}} {
    variable chan
    variable display
    variable dir
    variable startTimeoutMs
    variable serverPid
    variable savedAuthority
    variable savedDisplay
    if {$chan ne ""} { return $display }
    if {$::tcl_platform(platform) eq "windows"} { return {} }
    set xvfb [auto_execok Xvfb]
    if {$xvfb eq ""} {
        return -code error "no X display: DISPLAY is not set and Xvfb is not\
            installed (install the Debian package xvfb, or set DISPLAY)"
    }
    # Until the shell below has taken the folder over, a signal that ends
    # the tool removes it (and the files in it) through the tools' handler.
    set dir [privateDir]
    set auth [file join $dir auth]
    set owned [list $dir $auth [file join $dir xvfb.log]]
    foreach path $owned { onSignal remove $path }
    writeAuthority $auth [cookie]
    # Xvfb picks a free display number itself and writes it to descriptor 3,
    # our pipe, once it takes connections.  Libraries preloaded into the
    # tool (a sanitizer's runtime, say) are kept out of the server.  The
    # shell removes the private folder whichever way it ends: its traps are
    # set before the server starts, and the removal itself ignores the
    # signals, which a Ctrl-C sends to every process of the group (rm too).
    # The server runs in a session of its own (setsid, which here runs it
    # in the same process), so that a Ctrl-C cannot end it under the
    # processes still drawing on it: it ends when this shell does.
    set script {d=$1; shift
        trap 'trap "" HUP INT TERM; kill $p 2>/dev/null; rm -rf "$d"' EXIT
        trap 'exit 0' HUP INT TERM
        p=
        env -u LD_PRELOAD $SETSID "$@" -auth "$d/auth" -displayfd 3 3>&1 1>"$d/xvfb.log" 2>&1 </dev/null & p=$!
        echo "server $p"
        cat >/dev/null
        kill $p 2>/dev/null; wait $p 2>/dev/null; exit 0}
    set setsid [auto_execok setsid]
    # Its standard error is ours: a pipeline that collects it would have Tcl
    # make a temporary file, which a signal at that moment leaves behind.
    set chan [open |[list env SETSID=$setsid /bin/sh -c $script xdisplay $dir {*}$xvfb -nolisten tcp \
        -screen 0 $screen 2>@stderr] r+]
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
    if {$serverPid ne ""} {
        # The shell has its traps: the folder is its to remove.
        foreach path $owned { onSignal keep $path }
    }
    if {![string is integer -strict $number]} {
        set why [readLog]
        stop
        foreach path $owned { onSignal keep $path }
        return -code error "could not start Xvfb[expr {$why eq {} ? {} : ": $why"}]"
    }
    set display :$number
    set savedAuthority [savedValue XAUTHORITY]
    set savedDisplay [savedValue DISPLAY]
    set ::env(XAUTHORITY) $auth
    set ::env(DISPLAY) $display
    return $display
}

# Registers a path with the tools' signal handling (remove or keep), when
# the tools' library is loaded.
proc ::xdisplay::onSignal {what path} {
    if {[info commands ::quorix::tools::onsignal] ne ""} {
        ::quorix::tools::onsignal $what [file normalize $path]
    }
}

# A new folder that only this user may enter, made by an exclusive
# mkdir(2) (through mktemp where the tools' library is not loaded), so
# never one that someone else created or named beforehand; registered for
# removal on a signal.
proc ::xdisplay::privateDir {} {
    # The tools' library makes it and registers it for removal on a
    # signal in one step.
    if {[info commands ::quorix::tools::tempdir] ne ""} {
        if {[catch {::quorix::tools::tempdir [file join [tempDir] quorix-xvfb.]} made]} {
            return -code error "cannot start Xvfb: no private folder in [tempDir]: $made"
        }
        return $made
    }
    set mktemp [auto_execok mktemp]
    if {$mktemp eq ""} {
        return -code error "cannot start Xvfb: mktemp is not installed"
    }
    if {[catch {exec {*}$mktemp -d -p [tempDir] quorix-xvfb.XXXXXXXXXX} made]} {
        return -code error "cannot start Xvfb: no private folder in [tempDir]: $made"
    }
    onSignal remove $made
    return $made
}

# Sixteen random bytes.
proc ::xdisplay::cookie {} {
    set f [open /dev/urandom rb]
    try {
        set bytes [read $f 16]
    } finally {
        close $f
    }
    if {[string length $bytes] != 16} {
        return -code error "cannot start Xvfb: no random bytes for its cookie"
    }
    return $bytes
}

# Writes an X authority file with one entry: the cookie for any address
# and any display number of this host, so that the server (which reads every
# entry of the file) and Xlib (which takes an entry without a display
# number for every display) agree before the display number is known.  The
# file is created new, readable by this user only.
proc ::xdisplay::writeAuthority {path cookie} {
    set name MIT-MAGIC-COOKIE-1
    # Family 0xffff (any), address and display number left empty.
    set entry [binary format SSSSa*Sa* 0xffff 0 0 \
        [string length $name] $name [string length $cookie] $cookie]
    set f [open $path {WRONLY CREAT EXCL BINARY} 0o600]
    try {
        puts -nonewline $f $entry
    } finally {
        close $f
    }
}

# The process ids of the watching shell and of the server, for those who
# check that they are gone.
proc ::xdisplay::pids {} {
    variable chan
    variable serverPid
    if {$chan eq ""} { return {} }
    list {*}[pid $chan] $serverPid
}

# The private folder of the running server ({} when none runs).
proc ::xdisplay::folder {} {
    variable chan
    variable dir
    expr {$chan eq "" ? {} : $dir}
}

proc ::xdisplay::savedValue {name} {
    expr {[info exists ::env($name)] ? [list $::env($name)] : {}}
}

proc ::xdisplay::restore {name saved} {
    if {[llength $saved]} {
        set ::env($name) [lindex $saved 0]
    } else {
        unset -nocomplain ::env($name)
    }
}

# Stops the server, if one was started, and waits for it to end; its
# folder is removed by then.  DISPLAY and XAUTHORITY are as they were
# before, unless they were changed meanwhile.
proc ::xdisplay::stop {} {
    variable chan
    variable display
    variable dir
    variable savedAuthority
    variable savedDisplay
    if {$chan eq ""} return
    if {[info exists ::env(DISPLAY)] && $::env(DISPLAY) eq $display} {
        restore DISPLAY $savedDisplay
        restore XAUTHORITY $savedAuthority
    }
    fconfigure $chan -blocking 1
    catch {close $chan}
    set chan {}
    set display {}
    if {$dir ne ""} { file delete -force $dir }
    set dir {}
}

# The last line of the server's log: why it failed to start.
proc ::xdisplay::readLog {} {
    variable dir
    set log [file join $dir xvfb.log]
    if {$dir eq "" || ![file exists $log]} { return {} }
    set f [open $log]
    set lines [split [string trim [read $f]] \n]
    close $f
    foreach line [lreverse $lines] {
        if {[string trim $line] ne ""} { return [string trim $line] }
    }
    return {}
}

proc ::xdisplay::tempDir {} {
    # The user's own temporary folder on Windows (TEMP, TMP).
    set dirs {}
    foreach var {TMPDIR TEMP TMP} {
        if {[info exists ::env($var)]} { lappend dirs $::env($var) }
    }
    if {$::tcl_platform(platform) eq "unix"} { lappend dirs /tmp }
    foreach dir [list {*}$dirs .] {
        if {$dir ne "" && [file isdirectory $dir] && [file writable $dir]} { return $dir }
    }
    return .
}

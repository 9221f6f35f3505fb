# common.tcl --
#
#	Set-up shared by the Tcl-level tests: tcltest, the build's package
#	directory, Tk in a withdrawn main window, and helpers.  Each test file
#	is run as its own process by ctest and ends with [finish], which exits
#	with status 1 when any of its tests failed.

package require tcltest 2.5
namespace import ::tcltest::*

# Under Wine the build's folders come as Linux paths, which name files of
# the current drive: made full (Z:/...) while the current folder is the
# build's, so that they hold after a cd.
if {$::tcl_platform(platform) eq "windows"} {
    foreach var {QUORIX_PKG_DIR QUORIX_BUILD_DIR QUORIX_SOURCE_DIR} {
        set ::env($var) [file normalize $::env($var)]
    }
}
set ::pkgdir $::env(QUORIX_PKG_DIR)
set ::srcdir $::env(QUORIX_SOURCE_DIR)
# The Windows build, run under Wine with a Windows tclsh86.exe.
set ::windows [expr {$::tcl_platform(platform) eq "windows"}]
# Tcl 9 libraries are named libtcl9NAME.so, Tcl 8.6 ones libNAME.so; on
# Windows NAME has no dots (quorixraw13.dll).
set ::libprefix [expr {[package vsatisfies [info tclversion] 9.0-] ? "libtcl9" : "lib"}]
if {$::windows} {
    set ::rawlib [file join $::pkgdir quorixraw1.3 quorixraw13.dll]
    set ::baselib [file join $::pkgdir quorixbase1.3 quorixbase13.dll]
} else {
    set ::rawlib [file join $::pkgdir quorixraw1.3 ${::libprefix}quorixraw1.3.so]
    set ::baselib [file join $::pkgdir quorixbase1.3 ${::libprefix}quorixbase1.3.so]
}
lappend auto_path $::pkgdir
# Root (who may write read-only files) only on Linux.
set ::isRoot [expr {!$::windows && [exec id -u] == 0}]
# Tests that run the POSIX system's programs (sh, kill, env, mount, nm)
# or send POSIX signals.
testConstraint posix [expr {!$::windows}]
# Tests of Tk's X server: the display that rawtool needs, starts or
# refuses (Tk on Windows draws on the desktop, with no display to name).
testConstraint x11 [expr {!$::windows}]

package require Tk
wm withdraw .
package require quorix::raw

# A scratch directory for the files of one test file.
# Scratch files go to the system's temporary directory, never into the tree.
# (On Windows the user's own, TEMP.)
set ::tmpdir [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR)
    : $::windows ? $::env(TEMP) : "/tmp"}] quorix-test-[pid]]
file mkdir $::tmpdir
proc tmpfile {name} { file join $::tmpdir $name }

# Writes bytes to a file in binary mode.
proc writeBinary {path bytes} {
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
    return $path
}

proc readBinary {path} {
    set f [open $path rb]
    set d [read $f]
    close $f
    return $d
}

# The text of a RAW header with the given values.
proc rawHeader {w h nchan {byteorder Intel} {scanorder TopDown} {pixeltype byte}} {
    return "Magic=RAW\nWidth=$w\nHeight=$h\nNumChan=$nchan\nByteOrder=$byteorder\nScanOrder=$scanorder\nPixelType=$pixeltype\n"
}

# Runs a Tcl script in a fresh tclsh (with DISPLAY inherited and the
# package directory in QUORIX_PKG_DIR); returns {exitcode stdout stderr}.
proc runChild {script} {
    set f [file join $::tmpdir child[incr ::childCount].tcl]
    set fd [open $f w]
    puts $fd $script
    close $fd
    set out [file join $::tmpdir child$::childCount.out]
    set err [file join $::tmpdir child$::childCount.err]
    set code [catch {exec [info nameofexecutable] $f >$out 2>$err} msg opts]
    set status 0
    if {$code} {
        set ec [dict get $opts -errorcode]
        if {[lindex $ec 0] eq "CHILDSTATUS"} {
            set status [lindex $ec 2]
        } else {
            set status -1
        }
    }
    set o [readBinary $out]
    set e [readBinary $err]
    # A Windows child ends its lines of text with CR LF.
    if {$::windows} { lassign [string map {\r\n \n} [list $o $e]] o e }
    return [list $status $o $e]
}

# Pixels of a photo as a list of rows of {r g b} lists.
proc photoPixels {img} {
    set rows {}
    for {set y 0} {$y < [image height $img]} {incr y} {
        set row {}
        for {set x 0} {$x < [image width $img]} {incr x} {
            lappend row [$img get $x $y]
        }
        lappend rows $row
    }
    return $rows
}

# Ends a test file: exit status 1 when a test failed, 77 (which ctest
# shows as skipped) when every test was skipped; skipped tests are noted
# in the build's test-skips/ folder for the run's summary.
proc finish {} {
    set failed $::tcltest::numTests(Failed)
    set skipped $::tcltest::numTests(Skipped)
    set total $::tcltest::numTests(Total)
    if {$skipped > 0} { noteSkips $skipped $total }
    # With Tk present and not "interactive", cleanupTests itself exits with
    # status 0, which would hide every failure from ctest.
    testConstraint interactive 1
    cleanupTests
    file delete -force $::tmpdir
    exit [expr {$failed > 0 ? 1 : $total > 0 && $skipped == $total ? 77 : 0}]
}

# Skips the whole file on Windows, for the reason given (noted for the
# summary as a skipped test's reason is).
proc windowsSkipsFile {why} {
    if {!$::windows} return
    set name [file rootname [file tail [info script]]]
    set dir [file join $::env(QUORIX_BUILD_DIR) test-skips]
    file mkdir $dir
    set f [open [file join $dir $name.txt] w]
    puts $f "$name: every test skipped on Windows: $why"
    close $f
    puts "$name: skipped on Windows: $why"
    exit 77
}

# One line for the summary: this file, how many of its tests were skipped
# and for which constraints.
proc noteSkips {skipped total} {
    if {![info exists ::env(QUORIX_BUILD_DIR)]} return
    set name [file rootname [file tail [info script]]]
    set why [lmap c [lsort [array names ::tcltest::skippedBecause]] {
        string cat $c " (" $::tcltest::skippedBecause($c) ")"
    }]
    set dir [file join $::env(QUORIX_BUILD_DIR) test-skips]
    catch {
        file mkdir $dir
        set f [open [file join $dir $name.txt] w]
        puts $f "$name: $skipped of $total tests skipped: [join $why {, }]"
        close $f
    }
}

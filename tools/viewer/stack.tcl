# stack.tcl --
#
#	Stacks and series: the images of one file, or the files given as a
#	series (every page a file of one image), are frames.  A slider picks
#	the frame, playback steps through them at a chosen rate, and a
#	z-projection (mean, max, min, std, sum or median, computed by the
#	tools library) of all frames or a range of them opens as a page of
#	its own.

namespace eval ::viewer {
    variable playPending {}
    variable projections {mean max min std sum median}
}

# The pages that are the frames of page i's stack or series, in order: the
# pages of its file when that holds several images, else, when the files
# are a series (files of one image, all of one size), every page of a
# file, else none.
proc ::viewer::framesOf {i} {
    variable pages
    set page [lindex $pages $i]
    if {$page eq "" || [dict get $page handle] ne ""} { return {} }
    set frames {}
    set k 0
    if {[dict get $page images] > 1} {
        foreach p $pages {
            if {[dict get $p handle] eq "" && [dict get $p file] eq [dict get $page file]} {
                lappend frames $k
            }
            incr k
        }
        return $frames
    }
    variable series
    if {!$series} { return {} }
    foreach p $pages {
        if {[dict get $p handle] eq "" && [dict get $p images] == 1} { lappend frames $k }
        incr k
    }
    expr {[llength $frames] > 1 ? $frames : {}}
}

# The stack panel follows the page: shown for a frame, hidden otherwise.
proc ::viewer::showStack {} {
    variable w
    variable ctl
    variable current
    set frames [framesOf $current]
    if {![llength $frames]} {
        if {[winfo ismapped $w(stack)]} { pack forget $w(stack) }
        stopPlayback
        return
    }
    if {![winfo ismapped $w(stack)]} {
        pack $w(stack) -side top -fill x -pady 2 -after $w(side).display
    }
    set n [llength $frames]
    set at [lsearch -exact $frames $current]
    $w(frameScale) configure -from 1 -to $n
    set ctl(frame) [expr {$at + 1}]
    set ctl(frameText) "frame [expr {$at + 1}] of $n"
}

# The slider moved to frame value (1 to n).
proc ::viewer::frameMoved {value} {
    variable current
    set frames [framesOf $current]
    set k [expr {max(0, min([llength $frames] - 1, int(round($value)) - 1))}]
    set i [lindex $frames $k]
    if {$i ne "" && $i != $current} { showPage $i }
}

# Playback: the next frame (after the last, the first) at the chosen rate.
proc ::viewer::togglePlayback {} {
    variable playPending
    if {$playPending ne ""} {
        stopPlayback
    } else {
        startPlayback
    }
}

proc ::viewer::startPlayback {} {
    variable playPending
    variable w
    if {![llength [framesOf $::viewer::current]]} return
    $w(play) configure -text "\u23f8 Pause"
    set playPending [after idle viewer::playStep]
}

proc ::viewer::stopPlayback {} {
    variable playPending
    variable w
    variable analysisPending
    set was $playPending
    after cancel $playPending
    set playPending {}
    if {[info exists w(play)] && [winfo exists $w(play)]} {
        $w(play) configure -text "\u25b6 Play"
    }
    # What waited for the end of playback: the controls, histogram and
    # measurements of the frame shown.
    if {$was ne "" && [dict get [currentPage] error] eq "" && [dict get [currentPage] settings] ne ""} {
        showControls
        set analysisPending [after 0 viewer::finishPage]
    }
}

# The frames shown per second, from its box: 1 to 100.
proc ::viewer::framesPerSecond {} {
    variable ctl
    set v [string trim $ctl(fps)]
    if {![string is double -strict $v] || !($v >= 1 && $v <= 100)} {
        set ctl(fps) 10
        return 10
    }
    return $v
}

proc ::viewer::playStep {} {
    variable playPending
    variable current
    set frames [framesOf $current]
    if {![llength $frames]} {
        stopPlayback
        return
    }
    set started [clock milliseconds]
    set k [lsearch -exact $frames $current]
    showPage [lindex $frames [expr {($k + 1) % [llength $frames]}]]
    update idletasks
    set wait [expr {max(1, int(round(1000.0 / [framesPerSecond])) - ([clock milliseconds] - $started))}]
    set playPending [after $wait viewer::playStep]
}

# A z-projection of the current page's frames, opened as a new page.
# Returns its page index.
# from, to: the range of frames (1 to the count, both included).
proc ::viewer::project {method {from 1} {to end}} {
    variable pages
    variable start
    variable w
    variable projections
    if {$method ni $projections} {
        return -code error "unknown projection \"$method\": must be [join $projections {, }]"
    }
    set frames [framesOf $::viewer::current]
    if {![llength $frames]} {
        say "a projection needs a stack or a series of files"
        return {}
    }
    set count [llength $frames]
    if {$to eq "end"} { set to $count }
    foreach v [list $from $to] {
        if {![string is entier -strict $v] || $v < 1 || $v > $count} {
            return -code error "frames run from 1 to $count, not \"$v\""
        }
    }
    if {$from > $to} {
        return -code error "the first frame ($from) is after the last ($to)"
    }
    set frames [lrange $frames $from-1 $to-1]
    # Every frame's file held at once: those not held now are opened for
    # the projection alone.
    set opened {}
    try {
        set list [framesHeld $frames opened]
        set first [lindex $pages [lindex $frames 0]]
        set name "$method of [file tail [dict get $first file]]"
        if {[dict get $first images] == 1} { set name "$method of [llength $frames] files" }
        if {[llength $frames] < $count} { append name " $from-$to" }
        set h [quorix::tools::project $method $list -name $name]
    } finally {
        dict for {path handle} $opened { $handle close }
    }
    lappend pages [newPage $name 0 1 $h]
    $w(pages) configure -values [lmap p $pages {pageLabel $p}]
    stopPlayback
    showPage [expr {[llength $pages] - 1}]
    return [expr {[llength $pages] - 1}]
}

proc ::viewer::projectAsked {} {
    variable ctl
    if {[catch {project $ctl(projection)} msg]} { say "error: $msg" }
}

# Image > Z Project: the method and the range of frames, as in ImageJ.
proc ::viewer::projectDialog {} {
    variable dlg
    variable w
    variable projections
    set frames [framesOf $::viewer::current]
    if {![llength $frames]} {
        say "a projection needs a stack or a series of files"
        return
    }
    set top .zproject
    destroy $top
    toplevel $top
    wm title $top "Z Project"
    wm transient $top .
    set f [ttk::frame $top.f -padding 10]
    set dlg(projFrom) 1
    set dlg(projTo) [llength $frames]
    set dlg(projMethod) $::viewer::ctl(projection)
    ttk::label $f.lm -text Method
    set w(projMethod) [ttk::combobox $f.m -state readonly -width 8 -values $projections \
        -textvariable ::viewer::dlg(projMethod)]
    ttk::label $f.lf -text "First frame"
    set w(projFrom) [ttk::spinbox $f.from -from 1 -to [llength $frames] -width 6 \
        -textvariable ::viewer::dlg(projFrom)]
    ttk::label $f.lt -text "Last frame"
    set w(projTo) [ttk::spinbox $f.to -from 1 -to [llength $frames] -width 6 \
        -textvariable ::viewer::dlg(projTo)]
    grid $f.lm $w(projMethod) -sticky w -pady 2 -padx {0 8}
    grid $f.lf $w(projFrom) -sticky w -pady 2 -padx {0 8}
    grid $f.lt $w(projTo) -sticky w -pady 2 -padx {0 8}
    set b [ttk::frame $f.b]
    ttk::button $b.ok -text OK -command viewer::projectDialogApply
    ttk::button $b.cancel -text Cancel -command [list destroy $top]
    pack $b.ok $b.cancel -side left -padx {0 6}
    grid $b - -sticky w -pady {8 0}
    pack $f
    bind $top <Return> viewer::projectDialogApply
    bind $top <Escape> [list destroy $top]
}

proc ::viewer::projectDialogApply {} {
    variable dlg
    if {[catch {project $dlg(projMethod) $dlg(projFrom) $dlg(projTo)} msg]} {
        tk_messageBox -parent .zproject -icon error -title "Z Project" -message $msg
        return
    }
    destroy .zproject
}

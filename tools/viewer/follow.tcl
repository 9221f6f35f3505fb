# follow.tcl --
#
#	The live view: folders and files that an instrument writes, followed
#	through the tools' watcher, each path a page of its own.  A page shows
#	its newest frame as it completes, with the page's mapping, zoom and
#	selection kept; its slider runs over the frames kept (the newest
#	--keep N, older ones closed), and Live off holds one frame while new
#	ones are counted.  When frames come faster than they are shown, only
#	the newest of those waiting is shown; the others are counted as
#	skipped (and, when they are few, still measured for the time series),
#	never queued without bound.

namespace eval ::viewer::follow {
    # Per followed path (by its index): a dict of path, watcher (the
    # tools' watcher of that path), ring (the kept frames: {handle event}
    # each, oldest first), at (the index in ring shown), live, arrived
    # and skipped (counts of frames), dropped (the watcher's count of the
    # frames it dropped, as last seen).
    variable sources {}
    # Frames kept per path for the slider.
    variable keep 20
    # The watcher's options: -pattern -poll -settle ...
    variable watchOptions {}
    # The histogram and the measurements of a live page follow at most
    # this often, so that showing frames keeps up with them.
    variable refreshMs 250
    variable refreshPending {}
    variable lastRefresh 0
    # Set while a batch of frames is taken (the watcher's script).
    variable busy 0
    # Frames passed over in one batch that are still read for the time
    # series; a larger batch is counted only, so that showing keeps up.
    variable measureSkipped 8
}

# Opens the viewer on followed paths (folders or files), one page each.
#
#   paths	the folders and files to follow
#   opts	the viewer's start dict (see ::viewer::open)
#   follow	a dict: pattern (a list of globs), poll (ms), settle (ms),
#		keep (frames per path), existing (none, newest, all; default
#		newest), events (0: polling alone)
proc ::viewer::openFollow {paths {opts {}} {follow {}}} {
    variable pages
    variable start
    variable current
    set start [startOptions $opts]
    set pages {}
    set current -1
    variable series 0
    set k 0
    foreach path $paths {
        set page [newPage $path 0 1]
        dict set page follow $k
        lappend pages $page
        incr k
    }
    build
    wm deiconify .
    fixWindowSize
    viewer::follow::start $paths $follow
    showPage 0
}

# Starts following paths (replacing what was followed).  follow: see
# openFollow.
proc ::viewer::follow::start {paths follow} {
    variable sources
    variable keep
    variable watchOptions
    stop
    set keep 20
    set watchOptions [list -existing newest]
    dict for {key value} $follow {
        switch -- $key {
            keep {
                if {![string is integer -strict $value] || $value < 1} {
                    return -code error "the frames to keep must be a whole number of 1 or\
                        more, not \"$value\""
                }
                set keep $value
            }
            pattern - poll - settle - existing - events - order {
                lappend watchOptions -$key $value
            }
            default {
                return -code error "unknown follow option \"$key\": must be keep, pattern,\
                    poll, settle, existing, events or order"
            }
        }
    }
    set sources {}
    foreach path $paths { addSource $path }
    showPanel
}

# A source for path, with its own watcher; returns its index.
proc ::viewer::follow::addSource {path} {
    variable sources
    variable watchOptions
    set k [llength $sources]
    set watcher [quorix::tools::watch [list $path] {*}$watchOptions \
        -options [dict get $::viewer::start options] -command [list viewer::follow::take $k]]
    lappend sources [dict create path $path watcher $watcher ring {} at -1 live 1 \
        arrived 0 skipped 0 dropped 0]
    return $k
}

proc ::viewer::follow::stop {} {
    variable sources
    foreach s $sources {
        catch {[dict get $s watcher] close}
        foreach item [dict get $s ring] { catch {[lindex $item 0] close} }
    }
    set sources {}
}

# The index of the page of source k.
proc ::viewer::follow::pageOf {k} {
    set i 0
    foreach p $::viewer::pages {
        if {[dict exists $p follow] && [dict get $p follow] == $k} { return $i }
        incr i
    }
    return -1
}

# The source of the current page, or "".
proc ::viewer::follow::currentSource {} {
    set page [::viewer::currentPage]
    if {$page ne "" && [dict exists $page follow]} { return [dict get $page follow] }
    return {}
}

proc ::viewer::follow::source {k key} {
    variable sources
    dict get [lindex $sources $k] $key
}

proc ::viewer::follow::setSource {k key value} {
    variable sources
    set s [lindex $sources $k]
    dict set s $key $value
    lset sources $k $s
}

# The watcher's script: takes what waits, reads the newest frame of each
# path and shows it; older frames of the same batch are counted as
# skipped.
proc ::viewer::follow::take {k} {
    variable busy
    variable sources
    variable measureSkipped
    if {$busy || $k >= [llength $sources]} return
    set watcher [source $k watcher]
    set busy 1
    try {
        set frames {}
        foreach e [$watcher next] {
            if {[dict get $e event] eq "message"} {
                ::viewer::say [dict get $e text]
                continue
            }
            lappend frames $e
        }
        # Frames the watcher dropped while this window could not keep up
        # are counted as arrived and skipped too.
        set dropped [dict get [$watcher stats] dropped]
        set lost [expr {$dropped - [source $k dropped]}]
        setSource $k dropped $dropped
        set before [expr {[source $k arrived] + $lost}]
        setSource $k arrived [expr {$before + [llength $frames]}]
        setSource $k skipped [expr {[source $k skipped] + $lost + max(0, [llength $frames] - 1)}]
        if {![llength $frames]} return
        # The frames passed over still count in the time series while
        # there are few of them: read, measured and closed.
        set passed [lrange $frames 0 end-1]
        if {[llength $passed] <= $measureSkipped && [viewer::series::wanted]} {
            set n $before
            foreach e $passed {
                dict set e number [incr n]
                if {![catch {$watcher read $e} h]} {
                    viewer::series::frameArrived $k $h $e
                    $h close
                }
            }
        }
        set newest [lindex $frames end]
        if {[catch {$watcher read $newest} h]} {
            setSource $k skipped [expr {[source $k skipped] + 1}]
            ::viewer::say $h
        } else {
            dict set newest number [source $k arrived]
            arrived $k $h $newest
        }
        showPanel
        update idletasks
    } finally {
        set busy 0
    }
}

# A frame of source k, read into handle h: kept, and shown when the page
# follows the newest.
proc ::viewer::follow::arrived {k h e} {
    variable keep
    set ring [source $k ring]
    lappend ring [list $h $e]
    set at [source $k at]
    set i [pageOf $k]
    set shown [expr {$i < 0 ? "" : [dict get [lindex $::viewer::pages $i] handle]}]
    # The oldest frames beyond the kept number are closed, but never the
    # one on the page.
    while {[llength $ring] > $keep} {
        set old [lindex $ring 0 0]
        if {$old ne $shown} { catch {$old close} }
        set ring [lrange $ring 1 end]
        incr at -1
    }
    setSource $k ring $ring
    if {[source $k live]} {
        setSource $k at [expr {[llength $ring] - 1}]
        display $k
    } else {
        setSource $k at [expr {max(0, $at)}]
        if {$at < 0} { display $k }
    }
    viewer::series::frameArrived $k $h $e
}

# Shows source k's frame at its place in the ring on its page.
proc ::viewer::follow::display {k} {
    set ring [source $k ring]
    set at [source $k at]
    if {$at < 0 || $at >= [llength $ring]} return
    lassign [lindex $ring $at] h e
    set i [pageOf $k]
    if {$i < 0} return
    set page [lindex $::viewer::pages $i]
    set before [dict get $page handle]
    set info [$h info]
    set same [expr {[dict get $page info] ne ""}]
    foreach key {width height channels sampletype} {
        if {$same && [dict get $page info $key] ne [dict get $info $key]} { set same 0 }
    }
    dict set page handle $h
    dict set page info $info
    dict set page error {}
    dict set page frame $e
    if {!$same} {
        dict set page analysis {}
        dict set page settings {}
        dict set page view {}
    }
    lset ::viewer::pages $i $page
    # The frame replaced, no longer kept: closed now.
    if {$before ne "" && $before ne $h && ![kept $k $before]} { catch {$before close} }
    if {$i != $::viewer::current} return
    if {!$same} {
        set ::viewer::previous -1
        ::viewer::showPage $i
        return
    }
    ::viewer::render
    ::viewer::drawOverlay
    ::viewer::updateStatus
    scheduleRefresh
}

proc ::viewer::follow::kept {k h} {
    foreach item [source $k ring] { if {[lindex $item 0] eq $h} { return 1 } }
    return 0
}

# The histogram, statistics and measurements of the frame shown, after
# the picture and at most every refreshMs.
proc ::viewer::follow::scheduleRefresh {} {
    variable refreshPending
    variable refreshMs
    variable lastRefresh
    if {$refreshPending ne ""} return
    set wait [expr {max(0, $lastRefresh + $refreshMs - [clock milliseconds])}]
    set refreshPending [after $wait viewer::follow::refresh]
}

proc ::viewer::follow::refresh {} {
    variable refreshPending {}
    variable lastRefresh [clock milliseconds]
    set page [::viewer::currentPage]
    if {$page eq "" || ![dict exists $page follow] || [dict get $page error] ne ""
            || [dict get $page settings] eq ""} return
    ::viewer::analyse [dict get $page handle]
    ::viewer::updateStatus
    ::viewer::finishPage
}

# --- the panel ---------------------------------------------------------------

# The Follow panel: Live, the slider over the kept frames and the counts.
proc ::viewer::follow::buildPanel {side} {
    variable ::viewer::w
    set f [ttk::labelframe $side.follow -text Follow -padding {6 2}]
    set w(follow) $f
    set w(followScale) [ttk::scale $f.scale -orient horizontal -from 1 -to 1 \
        -variable ::viewer::ctl(followAt) -command viewer::follow::sliderMoved]
    set w(followLive) [ttk::checkbutton $f.live -text Live -variable ::viewer::ctl(followLive) \
        -command viewer::follow::liveToggled]
    set w(followText) [ttk::label $f.text -textvariable ::viewer::ctl(followText) \
        -foreground gray25 -wraplength 280]
    set w(seriesButton) [ttk::button $f.series -text "Time series\u2026" \
        -command viewer::series::show]
    grid $w(followScale) - -sticky ew
    grid $w(followLive) $w(seriesButton) -sticky w -pady 2
    grid configure $w(seriesButton) -sticky e
    grid $w(followText) - -sticky w
    grid columnconfigure $f 0 -weight 1
}

# Shows the panel for a followed page and brings it up to date.
proc ::viewer::follow::showPanel {} {
    variable ::viewer::w
    variable ::viewer::ctl
    if {![info exists w(follow)] || ![winfo exists $w(follow)]} {
        buildPanel $w(side)
    }
    set k [currentSource]
    if {$k eq ""} {
        if {[winfo ismapped $w(follow)]} { pack forget $w(follow) }
        return
    }
    if {![winfo ismapped $w(follow)]} {
        pack $w(follow) -side top -fill x -pady 2 -after $w(side).display
    }
    set n [llength [source $k ring]]
    $w(followScale) configure -to [expr {max(1, $n)}]
    $w(followScale) state [expr {$n > 1 ? "!disabled" : "disabled"}]
    set ctl(followAt) [expr {[source $k at] + 1}]
    set ctl(followLive) [source $k live]
    set at [source $k at]
    set text "waiting for the first frame"
    if {$n > 0} {
        set e [lindex [source $k ring] $at 1]
        set text "frame [dict get $e number] ([expr {$at + 1}] of $n kept)"
    }
    append text ", [source $k arrived] arrived"
    if {[source $k skipped]} { append text ", [source $k skipped] skipped" }
    if {![source $k live] && $n > 0} {
        set newer [expr {[source $k arrived] - [dict get [lindex [source $k ring] $at 1] number]}]
        if {$newer > 0} { append text ", $newer newer" }
    }
    set ctl(followText) $text
}

proc ::viewer::follow::sliderMoved {value} {
    set k [currentSource]
    if {$k eq ""} return
    set n [llength [source $k ring]]
    set at [expr {max(0, min($n - 1, int(round($value)) - 1))}]
    if {$at == [source $k at]} return
    setSource $k live [expr {$at == $n - 1 && [source $k live]}]
    setSource $k at $at
    display $k
    showPanel
}

proc ::viewer::follow::liveToggled {} {
    set k [currentSource]
    if {$k eq ""} return
    setSource $k live $::viewer::ctl(followLive)
    if {$::viewer::ctl(followLive)} {
        setSource $k at [expr {[llength [source $k ring]] - 1}]
        display $k
    }
    showPanel
}

# File > Follow Folder… and Follow File…: a folder, or a file that grows
# or is rewritten, to follow as a new page.
proc ::viewer::follow::asked {{what folder}} {
    if {$what eq "folder"} {
        set path [tk_chooseDirectory -title "Follow a folder" -mustexist 1]
    } else {
        set path [tk_getOpenFile -title "Follow a file"]
    }
    if {$path eq ""} return
    add $path
}

# Follows one more path, on a page of its own.
proc ::viewer::follow::add {path} {
    variable watchOptions
    if {![llength $watchOptions]} { set watchOptions [list -existing newest] }
    if {[catch {addSource $path} k]} {
        ::viewer::say "cannot follow $path: $k"
        return
    }
    set page [::viewer::newPage $path 0 1]
    dict set page follow $k
    lappend ::viewer::pages $page
    $::viewer::w(pages) configure -values [lmap p $::viewer::pages {::viewer::pageLabel $p}]
    ::viewer::showPage [expr {[llength $::viewer::pages] - 1}]
}

# File > Follow…, after the files to open.
proc ::viewer::follow::addMenu {} {
    set m $::viewer::w(fileMenu)
    if {[catch {$m index "Open Recent"} at] || $at eq "none"} { set at -1 }
    $m insert [expr {$at + 1}] command -label "Follow Folder\u2026" \
        -command {viewer::follow::asked folder}
    $m insert [expr {$at + 2}] command -label "Follow File\u2026" \
        -command {viewer::follow::asked file}
    if {[info exists ::viewer::w(analyzeMenu)]} {
        $::viewer::w(analyzeMenu) add command -label "Time Series\u2026" \
            -command viewer::series::show
    }
}

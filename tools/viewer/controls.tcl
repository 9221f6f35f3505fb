# controls.tcl --
#
#	The mapping controls in the manner of ImageJ's Brightness/Contrast:
#	minimum and maximum, level and window, gamma, the fixed range 0..255,
#	Auto and Reset, per-channel ranges for RGB, the colour map and its
#	bar.  What the controls show always follows the page's settings; a
#	change through them changes the settings, then the picture.

# Sets every control from the current page's settings.
proc ::viewer::showControls {} {
    variable ctl
    variable w
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page settings] eq ""} return
    set s [dict get $page settings]
    set n [channels]
    foreach c {0 1 2} { $w(channel-$c) state [expr {$n == 3 ? "!disabled" : "disabled"}] }
    $w(channel-all) state [expr {$n == 3 ? "!disabled" : "disabled"}]
    set ctl(channel) [dict get $s channel]
    set ctl(gamma) [dict get $s gamma]
    set ctl(nomap) [dict get $s nomap]
    set ctl(colourmap) [dict get $s colourmap]
    set ctl(log) [dict get $s log]
    set ctl(zoomText) [zoomText [dict get $s zoom]]
    set chosen [chosenChannels]
    set ranges [appliedRanges]
    foreach key {min max level window} {
        set values [lmap c $chosen { rangeValue $key [lindex $ranges $c] }]
        set ctl($key) [join [lsort -unique $values] " "]
        if {[llength [lsort -unique $values]] > 1} { set ctl($key) [join $values " "] }
    }
    set axis [currentAxis]
    set los [lmap c $chosen { lindex $ranges $c 0 }]
    set his [lmap c $chosen { lindex $ranges $c 1 }]
    set ctl(tMin) [viewer::axis::position $axis [tcl::mathfunc::min {*}$los]]
    set ctl(tMax) [viewer::axis::position $axis [tcl::mathfunc::max {*}$his]]
    set ctl(tLevel) [viewer::axis::position $axis [rangeValue level [lindex $ranges [lindex $chosen 0]]]]
    set ctl(tWindow) [viewer::axis::position [currentAxis widths] \
        [rangeValue window [lindex $ranges [lindex $chosen 0]]]]
    if {[string is double -strict $ctl(gamma)] && $ctl(gamma) > 0} {
        set ctl(gammaLog) [expr {log10($ctl(gamma))}]
    }
    if {$n == 3} {
        set ctl(ranges) [join [lmap c {0 1 2} name {R G B} {
            set r [lindex $ranges $c]
            format "%s  %s .. %s" $name [lindex $r 0] [lindex $r 1]
        }] "\n"]
    } else {
        set ctl(ranges) {}
    }
    if {$ctl(ranges) eq ""} { grid remove $w(ranges) } else { grid $w(ranges) }
    mappingState
    showMarkers
    showColourBar
}

# The ranges that the picture uses now, per channel: the settings', or
# 0..255 under the fixed range and for samples shown as stored.
proc ::viewer::appliedRanges {} {
    if {[setting nomap] || [storedAsIs]} { return [lrepeat [channels] {0 255}] }
    setting ranges
}

proc ::viewer::rangeValue {key range} {
    lassign $range lo hi
    switch -- $key {
        min { return $lo }
        max { return $hi }
        level { return [viewer::axis::show [expr {($lo + $hi) / 2.0}]] }
        window { return [viewer::axis::show [expr {$hi - $lo}]] }
    }
}

# The channels the range controls act on.
proc ::viewer::chosenChannels {} {
    set n [channels]
    set chosen [setting channel]
    if {$n != 3 || $chosen eq "all"} {
        set out {}
        for {set c 0} {$c < $n} {incr c} { lappend out $c }
        return $out
    }
    list $chosen
}

# Which controls can act: byte samples are shown as stored, the fixed
# range leaves no room for a range, and colour maps are for one channel.
proc ::viewer::mappingState {} {
    variable ctl
    variable w
    set stored [storedAsIs]
    set fixed [expr {$stored || $ctl(nomap)}]
    foreach key {minEntry maxEntry levelEntry windowEntry minScale maxScale levelScale
            windowScale auto} {
        $w($key) state [expr {$fixed ? "disabled" : "!disabled"}]
    }
    foreach key {gammaEntry gammaScale nomap} {
        $w($key) state [expr {$stored ? "disabled" : "!disabled"}]
    }
    if {[channels] == 1} {
        $w(colourmap) state {!disabled readonly}
    } else {
        $w(colourmap) state disabled
    }
    set note {}
    if {$stored} {
        set note "Byte samples are shown as they are stored."
    } elseif {$ctl(nomap)} {
        set note "Samples are taken as display values 0..255."
    }
    $w(note) configure -text $note
    if {$note eq ""} { grid remove $w(note) } else { grid $w(note) }
}

proc ::viewer::showMarkers {} {
    variable w
    variable channelColours
    set ranges [appliedRanges]
    set chosen [chosenChannels]
    set distinct [lsort -unique [lmap c $chosen { lindex $ranges $c }]]
    if {[llength $distinct] == 1} {
        set colour [expr {[llength $chosen] == 1 && [channels] == 3
            ? [lindex $channelColours [lindex $chosen 0]] : "black"}]
        set markers [list [list $colour {*}[lindex $distinct 0]]]
    } else {
        set markers [lmap c $chosen { list [lindex $channelColours $c] {*}[lindex $ranges $c] }]
    }
    viewer::hist::setMarkers $w(hist) $markers [gammaValue]
}

proc ::viewer::gammaValue {} {
    set g [setting gamma]
    expr {[string is double -strict $g] && $g > 0 ? double($g) : 1.0}
}

# The colour bar of a one-channel page, labelled with the sample values
# that the display values 0, 1/4, 1/2, 3/4 and 1 stand for, rounded to a
# thousandth of the range (whole numbers for integer samples).
proc ::viewer::showColourBar {} {
    variable w
    if {[channels] != 1} {
        $w(bar) delete all
        $w(bar) create text 6 10 -anchor w -fill gray40 -font TkSmallCaptionFont \
            -text "Colour maps are for one channel."
        return
    }
    lassign [lindex [appliedRanges] 0] lo hi
    set gamma [expr {[storedAsIs] ? 1.0 : [gammaValue]}]
    set step [expr {10.0 ** floor(log10(max(1e-300, double($hi - $lo)) / 1e3))}]
    if {[integerSamples]} { set step [expr {min(1.0, $step)}] }
    set ticks {}
    foreach u {0 0.25 0.5 0.75 1} {
        set v [expr {$lo + ($hi - $lo) * $u ** $gamma}]
        lappend ticks [list $u [tickLabel $v $step [expr {$u == 0 || $u == 1}]]]
    }
    viewer::plot::colourBar $w(bar) $w(barPhoto) [setting colourmap] $ticks [nanColour]
}

# The colour that NaN samples show in: the one chosen, in a form
# {r g b}, for float samples; "" where no sample can be NaN.
proc ::viewer::nanColour {} {
    variable ctl
    if {[integerSamples]} { return {} }
    lmap c [winfo rgb . $ctl(nanColour)] { expr {$c / 257} }
}

# The NaN colour is chosen in a dialog (or given by a script).
proc ::viewer::chooseNanColour {{colour {}}} {
    variable ctl
    variable w
    if {$colour eq ""} {
        set colour [tk_chooseColor -initialcolor $ctl(nanColour) -title "Colour of NaN"]
        if {$colour eq ""} return
    }
    if {[catch {winfo rgb . $colour}]} {
        say "error: unknown colour \"$colour\""
        return
    }
    set ctl(nanColour) $colour
    $w(nanSwatch) configure -background $colour
    showColourBar
    scheduleRender
}

# A tick label: v rounded to step; an end of the range (end 1) is never
# less exact than in four significant digits, and a whole number is shown
# in full.
proc ::viewer::tickLabel {v step end} {
    set label [viewer::axis::show [viewer::axis::roundTo $v $step]]
    if {$end} {
        if {$v == int($v) && abs($v) < 1e15} { return [format %.0f $v] }
        set four [viewer::axis::show [format %.4g $v]]
        if {abs($four - $v) < abs($label - $v)} { set label $four }
    }
    return $label
}

# A range control changed: key is min, max, level or window; values one
# number for every chosen channel, or one per chosen channel; how says what
# to do with a range that would not have its minimum below its maximum:
# refuse it (typed values) or clamp it (sliders and markers).
proc ::viewer::changeRange {key values how} {
    set chosen [chosenChannels]
    if {[llength $values] == 1} { set values [lrepeat [llength $chosen] [lindex $values 0]] }
    if {[llength $values] != [llength $chosen]} {
        say "error: give one $key or one per channel ([llength $chosen])"
        showControls
        return 0
    }
    set ranges [setting ranges]
    set clamped 0
    foreach c $chosen v $values {
        lassign [lindex $ranges $c] lo hi
        set nlo $lo
        set nhi $hi
        switch -- $key {
            min { set nlo $v }
            max { set nhi $v }
            level {
                set half [expr {($hi - $lo) / 2.0}]
                set nlo [expr {$v - $half}]
                set nhi [expr {$v + $half}]
            }
            window {
                set mid [expr {($lo + $hi) / 2.0}]
                set nlo [expr {$mid - $v / 2.0}]
                set nhi [expr {$mid + $v / 2.0}]
            }
        }
        set nlo [viewer::axis::show $nlo]
        set nhi [viewer::axis::show $nhi]
        if {!($nlo < $nhi)} {
            if {$how eq "refuse"} {
                say [expr {$key eq "window"
                    ? "error: the window must be above 0"
                    : "error: the minimum must be below the maximum (not $nlo..$nhi)"}]
                showControls
                return 0
            }
            # Clamped: the end that moved stops one step short of the other.
            set axis [currentAxis]
            set step [viewer::axis::localStep $axis [viewer::axis::position $axis $hi]]
            if {[integerSamples]} { set step [expr {max(1.0, $step)}] }
            switch -- $key {
                min { set nlo [viewer::axis::show [expr {$nhi - $step}]] }
                max { set nhi [viewer::axis::show [expr {$nlo + $step}]] }
                default { lassign [list $lo $hi] nlo nhi }
            }
            if {!($nlo < $nhi)} { lassign [list $lo $hi] nlo nhi }
            set clamped 1
        }
        lset ranges $c [list $nlo $nhi]
    }
    setSetting ranges $ranges
    say [expr {$clamped ? "the minimum stays below the maximum" : ""}]
    showControls
    scheduleRender
    return 1
}

proc ::viewer::entryChanged {key} {
    variable ctl
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page settings] eq ""} return
    set text [string trim $ctl($key)]
    if {$key eq "gamma"} {
        if {$text eq [setting gamma]} return
        # Taken as the format takes it: a number above 0.01, at most 100.
        if {[catch {quorix::tools::options [list -gamma $text]}]} {
            if {[string is double -strict $text] && $text == $text} {
                say "error: gamma must be above 0.01 and at most 100"
            } else {
                say "error: gamma must be a number, not \"$text\""
            }
            showControls
            return
        }
        setSetting gamma $text
        say ""
        showControls
        scheduleRender
        return
    }
    set values [split [regsub -all {[\s,;]+} $text " "] " "]
    foreach v $values {
        if {![string is double -strict $v] || $v != $v || abs($v) == Inf} {
            say "error: $key must be a number, not \"$v\""
            showControls
            return
        }
    }
    # Unchanged text (leaving the entry, say) changes nothing.
    set shown [lmap c [chosenChannels] { rangeValue $key [lindex [setting ranges] $c] }]
    if {$values eq $shown || ([llength $values] == 1 && [lsort -unique $shown] eq $values)} {
        return
    }
    changeRange $key $values refuse
}

proc ::viewer::sliderMoved {key t} {
    variable ctl
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page settings] eq ""} return
    if {$key eq "gamma"} {
        setSetting gamma [format %.3g [expr {10 ** $t}]]
        showControls
        scheduleRender
        return
    }
    set axis [currentAxis [expr {$key eq "window" ? "widths" : "values"}]]
    set v [viewer::axis::niceValue $axis $t [integerSamples]]
    if {$key eq "window" && $v <= 0} {
        set v [viewer::axis::localStep $axis $t]
    }
    changeRange $key $v clamp
}

# A histogram marker is dragged.
proc ::viewer::markerMoved {which value} {
    if {$which eq "done"} return
    set page [currentPage]
    if {[dict get $page error] ne "" || [storedAsIs] || [setting nomap]} return
    changeRange $which $value clamp
}

proc ::viewer::nomapChanged {} {
    variable ctl
    setSetting nomap $ctl(nomap)
    showControls
    scheduleRender
}

proc ::viewer::channelChanged {} {
    variable ctl
    setSetting channel $ctl(channel)
    showControls
    showHistogram
    measureSelection
}

# Log counts in the histogram.
proc ::viewer::logChanged {} {
    variable ctl
    variable w
    setSetting log $ctl(log)
    viewer::hist::setLog $w(hist) $ctl(log)
}

proc ::viewer::colourMapChanged {} {
    variable ctl
    setSetting colourmap $ctl(colourmap)
    showControls
    scheduleRender
}

# Auto: saturates the configured share of the finite samples, half at
# each end, one range over the chosen channels together.
proc ::viewer::auto {} {
    set page [currentPage]
    if {[dict get $page error] ne "" || [storedAsIs] || [setting nomap]} return
    if {[catch {autoRange [setting channel]} msg]} {
        say $msg
        return
    }
    variable start
    set range [lindex [setting ranges] [lindex [chosenChannels] 0]]
    say "Auto: [lindex $range 0]..[lindex $range 1], [dict get $start saturate] % saturated"
    showControls
    scheduleRender
}

proc ::viewer::autoRange {channel} {
    variable start
    set page [currentPage]
    set h [handleFor $page]
    set which [expr {$channel eq "all" || [channels] == 1 ? "all" : $channel}]
    lassign [quorix::tools::autoRange $h [dict get $start saturate] \
        -channel $which -image [dict get $page image]] lo hi
    if {![viewer::axis::finite $lo] || ![viewer::axis::finite $hi]} {
        return -code error "Auto: the image holds no finite sample, the range stays"
    }
    if {!($lo < $hi)} {
        return -code error "Auto: the samples hold a single value ($lo), the range stays"
    }
    set ranges [setting ranges]
    foreach c [chosenChannels] { lset ranges $c [list $lo $hi] }
    setSetting ranges $ranges
}

# Back to the measured range of each channel, gamma 1, no fixed range.
proc ::viewer::reset {} {
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    set ranges {}
    for {set c 0} {$c < [channels]} {incr c} { lappend ranges [measured $c] }
    setSetting ranges $ranges
    setSetting gamma 1.0
    setSetting nomap 0
    say ""
    showControls
    scheduleRender
}

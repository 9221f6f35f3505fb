# histogram.tcl --
#
#	The analysis of a page (statistics of the whole image and the axes of
#	sliders and histogram) and the histogram: bars over the axis per
#	channel, the mapping's minimum and maximum as draggable markers, and
#	the mapping curve between them.

# Statistics of the whole image (finite samples): the measured range of
# each channel, and the axes of sliders and histogram: one per channel and
# one for all channels together.
proc ::viewer::analyse {h} {
    variable bulkLows
    variable bulkHighs
    set page [currentPage]
    set stats [$h stats -image [dict get $page image] -percentiles {}]
    # The percentiles of the bulk at the resolution an axis needs, in one pass.
    set quantiles [quorix::tools::quantiles $h [concat $bulkLows $bulkHighs] \
        -image [dict get $page image]]
    set axes {}
    set all {}
    set c 0
    foreach s $stats q $quantiles {
        if {[dict get $s count] > 0} {
            set lows [lrange $q 0 [llength $bulkLows]-1]
            set highs [lrange $q [llength $bulkLows] end]
            set ends [list [dict get $s min] [dict get $s max] \
                {*}[viewer::axis::bulkOf $lows $highs]]
            dict set axes $c [axisPair [viewer::axis::make {*}$ends]]
            lappend all $ends
        } else {
            dict set axes $c [axisPair {0 0.0 1 1.0}]
        }
        incr c
    }
    if {[llength $all]} {
        set pooled [viewer::axis::make \
            [tcl::mathfunc::min {*}[lmap e $all { lindex $e 0 }]] \
            [tcl::mathfunc::max {*}[lmap e $all { lindex $e 1 }]] \
            [tcl::mathfunc::min {*}[lmap e $all { lindex $e 2 }]] \
            [tcl::mathfunc::max {*}[lmap e $all { lindex $e 3 }]]]
    } else {
        set pooled {0 0.0 1 1.0}
    }
    dict set axes all [axisPair $pooled]
    setPage analysis [dict create stats $stats axes $axes histograms {}]
}

# The axis of values and the axis of window widths that goes with it:
# linear up to the bulk's width, the last 5 % up to the whole span.
proc ::viewer::axisPair {axis} {
    lassign [viewer::axis::bulk $axis] lo hi
    set bulk [expr {$hi - $lo}]
    set full [expr {[lindex $axis end] - [lindex $axis 1]}]
    if {$full > 1.1 * $bulk} {
        set widths [list 0 0.0 0.95 $bulk 1 $full]
    } else {
        set widths [list 0 0.0 1 $full]
    }
    dict create values $axis widths $widths
}

# The key of the chosen channels' axis and histogram: a channel, or all.
proc ::viewer::axisKey {} {
    set chosen [chosenChannels]
    expr {[llength $chosen] == 1 ? [lindex $chosen 0] : "all"}
}

# The axis of the chosen channels: values (of minimum, maximum and level)
# or widths (of the window).
proc ::viewer::currentAxis {{which values}} {
    dict get [currentPage] analysis axes [axisKey] $which
}

# The histogram of the held samples over the chosen channels' axis (bins
# in each stretch of the axis in proportion to its length), per channel;
# computed once per page and axis.
# extra: options of the tools' histogram for a part of the image (-shape
# S: the selection's pixels), computed afresh each time.
proc ::viewer::histogramSeries {{extra {}}} {
    variable histogramBins
    set page [currentPage]
    set key [axisKey]
    if {$extra eq "" && [dict exists $page analysis histograms $key]} {
        return [dict get $page analysis histograms $key]
    }
    set h [handleFor $page]
    set axis [currentAxis]
    set perChannel [lrepeat [channels] {}]
    set segments [viewer::axis::segments $axis]
    lassign [lindex $segments 0] - - v0
    lassign [lindex $segments end] - - - v1
    if {[integerSamples] && $v1 > $v0 && abs($v0) < 1e15 && abs($v1) < 1e15} {
        set perChannel [integerBars $h $axis $segments $extra]
        set segments {}
    }
    set last [expr {[llength $segments] - 1}]
    set k 0
    foreach seg $segments {
        lassign $seg t0 t1 v0 v1
        # The axis' ends are the extreme samples written in their fewest
        # digits, which may lie a hair inside them: the outer bins reach
        # a little further, so that those samples are counted.
        if {$k == 0} { set v0 [expr {$v0 - abs($v0) * 1e-7}] }
        if {$k == $last} { set v1 [expr {$v1 + abs($v1) * 1e-7}] }
        incr k
        set bins [expr {max(1, int(round(($t1 - $t0) * $histogramBins)))}]
        if {!($v1 > $v0)} continue
        set result [$h histogram -bins $bins -range [list $v0 $v1] -image [dict get $page image] \
            {*}$extra]
        set c 0
        foreach ch $result {
            set bars [lindex $perChannel $c]
            set k 0
            foreach count [dict get $ch counts] {
                lappend bars [list [expr {$t0 + ($t1 - $t0) * $k / double($bins)}] \
                    [expr {$t0 + ($t1 - $t0) * ($k + 1) / double($bins)}] $count]
                incr k
            }
            lset perChannel $c $bars
            incr c
        }
    }
    if {$extra ne ""} { return $perChannel }
    set a [dict get $page analysis]
    dict set a histograms $key $perChannel
    setPage analysis $a
    return $perChannel
}

# The bars of whole numbers, per channel: in each stretch of the axis every
# bin holds the same count of whole values (k, as many as the stretch's
# share of the bins needs), from half a step below the first to half a
# step above the last, so that no bin is empty for falling between two
# values (the comb of 16-bit data).  A stretch ends where its last bin
# does; the next one starts at the value after.
proc ::viewer::integerBars {h axis segments {extra {}}} {
    variable histogramBins
    set image [dict get [currentPage] image]
    set perChannel [lrepeat [channels] {}]
    set from [expr {int(ceil([lindex $segments 0 2] - 1e-9))}]
    set top [expr {int(floor([lindex $segments end 3] + 1e-9))}]
    foreach seg $segments {
        lassign $seg t0 t1 - v1
        if {$from > $top} break
        set end [expr {$seg eq [lindex $segments end] ? $top : min($top, int(ceil($v1)) - 1)}]
        if {$end < $from} continue
        set n [expr {$end - $from + 1}]
        set want [expr {max(1, int(round(($t1 - $t0) * $histogramBins)))}]
        set k [expr {($n + $want - 1) / $want}]
        set bins [expr {($n + $k - 1) / $k}]
        set lo [expr {$from - 0.5}]
        set hi [expr {$lo + $bins * $k}]
        set result [$h histogram -bins $bins -range [list $lo $hi] -image $image {*}$extra]
        set c 0
        foreach ch $result {
            set bars [lindex $perChannel $c]
            set b 0
            foreach count [dict get $ch counts] {
                set v [expr {$lo + $b * $k}]
                lappend bars [list [viewer::axis::position $axis $v] \
                    [viewer::axis::position $axis [expr {$v + $k}]] $count]
                incr b
            }
            lset perChannel $c $bars
            incr c
        }
        set from [expr {$from + $bins * $k}]
    }
    return $perChannel
}

# The histogram of the chosen channels.
proc ::viewer::showHistogram {} {
    variable w
    variable channelColours
    set perChannel [histogramSeries]
    set chosen [chosenChannels]
    if {[channels] == 3} {
        set series [lmap c $chosen { list [lindex $channelColours $c] [lindex $perChannel $c] }]
        # One channel is drawn filled: in a pale tint, so that its markers,
        # in the channel's colour, stand out on it.
        if {[llength $chosen] == 1} {
            lset series 0 0 [viewer::hist::pale [lindex $series 0 0]]
        }
    } else {
        set series [list [list gray45 [lindex $perChannel 0]]]
    }
    viewer::hist::setData $w(hist) [currentAxis] $series [integerSamples]
    viewer::hist::setLog $w(hist) [setting log]
    showMarkers
    set ::viewer::ctl(histNumbers) [binSummary]
    if {[winfo exists .bins]} { showBins }
}

# Analyze > Histogram of Selection: the histogram of the selection's
# pixels over the page's axis, in a window of its own, with the counts of
# its pixels; drawn again for each new selection while the window is open.
proc ::viewer::selectionHistogram {} {
    variable w
    variable sel
    variable channelColours
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    if {$sel eq "" || $::viewer::polygonOpen} {
        say "Histogram of Selection takes a selection: draw one first"
        return
    }
    set top .selhist
    if {![winfo exists $top]} {
        toplevel $top
        set f [ttk::frame $top.f -padding 6]
        set w(selHist) [canvas $f.hist -width 420 -height 160 -background white \
            -highlightthickness 1 -highlightbackground gray70]
        viewer::hist::create $w(selHist) {apply {{args} {}}}
        set w(selHistText) [ttk::label $f.text -font TkFixedFont -justify left]
        pack $w(selHist) -side top -fill both -expand 1
        pack $w(selHistText) -side top -anchor w -pady {4 0}
        pack $f -fill both -expand 1
        wm protocol $top WM_DELETE_WINDOW [list destroy $top]
    }
    wm title $top "Histogram: [selDescription] on [pageLabel $page]"
    set perChannel [histogramSeries [list -shape [selShape]]]
    set chosen [chosenChannels]
    if {[channels] == 3} {
        set series [lmap c $chosen { list [lindex $channelColours $c] [lindex $perChannel $c] }]
    } else {
        set series [list [list gray45 [lindex $perChannel 0]]]
    }
    viewer::hist::setData $w(selHist) [currentAxis] $series [integerSamples]
    set r [selectionStats]
    set names [channelNames]
    set lines {}
    foreach c $chosen {
        set s [lindex [dict get $r channels] $c]
        set name [lindex $names $c]
        lappend lines [format "%s%s count %s  mean %s  min %s  max %s" $name \
            [expr {$name eq "" ? "" : ":"}] [dict get $s count] [num [dict get $s mean]] \
            [num [dict get $s min]] [num [dict get $s max]]]
    }
    $w(selHistText) configure -text [join $lines \n]
    return $perChannel
}

# The bins of the chosen channels as rows {channel from to count}, the
# bins' ends in sample values.
proc ::viewer::binRows {} {
    set perChannel [histogramSeries]
    set axis [currentAxis]
    set names [expr {[channels] == 3 ? {R G B} : [lrepeat [channels] {}]}]
    set rows {}
    foreach c [chosenChannels] {
        foreach bar [lindex $perChannel $c] {
            lassign $bar t0 t1 count
            lappend rows [list [lindex $names $c] [viewer::axis::value $axis $t0] \
                [viewer::axis::value $axis $t1] $count]
        }
    }
    return $rows
}

# The histogram in numbers: its bins' width over the bulk, its mode (the
# centre of the fullest bin) and the samples it counts.
proc ::viewer::binSummary {} {
    set rows [binRows]
    if {![llength $rows]} { return {} }
    set total 0
    set best {}
    set widths {}
    foreach row $rows {
        lassign $row - from to count
        incr total $count
        if {$best eq "" || $count > [lindex $best 3]} { set best $row }
        lappend widths [expr {$to - $from}]
    }
    # The narrowest bins are those of the bulk; those of the squeezed tails are wider.
    set width [tcl::mathfunc::min {*}$widths]
    lassign $best - from to peak
    format "bin %s  mode %s (%s)  n %s" [viewer::axis::show [format %.4g $width]] \
        [viewer::axis::show [format %.5g [expr {($from + $to) / 2.0}]]] $peak $total
}

# The bins' window: a row per bin, to copy.
proc ::viewer::showBins {} {
    variable w
    set top .bins
    if {![winfo exists $top]} {
        toplevel $top
        wm title $top "Histogram bins"
        set f [ttk::frame $top.f -padding 4]
        set w(bins) [ttk::treeview $f.tree -columns {channel from to count} -show headings \
            -height 16 -yscrollcommand [list $f.y set]]
        foreach key {channel from to count} {
            $w(bins) heading $key -text $key
            $w(bins) column $key -width [expr {$key eq "channel" ? 60 : 110}] -anchor e
        }
        ttk::scrollbar $f.y -orient vertical -command [list $w(bins) yview]
        ttk::button $f.copy -text Copy -command viewer::copyBins
        grid $w(bins) $f.y -sticky nsew
        grid $f.copy - -sticky w -pady {4 0}
        grid rowconfigure $f 0 -weight 1
        grid columnconfigure $f 0 -weight 1
        pack $f -fill both -expand 1
    }
    $w(bins) delete [$w(bins) children {}]
    foreach row [binRows] {
        lassign $row name from to count
        $w(bins) insert {} end -values [list $name [num $from] [num $to] $count]
    }
}

proc ::viewer::copyBins {} {
    clipboard clear
    clipboard append [join [concat [list [join {channel from to count} \t]] \
        [lmap row [binRows] { join $row \t }]] \n]
    say "histogram bins copied"
}

namespace eval ::viewer::hist {
    # Per histogram canvas: its data, markers and callback.
    variable state
    # How near (in pixels) a press must be to a marker to pick it; farther
    # away the nearer marker is taken.
    variable grab 6
}

# Sets up canvas c as a histogram; command is called with "min VALUE" or
# "max VALUE" while a marker is dragged, and "done" when it is let go.
proc ::viewer::hist::create {c command} {
    variable state
    set state($c,command) $command
    set state($c,series) {}
    set state($c,axis) {0 0 1 1}
    set state($c,markers) {}
    set state($c,log) 0
    set state($c,drag) {}
    set state($c,integer) 0
    bind $c <ButtonPress-1> [list viewer::hist::press $c %x]
    bind $c <B1-Motion> [list viewer::hist::drag $c %x]
    bind $c <ButtonRelease-1> [list viewer::hist::release $c]
    bind $c <Configure> [list viewer::hist::redraw $c]
}

# The plot area: left and right x, bottom and top y.
proc ::viewer::hist::area {c} {
    set width [winfo width $c]
    set height [winfo height $c]
    if {$width <= 1} { set width [winfo reqwidth $c] }
    if {$height <= 1} { set height [winfo reqheight $c] }
    list 6 [expr {$width - 6}] [expr {$height - 16}] 6
}

# series: a list of {colour bars} with bars a list of {t0 t1 count};
# integer: whether dragged values are whole numbers.
proc ::viewer::hist::setData {c axis series {integer 0}} {
    variable state
    set state($c,axis) $axis
    set state($c,series) $series
    set state($c,integer) $integer
    redraw $c
}

proc ::viewer::hist::setLog {c on} {
    variable state
    set state($c,log) $on
    redraw $c
}

# markers: a list of {colour lo hi} (one per range shown); gamma bends the
# mapping curve drawn from each lo to its hi.
proc ::viewer::hist::setMarkers {c markers {gamma 1.0}} {
    variable state
    set state($c,markers) $markers
    set state($c,gamma) $gamma
    drawMarkers $c
}

# A pale tint of a colour (its blend with white), for bars under markers
# drawn in the colour itself.
proc ::viewer::hist::pale {colour} {
    format #%02x%02x%02x {*}[lmap c [winfo rgb . $colour] {
        expr {int(round(255 - (255 - $c / 257.0) * 0.45))}
    }]
}

# The height of a bar as a share of the plot: linear or log counts.
proc ::viewer::hist::height {count log peak} {
    if {$count <= 0} { return 0.0 }
    if {$log} { return [expr {log10(1.0 + $count) / log10(1.0 + $peak)}] }
    expr {double($count) / $peak}
}

proc ::viewer::hist::redraw {c} {
    variable state
    if {![info exists state($c,series)]} return
    $c delete all
    lassign [area $c] x0 x1 y0 y1
    # Several channels each take the full height: their shapes matter, and
    # their scales may differ by far.
    set filled [expr {[llength $state($c,series)] == 1}]
    foreach s $state($c,series) {
        lassign $s colour bars
        set peak 1
        foreach bar $bars { set peak [expr {max($peak, [lindex $bar 2])}] }
        set points [list $x0 $y0]
        foreach bar $bars {
            lassign $bar t0 t1 count
            set h [height $count $state($c,log) $peak]
            # A bin that holds anything stays visible, however few.
            if {$count > 0} { set h [expr {max($h, 1.5 / ($y0 - $y1))}] }
            set y [expr {$y0 - ($y0 - $y1) * $h}]
            lappend points [expr {$x0 + ($x1 - $x0) * $t0}] $y [expr {$x0 + ($x1 - $x0) * $t1}] $y
        }
        lappend points $x1 $y0
        if {$filled} {
            $c create polygon $points -fill $colour -outline $colour -tags bars
        } else {
            $c create line $points -fill $colour -tags bars
        }
    }
    $c create line $x0 $y0 $x1 $y0 -fill gray50
    # No data (a page that cannot be shown): no axis to label.
    if {![llength $state($c,series)]} {
        drawMarkers $c
        return
    }
    # Tick labels at the axis' ends and at its breakpoints into the tails.
    set axis $state($c,axis)
    set labels [list 0 [lindex $axis 1] w]
    lappend labels 1 [lindex $axis end] e
    foreach {t v} [lrange $axis 2 end-2] {
        set x [expr {$x0 + ($x1 - $x0) * $t}]
        $c create line $x $y0 $x $y1 -fill gray70 -dash {2 2} -tags tailmark
        $c lower tailmark
        set item [$c create text [expr {$t < 0.5 ? $x + 2 : $x - 2}] $y1 \
            -anchor [expr {$t < 0.5 ? "nw" : "ne"}] -text [viewer::axis::label $v] \
            -font TkSmallCaptionFont -fill gray45 -tags taillabel]
        # On a white ground, above bars and markers, so that it stays readable.
        $c create rectangle [$c bbox $item] -fill white -outline {} -tags taillabel
        $c raise $item
    }
    foreach {t v anchor} $labels {
        if {$t > 0 && $t < 1} continue
        $c create text [expr {$x0 + ($x1 - $x0) * $t}] [expr {$y0 + 2}] -anchor n$anchor \
            -text [viewer::axis::label $v] -font TkSmallCaptionFont -fill gray30 -tags axislabel
    }
    drawMarkers $c
}

proc ::viewer::hist::drawMarkers {c} {
    variable state
    $c delete marker
    if {![info exists state($c,axis)]} return
    lassign [area $c] x0 x1 y0 y1
    set axis $state($c,axis)
    set gamma [expr {[info exists state($c,gamma)] ? $state($c,gamma) : 1.0}]
    foreach m $state($c,markers) {
        lassign $m colour lo hi
        set xl [expr {$x0 + ($x1 - $x0) * [viewer::axis::position $axis $lo]}]
        set xh [expr {$x0 + ($x1 - $x0) * [viewer::axis::position $axis $hi]}]
        # The mapping curve: display value against sample value.
        set curve {}
        if {$hi > $lo} {
            for {set i 0} {$i <= 32} {incr i} {
                set u [expr {$i / 32.0}]
                set v [expr {$lo + ($hi - $lo) * $u}]
                set x [expr {$x0 + ($x1 - $x0) * [viewer::axis::position $axis $v]}]
                lappend curve $x [expr {$y0 - ($y0 - $y1) * $u ** (1.0 / $gamma)}]
            }
            $c create line $curve -fill $colour -width 1 -dash {4 2} -tags marker
        }
        foreach x [list $xl $xh] {
            $c create line $x $y0 $x $y1 -fill $colour -width 2 -tags marker
            $c create polygon [expr {$x - 4}] [expr {$y0 + 1}] [expr {$x + 4}] [expr {$y0 + 1}] \
                $x [expr {$y0 - 6}] -fill $colour -outline $colour -tags marker
        }
    }
    $c raise taillabel
}

# A press picks the marker under the pointer, or the nearer one.
proc ::viewer::hist::press {c x} {
    variable state
    variable grab
    set state($c,drag) {}
    if {![llength $state($c,markers)]} return
    lassign [area $c] x0 x1
    set axis $state($c,axis)
    lassign [lindex $state($c,markers) 0] - lo hi
    set xl [expr {$x0 + ($x1 - $x0) * [viewer::axis::position $axis $lo]}]
    set xh [expr {$x0 + ($x1 - $x0) * [viewer::axis::position $axis $hi]}]
    if {abs($x - $xl) < abs($x - $xh) || (abs($x - $xl) == abs($x - $xh) && $x < $xl)} {
        set state($c,drag) min
    } else {
        set state($c,drag) max
    }
    drag $c $x
}

proc ::viewer::hist::drag {c x} {
    variable state
    if {$state($c,drag) eq ""} return
    lassign [area $c] x0 x1
    set t [expr {($x - $x0) / double($x1 - $x0)}]
    set v [viewer::axis::niceValue $state($c,axis) $t $state($c,integer)]
    uplevel #0 [list {*}$state($c,command) $state($c,drag) $v]
}

proc ::viewer::hist::release {c} {
    variable state
    if {$state($c,drag) eq ""} return
    set state($c,drag) {}
    uplevel #0 [list {*}$state($c,command) done {}]
}

# The x of value v on histogram c (for tests and the pointer).
proc ::viewer::hist::xOf {c v} {
    variable state
    lassign [area $c] x0 x1
    expr {$x0 + ($x1 - $x0) * [viewer::axis::position $state($c,axis) $v]}
}

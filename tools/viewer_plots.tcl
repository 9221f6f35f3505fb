# viewer_plots.tcl --
#
#	The viewer's small plots and tables: the value axis that sliders and
#	the histogram share (linear over the bulk of the data, with the
#	outliers squeezed into its ends), the histogram with its draggable
#	minimum and maximum, the colour bar, the line profile plot and the
#	colour maps.  Needs Tk.

namespace eval ::viewer::axis {}
namespace eval ::viewer::hist {
    # Per histogram canvas: its data, markers and callback.
    variable state
    # How near (in pixels) a press must be to a marker to pick it; farther
    # away the nearer marker is taken.
    variable grab 6
}
namespace eval ::viewer::colourmap {
    variable names {grey inverted viridis hot}
    variable cache
}
namespace eval ::viewer::plot {}

# ---------------------------------------------------------------------------
# The value axis: a list of breakpoints {t v t v ...}, t from 0 to 1 along a
# slider or the histogram, v the sample value there, linear in between.

# Builds the axis for data from min to max whose bulk lies between lo and
# hi (see bulkOf).  When the data reach far
# beyond the bulk, the bulk takes the middle 90 % of the axis and each
# far tail 5 %, so that a few outliers of 1e6 leave the sliders usable.
proc ::viewer::axis::make {min max lo hi} {
    if {![finite $min] || ![finite $max]} { return {0 0.0 1 1.0} }
    if {!($max > $min)} {
        set pad [expr {max(abs($min) * 0.5, 0.5)}]
        return [list 0 [expr {$min - $pad}] 1 [expr {$max + $pad}]]
    }
    if {![finite $lo] || $lo < $min} { set lo $min }
    if {![finite $hi] || $hi > $max} { set hi $max }
    if {!($hi > $lo)} { lassign [list $min $max] lo hi }
    # A margin of a tenth of the bulk around it, so that its own edges are
    # easy to reach and the last of a noise band that lies past the
    # percentile that ended the bulk stays on the linear part.
    set span [expr {$hi - $lo}]
    set lo [expr {max($min, $lo - 0.1 * $span)}]
    set hi [expr {min($max, $hi + 0.1 * $span)}]
    set span [expr {$hi - $lo}]
    set below [expr {$lo - $min > 0.1 * $span}]
    set above [expr {$max - $hi > 0.1 * $span}]
    set points {}
    if {$below} { lappend points 0 $min 0.05 $lo } else { lappend points 0 $min }
    if {$above} { lappend points 0.95 $hi 1 $max } else { lappend points 1 $max }
    return $points
}

# The bulk of the data, {lo hi}, from percentiles taken from the centre
# outward: lows (5 2 1 0.5 0.1, say) and highs (95 98 99 99.5 99.9).  The
# bulk starts as the central span (the first of each) and each end moves
# out to the next percentile while that step is no larger than the central
# span itself.  A share of the samples beyond a larger jump (saturated
# columns, hot pixels), however far away, is left to the tails, whatever
# its size up to the 5 % beyond the central span.  Data whose central span
# is a single value keep the outermost percentiles.
proc ::viewer::axis::bulkOf {lows highs} {
    foreach v [concat $lows $highs] {
        if {![finite $v]} { return [list [lindex $lows end] [lindex $highs end]] }
    }
    set lo [lindex $lows 0]
    set hi [lindex $highs 0]
    set core [expr {double($hi - $lo)}]
    if {!($core > 0)} { return [list [lindex $lows end] [lindex $highs end]] }
    foreach v [lrange $lows 1 end] {
        if {$lo - $v > $core} break
        set lo $v
    }
    foreach v [lrange $highs 1 end] {
        if {$v - $hi > $core} break
        set hi $v
    }
    list $lo $hi
}

proc ::viewer::axis::finite {v} {
    expr {[string is double -strict $v] && $v == $v && abs($v) < Inf}
}

# The value at position t (clamped to 0..1).
proc ::viewer::axis::value {axis t} {
    set t [expr {min(1.0, max(0.0, double($t)))}]
    foreach {t0 v0} [lrange $axis 0 end-2] {t1 v1} [lrange $axis 2 end] {
        if {$t1 eq ""} break
        if {$t <= $t1} {
            if {$t1 == $t0} { return $v1 }
            return [expr {$v0 + ($v1 - $v0) * ($t - $t0) / ($t1 - $t0)}]
        }
    }
    lindex $axis end
}

# The position of value v (clamped to the axis' ends).
proc ::viewer::axis::position {axis v} {
    if {$v <= [lindex $axis 1]} { return [lindex $axis 0] }
    if {$v >= [lindex $axis end]} { return [lindex $axis end-1] }
    foreach {t0 v0} [lrange $axis 0 end-2] {t1 v1} [lrange $axis 2 end] {
        if {$t1 eq ""} break
        if {$v <= $v1} {
            if {$v1 == $v0} { return $t1 }
            # In floating point: the breakpoints of integer data are whole
            # numbers, and integer division would put every value at 0.
            return [expr {$t0 + ($t1 - $t0) * double($v - $v0) / ($v1 - $v0)}]
        }
    }
    lindex $axis end-1
}

# The bulk's ends: the values where the squeezed tails begin (the axis'
# ends where there are none).
proc ::viewer::axis::bulk {axis} {
    set lo [lindex $axis 1]
    set hi [lindex $axis end]
    if {[lindex $axis 2] == 0.05} { set lo [lindex $axis 3] }
    if {[lindex $axis end-3] == 0.95} { set hi [lindex $axis end-2] }
    list $lo $hi
}

# The segments of the axis: a list of {t0 t1 v0 v1}.
proc ::viewer::axis::segments {axis} {
    set out {}
    foreach {t0 v0} [lrange $axis 0 end-2] {t1 v1} [lrange $axis 2 end] {
        if {$t1 eq ""} break
        lappend out [list $t0 $t1 $v0 $v1]
    }
    return $out
}

# The value at position t rounded to the axis' resolution there (a
# thousandth of the local span per unit), so that a slider gives numbers
# like 12.35 rather than 12.3498731.  Integer data keep whole numbers.
proc ::viewer::axis::niceValue {axis t {integer 0}} {
    set v [value $axis $t]
    set step [localStep $axis $t]
    if {$integer} { set step [expr {max(1.0, $step)}] }
    set r [roundTo $v $step]
    # Rounding never leaves the axis (its ends may be the largest floats).
    if {$r < [lindex $axis 1]} { return [show [lindex $axis 1]] }
    if {$r > [lindex $axis end]} { return [show [lindex $axis end]] }
    return $r
}

proc ::viewer::axis::localStep {axis t} {
    set slope 0.0
    foreach seg [segments $axis] {
        lassign $seg t0 t1 v0 v1
        if {$t1 > $t0 && $t >= $t0 && $t <= $t1} {
            set slope [expr {($v1 - $v0) / ($t1 - $t0)}]
            break
        }
    }
    if {$slope <= 0} { return 1e-6 }
    expr {10.0 ** floor(log10($slope / 1000.0))}
}

# v rounded to a multiple of step (a power of ten), written with as many
# decimals as the step has.
proc ::viewer::axis::roundTo {v step} {
    set decimals [expr {max(0, -int(floor(log10($step) + 1e-9)))}]
    set r [expr {round($v / $step) * $step}]
    set s [format %.*f $decimals $r]
    if {$s eq "-0" || [regexp {^-0\.0*$} $s]} { set s [string range $s 1 end] }
    return $s
}

# A value for people: integers as they are, other numbers in the fewest
# digits (up to 9) that give back the same single-precision value.
proc ::viewer::axis::show {v} {
    if {![string is double -strict $v]} { return $v }
    if {$v != $v} { return nan }
    if {abs($v) == Inf} { return [expr {$v > 0 ? "inf" : "-inf"}] }
    if {$v == int($v) && abs($v) < 1e15} { return [format %.0f $v] }
    binary scan [binary format r $v] r want
    for {set d 1} {$d <= 9} {incr d} {
        set s [format %.${d}g $v]
        binary scan [binary format r $s] r got
        if {$got == $want} { return $s }
    }
    return [format %.9g $v]
}

# A value for labels and statistics: whole numbers in full, others in six
# significant digits but never fewer than their whole part and a tenth (so
# that the ends of a 16-bit axis read 12166 and 61065, not 12170 and
# 61060, and a mean of 1264091.5 is not shown as 1264090).
proc ::viewer::axis::label {v} {
    if {![finite $v]} { return [show $v] }
    if {abs($v) < 1e15} {
        if {$v == int($v)} { return [format %.0f $v] }
        if {abs($v) >= 1e5} { return [format %.1f $v] }
    }
    show [format %.6g $v]
}

# ---------------------------------------------------------------------------
# The histogram: bars over the axis per channel, the mapping's minimum and
# maximum as draggable markers, and the mapping curve between them.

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

# ---------------------------------------------------------------------------
# Colour maps for one-channel images: 256 colours, one per display value.

# The colours of map name as a list of {r g b}.
proc ::viewer::colourmap::rgb {name} {
    variable cache
    if {[info exists cache($name)]} { return $cache($name) }
    set out {}
    switch -- $name {
        grey {
            for {set i 0} {$i < 256} {incr i} { lappend out [list $i $i $i] }
        }
        inverted {
            for {set i 255} {$i >= 0} {incr i -1} { lappend out [list $i $i $i] }
        }
        hot {
            # Black through red and yellow to white.
            for {set i 0} {$i < 256} {incr i} {
                set t [expr {$i / 255.0}]
                lappend out [lmap k {0 1 2} {
                    expr {int(round(255 * min(1.0, max(0.0, 3.0 * $t - $k))))}
                }]
            }
        }
        viridis {
            # Perceptually uniform: dark blue through teal and green to
            # yellow, interpolated between ten evenly spaced colours of
            # the published map.
            set anchors {
                {68 1 84} {72 40 120} {62 73 137} {49 104 142} {38 130 142}
                {31 158 137} {53 183 121} {110 206 88} {181 222 43} {253 231 37}
            }
            for {set i 0} {$i < 256} {incr i} {
                set p [expr {$i / 255.0 * 9}]
                set k [expr {min(8, int($p))}]
                set f [expr {$p - $k}]
                set a [lindex $anchors $k]
                set b [lindex $anchors $k+1]
                lappend out [lmap u $a v $b { expr {int(round($u + ($v - $u) * $f))} }]
            }
        }
        default {
            return -code error "unknown colour map \"$name\": must be [join $::viewer::colourmap::names {, }]"
        }
    }
    set cache($name) $out
}

# The map as 768 bytes (red, green, blue for display values 0 to 255).
proc ::viewer::colourmap::bytes {name} {
    binary format cu* [concat {*}[rgb $name]]
}

proc ::viewer::colourmap::hex {rgb} {
    format #%02x%02x%02x {*}$rgb
}

# ---------------------------------------------------------------------------
# The colour bar: the map from the minimum to the maximum, labelled in
# sample values.  ticks: a list of {u value} with u the display fraction.

proc ::viewer::plot::colourBar {c photo name ticks} {
    $c delete all
    set width [winfo reqwidth $c]
    set x0 6
    set x1 [expr {$width - 6}]
    set n [expr {$x1 - $x0}]
    set colours [viewer::colourmap::rgb $name]
    set row {}
    for {set i 0} {$i < $n} {incr i} {
        lappend row [viewer::colourmap::hex [lindex $colours [expr {$i * 255 / max(1, $n - 1)}]]]
    }
    $photo blank
    $photo configure -width $n -height 14
    $photo put [lrepeat 14 $row]
    $c create image $x0 2 -anchor nw -image $photo
    $c create rectangle $x0 2 $x1 16 -outline gray40
    # The ends first, then the inner ticks where their labels have room.
    set placed {}
    foreach tick [concat [list [lindex $ticks 0] [lindex $ticks end]] [lrange $ticks 1 end-1]] {
        lassign $tick u value
        set x [expr {$x0 + ($n - 1) * $u}]
        set anchor [expr {$u <= 0 ? "nw" : $u >= 1 ? "ne" : "n"}]
        set item [$c create text $x 21 -anchor $anchor -text $value -font TkSmallCaptionFont \
            -fill gray20 -tags label]
        lassign [$c bbox $item] l - r
        set free 1
        foreach span $placed {
            if {$l < [lindex $span 1] + 4 && $r > [lindex $span 0] - 4} { set free 0 }
        }
        if {!$free} {
            $c delete $item
            continue
        }
        lappend placed [list $l $r]
        $c create line $x 16 $x 20 -fill gray30
    }
}

# ---------------------------------------------------------------------------
# The line profile: sample values along a line, one curve per channel.

proc ::viewer::plot::profile {c series} {
    $c delete all
    set width [winfo reqwidth $c]
    set height [winfo reqheight $c]
    set x0 6
    set x1 [expr {$width - 6}]
    set y0 [expr {$height - 16}]
    set y1 18
    set values {}
    foreach s $series {
        foreach v [lindex $s 1] { if {[viewer::axis::finite $v]} { lappend values $v } }
    }
    if {![llength $values]} {
        $c create text [expr {$width / 2}] [expr {$height / 2}] -text "drag a line on the image" \
            -fill gray40 -font TkSmallCaptionFont
        return
    }
    set lo [tcl::mathfunc::min {*}$values]
    set hi [tcl::mathfunc::max {*}$values]
    set span [expr {$hi > $lo ? $hi - $lo : 1.0}]
    set n [llength [lindex $series 0 1]]
    foreach s $series {
        lassign $s colour samples
        set points {}
        set i 0
        foreach v $samples {
            if {[viewer::axis::finite $v]} {
                lappend points [expr {$x0 + ($x1 - $x0) * $i / double(max(1, $n - 1))}] \
                    [expr {$y0 - ($y0 - $y1) * double($v - $lo) / $span}]
            }
            incr i
        }
        if {[llength $points] == 2} { lappend points {*}$points }
        if {[llength $points] >= 4} { $c create line $points -fill $colour -tags curve }
    }
    $c create line $x0 $y0 $x1 $y0 -fill gray60
    # The values are named as the curve's top and bottom: under the axis
    # line a bare number would read as where the line starts.
    $c create text $x0 2 -anchor nw -text "max [viewer::axis::label $hi]" \
        -font TkSmallCaptionFont -fill gray30 -tags axislabel
    $c create text $x0 [expr {$y0 + 2}] -anchor nw -text "min [viewer::axis::label $lo]" \
        -font TkSmallCaptionFont -fill gray30 -tags axislabel
    $c create text $x1 [expr {$y0 + 2}] -anchor ne -text "$n samples" \
        -font TkSmallCaptionFont -fill gray30 -tags axislabel
}

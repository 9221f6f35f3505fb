# plots.tcl --
#
#	The small plots: the colour bar (the map from the minimum to the
#	maximum, labelled in sample values) and the line profile (sample
#	values along a line, one curve per channel).  The colour bar's ticks:
#	a list of {u value} with u the display fraction.

namespace eval ::viewer::plot {}

proc ::viewer::plot::colourBar {c photo name ticks {nanColour {}}} {
    $c delete all
    set width [winfo reqwidth $c]
    set x0 6
    set x1 [expr {$width - 6}]
    # The colour of NaN, in a swatch of its own at the right.
    if {$nanColour ne ""} {
        set x1 [expr {$width - 40}]
        $c create rectangle [expr {$x1 + 8}] 2 [expr {$x1 + 22}] 16 -outline gray40 \
            -fill [viewer::colourmap::hex $nanColour] -tags nanswatch
        $c create text [expr {$x1 + 15}] 21 -anchor n -text NaN -font TkSmallCaptionFont \
            -fill gray20 -tags nanlabel
    }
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

proc ::viewer::plot::profile {c series {length {}} {unit px}} {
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
    curves $c $series $x0 $x1 $y0 $y1 $lo $hi
    $c create line $x0 $y0 $x1 $y0 -fill gray60
    # The values are named as the curve's top and bottom, inside the plot;
    # under the axis line, the distance along the line in the unit.
    $c create text $x0 2 -anchor nw -text "max [viewer::axis::label $hi]" \
        -font TkSmallCaptionFont -fill gray30 -tags axislabel
    $c create text $x1 [expr {$y0 - 1}] -anchor se -text "min [viewer::axis::label $lo]" \
        -font TkSmallCaptionFont -fill gray30 -tags axislabel
    $c create text $x0 [expr {$y0 + 2}] -anchor nw -text 0 \
        -font TkSmallCaptionFont -fill gray30 -tags distlabel
    if {$length ne ""} {
        $c create text $x1 [expr {$y0 + 2}] -anchor ne -text "[viewer::axis::label $length] $unit" \
            -font TkSmallCaptionFont -fill gray30 -tags distlabel
    }
}

# The curves of series between x0 and x1 (evenly spaced points) and y0
# (value lo) and y1 (value hi); values that are no number leave gaps.
proc ::viewer::plot::curves {c series x0 x1 y0 y1 lo hi} {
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
}

# A step of 1, 2 or 5 times a power of ten that cuts span into about n.
proc ::viewer::plot::niceStep {span n} {
    if {!($span > 0)} { return 1.0 }
    set raw [expr {$span / $n}]
    set p [expr {10.0 ** floor(log10($raw))}]
    foreach m {1 2 5 10} {
        if {$m * $p >= $raw} { return [expr {$m * $p}] }
    }
}

# The profile window's plot: the curves with a distance axis in unit and
# a value axis, both with ticks at round numbers.
proc ::viewer::plot::profileAxes {c series distance {unit pixels}} {
    $c delete all
    set width [winfo reqwidth $c]
    set height [winfo reqheight $c]
    set x0 64
    set x1 [expr {$width - 12}]
    set y0 [expr {$height - 40}]
    set y1 10
    set values {}
    foreach s $series {
        foreach v [lindex $s 1] { if {[viewer::axis::finite $v]} { lappend values $v } }
    }
    if {![llength $values]} return
    set lo [tcl::mathfunc::min {*}$values]
    set hi [tcl::mathfunc::max {*}$values]
    if {!($hi > $lo)} { set lo [expr {$lo - 0.5}]; set hi [expr {$hi + 0.5}] }
    set length [lindex $distance end]
    if {!($length > 0)} { set length 1.0 }
    curves $c $series $x0 $x1 $y0 $y1 $lo $hi
    $c create rectangle $x0 $y1 $x1 $y0 -outline gray50
    set font TkSmallCaptionFont
    set step [niceStep $length 8]
    for {set d 0.0} {$d <= $length + 1e-9 * $length} {set d [expr {$d + $step}]} {
        set x [expr {$x0 + ($x1 - $x0) * $d / $length}]
        $c create line $x $y0 $x [expr {$y0 + 4}] -fill gray40
        $c create text $x [expr {$y0 + 6}] -anchor n -text [viewer::axis::label $d] \
            -font $font -fill gray20 -tags disttick
    }
    $c create text [expr {($x0 + $x1) / 2}] [expr {$height - 2}] -anchor s \
        -text "distance ($unit)" -font $font -fill gray20 -tags axistitle
    set step [niceStep [expr {$hi - $lo}] 5]
    for {set v [expr {ceil($lo / $step) * $step}]} {$v <= $hi + 1e-9 * abs($hi)} \
            {set v [expr {$v + $step}]} {
        set y [expr {$y0 - ($y0 - $y1) * ($v - $lo) / ($hi - $lo)}]
        $c create line [expr {$x0 - 4}] $y $x0 $y -fill gray40
        $c create text [expr {$x0 - 6}] $y -anchor e -text [viewer::axis::label \
            [viewer::axis::roundTo $v $step]] -font $font -fill gray20 -tags valuetick
    }
}

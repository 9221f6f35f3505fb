# axis.tcl --
#
#	The value axis that sliders and the histogram share: a list of
#	breakpoints {t v t v ...}, t from 0 to 1 along a slider or the
#	histogram, v the sample value there, linear in between; linear over
#	the bulk of the data, with the outliers squeezed into its ends.  Also
#	how values are written for people.

namespace eval ::viewer::axis {}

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

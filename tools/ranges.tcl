# ranges.tcl --
#
#	The display range that leaves outliers out, shared by rawtool's
#	--auto and the viewer's Auto: a share of the finite samples is
#	saturated, half at each end, and the range is handed to the format with
#	nine significant digits, so that the pixels are exactly the format's.

namespace eval ::quorix::tools {}

# A share in per cent as a plain decimal, as percentiles are written: Tcl
# spells a small one with an exponent (5e-05), written here with 17
# decimals at most (0.00005), more than any count of samples can tell.
proc ::quorix::tools::plainDecimal {x} {
    set x [expr {double($x)}]
    if {![string match -nocase *e* $x]} { return [regsub {\.0$} $x {}] }
    set text [string trimright [format %.17f $x] 0]
    if {[string match *. $text]} { append text 0 }
    return $text
}

# A number as the format reads it back to the same single-precision value.
proc ::quorix::tools::rangeValue {value} {
    format %.9g $value
}

# The two percentiles whose values are the ends of the range that
# saturates saturate per cent of the finite samples, half at each end.
proc ::quorix::tools::autoPercentiles {saturate} {
    set half [expr {$saturate / 2.0}]
    list [plainDecimal $half] [plainDecimal [expr {100 - $half}]]
}

# The range {lo hi} from the values of those two percentiles, as the format
# takes it.  NaN and the infinities stay as they are, for the caller to judge.
proc ::quorix::tools::autoEnds {lo hi} {
    lmap v [list $lo $hi] {
        if {[catch {expr {abs($v) < Inf}} finite] || !$finite} { set v } else { rangeValue $v }
    }
}

# The range {lo hi} of the held image h that saturates saturate per cent
# of its finite samples, half at each end; args go to its percentile
# command (-channel, -image).  The ends are NaN where no sample is finite.
# An end beyond the single-precision range (float64 samples), where the
# samples are mapped as infinities, gives way to the measured end, the
# range of the samples that are finite there.
proc ::quorix::tools::autoRange {h saturate args} {
    lassign [$h percentile [autoPercentiles $saturate] {*}$args] lo hi
    if {[beyondFloat $lo] || [beyondFloat $hi]} {
        lassign [measuredEnds $h $args] mlo mhi
        if {[beyondFloat $lo]} { set lo $mlo }
        if {[beyondFloat $hi]} { set hi $mhi }
    }
    autoEnds $lo $hi
}

# Whether a number is finite as a double but not as a float.
proc ::quorix::tools::beyondFloat {v} {
    expr {![catch {expr {abs($v) < Inf && abs($v) > 3.4028234663852886e38}} beyond] && $beyond}
}

# The measured range (put's, over the samples that are finite as floats)
# of the channel that args (-channel C|all, -image N) name: all channels
# pooled for all.
proc ::quorix::tools::measuredEnds {h options} {
    set channel all
    set image {}
    foreach {key value} $options {
        switch -- $key {
            -channel { set channel $value }
            -image { set image [list -image $value] }
        }
    }
    set ranges [measure $h {*}$image]
    if {$channel ne "all"} { set ranges [list [lindex $ranges $channel]] }
    set lo NaN
    set hi NaN
    foreach r $ranges {
        lassign $r a b
        if {$a != $a} continue
        set lo [expr {$lo != $lo ? $a : min($lo, $a)}]
        set hi [expr {$hi != $hi ? $b : max($hi, $b)}]
    }
    list $lo $hi
}

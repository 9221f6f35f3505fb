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
proc ::quorix::tools::autoRange {h saturate args} {
    autoEnds {*}[$h percentile [autoPercentiles $saturate] {*}$args]
}

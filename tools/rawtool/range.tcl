# range.tcl --
#
#	The mapping range of convert and view: --auto and --saturate (a range
#	that leaves out the outliers) and one end given with the measured
#	other end, handed to the format as -min and -max.

namespace eval ::rawtool {
    # The share of samples that --auto saturates, in per cent.
    variable autoSaturate 0.35
}

# Reads the mapping options of convert and view: --auto and --saturate,
# and -min and -max as given.  Returns a dict: saturate (the share in per
# cent, or {} for none), given (the ends the user set: min, max or both).
# A minimum not below the maximum is refused here.
proc ::rawtool::rangeSettings {cmd opts tool given} {
    variable autoSaturate
    set saturate {}
    if {[dict exists $tool --saturate]} {
        set saturate [dict get $tool --saturate]
        if {![string is double -strict $saturate] || !($saturate >= 0 && $saturate < 100)} {
            usageError $cmd "--saturate takes a share in per cent, 0 or more and below 100, not \"$saturate\""
        }
    } elseif {[dict exists $tool --auto]} {
        set saturate $autoSaturate
    }
    set ends [lmap name {-min -max} { expr {$name in $given ? [string range $name 1 end] : [continue]} }]
    # Both given as 0 is the format's own way to ask for the measured range.
    if {[llength $ends] == 2 && [dict get $opts -min] == 0 && [dict get $opts -max] == 0} {
        set ends {}
    }
    if {$saturate ne "" && ([llength $ends] || [dict get $opts -nomap])} {
        set what [expr {[llength $ends] ? "-min or -max" : "-nomap"}]
        usageError $cmd "[expr {[dict exists $tool --saturate] ? {--saturate} : {--auto}}] chooses the range itself: give no $what with it"
    }
    if {[llength $ends] == 2 && !([dict get $opts -min] < [dict get $opts -max])} {
        usageError $cmd "the minimum [dict get $opts -min] is not below the maximum [dict get $opts -max]"
    }
    dict create saturate $saturate given $ends
}

# The format options for one image of an input with the range that the
# mapping options ask for: the outliers left out, or the measured end that
# the user did not give.  Byte samples are shown as they are, so their
# options stay; so do those of input in other formats than RAW.
proc ::rawtool::fileRange {path source image opts range} {
    set saturate [dict get $range saturate]
    set given [dict get $range given]
    set h [dict get $source held]
    if {$h eq "" || [dict get $opts -nomap] || ($saturate eq "" && [llength $given] != 1)
            || [dict get $source desc sampletype] eq "uint8"} {
        return $opts
    }
    if {$saturate ne ""} {
        lassign [quorix::tools::autoRange $h $saturate -channel all -image $image] lo hi
        # Ends that are not a number: no sample is one, nothing to choose.
        if {$lo != $lo} { return $opts }
        if {!($lo < $hi)} {
            say "$path: [expr {100 - $saturate}] % of the samples are $lo: the measured range is used"
            return $opts
        }
        dict set opts -min [quorix::tools::rangeValue $lo]
        dict set opts -max [quorix::tools::rangeValue $hi]
        return $opts
    }
    set end -[lindex $given 0]
    if {[catch {quorix::tools::completerange $h $end [dict get $opts $end] -image $image} \
            ends eopts]} {
        # No sample is a number: nothing to measure, nothing to choose.
        if {[dict get $eopts -errorcode] eq {QUORIX TOOLS RANGE EMPTY}} { return $opts }
        return -code error -errorcode {RAWTOOL RANGE} $ends
    }
    lassign $ends lo hi
    dict set opts -min $lo
    dict set opts -max $hi
    return $opts
}

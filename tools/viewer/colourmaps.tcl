# colourmaps.tcl --
#
#	Colour maps for one-channel images: 256 colours, one per display
#	value.  Grey, inverted and hot are computed; the others come from
#	their published tables (colourtables.tcl).

namespace eval ::viewer::colourmap {
    variable names {grey inverted viridis magma inferno cividis turbo hot}
    variable cache
}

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
        default {
            variable tables
            if {![dict exists $tables $name]} {
                return -code error "unknown colour map \"$name\": must be [join $::viewer::colourmap::names {, }]"
            }
            set hex [dict get $tables $name]
            for {set i 0} {$i < 1536} {incr i 6} {
                scan [string range $hex $i [expr {$i + 5}]] %2x%2x%2x r g b
                lappend out [list $r $g $b]
            }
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

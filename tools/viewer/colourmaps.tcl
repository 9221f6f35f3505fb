# colourmaps.tcl --
#
#	Colour maps for one-channel images: 256 colours, one per display
#	value.

namespace eval ::viewer::colourmap {
    variable names {grey inverted viridis hot}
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

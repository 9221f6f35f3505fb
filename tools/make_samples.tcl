# make_samples.tcl --
#
#	Writes a small set of sample RAW files into a directory:
#
#	  gradient.raw     256 x 192 float, one channel, host byte order: a
#	                   smooth gradient from -1 to 3 with a bright bump, a
#	                   dark disc and a thin bright line
#	  elevation.raw    200 x 150 16-bit, Motorola (big-endian) byte order:
#	                   rolling hills from about 2000 to 62000
#	  colours.raw      160 x 120 bytes, three channels, stored bottom-up: red
#	                   at the top, green in the middle, a blue ramp at the
#	                   bottom and a white arrow pointing up
#	  detector.raw     320 x 240 float, host byte order: detector data that
#	                   mostly lie between about -7 and 125 (a faint
#	                   background, noise and a few bright spots) with two
#	                   hot pixels of 1e6, for the viewer's Auto and
#	                   rawtool's --auto
#	  rings.bin        128 x 96 16-bit Intel samples without a header, read
#	                   with -useheader 0 -width 128 -height 96 -pixeltype short
#	                   -byteorder Intel
#
#	Usage: tclsh make_samples.tcl DIR

proc writeFile {path bytes} {
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
}

proc header {w h nchan byteorder scanorder pixeltype} {
    return "Magic=RAW\nWidth=$w\nHeight=$h\nNumChan=$nchan\nByteOrder=$byteorder\nScanOrder=$scanorder\nPixelType=$pixeltype\n"
}

proc hostOrder {} {
    expr {$::tcl_platform(byteOrder) eq "littleEndian" ? "Intel" : "Motorola"}
}

# Float samples: a gradient with a Gaussian bump, a disc and a line.
proc gradient {w h} {
    set values {}
    for {set y 0} {$y < $h} {incr y} {
        for {set x 0} {$x < $w} {incr x} {
            set v [expr {3.0 * $x / ($w - 1) - 1.0 + 0.5 * $y / ($h - 1)}]
            set v [expr {$v + 1.2 * exp(-(($x - 70) ** 2 + ($y - 60) ** 2) / 300.0)}]
            if {($x - 190) ** 2 + ($y - 130) ** 2 < 400} { set v -1.0 }
            if {$x == 40 && $y > 100 && $y < 180} { set v 3.0 }
            lappend values [expr {min(3.0, max(-1.0, $v))}]
        }
    }
    return $values
}

# 16-bit samples: smooth hills.
proc elevation {w h} {
    set values {}
    for {set y 0} {$y < $h} {incr y} {
        for {set x 0} {$x < $w} {incr x} {
            lappend values [expr {int(32000 + 20000 * sin($x / 23.0) * cos($y / 17.0)
                                      + 50 * $x - 30 * $y)}]
        }
    }
    return $values
}

# Byte RGB rows, top row first: bands of red, green and a blue ramp, and a
# white arrow pointing up in the middle.
proc colourRows {w h} {
    set rows {}
    for {set y 0} {$y < $h} {incr y} {
        set row {}
        for {set x 0} {$x < $w} {incr x} {
            if {$y < $h / 3} {
                set px [list 220 [expr {$x * 200 / $w}] 30]
            } elseif {$y < 2 * $h / 3} {
                set px {40 180 60}
            } else {
                set px [list 20 40 [expr {55 + $x * 200 / $w}]]
            }
            set dx [expr {abs($x - $w / 2)}]
            set top [expr {$h / 6}]
            if {($y >= $top && $y < $top + 30 && $dx <= ($y - $top) / 2)
                    || ($y >= $top + 30 && $y < $h - $h / 6 && $dx <= 5)} {
                set px {255 255 255}
            }
            lappend row {*}$px
        }
        lappend rows $row
    }
    return $rows
}

# Float detector data: background, spots and noise, and two hot pixels.
proc detector {w h} {
    set spots {{60 50 6 110} {200 80 9 90} {250 190 5 120} {110 170 12 60} {170 140 4 100}}
    set seed 12345
    set values {}
    for {set y 0} {$y < $h} {incr y} {
        for {set x 0} {$x < $w} {incr x} {
            # A small linear congruential generator: the same file on every host.
            set seed [expr {(1103515245 * $seed + 12345) % 2147483648}]
            set v [expr {2.0 + 6.0 * $x / $w + 5.0 * ($seed / 2147483648.0 - 0.5) * 2.0}]
            foreach s $spots {
                lassign $s sx sy r peak
                set v [expr {$v + $peak * exp(-(($x - $sx) ** 2 + ($y - $sy) ** 2) / (2.0 * $r * $r))}]
            }
            if {($x == 90 && $y == 120) || ($x == 280 && $y == 40)} { set v 1e6 }
            lappend values $v
        }
    }
    return $values
}

# 16-bit samples: concentric rings.
proc rings {w h} {
    set values {}
    for {set y 0} {$y < $h} {incr y} {
        for {set x 0} {$x < $w} {incr x} {
            set d [expr {hypot($x - $w / 2.0, $y - $h / 2.0)}]
            lappend values [expr {int(32768 + 30000 * cos($d / 5.0))}]
        }
    }
    return $values
}

proc main {dir} {
    file mkdir $dir
    set order [hostOrder]
    set code [expr {$order eq "Intel" ? "r" : "R"}]
    writeFile [file join $dir gradient.raw] \
        [header 256 192 1 $order TopDown float][binary format $code* [gradient 256 192]]
    writeFile [file join $dir detector.raw] \
        [header 320 240 1 $order TopDown float][binary format $code* [detector 320 240]]
    writeFile [file join $dir elevation.raw] \
        [header 200 150 1 Motorola TopDown short][binary format S* [elevation 200 150]]
    # Bottom-up: the bottom row of the image is stored first.
    set data {}
    foreach row [lreverse [colourRows 160 120]] {
        append data [binary format cu* $row]
    }
    writeFile [file join $dir colours.raw] [header 160 120 3 Intel BottomUp byte]$data
    writeFile [file join $dir rings.bin] [binary format s* [rings 128 96]]
    foreach name {gradient.raw detector.raw elevation.raw colours.raw rings.bin} {
        puts [file join $dir $name]
    }
}

if {$argc != 1} {
    puts stderr "usage: tclsh [file tail [info script]] DIR"
    exit 1
}
main [lindex $argv 0]

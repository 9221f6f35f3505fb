# make_samples.tcl --
#
#	Writes a small set of sample RAW files into a directory:
#
#	  gradient.raw     256 x 192 float, one channel, host byte order: a
#	                   smooth gradient from -1 to 3 with a bright bump, a
#	                   dark disc and a thin bright line
#	  elevation.raw    200 x 150 16-bit, Motorola (big-endian) byte order:
#	                   rolling hills from about 12000 to 61000
#	  colours.raw      160 x 120 bytes, three channels, stored bottom-up: red
#	                   at the top, green in the middle, a blue ramp at the
#	                   bottom and a white arrow pointing up
#	  hotpixels.raw    480 x 360 float, one channel, host byte order: a
#	                   detector frame (a background of about 0 to 100 with
#	                   noise, a few bright spots and a faint ring) with two
#	                   hot pixels of 1e6, which the measured range maps to
#	                   white and all the rest to black; --auto shows it
#	  frames.bin       a stack of 4 images of 128 x 96 signed 16-bit
#	                   Motorola samples after 256 bytes of an instrument's
#	                   own header, a blob moving across a dark field; read
#	                   with -useheader 0 -width 128 -height 96 -sampletype
#	                   int16 -byteorder Motorola -offset 256 -images 4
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

# Float samples of a detector frame with two hot pixels.  The noise comes
# from a fixed seed, so the file is the same each time.
proc hotPixels {w h} {
    expr {srand(12345)}
    set spots {{120 90 6 900} {300 200 4 600} {400 80 9 300} {60 300 3 1200}}
    set values {}
    for {set y 0} {$y < $h} {incr y} {
        for {set x 0} {$x < $w} {incr x} {
            set v [expr {20.0 + 60.0 * $x / $w + 15.0 * sin($y / 40.0) + 6.0 * (rand() - 0.5)}]
            set r [expr {hypot($x - 240, $y - 180)}]
            set v [expr {$v + 25.0 * exp(-(($r - 120.0) ** 2) / 50.0)}]
            foreach s $spots {
                lassign $s sx sy sr peak
                set v [expr {$v + $peak * exp(-(($x - $sx) ** 2 + ($y - $sy) ** 2) / (2.0 * $sr * $sr)) / 10.0}]
            }
            lappend values $v
        }
    }
    # Two hot pixels, as detectors have them.
    lset values [expr {50 * $w + 70}] 1e6
    lset values [expr {250 * $w + 350}] 1e6
    return $values
}

# Signed 16-bit frames of a blob moving to the right, below zero around it.
proc frames {w h n} {
    set frames {}
    for {set i 0} {$i < $n} {incr i} {
        set cx [expr {20 + 28 * $i}]
        set values {}
        for {set y 0} {$y < $h} {incr y} {
            for {set x 0} {$x < $w} {incr x} {
                set r2 [expr {($x - $cx) ** 2 + ($y - 48) ** 2}]
                lappend values [expr {int(-2000 + 30000 * exp(-$r2 / 120.0) + 10 * $x)}]
            }
        }
        lappend frames $values
    }
    return $frames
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
    writeFile [file join $dir elevation.raw] \
        [header 200 150 1 Motorola TopDown short][binary format S* [elevation 200 150]]
    # Bottom-up: the bottom row of the image is stored first.
    set data {}
    foreach row [lreverse [colourRows 160 120]] {
        append data [binary format cu* $row]
    }
    writeFile [file join $dir colours.raw] [header 160 120 3 Intel BottomUp byte]$data
    writeFile [file join $dir hotpixels.raw] \
        [header 480 360 1 $order TopDown float][binary format $code* [hotPixels 480 360]]
    writeFile [file join $dir rings.bin] [binary format s* [rings 128 96]]
    set stack [string repeat "INSTRUMENT HEADER " 15][string repeat \0 256]
    set stack [string range $stack 0 255]
    foreach frame [frames 128 96 4] { append stack [binary format S* $frame] }
    writeFile [file join $dir frames.bin] $stack
    foreach name {gradient.raw elevation.raw colours.raw hotpixels.raw rings.bin frames.bin} {
        puts [file join $dir $name]
    }
}

if {$argc != 1} {
    puts stderr "usage: tclsh [file tail [info script]] DIR"
    exit 1
}
main [lindex $argv 0]

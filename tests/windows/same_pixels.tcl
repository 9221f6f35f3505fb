# same_pixels.tcl --
#
#	The same RAW files read by the Linux and the Windows build: writes a
#	fixed set of files (float, 16-bit, bytes, RGB, bottom-up, headerless,
#	NaN and infinities, gamma), then, run by either build's tclsh, reads
#	each into a photo and writes the photo's pixels as a binary PPM.
#	tests/windows/same_outputs.sh compares the two builds' files byte for
#	byte.
#
#	  tclsh same_pixels.tcl make DIR          the RAW files, into DIR
#	  tclsh same_pixels.tcl read DIR OUTDIR   the photos' pixels
#
#	The packages are found through QUORIX_PKG_DIR.

lassign $argv what dir out
if {[info exists ::env(QUORIX_PKG_DIR)]} { lappend auto_path $::env(QUORIX_PKG_DIR) }

proc header {w h n type {order Intel} {scan TopDown}} {
    return "Magic=RAW\nWidth=$w\nHeight=$h\nNumChan=$n\nByteOrder=$order\nScanOrder=$scan\nPixelType=$type\n"
}

proc writeFile {path bytes} {
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
}

# Samples of a pattern that covers the range, w x h x n of them.
proc samples {w h n scale offset} {
    set v {}
    for {set i 0} {$i < $w * $h * $n} {incr i} {
        lappend v [expr {$offset + $scale * (($i * 37) % 101) / 100.0}]
    }
    return $v
}

# name: header words, binary code, samples, format options when read
set cases {
    float    {17 9 1 float}         f  {-3.5 1000}  {}
    float-le {17 9 1 float Motorola} R {0 1}        {}
    short    {16 8 1 short}         s  {40000 -20000} {}
    short-mo {16 8 1 short Motorola} S {60000 0}    {-min 100 -max 20000}
    byte     {13 7 1 byte}          c  {255 0}      {}
    rgb      {11 6 3 float}         f  {2 -1}       {}
    rgb-byte {11 6 3 byte}          c  {255 0}      {-gamma 2.2}
    bottomup {12 5 1 float Intel BottomUp} f {10 5} {}
    gamma    {15 6 1 float}         f  {1 0}        {-gamma 0.45 -min 0 -max 1}
}

if {$what eq "make"} {
    file mkdir $dir
    foreach {name words code range opts} $cases {
        lassign $words w h n
        set v [samples $w $h $n {*}$range]
        if {$code in {s S c}} { set v [lmap x $v { expr {round($x)} }] }
        writeFile [file join $dir $name.raw] [header {*}$words][binary format $code* $v]
        writeFile [file join $dir $name.opts] $opts
    }
    # NaN and infinities among floats
    set v [samples 9 4 1 10 0]
    lset v 3 NaN
    lset v 7 Inf
    lset v 11 -Inf
    writeFile [file join $dir nan.raw] [header 9 4 1 float][binary format f* $v]
    writeFile [file join $dir nan.opts] {}
    # headerless 16-bit, described by options
    writeFile [file join $dir headerless.raw] \
        [binary format s* [lmap x [samples 10 6 1 3000 -500] { expr {round($x)} }]]
    writeFile [file join $dir headerless.opts] {-useheader 0 -width 10 -height 6 -nchan 1 -pixeltype short}
    exit 0
}

package require Tk
wm withdraw .
package require quorix::raw
file mkdir $out
foreach f [lsort [glob -directory $dir *.raw]] {
    set name [file rootname [file tail $f]]
    set opts [string trim [read [set c [open [file join $dir $name.opts]]]][close $c]]
    set img [image create photo -file $f -format [concat raw $opts]]
    $img write [file join $out $name.photo.ppm] -format ppm
    image delete $img
}
exit 0

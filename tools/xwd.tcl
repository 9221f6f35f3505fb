# xwd.tcl --
#
#	Screenshots of Tk windows through xwd, and a small decoder of the XWD
#	files it writes (ZPixmap, TrueColor, 24 or 32 bits per pixel), for the
#	viewer's test and the screenshot in docs/.

namespace eval ::xwd {}

# Captures a window (by Tk path) into an XWD file.
proc ::xwd::capture {window path} {
    update
    # xwd is no program of ours: keep libraries preloaded into the caller
    # (a sanitizer's runtime, say) out of it.
    exec env -u LD_PRELOAD xwd -silent -id [winfo id $window] -out $path
    return $path
}

# Decodes an XWD file: returns a dict width, height and rows, a list of
# rows, each a list of {r g b} pixels.
proc ::xwd::decode {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    binary scan $data I25 fields
    lassign $fields headerSize version format depth width height xoffset \
        byteOrder unit bitOrder pad bitsPerPixel bytesPerLine visualClass \
        redMask greenMask blueMask bitsPerRgb mapEntries ncolors
    if {$version != 7 || $format != 2 || $bitsPerPixel ni {24 32}} {
        return -code error "unsupported XWD file: version $version, format $format,\
            $bitsPerPixel bits per pixel"
    }
    set pos [expr {$headerSize + 12 * $ncolors}]
    set bpp [expr {$bitsPerPixel / 8}]
    set code [expr {$byteOrder == 0 ? "iu" : "Iu"}]
    set shifts {}
    foreach mask [list $redMask $greenMask $blueMask] {
        set shift 0
        while {$mask && !($mask & 1)} { set mask [expr {$mask >> 1}]; incr shift }
        lappend shifts $shift $mask
    }
    lassign $shifts rs rm gs gm bs bm
    set rows {}
    for {set y 0} {$y < $height} {incr y} {
        set line [string range $data $pos [expr {$pos + $bytesPerLine - 1}]]
        incr pos $bytesPerLine
        set row {}
        for {set x 0} {$x < $width} {incr x} {
            set bytes [string range $line [expr {$x * $bpp}] [expr {$x * $bpp + $bpp - 1}]]
            if {$bpp == 3} { append bytes \0 }
            if {$byteOrder != 0 && $bpp == 3} { set bytes \0[string range $bytes 0 2] }
            binary scan $bytes $code v
            lappend row [list [expr {($v >> $rs) & $rm}] [expr {($v >> $gs) & $gm}] \
                [expr {($v >> $bs) & $bm}]]
        }
        lappend rows $row
    }
    dict create width $width height $height rows $rows
}

# A photo with the pixels of a decoded screenshot.
proc ::xwd::toPhoto {shot} {
    set img [image create photo -width [dict get $shot width] -height [dict get $shot height]]
    set y 0
    foreach row [dict get $shot rows] {
        $img put [list [lmap p $row { format #%02x%02x%02x {*}$p }]] -to 0 $y
        incr y
    }
    return $img
}

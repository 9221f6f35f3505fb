# float_file.tcl --
#
#	The float test images of the tool benchmarks: smooth waves with a
#	little noise, a band of `period` distinct rows repeated down the image
#	(cheap to make at any size), in the host's byte order.  Row nanRow of
#	the band (-1: none) starts with a NaN.  An existing file is kept: the
#	benchmarks run again on the same data.

proc writeFloatFile {path width height nchan seed period nanRow} {
    if {[file exists $path]} { return $path }
    set order [expr {$::tcl_platform(byteOrder) eq "littleEndian" ? "Intel" : "Motorola"}]
    set code [expr {$order eq "Intel" ? "r" : "R"}]
    set rows {}
    for {set k 0} {$k < $period} {incr k} {
        set values {}
        for {set i 0} {$i < $width * $nchan} {incr i} {
            set seed [expr {(1103515245 * $seed + 12345) % 2147483648}]
            lappend values [expr {100.0 * sin($i / 97.0 + $k) + 10.0 * $seed / 2147483648.0}]
        }
        set row [binary format $code* $values]
        if {$k == $nanRow} {
            set nan [binary format [expr {$order eq "Intel" ? "i" : "I"}] 0x7FC00000]
            set row [string replace $row 0 3 $nan]
        }
        lappend rows $row
    }
    set tmp $path.part
    set f [open $tmp wb]
    fconfigure $f -buffersize 1048576
    puts -nonewline $f "Magic=RAW\nWidth=$width\nHeight=$height\nNumChan=$nchan\nByteOrder=$order\nScanOrder=TopDown\nPixelType=float\n"
    for {set y 0} {$y < $height} {incr y} {
        puts -nonewline $f [lindex $rows [expr {$y % $period}]]
    }
    close $f
    file rename -force $tmp $path
    return $path
}

# make_seeds.tcl --
#
#	Writes the seed corpora of the fuzz targets: small RAW files of every
#	pixel type, channel count, byte order and row order, cut short, without
#	header, and as base64, each wrapped in the control bytes that its
#	target reads first (see the comment at the top of each fuzz_*.cpp).
#
#	tclsh fuzz/make_seeds.tcl OUTDIR   -> OUTDIR/{match,read,decode,write,tools}/

set out [lindex $argv 0]
if {$out eq ""} { puts stderr "usage: make_seeds.tcl OUTDIR"; exit 2 }
foreach t {match read decode write tools} { file mkdir [file join $out $t] }

# Option pairs as the targets encode them: name index, value index.
# Names: 0 -verbose 1 -width 2 -height 3 -nchan 4 -byteorder 5 -scanorder
# 6 -pixeltype 7 -min 8 -max 9 -gamma 10 -useheader 11 -nomap.
proc opts {args} {
    set b [binary format c [expr {[llength $args] / 2}]]
    foreach {n v} $args { append b [binary format cc $n $v] }
    return $b
}
set noOpts [opts]

proc header {w h n order scan type} {
    return "Magic=RAW\nWidth=$w\nHeight=$h\nNumChan=$n\nByteOrder=$order\nScanOrder=$scan\nPixelType=$type\n"
}

# Samples of one type, in one byte order: a ramp with extremes mixed in.
proc samples {type order count} {
    set le [expr {$order eq "Intel"}]
    set b ""
    for {set i 0} {$i < $count} {incr i} {
        switch $type {
            float {
                set extremes {0.0 1.0 -2.5 1e-42 3.4e38 NaN Inf}
                set v [expr {$i % 5 == 4 ? [lindex $extremes [expr {$i % 7}]] : $i * 0.75}]
                if {$v eq "NaN"} {
                    append b [expr {$le ? "\x00\x00\xc0\x7f" : "\x7f\xc0\x00\x00"}]
                    continue
                }
                if {$v eq "Inf"} {
                    append b [expr {$le ? "\x00\x00\x80\x7f" : "\x7f\x80\x00\x00"}]
                    continue
                }
                append b [binary format [expr {$le ? "r" : "R"}] $v]
            }
            short { append b [binary format [expr {$le ? "s" : "S"}] [expr {($i * 4099) & 0xFFFF}]] }
            byte { append b [binary format c [expr {($i * 37) & 0xFF}]] }
        }
    }
    return $b
}

proc size {type} { return [dict get {float 4 short 2 byte 1} $type] }

set files {}
foreach type {float short byte} {
    foreach n {1 3} {
        foreach order {Intel Motorola} {
            foreach scan {TopDown BottomUp} {
                set w 3; set h 2
                set data [header $w $h $n $order $scan $type][samples $type $order [expr {$w * $h * $n}]]
                lappend files $type-$n-$order-$scan $data
            }
        }
    }
    # Cut short inside the samples, and inside the header.
    set full [header 4 4 1 Intel TopDown $type][samples $type Intel 16]
    lappend files $type-short [string range $full 0 end-[expr {[size $type] * 5}]]
}
lappend files cut-header [string range [header 4 4 1 Intel TopDown byte] 0 30]
lappend files crlf [string map {\n \r\n} [header 2 2 1 Intel TopDown byte]]abcd
lappend files lying "[header 20000 20000 1 Intel TopDown float][samples float Intel 8]"
lappend files empty ""
lappend files longline "Magic=RAW[string repeat x 120]\n"

set i 0
proc put {target name bytes} {
    global out
    set f [open [file join $out $target $name] wb]
    puts -nonewline $f $bytes
    close $f
}
foreach {name data} $files {
    put match $name $noOpts$data
    # read: flags, options, region (whole image at 0,0), data
    put read $name "\x00$noOpts\x00\x00\xff\xff\x00\x00$data"
    put decode $name "\x01$data"
    put decode $name.b64 "\x02[binary encode base64 -maxlen 60 $data]"
}

# Reads with options: headerless data, mapping ranges, gamma, regions.
set hl [samples short Intel 24]
put read headerless-short "\x00[opts 10 0 6 1 1 3 2 2 3 2]\x00\x00\xff\xff\x00\x00$hl"
put read headerless-float-be "\x00[opts 10 0 6 0 4 1 1 3 2 2]\x00\x00\xff\xff\x00\x00[samples float Motorola 6]"
put read gamma "\x00[opts 9 3 0 1]\x00\x00\xff\xff\x00\x00[header 3 2 1 Intel TopDown float][samples float Intel 6]"
put read minmax "\x00[opts 7 1 8 6]\x00\x00\xff\xff\x00\x00[header 3 2 3 Intel BottomUp short][samples short Intel 18]"
put read nomap "\x00[opts 11 1]\x00\x00\xff\xff\x00\x00[header 3 2 1 Motorola TopDown short][samples short Motorola 6]"
put read region "\x02$noOpts\x01\x01\x02\x01\x03\x02[header 4 3 1 Intel BottomUp byte][samples byte Intel 12]"
put match headerless [opts 10 0 1 5 2 5]anything

# Writes: width, height, flags, options, pixels.
set px ""
for {set i 0} {$i < 64} {incr i} { append px [binary format c [expr {$i * 11}]] }
put write plain "\x03\x02\x00$noOpts$px"
put write rgb "\x04\x03\x00[opts 3 1]$px"
put write rgba-bottomup "\x02\x02\x00[opts 3 3 5 1]$px"
put write pixel3 "\x02\x02\x01[opts 3 3]$px"
put write verbose "\x01\x01\x02[opts 0 1]$px"
put write empty "\x00\x00\x00$noOpts"

# The tools' library: flags, options (fuzz_tools.cpp's own tables: names
# 0 -useheader 1 -width 2 -height 3 -nchan 4 -byteorder 5 -scanorder
# 6 -pixeltype 11 -offset 12 -sampletype 13 -images 14 -gap), data.
foreach {name data} $files {
    put tools $name "\x00$noOpts$data"
}
foreach {type index size} {int8 0 1 int16 2 2 uint32 5 4 float64 7 8} {
    set n [expr {2 * 2 * 2 * $size + 1}]
    set data [string range "x[string repeat \x81\x02\xfe\x7f\x00\x40 [expr {$n / 6 + 1}]]" 0 $n-1]
    put tools stack-$type "\x05[opts 0 0 1 2 2 2 12 $index 11 1 13 2]$data"
}
put tools gap "\x02[opts 0 0 1 3 2 1 14 3 13 2]abcDEFghi"
put tools rgb-bottomup "\x01[opts 0 0 1 2 2 2 3 3 5 1]abcdefghijkl"

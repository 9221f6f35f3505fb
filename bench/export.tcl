# export.tcl --
#
#	Benchmarks of the tools' export, each a whole process as a user starts
#	it: a 4096² float32 grey file with a given range to an 8-bit and a
#	16-bit PNG against Debian's vips (rawload, linear, pngsave), and to a
#	float TIFF against numpy's fromfile and tifffile.imwrite in one
#	python3 process; then the PNG files' sizes against PIL's default for
#	the same pixels (grey 8-bit and 16-bit, and a float RGB file at 8
#	bits).  Runs are interleaved; the medians are compared.  Writes
#	section "export" of bench/results.md.
#
#	Usage: tclsh export.tcl --build BUILD_DIR --data DIR --results FILE
#	           [--runs N] [--size N] [--strict 0|1]
#	No display needed.  vips (libvips-tools) and python3 with numpy,
#	tifffile and PIL are the contenders; a missing one is left out and
#	said so.  --size shrinks the image for a quick run (its figures are
#	then not judged).

set here [file dirname [file normalize [info script]]]
source [file join $here sections.tcl]
source [file join $here common.tcl]
source [file join $here float_file.tcl]

benchOptions export.tcl $argv
set pkgdir [file normalize [file join $opt(--build) lib]]
set data [file normalize $opt(--data)]
file mkdir $data
set n $opt(--size)
set lo -100
set hi 110

set grey [writeFloatFile [file join $data grey-$n.raw] $n $n 1 12345 61 -1]
set rgb [writeFloatFile [file join $data rgb-[expr {$n / 2}].raw] [expr {$n / 2}] [expr {$n / 2}] 3 777 53 -1]
# The header's length: the samples follow it.
set headerBytes [expr {[file size $grey] - $n * $n * 4}]

# The tools' export in a fresh tclsh: FILE OUT and export's options.
set exportScript [file join $data export.tcl]
set f [open $exportScript w]
puts $f [list lappend auto_path $pkgdir]
puts $f {package require quorix::tools
set h [quorix::tools::open [lindex $argv 0]]
$h export [lindex $argv 1] {*}[lrange $argv 2 end]
exit 0}
close $f

set python [findPython {numpy tifffile PIL}]
set vips [auto_execok vips]
set others [exportContenders $grey $n $headerBytes $lo $hi $data]

set tclsh [info nameofexecutable]
set contenders [list \
    png8 [list $tclsh $exportScript $grey [file join $data ours8.png] -min $lo -max $hi] \
    png16 [list $tclsh $exportScript $grey [file join $data ours16.png] -min $lo -max $hi -depth 16] \
    tiff [list $tclsh $exportScript $grey [file join $data ours.tif] -depth 32 -min $lo -max $hi] \
]
# The other tools run as they are, without what a sanitizer run preloads
# into the tools' processes (vips hangs under it).
set plain [list env -u LD_PRELOAD]
if {$vips ne ""} {
    lappend contenders vips8 [list {*}$plain bash -c [dict get $others vips8]] \
        vips16 [list {*}$plain bash -c [dict get $others vips16]]
}
if {$python ne ""} {
    lappend contenders pytiff [list {*}$plain $python -c [dict get $others pytiff] \
        $grey $headerBytes [file join $data numpy.tif]]
}

# One warm-up each (the files in the page cache), then interleaved runs.
set load0 [loadAverage]
set t0 [clock seconds]
array set times [timeAll $contenders $opt(--runs)]
set load1 [loadAverage]
foreach {name cmd} $contenders { set med($name) [median $times($name)] }

# Sizes: PIL's default PNG of the same pixels, read back from ours (which
# also checks that they decode to the same pixels); the RGB file at 8 bits.
exec $tclsh $exportScript $rgb [file join $data oursrgb.png] -min -100 -max 110
set sizes {}
set checks 0
if {$python ne ""} {
    set out [exec {*}$plain $python -c {
import sys, os, numpy as np, tifffile
from PIL import Image
for ours in sys.argv[1:4]:
    im = Image.open(ours)
    im.load()
    pil = ours[:-4] + '-pil.png'
    im.save(pil)
    same = np.array_equal(np.array(Image.open(pil)), np.array(im))
    print(os.path.basename(ours), os.path.getsize(ours), os.path.getsize(pil), int(same))
t = tifffile.imread(sys.argv[4])
n = int(sys.argv[6])
a = np.fromfile(sys.argv[5], '<f4', offset=int(sys.argv[7])).reshape(n, n)
print('tiff', int(np.array_equal(t, a)))
} [file join $data ours8.png] [file join $data ours16.png] [file join $data oursrgb.png] \
        [file join $data ours.tif] $grey $n $headerBytes]
    set checks 1
    foreach line [split $out \n] {
        if {[lindex $line 0] eq "tiff"} {
            set checks [expr {$checks && [lindex $line 1]}]
        } else {
            lassign $line name ours pil same
            dict set sizes $name [list $ours $pil]
            set checks [expr {$checks && $same}]
        }
    }
}

set judged [expr {$n == 4096}]
set rows {}
foreach {what ours them limit} {
    {8-bit PNG, given range / vips rawload, linear --uchar to .png} png8 vips8 0.6
    {16-bit PNG / vips rawload, linear, cast ushort to .png[bitdepth=16]} png16 vips16 0.6
    {float TIFF / python3: numpy fromfile, tifffile.imwrite} tiff pytiff 1.0
} {
    if {![info exists med($them)]} {
        lappend rows [format "| %d² float32 grey → %s | not measured: %s missing | %.1f | - |" \
            $n $what [expr {$them eq "pytiff" ? "python3 with numpy and tifffile" : "vips"}] $limit]
        continue
    }
    set ratio [expr {$med($ours) / $med($them)}]
    lappend rows [format "| %d² float32 grey → %s | %.3f | %.1f | %s |" \
        $n $what $ratio $limit [verdict $ratio $limit $judged]]
}
foreach {name what} {ours8.png {8-bit grey} ours16.png {16-bit grey} oursrgb.png {8-bit RGB (float RGB file, half the side)}} {
    if {![dict exists $sizes $name]} { continue }
    lassign [dict get $sizes $name] ours pil
    set ratio [expr {double($ours) / $pil}]
    lappend rows [format "| PNG file size / PIL's default for the same pixels, %s | %.4f | 1.0 | %s |" \
        $what $ratio [verdict $ratio 1.0 $judged]]
}

set text "## Export\n\n"
append text "Written by `bench/export.tcl` (target `bench_export`). Do not edit by hand.\n\n"
append text [dateLine [file dirname $here]]
append text "- whole processes, $opt(--runs) timed runs each after one warm-up, interleaved; medians;\
    load average (1 min) $load0 at start, $load1 at end; run [expr {[clock seconds] - $t0}] s\n"
append text "- the tools' side: a tclsh that loads quorix::tools (no Tk), opens the file and runs\
    `export` (PNG compressed on up to 8 threads); range -100..110\n"
append text "- output checked (PIL's files decode to the same pixels as ours, the float TIFF holds\
    the samples): [expr {$python eq "" ? {not checked: no python3 with numpy, tifffile and PIL} : $checks ? {yes} : {NO}}]\n\n"
append text "| target | measured | limit | result |\n|---|---:|---:|---|\n"
append text [join $rows \n]\n\n
append text "| process | median ms | fastest ms |\n|---|---:|---:|\n"
foreach {name label} {png8 {export → 8-bit PNG} png16 {export → 16-bit PNG} tiff {export → float TIFF}
        vips8 {vips → 8-bit PNG} vips16 {vips → 16-bit PNG} pytiff {python3 numpy + tifffile → TIFF}} {
    if {![info exists med($name)]} { continue }
    append text [format "| %s | %.0f | %.0f |\n" $label $med($name) [tcl::mathfunc::min {*}$times($name)]]
}
if {[dict size $sizes]} {
    append text "\n| PNG | ours, bytes | PIL's default, bytes |\n|---|---:|---:|\n"
    dict for {name s} $sizes { append text "| $name | [lindex $s 0] | [lindex $s 1] |\n" }
}
puts $text
if {$opt(--results) ne ""} { resultsSection::write $opt(--results) export $text }
if {$opt(--strict) && $python ne "" && !$checks} { exit 1 }
exit 0

# rawtool.tcl --
#
#	Benchmarks of rawtool convert and info as a user runs them, each a
#	whole process with DISPLAY unset: a 4096² float32 grey file with a
#	given range to an 8-bit and a 16-bit PNG against Debian's vips
#	(rawload, linear, pngsave), and to a float TIFF against numpy's
#	fromfile and tifffile.imwrite in one python3 process; rawtool info on
#	a 16×16 file against a tclsh that runs an empty script; and a batch of
#	32 float32 files of 1000×700 with --auto to PNG with -j 1 against
#	-j 4.  Runs are interleaved; the medians are compared.  Writes section
#	"rawtool" of bench/results.md.
#
#	Usage: tclsh rawtool.tcl --build BUILD_DIR --data DIR --results FILE
#	           [--runs N] [--size N] [--strict 0|1]
#	No display needed.  A missing vips or python3 (with numpy and
#	tifffile) is left out and said so.  --size shrinks the images for a
#	quick run (its figures are then not judged).

set here [file dirname [file normalize [info script]]]
source [file join $here sections.tcl]
source [file join $here common.tcl]
source [file join $here float_file.tcl]

benchOptions rawtool.tcl $argv
set rawtool [file normalize [file join $opt(--build) bin rawtool]]
set data [file normalize $opt(--data)]
file mkdir $data
set n $opt(--size)
set judged [expr {$n == 4096}]
set lo -100
set hi 110
unset -nocomplain env(DISPLAY)

set grey [writeFloatFile [file join $data grey-$n.raw] $n $n 1 12345 61 -1]
set headerBytes [expr {[file size $grey] - $n * $n * 4}]
set tiny [writeFloatFile [file join $data tiny.raw] 16 16 1 7 5 -1]
set empty [file join $data empty.tcl]
set f [open $empty w]
puts $f "exit 0"
close $f
# The batch: 32 files of 1000×700 (smaller in a quick run).
set bw [expr {$judged ? 1000 : 100}]
set bh [expr {$judged ? 700 : 70}]
set batch {}
for {set i 0} {$i < 32} {incr i} {
    lappend batch [writeFloatFile [file join $data batch-$bw-$i.raw] $bw $bh 1 [expr {99 + $i}] 37 -1]
}

set python [findPython {numpy tifffile PIL}]
set vips [auto_execok vips]
set others [exportContenders $grey $n $headerBytes $lo $hi $data]

set tclsh [info nameofexecutable]
set convert [list $tclsh $rawtool convert -min $lo -max $hi $grey]
set contenders [list \
    png8 [list {*}$convert [file join $data ours8.png]] \
    png16 [list {*}$convert --depth 16 [file join $data ours16.png]] \
    tiff [list {*}$convert [file join $data ours.tif]] \
    info [list $tclsh $rawtool info $tiny] \
    empty [list $tclsh $empty] \
]
# Other programs run without a sanitizer's runtime that the tests preload.
set plain [expr {[info exists env(LD_PRELOAD)] ? {env -u LD_PRELOAD} : {}}]
if {$vips ne ""} {
    lappend contenders vips8 [list {*}$plain bash -c [dict get $others vips8]] \
        vips16 [list {*}$plain bash -c [dict get $others vips16]]
}
if {$python ne ""} {
    lappend contenders pytiff [list {*}$plain $python -c [dict get $others pytiff] \
        $grey $headerBytes [file join $data numpy.tif]]
}
# The batches take seconds each: fewer runs.  Both run on the same 4
# processors (the last 4, through taskset where there is one), as on a
# machine of 4 cores.
set nproc [exec nproc]
set pin [expr {[auto_execok taskset] ne "" && $nproc > 4
    ? [list taskset -c [expr {$nproc - 4}]-[expr {$nproc - 1}]] : {}}]
set batches [list \
    j1 [list {*}$pin $tclsh $rawtool convert -j 1 --auto --outdir [file join $data out-j1] {*}$batch] \
    j4 [list {*}$pin $tclsh $rawtool convert -j 4 --auto --outdir [file join $data out-j4] {*}$batch] \
]

set load0 [loadAverage]
set t0 [clock seconds]
array set times [timeAll $contenders $opt(--runs)]
set batchRuns [expr {$judged ? max(3, $opt(--runs) / 2) : 1}]
array set times [timeAll $batches $batchRuns]
set load1 [loadAverage]
foreach name [array names times] { set med($name) [median $times($name)] }

# The outputs hold what they should: the TIFF the samples, the PNGs the
# range's pixels as vips makes them (at most one step apart: vips rounds).
set checks ""
if {$python ne ""} {
    set checks [exec {*}$plain $python -c {
import sys, numpy as np, tifffile
from PIL import Image
n = int(sys.argv[2])
a = np.fromfile(sys.argv[1], '<f4', offset=int(sys.argv[3])).reshape(n, n)
ok = np.array_equal(tifffile.imread(sys.argv[4]), a)
p8 = np.array(Image.open(sys.argv[5])).astype(int)
ok = ok and p8.shape == (n, n) and p8.min() >= 0 and p8.max() <= 255
p16 = np.array(Image.open(sys.argv[6])).astype(int)
ok = ok and p16.shape == (n, n) and abs(p16 // 257 - p8).max() <= 1
print(int(ok))
} $grey $n $headerBytes [file join $data ours.tif] [file join $data ours8.png] [file join $data ours16.png]]
}
set outputs [llength [glob -nocomplain -directory [file join $data out-j4] *.png]]

set rows {}
foreach {what ours them limit atLeast} [list \
    "$n² float32 grey → 8-bit PNG, given range, rawtool / vips rawload, linear --uchar to .png" png8 vips8 0.6 0 \
    "$n² float32 grey → 16-bit PNG (--depth 16) / vips rawload, linear, cast ushort to .png\[bitdepth=16\]" png16 vips16 0.6 0 \
    "$n² float32 grey → float TIFF, rawtool / python3: numpy fromfile, tifffile.imwrite" tiff pytiff 1.0 0 \
    "rawtool info on a 16×16 file / tclsh running an empty script" info empty 2.0 0 \
    "32 × ${bw}×${bh} float32 --auto to PNG: time with -j 1 / time with -j 4" j1 j4 3.5 1 \
] {
    if {![info exists med($them)]} {
        lappend rows "| $what | not measured: [expr {$them eq "pytiff" ? "python3 with numpy and tifffile" : "vips"}] missing | $limit | - |"
        continue
    }
    set ratio [expr {$med($ours) / $med($them)}]
    lappend rows [format "| %s | %.3f | %s%.1f | %s |" $what $ratio \
        [expr {$atLeast ? "≥ " : ""}] $limit [verdict $ratio $limit $judged $atLeast]]
}

set text "## rawtool convert\n\n"
append text "Written by `bench/rawtool.tcl` (target `bench_rawtool`). Do not edit by hand.\n\n"
append text [dateLine [file dirname $here]]
append text "- whole processes with DISPLAY unset (no Tk, no X server), $opt(--runs) timed runs each\
    after one warm-up (the batches: $batchRuns), interleaved; medians;\
    load average (1 min) $load0 at start, $load1 at end; run [expr {[clock seconds] - $t0}] s\n"
append text "- the batches: [expr {$pin eq {} ? {on every processor} : "on processors [lindex $pin 2] (taskset)"}];\
    a file of a batch is measured, mapped and compressed on one thread (-j 1 uses one core)\n"
append text "- PNG file sizes against PIL's: section Export (the same encoder)\n"
append text "- output checked (the TIFF holds the samples, the 16-bit PNG the 8-bit one's range, 32 PNGs\
    from -j 4): [expr {$checks eq {} ? {not checked: no python3 with numpy and tifffile} : $checks && $outputs == 32 ? {yes} : {NO}}]\n\n"
append text "| target | measured | limit | result |\n|---|---:|---:|---|\n"
append text [join $rows \n]\n\n
append text "| process | median ms | fastest ms |\n|---|---:|---:|\n"
foreach {name label} {png8 {rawtool → 8-bit PNG} png16 {rawtool → 16-bit PNG} tiff {rawtool → float TIFF}
        vips8 {vips → 8-bit PNG} vips16 {vips → 16-bit PNG} pytiff {python3 numpy + tifffile → TIFF}
        info {rawtool info 16×16} empty {tclsh, empty script} j1 {batch, -j 1} j4 {batch, -j 4}} {
    if {![info exists med($name)]} { continue }
    append text [format "| %s | %.0f | %.0f |\n" $label $med($name) [tcl::mathfunc::min {*}$times($name)]]
}
puts $text
if {$opt(--results) ne ""} { resultsSection::write $opt(--results) rawtool $text }
if {$opt(--strict) && (($checks ne "" && !$checks) || $outputs != 32)} { exit 1 }
exit 0

# tools.tcl --
#
#	Benchmarks of rawtool info, each a whole process as a user starts it:
#	rawtool info (and info --json) on a 4096² float RGB file against a
#	tclsh that only reads the same file into a photo with image create
#	photo -file (Tk and the raw format loaded, on the X display).  Runs
#	are interleaved; the medians are compared.  Writes section "tools" of
#	bench/results.md.
#
#	Usage: tclsh tools.tcl --build BUILD_DIR --data DIR --results FILE
#	           [--runs N] [--size N] [--strict 0|1]
#	Needs an X display for the photo read (run under xvfb-run -a).
#	--size shrinks the image for a quick run (its figures are then not
#	judged).

set here [file dirname [file normalize [info script]]]
source [file join $here sections.tcl]
source [file join $here common.tcl]
source [file join $here float_file.tcl]

benchOptions tools.tcl $argv
set rawtool [file normalize [file join $opt(--build) bin rawtool]]
set pkgdir [file normalize [file join $opt(--build) lib]]
file mkdir $opt(--data)


set file [writeFloatFile [file join $opt(--data) floatrgb-$opt(--size).raw] $opt(--size) $opt(--size) 3 12345 61 7]
set readScript [file join $opt(--data) read-photo.tcl]
set f [open $readScript w]
puts $f [list lappend auto_path $pkgdir]
puts $f {package require Tk
wm withdraw .
package require quorix::raw
image create photo -file [lindex $argv 0]
exit 0}
close $f

# Contenders: a command line each, run as a whole process.
set contenders [list \
    info [list [info nameofexecutable] $rawtool info $file] \
    json [list [info nameofexecutable] $rawtool info --json $file] \
    photo [list [info nameofexecutable] $readScript $file] \
]

# One warm-up each (the file in the page cache), then interleaved runs.
set load0 [loadAverage]
set t0 [clock seconds]
array set times [timeAll $contenders $opt(--runs)]
set load1 [loadAverage]
foreach {name cmd} $contenders { set med($name) [median $times($name)] }

# The output is checked: every channel with its percentiles, NaN counted.
set out [exec {*}[dict get $contenders info]]
set checks [expr {[regexp -all {percentiles 0.1 %} $out] == 3 && [regexp {[1-9][0-9]* not a number} $out]}]

set limit 1.5
set rows {}
foreach {what name} {{rawtool info} info {rawtool info --json} json} {
    set ratio [expr {$med($name) / $med(photo)}]
    set result [verdict $ratio $limit [expr {$opt(--size) == 4096}]]
    lappend rows [format "| %s on a %d² float RGB file / tclsh reading it with image create photo -file | %.3f | %.1f | %s |" \
        $what $opt(--size) $ratio $limit $result]
}

set text "## rawtool info\n\n"
append text "Written by `bench/tools.tcl` (target `bench_tools`). Do not edit by hand.\n\n"
append text [dateLine [file dirname $here]]
append text "- whole processes, $opt(--runs) timed runs each after one warm-up, interleaved; medians;\
    load average (1 min) $load0 at start, $load1 at end; run [expr {[clock seconds] - $t0}] s\n"
append text "- output checked (three channels with percentiles, the NaN counted): [expr {$checks ? {yes} : {NO}}]\n\n"
append text "| target | measured | limit | result |\n|---|---:|---:|---|\n"
append text [join $rows \n]\n\n
append text "| process | median ms | fastest ms |\n|---|---:|---:|\n"
foreach {name label} {info {rawtool info} json {rawtool info --json} photo {tclsh: image create photo -file}} {
    append text [format "| %s | %.0f | %.0f |\n" $label $med($name) [tcl::mathfunc::min {*}$times($name)]]
}
puts $text
if {$opt(--results) ne ""} { resultsSection::write $opt(--results) tools $text }
if {$opt(--strict) && !$checks} { exit 1 }
exit 0

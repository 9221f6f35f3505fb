# follow.tcl --
#
#	rawtool convert --follow DIR --outdir OUT: each new file of a folder
#	converted as soon as it is complete (the tools' watcher says when),
#	through convert's own conversion and protected output, until Ctrl-C
#	(or another signal) ends the run with a summary on standard error.

# Follows dir and converts into outdir; settings as cmdConvert makes them,
# tool the command line's own options.  Runs until a signal ends it.
proc ::rawtool::convertFollow {dir outdir fmt settings tool} {
    set watchOpts [list -existing all]
    foreach {option key} {--pattern pattern --poll poll --settle settle} {
        if {![dict exists $tool $option]} continue
        set value [dict get $tool $option]
        if {$key eq "pattern"} {
            set value [split $value ,]
        } elseif {![string is integer -strict $value] || $value < ($key eq "settle" ? 0 : 1)} {
            usageError convert "$option needs a whole number[expr {$key eq "settle" ? "" : " above 0"}], not \"$value\""
        }
        lappend watchOpts -$key $value
    }
    if {![file isdirectory [safePath $dir]]} {
        usageError convert "--follow $dir is no folder"
    }
    if {[catch {file mkdir [safePath $outdir]} msg]} {
        return -code error "cannot make the folder $outdir: [::quorix::tools::posixReason $msg]"
    }
    set watcher [quorix::tools::watch [list [safePath $dir]] {*}$watchOpts \
        -options [dict get $settings opts]]
    set counts [dict create converted 0 failed 0]
    set written {}
    followNote $dir $counts
    say "following $dir into $outdir (Ctrl-C ends)"
    while 1 {
        foreach e [$watcher wait 1000] {
            set in [dict get $e path]
            if {[dict get $e event] eq "message"} {
                say [dict get $e text]
                continue
            }
            set out [followOutput $in $outdir $fmt]
            # The same input again (rewritten or replaced) replaces its output.
            dict unset written [file normalize [safePath $out]]
            # The summary counts a file before its line says it is done.
            if {[catch {convertPlanned $in $out $settings written} msg]} {
                dict incr counts failed
                followNote $dir $counts
                say "$in: $msg"
            } else {
                dict incr counts converted
                followNote $dir $counts
                puts "$in -> $out"
                flush stdout
            }
        }
    }
}

proc ::rawtool::followOutput {in outdir fmt} {
    set name [file rootname [baseName $in]].[expr {$fmt eq "tiff" ? "tif" : $fmt}]
    expr {$outdir in {. ./} ? $name : "[string trimright $outdir /]/$name"}
}

# The summary that a signal writes before it ends the run.
proc ::rawtool::followNote {dir counts} {
    set text "rawtool: stopped following $dir: [dict get $counts converted] converted"
    if {[dict get $counts failed]} { append text ", [dict get $counts failed] failed" }
    quorix::tools::onsignal note $text\n
}

# view.tcl --
#
#	rawtool view: the files and start settings handed to the viewer.

proc ::rawtool::cmdView {words} {
    lassign [splitArgs view $words {--auto 0 --saturate 1 --follow 0 --pattern 1 --poll 1
        --keep 1 --settle 1}] opts tool files given pairs
    if {![llength $files]} { usageError view "no file given" }
    set range [rangeSettings view $opts $tool $given]
    if {[dict exists $tool --follow]} {
        return [viewFollow $files [viewerOptions $opts $range $given $pairs] $tool]
    }
    foreach option {--pattern --poll --keep --settle} {
        if {[dict exists $tool $option]} { usageError view "$option needs --follow" }
    }
    set shown {}
    foreach path $files {
        if {[catch {checkInput $path} msg]} {
            say "$path: $msg"
        } else {
            lappend shown [safePath $path]
        }
    }
    if {![llength $shown]} { return 1 }
    needTk 0
    package require quorix::viewer
    viewer::open $shown [viewerOptions $opts $range $given $pairs]
    tkwait window .
    expr {[llength $shown] < [llength $files]}
}

# rawtool view --follow PATH...: folders and files followed live.
proc ::rawtool::viewFollow {paths start tool} {
    set follow {}
    foreach {option key} {--pattern pattern --poll poll --keep keep --settle settle} {
        if {![dict exists $tool $option]} continue
        set value [dict get $tool $option]
        if {$key ne "pattern" && (![string is integer -strict $value] || $value < ($key eq "settle" ? 0 : 1))} {
            usageError view "$option needs a whole number[expr {$key eq "settle" ? "" : " above 0"}], not \"$value\""
        }
        if {$key eq "pattern"} { set value [split $value ,] }
        dict set follow $key $value
    }
    needTk 0
    package require quorix::viewer
    viewer::openFollow [lmap p $paths { safePath $p }] $start $follow
    tkwait window .
    return 0
}

# The viewer's start dict: the format and layout options as given, the
# ends of the range that were given (one alone keeps the measured other
# end) and the saturated share when the range leaves out the outliers.
proc ::rawtool::viewerOptions {opts range given pairs} {
    set start [dict create options {}]
    foreach name $given {word value} $pairs {
        if {$name in {-min -max}} {
            if {[string range $name 1 end] in [dict get $range given]} {
                dict set start [string range $name 1 end] [dict get $opts $name]
            }
        } else {
            dict lappend start options $word $value
        }
    }
    if {[dict get $range saturate] ne ""} {
        dict set start auto 1
        dict set start saturate [dict get $range saturate]
    }
    return $start
}

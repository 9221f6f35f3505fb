# results.tcl --
#
#	The results table: Measure (key m) adds the statistics of the area
#	selection to it, one row per channel (label, page, shape, area, count,
#	NaN, +Inf, -Inf, mean, std, min, max, median).  The table has a window
#	of its own, with Copy (tab-separated, for a spreadsheet) and Save CSV.

namespace eval ::viewer {
    # One dict per row, in the order measured.
    variable results {}
    variable resultColumns {n label page shape area channel count nan posinf neginf mean std min
        max median}
}

# Adds the statistics of the selection on the current page to the results
# and shows the table.  A line has a profile, not an area: it is refused.
proc ::viewer::measure {} {
    variable sel
    variable results
    variable polygonOpen
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page info] eq ""} return
    if {$sel eq "" || $polygonOpen || [lindex $sel 0] eq "line"} {
        say "Measure takes an area or a point: draw a rectangle, oval, polygon or point first"
        return
    }
    clipSelection
    set r [selectionStats]
    set n [expr {[llength $results] ? [dict get [lindex $results end] n] + 1 : 1}]
    foreach s [dict get $r channels] name [channelNames] {
        set row [dict create n $n label [pageLabel $page] page [expr {[currentIndex] + 1}] \
            shape [selDescription] area [dict get $r area] channel $name]
        foreach key {count nan posinf neginf mean std min max median} {
            dict set row $key [dict get $s $key]
        }
        lappend results $row
    }
    say "measured: row $n"
    showResults
}

proc ::viewer::currentIndex {} {
    variable current
    return $current
}

# The table as text: a header line, then a line per row, fields joined by
# sep; for CSV (sep ","), fields with a comma, quote or line break are
# quoted.
proc ::viewer::resultsText {sep} {
    variable results
    variable resultColumns
    set lines [list [join $resultColumns $sep]]
    foreach row $results {
        lappend lines [join [lmap key $resultColumns {
            set v [dict get $row $key]
            if {$sep eq "," && [regexp {[,"\n]} $v]} {
                set v "\"[string map {\" \"\"} $v]\""
            } elseif {$sep ne ","} {
                set v [string map [list $sep " "] $v]
            }
            set v
        }] $sep]
    }
    join $lines \n
}

# The window of the table, made when first needed and filled afresh.
proc ::viewer::showResults {} {
    variable results
    variable resultColumns
    variable w
    set top .results
    if {![winfo exists $top]} {
        toplevel $top
        wm title $top "Results"
        set f [ttk::frame $top.f -padding 4]
        set w(results) [ttk::treeview $f.tree -columns $resultColumns -show headings -height 12 \
            -yscrollcommand [list $f.y set] -xscrollcommand [list $f.x set]]
        foreach key $resultColumns {
            set width [expr {$key eq "shape" ? 190 : $key eq "label" ? 130
                : $key in {n page} ? 40 : $key in {channel nan posinf neginf} ? 62 : 84}]
            $w(results) heading $key -text $key
            $w(results) column $key -width $width -stretch 0 \
                -anchor [expr {$key in {label shape channel} ? "w" : "e"}]
        }
        ttk::scrollbar $f.y -orient vertical -command [list $w(results) yview]
        ttk::scrollbar $f.x -orient horizontal -command [list $w(results) xview]
        set b [ttk::frame $f.buttons]
        set w(resultsCopy) [ttk::button $b.copy -text Copy -command viewer::copyResults]
        set w(resultsSave) [ttk::button $b.save -text "Save CSV\u2026" -command viewer::saveResultsAsked]
        set w(resultsClear) [ttk::button $b.clear -text Clear -command viewer::clearResults]
        pack $w(resultsCopy) $w(resultsSave) $w(resultsClear) -side left -padx {0 4}
        grid $w(results) $f.y -sticky nsew
        grid $f.x -sticky ew
        grid $b - -sticky w -pady {4 0}
        grid rowconfigure $f 0 -weight 1
        grid columnconfigure $f 0 -weight 1
        pack $f -fill both -expand 1
        bind $top <Key-m> viewer::measure
        bind $top <Control-c> viewer::copyResults
    }
    $w(results) delete [$w(results) children {}]
    foreach row $results {
        $w(results) insert {} end -values [lmap key $resultColumns {
            set v [dict get $row $key]
            expr {$key in {mean std min max median} ? [num $v] : $v}
        }]
    }
    if {[llength $results]} { $w(results) see [lindex [$w(results) children {}] end] }
}

proc ::viewer::copyResults {} {
    clipboard clear
    clipboard append [resultsText \t]
    say "results copied: [llength $::viewer::results] rows"
}

proc ::viewer::clearResults {} {
    variable results {}
    if {[winfo exists .results]} { showResults }
}

# Saves the table as CSV, asking for a name when none is given; written
# under a temporary name and put in place when complete.  Returns the
# name, or "" when the dialog was cancelled.
proc ::viewer::saveResults {{path {}}} {
    if {$path eq ""} {
        set path [tk_getSaveFile -title "Save results as CSV" -defaultextension .csv \
            -filetypes {{CSV {.csv}}} -initialfile results.csv \
            -parent [expr {[winfo exists .results] ? ".results" : "."}]]
        if {$path eq ""} { return {} }
    }
    writeText $path [resultsText ,]\n
    say "saved $path"
    return $path
}

proc ::viewer::saveResultsAsked {} {
    if {[catch {saveResults} msg]} { say "error: $msg" }
}

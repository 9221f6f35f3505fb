# results.tcl --
#
#	The results table: Measure (key m) adds the measurements of the
#	selection to it, one row per channel; the ROI manager's Measure all and
#	Multi-measure add a row per selection, frame and channel.  Which
#	measurements are columns is chosen in Set Measurements (measures.tcl);
#	lengths and areas are in the unit of Set Scale.  The table has a window
#	of its own, with Copy (tab-separated, for a spreadsheet) and Save CSV.

namespace eval ::viewer {
    # One dict per row, in the order measured.
    variable results {}
    # Whether every row is in a saved file or was copied.
    variable resultsSaved 1
}

# Adds the measurements of the selection on the current page to the
# results and shows the table.
proc ::viewer::measure {} {
    variable sel
    variable polygonOpen
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page info] eq ""} return
    if {$sel eq "" || $polygonOpen} {
        say "Measure takes a selection: draw a rectangle, oval, polygon, point or line first"
        return
    }
    clipSelection
    set n [addResults [list [list {} $sel]] [list [currentIndex]]]
    say "measured: row $n"
    showResults
}

# Measures named selections ({name sel} each) on pages (indices of the
# frames), through the tools library, and adds a row per page, selection
# and channel.  Returns the number of the last measurement.
proc ::viewer::addResults {named frames} {
    variable results
    variable resultsSaved
    variable pages
    set n [expr {[llength $results] ? [dict get [lindex $results end] n] : 0}]
    set measured [measureOn $frames [lmap item $named { lindex $item 1 }]]
    set described [lmap item $named { describeSelection [lindex $item 1] }]
    # The geometry of a selection is that of its frame size: found once.
    set geometry [dict create]
    foreach i $frames perShape $measured {
        set page [lindex $pages $i]
        set label [pageLabel $page]
        set info [pageDescription $i]
        set width [dict get $info width]
        set height [dict get $info height]
        set names [channelNamesOf [dict get $info channels]]
        foreach item $named r $perShape shape $described {
            lassign $item name s
            incr n
            set key [list $s $width $height]
            if {![dict exists $geometry $key]} {
                dict set geometry $key [geometryColumns $s $width $height]
            }
            set extra [dict get $geometry $key]
            set area [scaledArea [dict get $r area]]
            foreach c [dict get $r channels] cname $names {
                set mean [dict get $c mean]
                lappend results [dict merge $c $extra [dict create n $n label $label \
                    page [expr {$i + 1}] roi $name shape $shape channel $cname area $area \
                    intden [expr {$mean == $mean ? $area * $mean : "NaN"}] \
                    rawintden [dict get $c sum]]]
            }
        }
    }
    set resultsSaved 0
    return $n
}

# The measurements of selections on frames: per frame a list of the
# tools' dicts, one per selection.  Frames whose files are not held are
# opened for this alone.
proc ::viewer::measureOn {frames sels} {
    set opened {}
    try {
        set list [framesHeld $frames opened]
        return [quorix::tools::measureshapes $list [lmap s $sels { selShape $s }] \
            {*}[measureOptions]]
    } finally {
        dict for {path h} $opened { $h close }
    }
}

# The {HANDLE IMAGE} of each of the frames (page indices): a page's own
# handle, the held file's, or one opened now and added to the dict in
# openedVar (path -> handle), which the caller closes.
proc ::viewer::framesHeld {frames openedVar} {
    variable pages
    variable held
    upvar 1 $openedVar opened
    lmap i $frames {
        set page [lindex $pages $i]
        set path [dict get $page file]
        if {[dict get $page handle] ne ""} {
            set h [dict get $page handle]
        } elseif {[dict exists $held $path]} {
            set h [dict get $held $path handle]
        } elseif {[dict exists $opened $path]} {
            set h [dict get $opened $path]
        } else {
            set h [quorix::tools::open $path {*}[pageOptions $page]]
            dict set opened $path $h
        }
        list $h [dict get $page image]
    }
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
    set columns [resultColumns]
    set lines [list [join [lmap key $columns { columnTitle $key }] $sep]]
    foreach row $results {
        lappend lines [join [lmap key $columns {
            set v [resultValue $row $key]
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
    variable w
    set top .results
    if {![winfo exists $top]} {
        toplevel $top
        wm title $top "Results"
        set f [ttk::frame $top.f -padding 4]
        set w(results) [ttk::treeview $f.tree -show headings -height 12 \
            -yscrollcommand [list $f.y set] -xscrollcommand [list $f.x set]]
        ttk::scrollbar $f.y -orient vertical -command [list $w(results) yview]
        ttk::scrollbar $f.x -orient horizontal -command [list $w(results) xview]
        set b [ttk::frame $f.buttons]
        set w(resultsCopy) [ttk::button $b.copy -text Copy -command viewer::copyResults]
        set w(resultsSave) [ttk::button $b.save -text "Save CSV\u2026" -command viewer::saveResultsAsked]
        set w(resultsClear) [ttk::button $b.clear -text Clear -command viewer::clearAsked]
        pack $w(resultsCopy) $w(resultsSave) $w(resultsClear) -side left -padx {0 4}
        grid $w(results) $f.y -sticky nsew
        grid $f.x -sticky ew
        grid $b - -sticky w -pady {4 0}
        grid rowconfigure $f 0 -weight 1
        grid columnconfigure $f 0 -weight 1
        pack $f -fill both -expand 1
        bind $top <Key-m> viewer::measure
        bind $top <Control-c> viewer::copyResults
        wm protocol $top WM_DELETE_WINDOW [list wm withdraw $top]
    }
    if {[wm state $top] eq "withdrawn"} { wm deiconify $top }
    set columns [resultColumns]
    set tree $w(results)
    $tree delete [$tree children {}]
    $tree configure -columns $columns
    set font [ttk::style lookup Treeview -font]
    if {$font eq ""} { set font TkDefaultFont }
    # Each column as wide as its widest text: no digit is ever cut.
    foreach key $columns {
        set widths($key) [expr {[font measure $font [columnTitle $key]] + 16}]
    }
    set rows [lmap row $results {
        lmap key $columns {
            set v [tableValue $key [resultValue $row $key]]
            set widths($key) [expr {max($widths($key), [font measure $font $v] + 12)}]
            set v
        }
    }]
    foreach key $columns {
        $tree heading $key -text [columnTitle $key]
        $tree column $key -width $widths($key) -stretch 0 \
            -anchor [expr {$key in {label roi shape channel} ? "w" : "e"}]
    }
    foreach values $rows { $tree insert {} end -values $values }
    if {[llength $results]} { $tree see [lindex [$tree children {}] end] }
}

# A row's value in a column ("" where it has none): std as chosen in Set
# Measurements.
proc ::viewer::resultValue {row key} {
    if {$key eq "std" && $::viewer::stdDivisor eq "n-1" && [dict exists $row sstd]} {
        set key sstd
    }
    if {![dict exists $row $key]} { return "" }
    dict get $row $key
}

# A value in the table: samples and counts as the tools give them, other
# numbers in ten significant digits.
proc ::viewer::tableValue {key v} {
    if {$key in {mean std sum intden rawintden x y bx by width height perimeter length angle area}
            && [string is double -strict $v] && ![string is entier -strict $v]} {
        if {$v != $v} { return NaN }
        return [format %.10g $v]
    }
    return $v
}

proc ::viewer::copyResults {} {
    clipboard clear
    clipboard append [resultsText \t]
    variable resultsSaved 1
    say "results copied: [llength $::viewer::results] rows"
}

proc ::viewer::clearResults {} {
    variable results {}
    variable resultsSaved 1
    if {[winfo exists .results]} { showResults }
}

# Clear from the button: rows neither saved nor copied are offered for
# saving first, as on closing.
proc ::viewer::clearAsked {} {
    if {![resultsKept "clearing"]} return
    clearResults
}

# Whether the results may go: saved, copied or empty, or the user says so
# (asked through viewer::ask, which a script may replace).  Yes saves them
# first; a save dialog that is cancelled keeps them.
proc ::viewer::resultsKept {{before closing}} {
    variable results
    variable resultsSaved
    if {$resultsSaved || ![llength $results]} { return 1 }
    set rows [llength $results]
    switch -- [ask "Save the results?" "The results table holds $rows unsaved\
            row[expr {$rows == 1 ? {} : {s}}]. Save them before $before?"] {
        yes {
            if {[catch {saveResults} path]} {
                say "error: $path"
                tk_messageBox -parent . -icon error -title "Not saved" -message "Not saved" \
                    -detail $path
                return 0
            }
            return [expr {$path ne ""}]
        }
        no { return 1 }
    }
    return 0
}

# A question with Yes, No and Cancel: yes, no or cancel.
proc ::viewer::ask {title message} {
    set parent [expr {[winfo exists .results] && [winfo ismapped .results] ? ".results" : "."}]
    tk_messageBox -parent $parent -title $title -message $title -detail $message \
        -icon question -type yesnocancel -default cancel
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
    variable resultsSaved 1
    say "saved $path"
    return $path
}

proc ::viewer::saveResultsAsked {} {
    if {[catch {saveResults} msg]} { say "error: $msg" }
}

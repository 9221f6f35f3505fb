# timeseries.tcl --
#
#	Time series of a live view: every selection (the ROI manager's, else
#	the current one) measured on each frame that is read, its mean, max,
#	sum and the count of samples at or above a saturation level, by the
#	tools' measureshapes; a plot against the frame number or the arrival
#	time, updated live, with Copy and Save CSV; and a warning in the
#	status line when a chosen share of a selection is saturated.

namespace eval ::viewer::series {
    # One row per frame, selection and channel:
    # {path frame time name channel count mean max sum saturated}.
    variable rows {}
    # The most rows kept (the oldest dropped): a day at 10 frames/s of a
    # few selections stays far below it.
    variable maxRows 200000
    # The CSV's columns: time is when the frame was found complete, in
    # seconds since 1970 (UTC).
    variable columns {path frame time_s selection channel count mean max sum saturated}
    variable quantities {mean max sum saturated}
    # The saturation level ("": the largest value of integer samples, none
    # for floats) and the share of a selection, in percent, that warns.
    variable level {}
    variable share 1.0
    variable quantity mean
    variable axis frame
    variable plotPending {}
    variable colours {#1f77b4 #d62728 #2ca02c #9467bd #ff7f0e #17becf #8c564b #e377c2}
    variable warned {}
}

# The selections to measure: {name shape} pairs of the areas in the ROI
# manager, or when it holds none, the current area selection.
proc ::viewer::series::selections {} {
    set named {}
    foreach item [::viewer::roi::all] {
        lassign $item name sel
        if {[lindex $sel 0] ne "line"} { lappend named [list $name [::viewer::selShape $sel]] }
    }
    if {[llength $named]} { return $named }
    set sel $::viewer::sel
    if {$sel eq "" || [lindex $sel 0] eq "line" || $::viewer::polygonOpen} { return {} }
    list [list selection [::viewer::selShape $sel]]
}

# Whether there is anything to measure.
proc ::viewer::series::wanted {} {
    expr {[llength [selections]] > 0}
}

# The saturation level for samples of sampletype: the one set, else the
# type's largest value (none for floats).
proc ::viewer::series::levelFor {sampletype} {
    variable level
    if {[string trim $level] ne ""} { return [string trim $level] }
    switch -- $sampletype {
        uint8 - byte { return 255 }
        uint16 - short { return 65535 }
        int8 { return 127 }
        int16 { return 32767 }
        uint32 { return 4294967295 }
        int32 { return 2147483647 }
    }
    return {}
}

# A frame of source k was read into h: its selections measured.
proc ::viewer::series::frameArrived {k h e} {
    variable rows
    variable maxRows
    set named [selections]
    if {![llength $named]} return
    set lvl [levelFor [dict get $e sampletype]]
    if {$lvl ne "" && ![string is double -strict $lvl]} { set lvl {} }
    set opts [expr {$lvl eq "" ? {} : [list -saturation $lvl]}]
    if {[catch {lindex [quorix::tools::measureshapes [list [list $h 0]] \
            [lmap n $named { lindex $n 1 }] {*}$opts] 0} results]} {
        ::viewer::say "time series: $results"
        return
    }
    set path [dict get $e path]
    set frame [dict get $e number]
    set time [dict get $e time]
    foreach n $named r $results {
        set c 0
        foreach ch [dict get $r channels] {
            set saturated [expr {[dict exists $ch saturated] ? [dict get $ch saturated] : 0}]
            lappend rows [list $path $frame $time [lindex $n 0] $c [dict get $ch count] \
                [dict get $ch mean] [dict get $ch max] [dict get $ch sum] $saturated]
            incr c
        }
    }
    if {[llength $rows] > $maxRows} { set rows [lrange $rows end-[expr {$maxRows - 1}] end] }
    warn $named $results $lvl
    schedulePlot
}

# The status line's warning when a selection's saturated share reaches
# the chosen one.
proc ::viewer::series::warn {named results lvl} {
    variable share
    variable warned
    if {$lvl eq "" || ![string is double -strict $share]} return
    set over {}
    foreach n $named r $results {
        set area [dict get $r area]
        if {$area <= 0} continue
        set sat 0
        foreach ch [dict get $r channels] { set sat [expr {max($sat, [dict get $ch saturated])}] }
        set pct [expr {100.0 * $sat / $area}]
        if {$pct >= $share} { lappend over [format "%s %.3g %%" [lindex $n 0] $pct] }
    }
    if {[llength $over]} {
        set warned "saturation: [join $over {, }] at or above $lvl"
        ::viewer::say $warned
    } elseif {$warned ne ""} {
        set warned {}
    }
}

proc ::viewer::series::clear {} {
    variable rows {}
    schedulePlot
}

# --- the window ------------------------------------------------------------

proc ::viewer::series::show {} {
    set t .series
    if {[winfo exists $t]} {
        wm deiconify $t
        raise $t
        plot
        return
    }
    toplevel $t
    wm title $t "Time series"
    set top [ttk::frame $t.top -padding {6 4}]
    ttk::label $top.lq -text Plot
    ttk::combobox $top.q -state readonly -width 9 -values $::viewer::series::quantities \
        -textvariable ::viewer::series::quantity
    bind $top.q <<ComboboxSelected>> viewer::series::plot
    ttk::label $top.la -text against
    ttk::radiobutton $top.frame -text frame -value frame -variable ::viewer::series::axis \
        -command viewer::series::plot
    ttk::radiobutton $top.time -text time -value time -variable ::viewer::series::axis \
        -command viewer::series::plot
    pack $top.lq $top.q $top.la $top.frame $top.time -side left -padx 2
    set c [canvas $t.plot -width 520 -height 240 -background white -highlightthickness 1 \
        -highlightbackground gray70]
    set bottom [ttk::frame $t.bottom -padding {6 4}]
    ttk::label $bottom.ll -text "Saturation at"
    ttk::entry $bottom.level -width 9 -textvariable ::viewer::series::level
    ttk::label $bottom.ls -text "warn from"
    ttk::entry $bottom.share -width 5 -textvariable ::viewer::series::share
    ttk::label $bottom.pct -text %
    ttk::button $bottom.copy -text Copy -command viewer::series::copy
    ttk::button $bottom.save -text "Save CSV\u2026" -command viewer::series::saveAsked
    ttk::button $bottom.clear -text Clear -command viewer::series::clear
    pack $bottom.ll $bottom.level $bottom.ls $bottom.share $bottom.pct -side left -padx 2
    pack $bottom.clear $bottom.save $bottom.copy -side right -padx 2
    pack $top -side top -fill x
    pack $c -side top -fill both -expand 1 -padx 6
    pack $bottom -side top -fill x
    bind $c <Configure> viewer::series::schedulePlot
    plot
}

proc ::viewer::series::schedulePlot {} {
    variable plotPending
    if {$plotPending ne "" || ![winfo exists .series.plot]} return
    set plotPending [after idle viewer::series::plot]
}

# The curves: one per selection (first channel), the chosen quantity
# against frame number or seconds since the first row.
proc ::viewer::series::plot {} {
    variable plotPending {}
    variable rows
    variable quantity
    variable axis
    variable colours
    set c .series.plot
    if {![winfo exists $c]} return
    $c delete all
    set width [winfo width $c]
    set height [winfo height $c]
    if {$width <= 1} { set width [winfo reqwidth $c] }
    if {$height <= 1} { set height [winfo reqheight $c] }
    set qi [expr {[lsearch {mean max sum saturated} $quantity] + 6}]
    set curves {}
    set t0 {}
    foreach r $rows {
        if {[lindex $r 4] != 0} continue
        if {$t0 eq ""} { set t0 [lindex $r 2] }
        set x [expr {$axis eq "frame" ? [lindex $r 1] : ([lindex $r 2] - $t0) / 1000.0}]
        set v [lindex $r $qi]
        if {![viewer::axis::finite $v]} continue
        dict lappend curves [lindex $r 3] $x $v
    }
    if {![dict size $curves]} {
        $c create text [expr {$width / 2}] [expr {$height / 2}] -fill gray40 \
            -text "Select an area on the image: it is measured on each new frame" \
            -font TkDefaultFont
        return
    }
    set xs {}
    set vs {}
    dict for {name points} $curves {
        foreach {x v} $points { lappend xs $x; lappend vs $v }
    }
    set xlo [tcl::mathfunc::min {*}$xs]
    set xhi [tcl::mathfunc::max {*}$xs]
    set vlo [tcl::mathfunc::min {*}$vs]
    set vhi [tcl::mathfunc::max {*}$vs]
    if {$xhi <= $xlo} { set xhi [expr {$xlo + 1}] }
    if {$vhi <= $vlo} { set vlo [expr {$vlo - 0.5}]; set vhi [expr {$vhi + 0.5}] }
    set left 64
    set right [expr {$width - 12}]
    set topY 12
    set bottomY [expr {$height - 34}]
    $c create rectangle $left $topY $right $bottomY -outline gray60
    foreach {lo hi a b horizontal} [list $xlo $xhi $left $right 1 $vlo $vhi $bottomY $topY 0] {
        set step [viewer::plot::niceStep [expr {double($hi - $lo)}] 5]
        for {set v [expr {ceil($lo / $step) * $step}]} {$v <= $hi + 1e-9 * abs($hi)} \
                {set v [expr {$v + $step}]} {
            set p [expr {$a + ($b - $a) * ($v - $lo) / ($hi - $lo)}]
            set label [viewer::axis::label [expr {abs($v) < 1e-12 * $step ? 0 : $v}]]
            if {$horizontal} {
                $c create line $p $bottomY $p [expr {$bottomY + 4}] -fill gray40
                $c create text $p [expr {$bottomY + 6}] -anchor n -text $label \
                    -font TkSmallCaptionFont -fill gray25
            } else {
                $c create line [expr {$left - 4}] $p $left $p -fill gray40
                $c create text [expr {$left - 6}] $p -anchor e -text $label \
                    -font TkSmallCaptionFont -fill gray25
            }
        }
    }
    $c create text [expr {($left + $right) / 2}] [expr {$height - 2}] -anchor s \
        -text [expr {$axis eq "frame" ? "frame" : "seconds"}] -font TkSmallCaptionFont \
        -fill gray25
    set i 0
    dict for {name points} $curves {
        set colour [lindex $colours [expr {$i % [llength $colours]}]]
        set line {}
        foreach {x v} $points {
            lappend line [expr {$left + ($right - $left) * ($x - $xlo) / ($xhi - $xlo)}] \
                [expr {$bottomY - ($bottomY - $topY) * ($v - $vlo) / ($vhi - $vlo)}]
        }
        if {[llength $line] == 2} { lappend line {*}$line }
        $c create line $line -fill $colour -width 2
        $c create text [expr {$left + 8}] [expr {$topY + 4 + 14 * $i}] -anchor nw \
            -text "$name: $quantity [viewer::axis::label [lindex $points end]]" \
            -fill $colour -font TkSmallCaptionFont
        incr i
    }
}

# The rows as text: a header line, then one line per row.
proc ::viewer::series::text {sep} {
    variable rows
    variable columns
    set lines [list [join $columns $sep]]
    foreach r $rows {
        lassign $r path frame time name channel count mean max sum saturated
        lappend lines [join [list [csvField $path $sep] $frame [format %.3f [expr {$time / 1000.0}]] \
            [csvField $name $sep] $channel $count [::viewer::axis::label $mean] $max \
            $sum $saturated] $sep]
    }
    join $lines \n
}

proc ::viewer::series::csvField {value sep} {
    if {[string first $sep $value] < 0 && [string first \" $value] < 0
            && [string first \n $value] < 0} {
        return $value
    }
    return "\"[string map {\" \"\"} $value]\""
}

proc ::viewer::series::copy {} {
    clipboard clear
    clipboard append [text \t]
    ::viewer::say "time series copied: [llength $::viewer::series::rows] rows"
}

# Writes the CSV through the viewer's protected write (whole or not at all).
proc ::viewer::series::save {path} {
    ::viewer::writeText $path [text ,]\n
    ::viewer::say "saved $path"
}

proc ::viewer::series::saveAsked {} {
    set path [tk_getSaveFile -parent .series -title "Save time series as CSV" \
        -defaultextension .csv -filetypes {{CSV .csv} {All *}}]
    if {$path eq ""} return
    if {[catch {save $path} msg]} {
        tk_messageBox -parent .series -icon error -title "Not saved" -message $msg
    }
}

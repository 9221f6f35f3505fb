# selections.tcl --
#
#	Selections: a rectangle for statistics, a line for a profile, drawn
#	over the picture and measured from the held samples.

# The image pixel under canvas position (x, y), clamped to the image.
proc ::viewer::pixelAt {x y} {
    lassign [imagePoint $x $y] px py
    lassign [imageSize] width height
    list [expr {max(0, min($width - 1, int(floor($px))))}] \
        [expr {max(0, min($height - 1, int(floor($py))))}]
}

proc ::viewer::selectStart {x y} {
    variable sel
    variable selStart
    variable ctl
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    focus $::viewer::w(canvas)
    set selStart [pixelAt $x $y]
    set sel [list $ctl(tool) {*}$selStart {*}$selStart]
    drawOverlay
}

proc ::viewer::selectDrag {x y} {
    variable sel
    variable selStart
    if {$selStart eq ""} return
    set sel [list [lindex $sel 0] {*}$selStart {*}[pixelAt $x $y]]
    drawOverlay
    motion $x $y
}

proc ::viewer::selectEnd {x y} {
    variable selStart
    if {$selStart eq ""} return
    selectDrag $x $y
    set selStart {}
    measureSelection
}

# Selects from a script: kind rect or line, image pixel coordinates.
proc ::viewer::select {kind x0 y0 x1 y1} {
    variable sel
    set sel [list $kind $x0 $y0 $x1 $y1]
    drawOverlay
    measureSelection
}

# The rectangle as {x y width height}, both corners included.
proc ::viewer::selRegion {} {
    variable sel
    lassign $sel - x0 y0 x1 y1
    list [expr {min($x0, $x1)}] [expr {min($y0, $y1)}] \
        [expr {abs($x1 - $x0) + 1}] [expr {abs($y1 - $y0) + 1}]
}

# The rows of the current page that the data does not hold (a short
# file): {first last} as displayed, or "" when it holds them all.
proc ::viewer::missingRows {} {
    set page [currentPage]
    set info [dict get $page info]
    set height [dict get $info height]
    set held [expr {min($height, max(0, [dict get $info rows] - [dict get $page image] * $height))}]
    if {$held >= $height} { return {} }
    if {[dict get $info scanorder] eq "BottomUp"} {
        return [list 0 [expr {$height - $held - 1}]]
    }
    list $held [expr {$height - 1}]
}

# Draws the selection over the picture, at the current zoom, and marks the
# rows that the data does not hold: they show black, like a sample of the
# minimum, and are no such sample.
proc ::viewer::drawOverlay {} {
    variable w
    variable sel
    set c $w(canvas)
    $c delete overlay
    if {[dict get [currentPage] error] ne ""} return
    set f [scale]
    set missing [missingRows]
    if {$missing ne ""} {
        lassign $missing r0 r1
        lassign [imageSize] width
        $c create rectangle 0 [expr {$r0 * $f}] [expr {$width * $f}] [expr {($r1 + 1) * $f}] \
            -fill gray60 -stipple gray25 -outline {} -tags {overlay nodata}
        if {($r1 + 1 - $r0) * $f >= 16} {
            $c create text 4 [expr {$r0 * $f + 2}] -anchor nw -fill white \
                -font TkSmallCaptionFont -text "no data: the file ends before these rows" \
                -tags {overlay nodata}
        }
    }
    if {$sel eq ""} return
    lassign $sel kind x0 y0 x1 y1
    if {$kind eq "rect"} {
        lassign [selRegion] x y rw rh
        foreach {colour dash off} {black {} 0 yellow {4 4} 0} {
            $c create rectangle [expr {$x * $f}] [expr {$y * $f}] \
                [expr {($x + $rw) * $f - 1}] [expr {($y + $rh) * $f - 1}] \
                -outline $colour -dash $dash -tags overlay
        }
    } else {
        set coords [list [expr {($x0 + 0.5) * $f}] [expr {($y0 + 0.5) * $f}] \
            [expr {($x1 + 0.5) * $f}] [expr {($y1 + 0.5) * $f}]]
        $c create line $coords -fill black -width 3 -tags overlay
        $c create line $coords -fill yellow -width 1 -tags overlay
    }
}

# Statistics of the rectangle or the profile of the line, from the held
# samples of the current page.
proc ::viewer::measureSelection {} {
    variable sel
    variable w
    variable channelColours
    set page [currentPage]
    if {$sel eq "" || [dict get $page error] ne "" || [dict get $page info] eq ""} return
    set h [handleFor $page]
    lassign [imageSize] width height
    lassign $sel kind x0 y0 x1 y1
    # A selection made on another page is clipped to this one.
    set x0 [expr {min($x0, $width - 1)}]
    set x1 [expr {min($x1, $width - 1)}]
    set y0 [expr {min($y0, $height - 1)}]
    set y1 [expr {min($y1, $height - 1)}]
    set sel [list $kind $x0 $y0 $x1 $y1]
    set image [dict get $page image]
    set names [expr {[channels] == 3 ? {R G B} : {{}}}]
    if {$kind eq "rect"} {
        set region [selRegion]
        set stats [$h stats -image $image -region $region -percentiles {}]
        set lines [list [format "rectangle %d,%d  %d x %d" {*}$region]]
        if {[channels] == 3} { lappend lines [format "%-6s%11s%11s%11s" "" R G B] }
        foreach key {mean std min max count} {
            lappend lines [format "%-6s[string repeat %11s [llength $stats]]" $key \
                {*}[lmap s $stats { num [dict get $s $key] }]]
        }
        setStats $lines $stats
        viewer::plot::profile $w(profile) {}
    } else {
        set profile [$h profile $x0 $y0 $x1 $y1 -image $image]
        set lines [list [format "line %d,%d to %d,%d  %d samples" $x0 $y0 $x1 $y1 \
            [llength [lindex $profile 0]]]]
        set chosen [chosenChannels]
        set series {}
        set rows {}
        foreach c $chosen {
            set values [lindex $profile $c]
            set colour [expr {[channels] == 3 ? [lindex $channelColours $c] : "gray20"}]
            lappend series [list $colour $values]
            set finite [lmap v $values { if {![viewer::axis::finite $v]} continue; set v }]
            if {[llength $finite]} {
                lappend rows [list [lindex $names $c] \
                    [expr {[tcl::mathop::+ {*}$finite] / double([llength $finite])}] \
                    [tcl::mathfunc::min {*}$finite] [tcl::mathfunc::max {*}$finite]]
            }
        }
        if {[llength $rows]} {
            lappend lines [format "%-6s%11s%11s%11s" "" mean min max]
            foreach row $rows {
                lassign $row name mean lo hi
                lappend lines [format "%-6s%11s%11s%11s" $name [num $mean] [num $lo] [num $hi]]
            }
        }
        viewer::plot::profile $w(profile) $series
        setStats $lines $profile
    }
}

# A statistic for people: six significant digits, whole numbers in full
# (nan and inf as words).
proc ::viewer::num {v} {
    viewer::axis::label $v
}

# The measure panel's text; values: what it shows, for tests.
proc ::viewer::setStats {lines {values {}}} {
    variable w
    variable measurement
    set measurement $values
    $w(stats) configure -state normal
    $w(stats) delete 1.0 end
    $w(stats) insert end [join $lines \n]
    $w(stats) configure -state disabled
}

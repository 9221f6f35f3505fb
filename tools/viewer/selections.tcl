# selections.tcl --
#
#	Selections: a rectangle, an oval, a polygon or a point for
#	statistics, a line for a profile, drawn over the picture, moved and
#	resized with the mouse, and measured from the held samples by the
#	tools library.  Measure (key m) adds the statistics of the selection
#	to the results (results.tcl).
#
#	A selection is a list: {rect X0 Y0 X1 Y1} and {oval X0 Y0 X1 Y1}
#	(corner pixels, both included), {line X0 Y0 X1 Y1} (end pixels),
#	{point X Y} and {polygon X0 Y0 X1 Y1 ...} (vertices at the centres of
#	those pixels).
#
#	Every change of the selection made by the user (a new one, a move, a
#	resize, Select None) can be undone; Escape cancels the selection being
#	drawn or dragged, else selects none.

namespace eval ::viewer {
    # How near (in canvas pixels) a press must be to a corner, an end or a
    # vertex to take it.
    variable handleReach 6
    # The selections before the last changes, the latest last.
    variable selUndo {}
    variable selUndoDepth 50
}

# The image pixel under canvas position (x, y), clamped to the image.
proc ::viewer::pixelAt {x y} {
    lassign [pixelUnder $x $y] px py
    lassign [imageSize] width height
    list [expr {max(0, min($width - 1, $px))}] [expr {max(0, min($height - 1, $py))}]
}

# A press on the image: on a corner, end or vertex of the selection it
# takes that point, inside the selection it takes the whole, elsewhere it
# starts a new selection with the chosen tool.  A polygon takes a vertex
# per click and is closed by a double click or a click on its first vertex.
proc ::viewer::selectStart {x y {fresh 0}} {
    variable sel
    variable selStart
    variable ctl
    variable polygonOpen
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    focus $::viewer::w(canvas)
    set p [pixelAt $x $y]
    if {$polygonOpen} {
        if {[llength $sel] >= 7 && [nearPoint $x $y [lrange $sel 1 2]]} {
            closePolygon
            return
        }
        lappend sel {*}$p
        drawOverlay
        return
    }
    set handle [expr {$fresh ? "" : [handleAt $x $y]}]
    if {$handle ne ""} {
        set selStart [dict create mode handle index $handle from $p sel $sel before $sel]
    } elseif {!$fresh && [insideSelection {*}$p] && [movable $sel]} {
        set selStart [dict create mode move from $p sel $sel before $sel]
    } elseif {$ctl(tool) eq "polygon"} {
        set polygonBefore $sel
        set sel [list polygon {*}$p]
        set polygonOpen 1
        set selStart [dict create mode polygon before $polygonBefore]
        drawOverlay
        return
    } else {
        set old $sel
        set sel [list $ctl(tool) {*}$p]
        if {$ctl(tool) ne "point"} { lappend sel {*}$p }
        set selStart [dict create mode new from $p sel $sel before $old]
    }
    drawOverlay
}

# Whether a selection can be moved within the image: one that covers it
# whole cannot, and a press inside it starts a new one.
proc ::viewer::movable {s} {
    lassign [imageSize] width height
    set xs [lmap {x y} [lrange $s 1 end] { set x }]
    set ys [lmap {x y} [lrange $s 1 end] { set y }]
    expr {[tcl::mathfunc::min {*}$xs] > 0 || [tcl::mathfunc::max {*}$xs] < $width - 1
        || [tcl::mathfunc::min {*}$ys] > 0 || [tcl::mathfunc::max {*}$ys] < $height - 1}
}

proc ::viewer::selectDrag {x y} {
    variable sel
    variable selStart
    if {$selStart eq "" || [dict get $selStart mode] eq "polygon"} { motion $x $y; return }
    set p [pixelAt $x $y]
    set old [dict get $selStart sel]
    switch -- [dict get $selStart mode] {
        new {
            if {[lindex $old 0] eq "point"} {
                set sel [list point {*}$p]
            } else {
                set sel [list [lindex $old 0] {*}[lrange $old 1 2] {*}$p]
            }
        }
        handle {
            set sel [moveHandle $old [dict get $selStart index] $p]
        }
        move {
            lassign [dict get $selStart from] fx fy
            set sel [shifted $old [expr {[lindex $p 0] - $fx}] [expr {[lindex $p 1] - $fy}]]
        }
    }
    drawOverlay
    motion $x $y
}

proc ::viewer::selectEnd {x y} {
    variable selStart
    variable sel
    if {$selStart eq "" || [dict get $selStart mode] eq "polygon"} return
    selectDrag $x $y
    set before [dict get $selStart before]
    set selStart {}
    if {$sel ne $before} { rememberSelection $before }
    measureSelection
}

# Keeps a selection that a change replaced, for Undo.
proc ::viewer::rememberSelection {before} {
    variable selUndo
    variable selUndoDepth
    lappend selUndo $before
    if {[llength $selUndo] > $selUndoDepth} { set selUndo [lrange $selUndo end-[expr {$selUndoDepth - 1}] end] }
}

# Undo: the selection before the last change comes back.
proc ::viewer::undoSelection {} {
    variable selUndo
    variable sel
    variable polygonOpen
    variable selStart
    if {$polygonOpen || $selStart ne ""} {
        cancelSelection
        return
    }
    if {![llength $selUndo]} {
        say "nothing to undo"
        return
    }
    set sel [lindex $selUndo end]
    set selUndo [lrange $selUndo 0 end-1]
    drawOverlay
    selectionChanged
}

# Select None: no selection (undoable).
proc ::viewer::selectNone {} {
    variable sel
    variable polygonOpen
    variable selStart
    if {$polygonOpen || $selStart ne ""} { cancelSelection }
    if {$sel eq ""} return
    rememberSelection $sel
    set sel {}
    drawOverlay
    selectionChanged
}

# Select All: a rectangle over the whole image.
proc ::viewer::selectAll {} {
    if {[dict get [currentPage] error] ne ""} return
    lassign [imageSize] width height
    select rect 0 0 [expr {$width - 1}] [expr {$height - 1}]
}

# The selection being drawn or dragged is cancelled: the one before it
# comes back.  Returns whether there was one.
proc ::viewer::cancelSelection {} {
    variable selStart
    variable polygonOpen
    variable sel
    if {$selStart eq "" && !$polygonOpen} { return 0 }
    set sel [dict get $selStart before]
    set selStart {}
    set polygonOpen 0
    drawOverlay
    selectionChanged
    return 1
}

# After a change of the selection: its measurement, or the panel's hint.
proc ::viewer::selectionChanged {} {
    variable sel
    variable w
    if {$sel eq ""} {
        setStats [list "No selection."]
        viewer::plot::profile $w(profile) {}
        return
    }
    measureSelection
}

# A double click closes an open polygon; otherwise its second press is a
# press like any other.
proc ::viewer::selectDouble {x y} {
    variable polygonOpen
    if {$polygonOpen} {
        closePolygon
    } else {
        selectStart $x $y
    }
}

proc ::viewer::closePolygon {} {
    variable sel
    variable polygonOpen
    variable selStart
    set polygonOpen 0
    set before [expr {$selStart ne "" ? [dict get $selStart before] : ""}]
    set selStart {}
    # The double click's second press added its vertex again.
    while {[llength $sel] >= 5 && [lrange $sel end-1 end] eq [lrange $sel end-3 end-2]} {
        set sel [lrange $sel 0 end-2]
    }
    if {[llength $sel] < 7} {
        set sel $before
        say "a polygon needs three vertices"
        drawOverlay
        return
    }
    if {$sel ne $before} { rememberSelection $before }
    drawOverlay
    measureSelection
}

# Selects from a script: kind rect, oval or line with two pixels, point
# with one, polygon with its vertices' pixels.
proc ::viewer::select {kind args} {
    variable sel
    variable polygonOpen
    variable selStart
    set polygonOpen 0
    set selStart {}
    set new [list $kind {*}$args]
    if {$new ne $sel} { rememberSelection $sel }
    set sel $new
    drawOverlay
    measureSelection
}

# Whether canvas position (x, y) is within reach of image pixel p's centre.
proc ::viewer::nearPoint {x y p} {
    variable handleReach
    lassign [canvasPointOf {*}$p] cx cy
    expr {hypot($cx - $x, $cy - $y) <= $handleReach}
}

# The points that a press can take: corners, ends or vertices, as pixels.
proc ::viewer::handles {s} {
    lassign $s kind x0 y0 x1 y1
    switch -- $kind {
        rect - oval { return [list [list $x0 $y0] [list $x1 $y0] [list $x1 $y1] [list $x0 $y1]] }
        line { return [list [list $x0 $y0] [list $x1 $y1]] }
        polygon { return [lmap {x y} [lrange $s 1 end] { list $x $y }] }
    }
    return {}
}

proc ::viewer::handleAt {x y} {
    variable sel
    set i 0
    foreach p [handles $sel] {
        if {[nearPoint $x $y $p]} { return $i }
        incr i
    }
    return {}
}

# The selection with point i of its handles moved to pixel p.
proc ::viewer::moveHandle {s i p} {
    lassign $p px py
    lassign $s kind x0 y0 x1 y1
    switch -- $kind {
        rect - oval {
            # The corner moves; the opposite corner stays.
            switch -- $i {
                0 { return [list $kind $px $py $x1 $y1] }
                1 { return [list $kind $x0 $py $px $y1] }
                2 { return [list $kind $x0 $y0 $px $py] }
                3 { return [list $kind $px $y0 $x1 $py] }
            }
        }
        line { return [expr {$i == 0 ? [list line $px $py $x1 $y1] : [list line $x0 $y0 $px $py]}] }
        polygon { return [lreplace $s [expr {2 * $i + 1}] [expr {2 * $i + 2}] $px $py] }
    }
    return $s
}

# The selection moved by (dx, dy) pixels, kept within the image.
proc ::viewer::shifted {s dx dy} {
    lassign [imageSize] width height
    set xs [lmap {x y} [lrange $s 1 end] { set x }]
    set ys [lmap {x y} [lrange $s 1 end] { set y }]
    set dx [expr {max(-[tcl::mathfunc::min {*}$xs], min($width - 1 - [tcl::mathfunc::max {*}$xs], $dx))}]
    set dy [expr {max(-[tcl::mathfunc::min {*}$ys], min($height - 1 - [tcl::mathfunc::max {*}$ys], $dy))}]
    list [lindex $s 0] {*}[concat {*}[lmap {x y} [lrange $s 1 end] {
        list [expr {$x + $dx}] [expr {$y + $dy}]
    }]]
}

# Whether pixel (px, py) lies inside the selection (near it, for a line
# or a point), so that a press there moves it.
proc ::viewer::insideSelection {px py} {
    variable sel
    if {$sel eq ""} { return 0 }
    lassign $sel kind x0 y0 x1 y1
    switch -- $kind {
        rect - oval {
            return [expr {$px >= min($x0, $x1) && $px <= max($x0, $x1)
                && $py >= min($y0, $y1) && $py <= max($y0, $y1)}]
        }
        point { return [expr {$px == $x0 && $py == $y0}] }
        line {
            set len [expr {hypot($x1 - $x0, $y1 - $y0)}]
            if {$len == 0} { return [expr {$px == $x0 && $py == $y0}] }
            set t [expr {(($px - $x0) * ($x1 - $x0) + ($py - $y0) * ($y1 - $y0)) / ($len * $len)}]
            set d [expr {abs(($px - $x0) * ($y1 - $y0) - ($py - $y0) * ($x1 - $x0)) / $len}]
            return [expr {$t >= 0 && $t <= 1 && $d <= 1.5}]
        }
        polygon {
            set in 0
            set v [lrange $sel 1 end]
            set n [expr {[llength $v] / 2}]
            for {set k 0} {$k < $n} {incr k} {
                lassign [lrange $v [expr {2 * $k}] [expr {2 * $k + 1}]] xa ya
                lassign [lrange $v [expr {2 * (($k + 1) % $n)}] [expr {2 * (($k + 1) % $n) + 1}]] xb yb
                if {($ya > $py) != ($yb > $py)
                        && $px < $xa + ($py - $ya) * ($xb - $xa) / double($yb - $ya)} {
                    set in [expr {!$in}]
                }
            }
            return $in
        }
    }
    return 0
}

# The rectangle of a rect or oval selection (the current one by default)
# as {x y width height}, both corners included.
proc ::viewer::selRegion {{s {}}} {
    if {$s eq ""} { set s $::viewer::sel }
    lassign $s - x0 y0 x1 y1
    list [expr {min($x0, $x1)}] [expr {min($y0, $y1)}] \
        [expr {abs($x1 - $x0) + 1}] [expr {abs($y1 - $y0) + 1}]
}

# A selection (the current one by default) as a shape of the tools
# library: image coordinates, pixel centres at half-integers.
proc ::viewer::selShape {{s {}}} {
    if {$s eq ""} { set s $::viewer::sel }
    switch -- [lindex $s 0] {
        rect - oval { return [list [lindex $s 0] {*}[selRegion $s]] }
        point { return [list point [expr {[lindex $s 1] + 0.5}] [expr {[lindex $s 2] + 0.5}]] }
        polygon - line { return [list [lindex $s 0] {*}[lmap v [lrange $s 1 end] { expr {$v + 0.5} }]] }
    }
    return -code error "no selection"
}

# A selection made on another page is clipped to this one.
proc ::viewer::clipSelection {} {
    variable sel
    if {$sel eq ""} return
    lassign [imageSize] width height
    set sel [list [lindex $sel 0] {*}[concat {*}[lmap {x y} [lrange $sel 1 end] {
        list [expr {min($x, $width - 1)}] [expr {min($y, $height - 1)}]
    }]]]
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

# Draws the selection over the picture, at the current zoom, with the ROI
# manager's set under it, and marks the rows that the data does not hold:
# they show black, like a sample of the minimum, and are no such sample.
# Pixels are placed by the rule the picture is drawn with (edges, centres).
proc ::viewer::drawOverlay {} {
    variable w
    variable sel
    set c $w(canvas)
    $c delete overlay
    if {[dict get [currentPage] error] ne ""} return
    set missing [missingRows]
    if {$missing ne ""} {
        lassign $missing r0 r1
        lassign [imageSize] width
        lassign [edges [list $r0 [expr {$r1 + 1}]]] y0 y1
        lassign [edges [list 0 $width]] x0 x1
        $c create rectangle $x0 $y0 $x1 $y1 \
            -fill gray60 -stipple gray25 -outline {} -tags {overlay nodata}
        if {$y1 - $y0 >= 16} {
            $c create text [expr {$x0 + 4}] [expr {$y0 + 2}] -anchor nw -fill white \
                -font TkSmallCaptionFont -text "no data: the file ends before these rows" \
                -tags {overlay nodata}
        }
    }
    viewer::roi::draw $c
    if {$sel eq ""} return
    drawSelection $c $sel yellow overlay
    # Handles of the points a press can take.
    foreach p [handles $sel] {
        lassign $p x y
        lassign [centres [list $x]] cx
        lassign [centres [list $y]] cy
        $c create rectangle [expr {$cx - 2}] [expr {$cy - 2}] [expr {$cx + 2}] [expr {$cy + 2}] \
            -outline black -fill yellow -tags [list overlay handle]
    }
}

# Draws selection s on canvas c in a colour, on a black shadow, with tags:
# a rectangle or oval along the outer edges of its pixels, a polygon or
# line through its pixels' centres, a point as a cross; the vertices of a
# polygon and a line's ends drawn by the ROI manager are marked too.
proc ::viewer::drawSelection {c s colour tags} {
    variable polygonOpen
    set kind [lindex $s 0]
    switch -- $kind {
        rect - oval {
            lassign [selRegion $s] x y rw rh
            lassign [edges [list $x [expr {$x + $rw}]]] x0 x1
            lassign [edges [list $y [expr {$y + $rh}]]] y0 y1
            set item [expr {$kind eq "rect" ? "rectangle" : "oval"}]
            foreach {ink dash} [list black {} $colour {4 4}] {
                $c create $item $x0 $y0 [expr {$x1 - 1}] [expr {$y1 - 1}] \
                    -outline $ink -dash $dash -tags $tags
            }
        }
        point {
            lassign [centres [list [lindex $s 1]]] cx
            lassign [centres [list [lindex $s 2]]] cy
            foreach {ink width} [list black 3 $colour 1] {
                $c create line [expr {$cx - 6}] $cy [expr {$cx + 7}] $cy -fill $ink -width $width -tags $tags
                $c create line $cx [expr {$cy - 6}] $cx [expr {$cy + 7}] -fill $ink -width $width -tags $tags
            }
        }
        default {
            set xs [centres [lmap {x y} [lrange $s 1 end] { set x }]]
            set ys [centres [lmap {x y} [lrange $s 1 end] { set y }]]
            set coords [concat {*}[lmap x $xs y $ys { list $x $y }]]
            if {[llength $coords] == 2} { lappend coords {*}$coords }
            set open [expr {$polygonOpen && $s eq $::viewer::sel}]
            if {$kind eq "polygon" && !$open && [llength $coords] >= 6} {
                lappend coords {*}[lrange $coords 0 1]
            }
            $c create line $coords -fill black -width 3 -tags $tags
            $c create line $coords -fill $colour -width 1 -tags $tags
            if {"roi" in $tags} {
                foreach x $xs y $ys {
                    $c create rectangle [expr {$x - 1.5}] [expr {$y - 1.5}] [expr {$x + 1.5}] \
                        [expr {$y + 1.5}] -outline $colour -fill black -tags [concat $tags vertex]
                }
            }
        }
    }
}

# Where a selection's name is written: beside its first point, or its
# top-left corner.
proc ::viewer::labelPoint {s} {
    switch -- [lindex $s 0] {
        rect - oval {
            lassign [selRegion $s] x y
            return [list [lindex [edges [list $x]] 0] [lindex [edges [list $y]] 0]]
        }
    }
    list [lindex [centres [list [lindex $s 1]]] 0] [lindex [centres [list [lindex $s 2]]] 0]
}

# Statistics of an area selection or the profile of a line, from the
# held samples of the current page, computed by the tools library.
proc ::viewer::measureSelection {} {
    variable sel
    variable w
    variable polygonOpen
    set page [currentPage]
    if {$sel eq "" || $polygonOpen || [dict get $page error] ne ""
            || [dict get $page info] eq ""} return
    clipSelection
    if {[lindex $sel 0] eq "line"} {
        measureLine
        return
    }
    set r [selectionStats]
    set stats [dict get $r channels]
    set lines [list "[selDescription]  area [num [scaledArea [dict get $r area]]][areaUnit]"]
    set n [llength $stats]
    if {$n == 3} { lappend lines [format "%-7s%11s%11s%11s" "" R G B] }
    set stdLabel [expr {$::viewer::stdDivisor eq "n-1" ? "std n-1" : "std n"}]
    foreach key {count nan mean std median min max} label [list count NaN mean $stdLabel median min max] {
        if {$key eq "nan"} {
            # Samples that are no number or infinite.
            lappend lines [format "%-7s[string repeat %11s $n]" "NaN/Inf" {*}[lmap s $stats {
                set special [expr {[dict get $s nan] + [dict get $s posinf] + [dict get $s neginf]}]
                expr {$special == 0 ? 0 : "[dict get $s nan]/[expr {[dict get $s posinf] + [dict get $s neginf]}]"}
            }]]
            continue
        }
        lappend lines [format "%-7s[string repeat %11s $n]" $label \
            {*}[lmap s $stats { num [dict get $s $key] }]]
    }
    setStats $lines $stats
    viewer::plot::profile $w(profile) {}
    if {[winfo exists .selhist]} { selectionHistogram }
}

# The statistics of the area selection on the current page: the dict of
# quorix::tools::measureshapes, std as Set Measurements chooses it.
proc ::viewer::selectionStats {} {
    set page [currentPage]
    set r [lindex [quorix::tools::measureshapes [list [list [handleFor $page] \
        [dict get $page image]]] [list [selShape]] -median 1] 0 0]
    if {$::viewer::stdDivisor eq "n-1"} {
        dict set r channels [lmap c [dict get $r channels] { dict set c std [dict get $c sstd] }]
    }
    return $r
}

# A selection (the current one by default) in words: its kind and where
# it lies.
proc ::viewer::selDescription {{s {}}} {
    if {$s eq ""} { set s $::viewer::sel }
    describeSelection $s
}

proc ::viewer::describeSelection {s} {
    switch -- [lindex $s 0] {
        rect { return [format "rectangle %d,%d  %d x %d" {*}[selRegion $s]] }
        oval { return [format "oval %d,%d  %d x %d" {*}[selRegion $s]] }
        point { return [format "point %d,%d" {*}[lrange $s 1 2]] }
        polygon { return "polygon of [expr {([llength $s] - 1) / 2}] vertices" }
        line { return [format "line %d,%d to %d,%d" {*}[lrange $s 1 4]] }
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

# Another tool: a polygon being drawn is dropped.
proc ::viewer::toolChanged {} {
    cancelSelection
}

# measures.tcl --
#
#	What a measurement holds, as ImageJ's Analyze menu sets it: Set Scale
#	(the size of a pixel in a unit, for lengths, areas and the profile's
#	axis) and Set Measurements (the columns of the results beyond the
#	statistics, and whether std divides by n - 1, the sample deviation,
#	or by n).  The numbers themselves come from the tools library.

namespace eval ::viewer {
    # Set Scale: a pixel is pixelSize units wide and high; no unit: pixels.
    variable pixelSize 1.0
    variable unit {}
    # Set Measurements: the optional columns, on or off.
    variable measures {median 1 intden 0 centroid 0 bbox 0 perimeter 0 line 0}
    # The divisor of std in the results: n-1 or n.
    variable stdDivisor n-1
}

# The columns of the results table, in order, for the measurements chosen.
proc ::viewer::resultColumns {} {
    variable measures
    set columns {n label page roi shape channel area count nan posinf neginf mean std min max}
    foreach {key cols} {median median intden {intden rawintden} centroid {x y}
            bbox {bx by width height} perimeter perimeter line {length angle}} {
        if {[dict get $measures $key]} { lappend columns {*}$cols }
    }
    return $columns
}

# A column's title: the unit of lengths and areas, and std's divisor.
proc ::viewer::columnTitle {key} {
    variable unit
    variable stdDivisor
    set u [expr {$unit eq "" ? "px" : $unit}]
    switch -- $key {
        std { return "std ($stdDivisor)" }
        area - intden { return [expr {$unit eq "" ? $key : "$key ($u\u00b2)"}] }
        x - y - bx - by - width - height - perimeter - length {
            return [expr {$unit eq "" ? $key : "$key ($u)"}]
        }
        angle { return "angle (deg)" }
    }
    return $key
}

# The tools' options of the statistics chosen.
proc ::viewer::measureOptions {} {
    variable measures
    list -median [dict get $measures median]
}

# The geometry of a selection on an image of width x height, in the
# scale's unit: area, centroid, bounding box, perimeter, and a line's
# length and angle (quorix::tools::shapegeometry), as result columns.
proc ::viewer::geometryColumns {s width height} {
    variable pixelSize
    set g [quorix::tools::shapegeometry [selShape $s] $width $height -pixelsize $pixelSize]
    lassign [dict get $g centroid] x y
    lassign [dict get $g bbox] bx by bw bh
    set row [dict create x $x y $y bx $bx by $by width $bw height $bh \
        perimeter [dict get $g perimeter] geometryArea [dict get $g area]]
    if {[dict exists $g length]} {
        dict set row length [dict get $g length]
        dict set row angle [dict get $g angle]
    }
    return $row
}

# A row's area: its pixels, or their area in the scale's unit.
proc ::viewer::scaledArea {pixels} {
    variable pixelSize
    variable unit
    if {$unit eq ""} { return $pixels }
    expr {$pixels * $pixelSize * $pixelSize}
}

# A length of d pixels in the scale's unit, and the unit's name.
proc ::viewer::scaledLength {d} {
    variable pixelSize
    expr {$d * $pixelSize}
}

# The unit of areas after a number: "" for pixels.
proc ::viewer::areaUnit {} {
    variable unit
    expr {$unit eq "" ? "" : " $unit\u00b2"}
}

proc ::viewer::shortUnit {} {
    variable unit
    expr {$unit eq "" ? "px" : $unit}
}

proc ::viewer::lengthUnit {} {
    variable unit
    expr {$unit eq "" ? "pixels" : $unit}
}

# Sets the scale: a pixel is size units; unit "" removes it (pixels).
# Errors: a size that is no number above 0.
proc ::viewer::setScale {size unit} {
    variable pixelSize
    set unit [string trim $unit]
    if {$unit eq "" || $unit in {pixel pixels px}} {
        set pixelSize 1.0
        set ::viewer::unit {}
    } else {
        if {![string is double -strict $size] || !($size > 0) || $size == Inf} {
            return -code error "the pixel size must be a number above 0, not \"$size\""
        }
        set pixelSize [expr {double($size)}]
        set ::viewer::unit $unit
    }
    scaleChanged
}

# The scale changed: what shows lengths follows.
proc ::viewer::scaleChanged {} {
    variable sel
    if {[winfo exists .results]} { showResults }
    if {$sel ne "" && [dict get [currentPage] error] eq ""} { measureSelection }
    say [expr {$::viewer::unit eq "" ? "scale: pixels"
        : "scale: 1 pixel = [viewer::axis::show $::viewer::pixelSize] $::viewer::unit"}]
}

# The Set Scale dialog, in ImageJ's terms: a distance in pixels is a known
# distance in a unit.
proc ::viewer::scaleDialog {} {
    variable w
    variable dlg
    set top .setscale
    if {[winfo exists $top]} { destroy $top }
    toplevel $top
    wm title $top "Set Scale"
    wm transient $top .
    set f [ttk::frame $top.f -padding 10]
    array set dlg [list scalePixels 1 scaleKnown [viewer::axis::show $::viewer::pixelSize] \
        scaleUnit $::viewer::unit]
    # A line selection gives the distance in pixels, as in ImageJ.
    variable sel
    if {[lindex $sel 0] eq "line"} {
        lassign [lrange $sel 1 4] x0 y0 x1 y1
        set dlg(scalePixels) [viewer::axis::show [format %.6g [expr {hypot($x1 - $x0, $y1 - $y0)}]]]
        set dlg(scaleKnown) {}
    }
    foreach {key label} {scalePixels "Distance in pixels" scaleKnown "Known distance"
            scaleUnit "Unit of length"} {
        ttk::label $f.l$key -text $label
        set w($key) [ttk::entry $f.e$key -width 14 -textvariable ::viewer::dlg($key)]
        grid $f.l$key $w($key) -sticky w -pady 2 -padx {0 8}
        bind $w($key) <KeyRelease> viewer::scalePreview
    }
    set w(scaleResult) [ttk::label $f.result -foreground gray25 -width 38]
    grid $w(scaleResult) - -sticky w -pady {6 2}
    set b [ttk::frame $f.b]
    set w(scaleOk) [ttk::button $b.ok -text OK -command viewer::scaleApply]
    set w(scaleRemove) [ttk::button $b.remove -text "Remove scale" \
        -command {viewer::setScale 1 {}; destroy .setscale}]
    ttk::button $b.cancel -text Cancel -command [list destroy $top]
    pack $w(scaleOk) $w(scaleRemove) $b.cancel -side left -padx {0 6}
    grid $b - -sticky w -pady {6 0}
    pack $f -fill both -expand 1
    bind $top <Return> viewer::scaleApply
    bind $top <Escape> [list destroy $top]
    scalePreview
    focus $w(scaleKnown)
}

# The dialog's pixel size from its fields, or an error.
proc ::viewer::scaleFromDialog {} {
    variable dlg
    set px [string trim $dlg(scalePixels)]
    set known [string trim $dlg(scaleKnown)]
    foreach {v what} [list $px "the distance in pixels" $known "the known distance"] {
        if {![string is double -strict $v] || !($v > 0) || $v == Inf} {
            return -code error "$what must be a number above 0"
        }
    }
    expr {double($known) / $px}
}

proc ::viewer::scalePreview {} {
    variable w
    variable dlg
    set unit [string trim $dlg(scaleUnit)]
    if {$unit eq ""} {
        $w(scaleResult) configure -text "No unit: lengths in pixels."
        return
    }
    if {[catch {scaleFromDialog} size]} {
        $w(scaleResult) configure -text $size
        return
    }
    $w(scaleResult) configure -text "1 pixel = [viewer::axis::show [format %.6g $size]] $unit,\
        [viewer::axis::show [format %.6g [expr {1.0 / $size}]]] pixels/$unit"
}

proc ::viewer::scaleApply {} {
    variable w
    variable dlg
    set unit [string trim $dlg(scaleUnit)]
    if {$unit ne "" && [catch {scaleFromDialog} size]} {
        $w(scaleResult) configure -text $size
        return
    }
    if {$unit eq ""} { set size 1 }
    setScale $size $unit
    destroy .setscale
}

# The Set Measurements dialog: the optional columns and std's divisor.
proc ::viewer::measurementsDialog {} {
    variable measures
    variable dlg
    variable w
    set top .setmeasurements
    if {[winfo exists $top]} { destroy $top }
    toplevel $top
    wm title $top "Set Measurements"
    wm transient $top .
    set f [ttk::frame $top.f -padding 10]
    dict for {key on} $measures { set dlg(m-$key) $on }
    set dlg(stdDivisor) $::viewer::stdDivisor
    ttk::label $f.head -text "Always: area, count, NaN and infinities, mean, std, min, max"
    grid $f.head -sticky w -pady {0 6}
    foreach {key label} {median "Median" intden "Integrated density (IntDen, RawIntDen)"
            centroid "Centroid (x, y)" bbox "Bounding box (bx, by, width, height)"
            perimeter "Perimeter" line "Line length and angle"} {
        set w(m-$key) [ttk::checkbutton $f.c$key -text $label -variable ::viewer::dlg(m-$key)]
        grid $w(m-$key) -sticky w
    }
    set g [ttk::labelframe $f.std -text "Standard deviation" -padding 4]
    set w(std-n-1) [ttk::radiobutton $g.s1 -text "sample: divide by n \u2212 1 (as ImageJ)" \
        -value n-1 -variable ::viewer::dlg(stdDivisor)]
    set w(std-n) [ttk::radiobutton $g.s0 -text "population: divide by n" -value n \
        -variable ::viewer::dlg(stdDivisor)]
    pack $w(std-n-1) $w(std-n) -anchor w
    grid $g -sticky ew -pady {6 0}
    set b [ttk::frame $f.b]
    set w(measurementsOk) [ttk::button $b.ok -text OK -command viewer::measurementsApply]
    ttk::button $b.cancel -text Cancel -command [list destroy $top]
    pack $w(measurementsOk) $b.cancel -side left -padx {0 6}
    grid $b -sticky w -pady {8 0}
    pack $f -fill both -expand 1
    bind $top <Escape> [list destroy $top]
}

proc ::viewer::measurementsApply {} {
    variable measures
    variable dlg
    dict for {key on} $measures { dict set measures $key $dlg(m-$key) }
    setStdDivisor $dlg(stdDivisor)
    destroy .setmeasurements
    if {[winfo exists .results]} { showResults }
}

# std in the results: n-1 (the sample deviation) or n; every row holds
# both, and the table shows the one chosen.
proc ::viewer::setStdDivisor {divisor} {
    if {$divisor ni {n-1 n}} {
        return -code error "std divides by n-1 or n, not \"$divisor\""
    }
    variable stdDivisor $divisor
}

# picture.tcl --
#
#	The picture: the visible part of the image, put from the held samples
#	at every change of mapping, zoom or scroll: shrunk by a whole factor
#	when zoomed out, so that the photo is never much larger than the
#	window, and at full resolution when zoomed in.

proc ::viewer::imageSize {} {
    set info [dict get [currentPage] info]
    list [dict get $info width] [dict get $info height]
}

# The zoom that shows the whole image in the canvas: up to 4:1 for small
# images, down by powers of two for large ones.
proc ::viewer::fitZoom {} {
    lassign [imageSize] width height
    lassign [canvasPixels] cw ch
    expr {min(4.0, double($cw) / $width, double($ch) / $height)}
}

# A zoom as a power of two, 2^k: k, or "" for another factor.
proc ::viewer::zoomPower {z} {
    set k [expr {int(round(log($z) / log(2)))}]
    expr {abs(2.0 ** $k - $z) < 1e-9 * $z ? $k : ""}
}

proc ::viewer::canvasPixels {} {
    variable w
    set cw [winfo width $w(canvas)]
    set ch [winfo height $w(canvas)]
    if {$cw <= 1} { set cw [winfo reqwidth $w(canvas)] }
    if {$ch <= 1} { set ch [winfo reqheight $w(canvas)] }
    list $cw $ch
}

proc ::viewer::zoomText {z} {
    set k [zoomPower $z]
    if {$k ne ""} { return [expr {$k >= 0 ? "[expr {1 << $k}]:1" : "1:[expr {1 << -$k}]"}] }
    set percent [expr {100.0 * $z}]
    format [expr {$percent < 10 ? "%.1f%%" : "%.0f%%"}] $percent
}

# The image's size on the canvas at zoom z: for a power of two below 1,
# the count of its blocks.
proc ::viewer::virtualSize {z} {
    lassign [imageSize] width height
    list [expr {int(ceil($width * $z - 1e-9))}] [expr {int(ceil($height * $z - 1e-9))}]
}

# The scroll region: the image, centred where it is smaller than the
# canvas.
proc ::viewer::setScrollRegion {} {
    variable w
    lassign [virtualSize [setting zoom]] vw vh
    lassign [canvasPixels] cw ch
    set x0 [expr {$vw < $cw ? -(($cw - $vw) / 2) : 0}]
    set y0 [expr {$vh < $ch ? -(($ch - $vh) / 2) : 0}]
    $w(canvas) configure -scrollregion [list $x0 $y0 [expr {$x0 + max($vw, $cw)}] \
        [expr {$y0 + max($vh, $ch)}]]
}

proc ::viewer::scale {} {
    expr {double([setting zoom])}
}

# The image point at canvas window position (x, y), in pixels (fractional).
proc ::viewer::imagePoint {x y} {
    variable w
    set f [scale]
    list [expr {[$w(canvas) canvasx $x] / $f}] [expr {[$w(canvas) canvasy $y] / $f}]
}

# The image pixel that the picture shows at canvas window position (x, y),
# by the rule the picture is drawn with (quorix::tools::zoompixel): outside
# the image where no pixel is drawn.
proc ::viewer::pixelUnder {x y} {
    variable w
    quorix::tools::zoompixel [scale] [$w(canvas) canvasx $x] [$w(canvas) canvasy $y]
}

# The canvas coordinates where image pixels (a list of indices along one
# axis) begin on the screen, by the same rule.
proc ::viewer::edges {indices} {
    if {![llength $indices]} { return {} }
    quorix::tools::zoomedge [scale] {*}$indices
}

# The canvas coordinates of the centres of image pixels along one axis: the
# middle of the display pixels that show each, or, zoomed out where a
# display pixel shows a block, where its centre falls.
proc ::viewer::centres {indices} {
    if {![llength $indices]} { return {} }
    set f [scale]
    set starts [edges $indices]
    set ends [edges [lmap i $indices { expr {$i + 1} }]]
    lmap i $indices a $starts b $ends {
        expr {$b > $a ? ($a + $b) / 2.0 : ($i + 0.5) * $f}
    }
}

# The canvas window position of image pixel (px, py): a display pixel that
# shows it (zoomed out, the one that holds its centre).
proc ::viewer::canvasPointOf {px py} {
    variable w
    lassign [centres [list $px]] cx
    lassign [centres [list $py]] cy
    list [expr {int(floor($cx - [$w(canvas) canvasx 0]))}] \
        [expr {int(floor($cy - [$w(canvas) canvasy 0]))}]
}

proc ::viewer::centrePoint {} {
    lassign [canvasPixels] cw ch
    imagePoint [expr {$cw / 2.0}] [expr {$ch / 2.0}]
}

# Scrolls so that image point (px, py) is at the canvas position (x, y),
# the centre by default.
proc ::viewer::centreOn {px py {x {}} {y {}}} {
    variable w
    lassign [canvasPixels] cw ch
    if {$x eq ""} { set x [expr {$cw / 2.0}] }
    if {$y eq ""} { set y [expr {$ch / 2.0}] }
    lassign [$w(canvas) cget -scrollregion] x0 y0 x1 y1
    set f [scale]
    set left [expr {$px * $f - $x}]
    set top [expr {$py * $f - $y}]
    $w(canvas) xview moveto [expr {($left - $x0) / double($x1 - $x0)}]
    $w(canvas) yview moveto [expr {($top - $y0) / double($y1 - $y0)}]
}

# Zooms in (delta > 0) or out by delta steps of the square root of two,
# about canvas position (x, y) (the centre by default): from half the fit
# (or 1:2 for small images) to 16:1.
proc ::viewer::zoom {delta {x {}} {y {}}} {
    variable zoomMax
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    set steps [expr {int(round(2 * log([setting zoom]) / log(2))) + $delta}]
    setZoom [expr {2.0 ** ($steps / 2.0)}] $x $y
}

# Sets the zoom to factor z (clamped), keeping the image point at (x, y).
proc ::viewer::setZoom {z {x {}} {y {}}} {
    variable zoomMax
    if {$x eq ""} {
        lassign [centrePoint] px py
    } else {
        lassign [imagePoint $x $y] px py
    }
    set z [expr {min(2.0 ** $zoomMax, max(min(1.0, [fitZoom]) / 2.0, double($z)))}]
    # A power of two stays exact.
    set k [zoomPower $z]
    if {$k ne ""} { set z [expr {2.0 ** $k}] }
    if {$z == [setting zoom]} return
    setSetting zoom $z
    set ::viewer::ctl(zoomText) [zoomText $z]
    setScrollRegion
    centreOn $px $py $x $y
    render
    drawOverlay
}

proc ::viewer::fit {} {
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    setSetting zoom [fitZoom]
    set ::viewer::ctl(zoomText) [zoomText [setting zoom]]
    setScrollRegion
    lassign [imageSize] width height
    centreOn [expr {$width / 2.0}] [expr {$height / 2.0}]
    render
    drawOverlay
}

# The canvas has scrolled: the scrollbar follows, the picture is re-put
# when the visible part leaves what the photo holds.
proc ::viewer::scrolled {axis args} {
    variable w
    $w(${axis}bar) set {*}$args
    scheduleRender 1
}

proc ::viewer::canvasResized {} {
    set page [currentPage]
    if {$page eq "" || [dict get $page error] ne "" || [dict get $page settings] eq ""} return
    set centre [centrePoint]
    setScrollRegion
    centreOn {*}$centre
    scheduleRender 1
}

# Renders at the next idle moment (once, however many changes come).
# onlyIfMoved: only when the visible part is not in the photo already.
proc ::viewer::scheduleRender {{onlyIfMoved 0}} {
    variable renderPending
    if {$renderPending == 0} {
        after idle viewer::renderIdle
        set renderPending [expr {$onlyIfMoved ? 1 : 2}]
    } elseif {!$onlyIfMoved} {
        set renderPending 2
    }
}

proc ::viewer::renderIdle {} {
    variable renderPending
    set always [expr {$renderPending == 2}]
    set renderPending 0
    set page [currentPage]
    if {$page eq "" || [dict get $page error] ne "" || [dict get $page settings] eq ""} return
    if {$always || [visiblePart] ne [lrange $::viewer::rendered 0 5]} { render }
}

# The part of the image that the canvas shows now: {x y width height
# shrink zoom} in image pixels, with shrunk blocks kept whole.
proc ::viewer::visiblePart {} {
    variable w
    set z [setting zoom]
    set k [zoomPower $z]
    lassign [imageSize] width height
    lassign [canvasPixels] cw ch
    set cx0 [$w(canvas) canvasx 0]
    set cy0 [$w(canvas) canvasy 0]
    if {$k ne "" && $k < 0} {
        set shrink [expr {1 << -$k}]
        set x0 [expr {max(0, int(floor($cx0))) * $shrink}]
        set y0 [expr {max(0, int(floor($cy0))) * $shrink}]
        set x1 [expr {min($width, int(ceil($cx0 + $cw)) * $shrink)}]
        set y1 [expr {min($height, int(ceil($cy0 + $ch)) * $shrink)}]
    } else {
        # Other factors below 1: blocks of the largest whole shrink that
        # the zoom takes, resampled; from 1 up: every sample.
        set shrink [expr {$z < 1 ? max(1, int(floor(1.0 / $z + 1e-9))) : 1}]
        set x0 [expr {max(0, int(floor($cx0 / $z))) / $shrink * $shrink}]
        set y0 [expr {max(0, int(floor($cy0 / $z))) / $shrink * $shrink}]
        set x1 [expr {min($width, int(ceil(($cx0 + $cw) / $z)))}]
        set y1 [expr {min($height, int(ceil(($cy0 + $ch) / $z)))}]
    }
    list $x0 $y0 [expr {max(0, $x1 - $x0)}] [expr {max(0, $y1 - $y0)}] $shrink $z
}

# The put options of the current mapping.
proc ::viewer::mappingOptions {} {
    set page [currentPage]
    set opts [list -image [dict get $page image]]
    if {![storedAsIs]} {
        lappend opts -gamma [setting gamma] -nomap [setting nomap]
        if {![setting nomap]} {
            set ranges [setting ranges]
            lappend opts -min [lmap r $ranges { lindex $r 0 }] -max [lmap r $ranges { lindex $r 1 }]
        }
    }
    if {[channels] == 1 && [setting colourmap] ne "grey"} {
        lappend opts -colours [viewer::colourmap::bytes [setting colourmap]]
    }
    return $opts
}

# Puts the visible part of the current page into the shown photo; quality
# full: block means however large the part.
proc ::viewer::render {{quality auto}} {
    variable w
    variable rendered
    variable meanSamplesNow
    variable refinePending
    after cancel $refinePending
    set refinePending {}
    set page [currentPage]
    if {$page eq "" || [dict get $page error] ne "" || [dict get $page settings] eq ""} return
    set h [handleFor $page]
    set part [visiblePart]
    lassign $part x y pw ph shrink k
    set c $w(canvas)
    if {$pw <= 0 || $ph <= 0} {
        $w(shown) blank
        set rendered $part
        return
    }
    set opts [mappingOptions]
    set z $k
    set k [zoomPower $z]
    if {$k eq ""} {
        # A zoom of another factor: the part, shrunk by whole blocks where
        # the zoom is below 1, resampled to the zoom's size.
        set x0 [expr {int(floor($x * $z))}]
        set y0 [expr {int(floor($y * $z))}]
        set sw [expr {int(ceil(($x + $pw) * $z - 1e-9)) - $x0}]
        set sh [expr {int(ceil(($y + $ph) * $z - 1e-9)) - $y0}]
        $w(mapped) blank
        $w(mapped) configure -width [expr {($pw + $shrink - 1) / $shrink}] \
            -height [expr {($ph + $shrink - 1) / $shrink}]
        set put [list -region [list $x $y $pw $ph]]
        if {$shrink > 1} {
            set mode mean
            if {$quality ne "full" && double($pw) * $ph * [channels] > $meanSamplesNow} {
                set mode sample
                set refinePending [after 250 {viewer::render full}]
            }
            lappend put -shrink $shrink -shrinkmode $mode
        }
        $h put $w(mapped) {*}$opts {*}$put
        paintNan $h $w(mapped) {*}$put
        quorix::tools::resample $w(mapped) $w(shown) $z [list $x0 $y0] [list $x $y] $shrink \
            [list $sw $sh]
        $w(mapped) blank
        $w(mapped) configure -width 1 -height 1
        $c coords img $x0 $y0
    } elseif {$k > 0} {
        # Zoomed in: the part at full resolution, enlarged by Tk.
        set f [expr {1 << $k}]
        $w(mapped) blank
        $w(mapped) configure -width $pw -height $ph
        $h put $w(mapped) {*}$opts -region [list $x $y $pw $ph]
        paintNan $h $w(mapped) -region [list $x $y $pw $ph]
        $w(shown) blank
        $w(shown) configure -width [expr {$pw * $f}] -height [expr {$ph * $f}]
        $w(shown) copy $w(mapped) -zoom $f -compositingrule set
        $w(mapped) blank
        $w(mapped) configure -width 1 -height 1
        $c coords img [expr {$x * $f}] [expr {$y * $f}]
    } else {
        set sw [expr {($pw + $shrink - 1) / $shrink}]
        set sh [expr {($ph + $shrink - 1) / $shrink}]
        $w(shown) blank
        $w(shown) configure -width $sw -height $sh
        if {$shrink > 1} {
            set mode mean
            if {$quality ne "full" && double($pw) * $ph * [channels] > $meanSamplesNow} {
                set mode sample
                set refinePending [after 250 {viewer::render full}]
            }
            $h put $w(shown) {*}$opts -region [list $x $y $pw $ph] -shrink $shrink \
                -shrinkmode $mode
            paintNan $h $w(shown) -region [list $x $y $pw $ph] -shrink $shrink -shrinkmode $mode
        } else {
            $h put $w(shown) {*}$opts -region [list $x $y $pw $ph]
            paintNan $h $w(shown) -region [list $x $y $pw $ph]
        }
        $c coords img [expr {$x / $shrink}] [expr {$y / $shrink}]
    }
    set rendered $part
}

# Paints the pixels of a put that stand for NaN in the NaN colour, where
# the page holds any NaN; args place them as the put did.
proc ::viewer::paintNan {h photo args} {
    set nan 0
    foreach s [dict get [currentPage] analysis stats] { incr nan [dict get $s nan] }
    if {$nan == 0} return
    set colour [nanColour]
    if {$colour eq ""} return
    quorix::tools::paintnan $h $photo -colour $colour -image [dict get [currentPage] image] {*}$args
}

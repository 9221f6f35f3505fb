# viewer.tcl --
#
#	The RAW viewer: one page per file, the image in a scrollable canvas
#	with zoom by powers of two, controls for the mapping (minimum and
#	maximum, gamma, the fixed range 0..255, reset) that re-read the file
#	as they change, a histogram of the display values and a status line
#	with the pixel under the mouse.  Needs Tk and quorix::raw.

namespace eval ::viewer {
    # Pages: one dict per file (path, desc, stats, error, settings).
    variable pages {}
    variable current -1
    # Widget paths.
    variable w
    # Control variables: min max gamma gammaLog nomap zoomText.
    variable ctl
    variable status {}
    variable position {}
    variable pending {}
    # Zoom steps, as powers of two.
    variable zoomMin -3
    variable zoomMax 3
    # Pixels measured for the histogram at most.
    variable histogramPixels 65536
}

# Opens the viewer in the main window for a list of RAW files, read with
# the format options opts (a dict as rawfile::parseOptions returns).
proc ::viewer::open {files opts} {
    variable pages
    set pages {}
    foreach path $files {
        lappend pages [newPage $path $opts]
    }
    build
    wm deiconify .
    showPage 0
}

# Reads a file's description and range; keeps an error instead when the
# file cannot be read as RAW data.
proc ::viewer::newPage {path opts} {
    set page [dict create path $path opts $opts error {}]
    if {[catch {
        set desc [rawfile::describe $path $opts]
        dict set page desc $desc
        dict set page stats [rawfile::measure $path $desc]
    } msg]} {
        dict set page error $msg
        return $page
    }
    dict set page settings [initialSettings $page $opts]
    return $page
}

# The measured range over all channels, as the sliders' span.
proc ::viewer::measuredRange {page} {
    set stats [dict get $page stats]
    set lo [dict get $stats min]
    set hi [dict get $stats max]
    if {![llength $lo]} { return {0 1} }
    set lo [tcl::mathfunc::min {*}$lo]
    set hi [tcl::mathfunc::max {*}$hi]
    if {$lo in {Inf -Inf} || $hi in {Inf -Inf}} { return {0 1} }
    list $lo $hi
}

proc ::viewer::initialSettings {page opts} {
    lassign [measuredRange $page] lo hi
    if {[dict get $opts -min] != 0 || [dict get $opts -max] != 0} {
        set lo [dict get $opts -min]
        set hi [dict get $opts -max]
    }
    # Until minimum or maximum is changed, the reader measures the range of
    # each channel itself, as it does without options.
    set measured [expr {[dict get $opts -min] == 0 && [dict get $opts -max] == 0}]
    dict create min [rawfile::formatValue $lo] max [rawfile::formatValue $hi] \
        measured $measured gamma [dict get $opts -gamma] nomap [dict get $opts -nomap] \
        zoom [startZoom [dict get $page desc]]
}

# Small images start enlarged, up to 4:1, while they fit in 800 x 600.
proc ::viewer::startZoom {desc} {
    set k 0
    while {$k < 2 && [dict get $desc width] << ($k + 1) <= 800
            && [dict get $desc height] << ($k + 1) <= 600} {
        incr k
    }
    return $k
}

proc ::viewer::build {} {
    variable w
    variable ctl
    variable pages
    wm title . "RAW viewer"
    set bar [ttk::frame .bar]
    set w(prev) [ttk::button $bar.prev -text "\u25c0" -width 3 -command {viewer::step -1}]
    set w(pages) [ttk::combobox $bar.pages -state readonly -width 30 \
        -values [lmap p $pages {file tail [dict get $p path]}]]
    bind $w(pages) <<ComboboxSelected>> {viewer::showPage [%W current]}
    set w(next) [ttk::button $bar.next -text "\u25b6" -width 3 -command {viewer::step 1}]
    set w(zoomOut) [ttk::button $bar.zout -text "\u2212" -width 3 -command {viewer::zoom -1}]
    set w(zoomLabel) [ttk::label $bar.zlabel -textvariable ::viewer::ctl(zoomText) -width 6 -anchor center]
    set w(zoomIn) [ttk::button $bar.zin -text "+" -width 3 -command {viewer::zoom 1}]
    set w(save) [ttk::button $bar.save -text "Save PNG\u2026" -command {viewer::save}]
    pack $w(prev) $w(pages) $w(next) -side left -padx 2
    pack $w(save) $w(zoomIn) $w(zoomLabel) $w(zoomOut) -side right -padx 2

    set view [ttk::frame .view]
    set w(canvas) [canvas $view.c -highlightthickness 0 -borderwidth 0 -background gray20 \
        -xscrollcommand [list $view.x set] -yscrollcommand [list $view.y set]]
    ttk::scrollbar $view.x -orient horizontal -command [list $w(canvas) xview]
    ttk::scrollbar $view.y -orient vertical -command [list $w(canvas) yview]
    grid $w(canvas) $view.y -sticky nsew
    grid $view.x -sticky ew
    grid rowconfigure $view 0 -weight 1
    grid columnconfigure $view 0 -weight 1
    set w(mapped) [image create photo]
    set w(shown) [image create photo]
    $w(canvas) create image 0 0 -anchor nw -image $w(shown) -tags img
    bind $w(canvas) <Motion> {viewer::motion %x %y}
    # The wheel scrolls (with Shift: sideways), the middle button drags.
    bind $w(canvas) <Button-4> {%W yview scroll -3 units}
    bind $w(canvas) <Button-5> {%W yview scroll 3 units}
    bind $w(canvas) <Shift-Button-4> {%W xview scroll -3 units}
    bind $w(canvas) <Shift-Button-5> {%W xview scroll 3 units}
    bind $w(canvas) <MouseWheel> {%W yview scroll [expr {-%D / 40}] units}
    bind $w(canvas) <ButtonPress-2> {%W scan mark %x %y}
    bind $w(canvas) <B2-Motion> {%W scan dragto %x %y 1}
    bind $w(canvas) <Leave> {set ::viewer::position {}}

    set side [ttk::frame .side -padding 6]
    set map [ttk::labelframe $side.map -text Mapping -padding 6]
    foreach {key label} {min Minimum max Maximum gamma Gamma} {
        ttk::label $map.l$key -text $label
        set w(${key}Entry) [ttk::entry $map.e$key -width 12 -textvariable ::viewer::ctl($key)]
        bind $w(${key}Entry) <Return> [list viewer::entryChanged $key]
        bind $w(${key}Entry) <KP_Enter> [list viewer::entryChanged $key]
        bind $w(${key}Entry) <FocusOut> [list viewer::entryChanged $key]
        set var [expr {$key eq "gamma" ? "::viewer::ctl(gammaLog)" : "::viewer::ctl(${key}Slider)"}]
        set w(${key}Scale) [ttk::scale $map.s$key -orient horizontal -length 200 \
            -variable $var -command [list viewer::sliderMoved $key]]
        grid $map.l$key $w(${key}Entry) -sticky w -pady {4 0}
        grid $w(${key}Scale) - -sticky ew
    }
    $w(gammaScale) configure -from -1.0 -to 1.0
    set w(nomap) [ttk::checkbutton $map.nomap -text "fixed 0..255" \
        -variable ::viewer::ctl(nomap) -command viewer::nomapChanged]
    set w(reset) [ttk::button $map.reset -text Reset -command viewer::reset]
    set w(note) [ttk::label $map.note -wraplength 220 -foreground gray30]
    grid $w(nomap) - -sticky w -pady {6 0}
    grid $w(reset) - -sticky w -pady {6 0}
    grid $w(note) - -sticky w -pady {6 0}
    set hist [ttk::labelframe $side.hist -text "Display values" -padding 6]
    set w(hist) [canvas $hist.c -width 260 -height 130 -background white -highlightthickness 0]
    pack $w(hist)
    pack $map $hist -side top -fill x -pady 4

    set w(status) [ttk::label .status -textvariable ::viewer::status -anchor w -padding {6 2}]
    set w(where) [ttk::label .where -textvariable ::viewer::position -anchor w -padding {6 2}]
    grid .bar - -sticky ew
    grid .view .side -sticky nsew
    grid .where - -sticky ew
    grid .status - -sticky ew
    grid rowconfigure . 1 -weight 1
    grid columnconfigure . 0 -weight 1
    grid configure .side -sticky n

    # Keys for zoom and pages, except while typing into an entry (where a
    # minus sign starts a number).
    foreach {key script} {
        plus {viewer::zoom 1} KP_Add {viewer::zoom 1}
        minus {viewer::zoom -1} KP_Subtract {viewer::zoom -1}
        Prior {viewer::step -1} Next {viewer::step 1}
    } {
        bind . <Key-$key> [list apply {{window script} {
            if {[winfo class $window] ni {TEntry Entry TCombobox}} { eval $script }
        }} %W $script]
    }
    # Errors of event handlers go to the status line, not a dialog.
    interp bgerror {} [list apply {{msg opts} {
        set ::viewer::status "error: $msg"
        puts stderr "rawtool: $msg"
    }}]
}

# Goes to page i, keeping the settings of the page that is left.
proc ::viewer::showPage {i} {
    variable pages
    variable current
    variable w
    if {$i < 0 || $i >= [llength $pages]} return
    storeSettings
    set current $i
    $w(pages) current $i
    $w(prev) state [expr {$i > 0 ? "!disabled" : "disabled"}]
    $w(next) state [expr {$i < [llength $pages] - 1 ? "!disabled" : "disabled"}]
    set page [lindex $pages $i]
    loadSettings $page
    reload now
    fitWindow
}

proc ::viewer::step {delta} {
    variable current
    showPage [expr {$current + $delta}]
}

# Copies the controls into the current page.
proc ::viewer::storeSettings {} {
    variable pages
    variable current
    variable ctl
    if {$current < 0} return
    set page [lindex $pages $current]
    if {[dict get $page error] ne ""} return
    foreach key {min max measured gamma nomap} {
        dict set page settings $key $ctl($key)
    }
    lset pages $current $page
}

# Sets the controls from a page's settings and measured range.
proc ::viewer::loadSettings {page} {
    variable ctl
    variable w
    set usable [expr {[dict get $page error] eq ""}]
    set controls [list $w(minEntry) $w(maxEntry) $w(gammaEntry) $w(minScale) \
        $w(maxScale) $w(gammaScale) $w(nomap) $w(reset) $w(save) $w(zoomIn) $w(zoomOut)]
    if {!$usable} {
        foreach c $controls { $c state disabled }
        foreach key {min max gamma} { set ctl($key) {} }
        $w(note) configure -text ""
        return
    }
    foreach c $controls { $c state !disabled }
    set s [dict get $page settings]
    lassign [measuredRange $page] lo hi
    $w(minScale) configure -from $lo -to $hi
    $w(maxScale) configure -from $lo -to $hi
    foreach key {min max measured gamma nomap} { set ctl($key) [dict get $s $key] }
    syncSliders
    set ctl(zoomText) [zoomText [dict get $s zoom]]
    mappingState
}

# Byte samples are shown as stored, and the fixed range leaves no room
# for minimum and maximum: those controls are then disabled.
proc ::viewer::mappingState {} {
    variable pages
    variable current
    variable ctl
    variable w
    set page [lindex $pages $current]
    set bytes [expr {[dict get $page desc pixeltype] eq "byte"}]
    foreach c [list $w(gammaEntry) $w(gammaScale) $w(nomap)] {
        $c state [expr {$bytes ? "disabled" : "!disabled"}]
    }
    foreach c [list $w(minEntry) $w(maxEntry) $w(minScale) $w(maxScale)] {
        $c state [expr {$bytes || $ctl(nomap) ? "disabled" : "!disabled"}]
    }
    $w(note) configure -text [expr {$bytes ? "Byte samples are shown as they are stored." : ""}]
}

proc ::viewer::syncSliders {} {
    variable ctl
    foreach key {min max gamma} { set ctl(last-$key) $ctl($key) }
    if {[string is double -strict $ctl(min)]} { set ctl(minSlider) $ctl(min) }
    if {[string is double -strict $ctl(max)]} { set ctl(maxSlider) $ctl(max) }
    if {[string is double -strict $ctl(gamma)] && $ctl(gamma) > 0} {
        set ctl(gammaLog) [expr {log10($ctl(gamma))}]
    }
}

# An entry was confirmed: check its value, then re-read.
proc ::viewer::entryChanged {key} {
    variable ctl
    variable status
    set value [string trim $ctl($key)]
    if {![string is double -strict $value]} {
        set status "error: $key must be a number, not \"$value\""
        return
    }
    if {$key eq "gamma" && ($value <= 0.01 || $value > 100)} {
        set status "error: gamma must be above 0.01 and at most 100"
        return
    }
    set ctl($key) $value
    if {$value eq $ctl(last-$key)} return
    if {$key in {min max}} { set ctl(measured) 0 }
    syncSliders
    reload
}

proc ::viewer::sliderMoved {key value} {
    variable ctl
    if {$key eq "gamma"} {
        set ctl(gamma) [format %.3g [expr {10 ** $value}]]
    } else {
        set ctl($key) [format %.6g $value]
        set ctl(measured) 0
    }
    set ctl(last-$key) $ctl($key)
    reload
}

proc ::viewer::nomapChanged {} {
    mappingState
    reload
}

# Back to the measured range, no gamma, no fixed range, the first zoom.
# The file is measured again, since it may have changed.
proc ::viewer::reset {} {
    variable pages
    variable current
    variable ctl
    set page [lindex $pages $current]
    set fresh [newPage [dict get $page path] [dict get $page opts]]
    if {[dict get $fresh error] ne ""} {
        lset pages $current $fresh
        showPage $current
        return
    }
    dict set page desc [dict get $fresh desc]
    dict set page stats [dict get $fresh stats]
    lassign [measuredRange $page] lo hi
    $::viewer::w(minScale) configure -from $lo -to $hi
    $::viewer::w(maxScale) configure -from $lo -to $hi
    set ctl(min) [rawfile::formatValue $lo]
    set ctl(max) [rawfile::formatValue $hi]
    set ctl(measured) 1
    set ctl(gamma) 1.0
    set ctl(nomap) 0
    set k [startZoom [dict get $page desc]]
    dict set page settings zoom $k
    lset pages $current $page
    set ctl(zoomText) [zoomText $k]
    syncSliders
    mappingState
    reload
}

# The format string that reads the current page with the controls' mapping.
proc ::viewer::formatString {} {
    variable pages
    variable current
    variable ctl
    set page [lindex $pages $current]
    set opts [dict get $page opts]
    dict set opts -verbose 0
    dict set opts -nomap $ctl(nomap)
    dict set opts -gamma $ctl(gamma)
    dict set opts -min [expr {$ctl(measured) ? 0.0 : $ctl(min)}]
    dict set opts -max [expr {$ctl(measured) ? 0.0 : $ctl(max)}]
    rawfile::formatString $opts
}

# Re-reads the current page with the controls' mapping: at once, or after
# the controls have been still for a moment (sliders move in many steps).
proc ::viewer::reload {{when later}} {
    variable pending
    after cancel $pending
    if {$when eq "now"} {
        set pending {}
        doReload
    } else {
        set pending [after 40 viewer::doReload]
    }
}

proc ::viewer::doReload {} {
    variable pages
    variable current
    variable w
    variable status
    variable pending
    set pending {}
    set page [lindex $pages $current]
    if {[dict get $page error] ne ""} {
        $w(mapped) blank
        $w(mapped) configure -width 1 -height 1
        redisplay
        set status "[dict get $page path]: [dict get $page error]"
        return
    }
    set tmp [image create photo]
    if {[catch {$tmp read [dict get $page path] -format [formatString]} msg]} {
        image delete $tmp
        set status "error: [dict get $page path]: $msg"
        return
    }
    $w(mapped) blank
    $w(mapped) configure -width [image width $tmp] -height [image height $tmp]
    $w(mapped) copy $tmp -compositingrule set
    image delete $tmp
    redisplay
    drawHistogram
    updateStatus
}

proc ::viewer::zoomText {k} {
    expr {$k >= 0 ? "[expr {1 << $k}]:1" : "1:[expr {1 << -$k}]"}
}

proc ::viewer::zoom {delta} {
    variable pages
    variable current
    variable ctl
    variable zoomMin
    variable zoomMax
    set page [lindex $pages $current]
    if {[dict get $page error] ne ""} return
    set k [expr {max($zoomMin, min($zoomMax, [dict get $page settings zoom] + $delta))}]
    dict set page settings zoom $k
    lset pages $current $page
    set ctl(zoomText) [zoomText $k]
    redisplay
    fitWindow
}

proc ::viewer::zoomLevel {} {
    variable pages
    variable current
    set page [lindex $pages $current]
    if {[dict get $page error] ne ""} { return 0 }
    dict get $page settings zoom
}

# Draws the mapped image at the page's zoom.
proc ::viewer::redisplay {} {
    variable w
    set k [zoomLevel]
    set width [image width $w(mapped)]
    set height [image height $w(mapped)]
    $w(shown) blank
    if {$k >= 0} {
        set f [expr {1 << $k}]
        $w(shown) configure -width [expr {$width * $f}] -height [expr {$height * $f}]
        $w(shown) copy $w(mapped) -zoom $f -compositingrule set
    } else {
        set f [expr {1 << -$k}]
        $w(shown) configure -width [expr {($width + $f - 1) / $f}] -height [expr {($height + $f - 1) / $f}]
        $w(shown) copy $w(mapped) -subsample $f -compositingrule set
    }
    $w(canvas) configure -scrollregion [list 0 0 [image width $w(shown)] [image height $w(shown)]]
}

# Sizes the canvas to the image, within the screen.
proc ::viewer::fitWindow {} {
    variable w
    set maxW [expr {[winfo screenwidth .] - 360}]
    set maxH [expr {[winfo screenheight .] - 160}]
    $w(canvas) configure \
        -width [expr {max(200, min([image width $w(shown)], $maxW))}] \
        -height [expr {max(200, min([image height $w(shown)], $maxH))}]
}

# The display values counted per channel from the mapped image, a
# subsample of it when it is large.
proc ::viewer::histogram {} {
    variable w
    variable histogramPixels
    variable pages
    variable current
    set nchan [dict get [lindex $pages $current] desc nchan]
    set grey [expr {$nchan != 3}]
    set n [expr {[image width $w(mapped)] * [image height $w(mapped)]}]
    set f [expr {max(1, int(ceil(sqrt(double($n) / $histogramPixels))))}]
    set src $w(mapped)
    if {$f > 1} {
        set src [image create photo]
        $src copy $w(mapped) -subsample $f
    }
    set data [$src data -format ppm]
    if {$f > 1} { image delete $src }
    regexp -indices {^P6\s+\d+\s+\d+\s+\d+\s} $data range
    binary scan [string range $data [lindex $range 1]+1 end] cu* values
    set counts [lrepeat [expr {$grey ? 1 : 3}] [lrepeat 256 0]]
    if {$grey} {
        set c [lindex $counts 0]
        foreach {r g b} $values { lset c $r [expr {[lindex $c $r] + 1}] }
        return [list $c]
    }
    lassign $counts cr cg cb
    foreach {r g b} $values {
        lset cr $r [expr {[lindex $cr $r] + 1}]
        lset cg $g [expr {[lindex $cg $g] + 1}]
        lset cb $b [expr {[lindex $cb $b] + 1}]
    }
    list $cr $cg $cb
}

proc ::viewer::drawHistogram {} {
    variable w
    set c $w(hist)
    $c delete all
    set counts [histogram]
    set width [winfo reqwidth $c]
    set height [winfo reqheight $c]
    set x0 2
    set base [expr {$height - 14}]
    set top 4
    set peak 1
    foreach ch $counts { set peak [expr {max($peak, [tcl::mathfunc::max {*}$ch])}] }
    set colours [expr {[llength $counts] == 1 ? {gray30} : {red3 green4 blue3}}]
    foreach ch $counts colour $colours {
        set points {}
        for {set i 0} {$i < 256} {incr i} {
            lappend points [expr {$x0 + $i}] \
                [expr {$base - ($base - $top) * double([lindex $ch $i]) / $peak}]
        }
        $c create line $points -fill $colour -tags curve
    }
    $c create line $x0 $base [expr {$x0 + 256}] $base -fill gray50
    foreach v {0 128 255} anchor {nw n ne} {
        $c create text [expr {$x0 + $v}] [expr {$base + 2}] -text $v -anchor $anchor \
            -font TkSmallCaptionFont -fill gray30
    }
}

# The pixel under the mouse: position, sample values and display values.
proc ::viewer::motion {x y} {
    variable w
    variable pages
    variable current
    variable position
    set page [lindex $pages $current]
    if {[dict get $page error] ne ""} return
    set k [zoomLevel]
    set f [expr {2.0 ** $k}]
    set ix [expr {int(floor([$w(canvas) canvasx $x] / $f))}]
    set iy [expr {int(floor([$w(canvas) canvasy $y] / $f))}]
    if {$ix < 0 || $iy < 0 || $ix >= [image width $w(mapped)] || $iy >= [image height $w(mapped)]} {
        set position {}
    } else {
        set desc [dict get $page desc]
        set samples [lmap v [rawfile::sample [dict get $page path] $desc $ix $iy] {
            rawfile::formatValue $v
        }]
        set shown [$w(mapped) get $ix $iy]
        if {[dict get $desc nchan] != 3} { set shown [lindex $shown 0] }
        set position "x $ix y $iy: sample [expr {$samples eq {} ? {missing} : $samples}],\
            display $shown"
    }
}

proc ::viewer::updateStatus {} {
    variable pages
    variable current
    variable position
    variable status
    set page [lindex $pages $current]
    if {[dict get $page error] ne ""} return
    set desc [dict get $page desc]
    dict with desc {}
    set parts {}
    lappend parts "[file tail [dict get $page path]]: $width x $height, $nchan\
        ch, $pixeltype, $byteorder, $scanorder"
    set stats [dict get $page stats]
    if {[dict get $stats rows] == 0} {
        lappend parts "no complete row"
    } else {
        set ranges {}
        foreach lo [dict get $stats min] hi [dict get $stats max] {
            lappend ranges "[rawfile::formatValue $lo]..[rawfile::formatValue $hi]"
        }
        lappend parts "measured [join $ranges {, }]"
    }
    set verdict [rawfile::sizeVerdict $desc]
    if {$verdict ne "complete"} { lappend parts "data $verdict" }
    set status [join $parts "   |   "]
}

# Saves the current view (mapping and zoom) as PNG; asks for a name when
# none is given.  Returns the name, or "" when the dialog was cancelled.
proc ::viewer::save {{path {}}} {
    variable w
    variable pages
    variable current
    variable status
    if {$path eq ""} {
        set page [lindex $pages $current]
        set path [tk_getSaveFile -title "Save view as PNG" -defaultextension .png \
            -filetypes {{PNG {.png}}} \
            -initialfile [file rootname [file tail [dict get $page path]]].png]
        if {$path eq ""} { return {} }
    }
    $w(shown) write $path -format png
    set status "saved $path"
    return $path
}

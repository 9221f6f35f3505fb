# window.tcl --
#
#	The viewer's window: the bar of pages, tools, zoom and saving, the
#	image's canvas, the side panel (display, colour map, measure) in a
#	canvas that scrolls it on short screens, the bindings of mouse and
#	keys, and closing.

proc ::viewer::build {} {
    variable w
    variable ctl
    variable pages
    foreach child [winfo children .] { destroy $child }
    wm title . "RAW viewer"
    buildMenus
    array set ctl {
        min {} max {} level {} window {} gamma 1.0 nomap 0 channel all
        colourmap grey log 0 tool rect asShown 0 zoomText 1:1 ranges {} lineWidth 1
        tMin 0 tMax 1 tLevel 0.5 tWindow 1 gammaLog 0 histNumbers {}
        frame 1 frameText {} fps 10 projection mean
    }
    set ctl(nanColour) [dict get $::viewer::start nancolour]

    # The bar: pages, tools, zoom and saving.
    set bar [ttk::frame .bar -padding {2 2}]
    set w(prev) [ttk::button $bar.prev -text "\u25c0" -width 3 -command {viewer::step -1}]
    set w(pages) [ttk::combobox $bar.pages -state readonly -width 28 \
        -values [lmap p $pages {pageLabel $p}]]
    bind $w(pages) <<ComboboxSelected>> {viewer::showPage [%W current]}
    set w(next) [ttk::button $bar.next -text "\u25b6" -width 3 -command {viewer::step 1}]
    foreach {tool text} {rect "\u25ad Rectangle" oval "\u25ef Oval" polygon "\u2b20 Polygon"
            point "+ Point" line "\u2571 Line"} {
        set w(${tool}Tool) [ttk::radiobutton $bar.$tool -text $text -value $tool \
            -variable ::viewer::ctl(tool) -style Toolbutton -command viewer::toolChanged]
    }
    set w(zoomOut) [ttk::button $bar.zout -text "\u2212" -width 3 -command {viewer::zoom -1}]
    set w(zoomLabel) [ttk::label $bar.zlabel -textvariable ::viewer::ctl(zoomText) -width 6 \
        -anchor center]
    set w(zoomIn) [ttk::button $bar.zin -text "+" -width 3 -command {viewer::zoom 1}]
    set w(fit) [ttk::button $bar.fit -text Fit -width 4 -command {viewer::fit}]
    set w(save) [ttk::button $bar.save -text "Save PNG\u2026" -command {viewer::saveAsked}]
    set w(asShown) [ttk::checkbutton $bar.shown -text "as shown" -variable ::viewer::ctl(asShown)]
    pack $w(prev) $w(pages) $w(next) -side left -padx 2
    pack [ttk::separator $bar.s1 -orient vertical] -side left -fill y -padx 6
    pack $w(rectTool) $w(ovalTool) $w(polygonTool) $w(pointTool) $w(lineTool) -side left -padx 1
    pack $w(asShown) $w(save) -side right -padx 2
    pack [ttk::separator $bar.s2 -orient vertical] -side right -fill y -padx 6
    pack $w(fit) $w(zoomIn) $w(zoomLabel) $w(zoomOut) -side right -padx 1

    # The image.
    set view [ttk::frame .view]
    lassign [canvasSize] cw ch
    set w(canvas) [canvas $view.c -width $cw -height $ch -highlightthickness 0 -borderwidth 0 \
        -background gray20 -xscrollcommand {viewer::scrolled x} \
        -yscrollcommand {viewer::scrolled y} -xscrollincrement 1 -yscrollincrement 1]
    set w(xbar) [ttk::scrollbar $view.x -orient horizontal -command [list $w(canvas) xview]]
    set w(ybar) [ttk::scrollbar $view.y -orient vertical -command [list $w(canvas) yview]]
    grid $w(canvas) $w(ybar) -sticky nsew
    grid $w(xbar) -sticky ew
    grid rowconfigure $view 0 -weight 1
    grid columnconfigure $view 0 -weight 1
    set w(mapped) [image create photo]
    set w(shown) [image create photo]
    $w(canvas) create image 0 0 -anchor nw -image $w(shown) -tags img
    bindCanvas $w(canvas)

    # The side panel, in a canvas that scrolls it where the window is too
    # short for all of it (a screen of 768 lines, say).
    set box [ttk::frame .sidebox]
    set w(sideCanvas) [canvas $box.c -highlightthickness 0 -borderwidth 0 -width 1 -height 1 \
        -yscrollcommand [list $box.bar set] -yscrollincrement 1]
    set w(sideBar) [ttk::scrollbar $box.bar -orient vertical -command [list $box.c yview]]
    set side [ttk::frame $box.c.side -padding {6 2}]
    set w(side) $side
    buildDisplay $side
    buildStack $side
    buildColourMap $side
    buildMeasure $side
    pack $side.display $side.cmap $side.measure -side top -fill x -pady 2
    $w(sideCanvas) create window 0 0 -anchor nw -window $side
    grid $w(sideCanvas) $w(sideBar) -sticky ns
    grid rowconfigure $box 0 -weight 1
    grid remove $w(sideBar)
    bind $side <Configure> viewer::sideFit
    bind $w(sideCanvas) <Configure> viewer::sideFit
    foreach widget [concat $w(sideCanvas) [descendants $side]] {
        bindtags $widget [linsert [bindtags $widget] end SideWheel]
    }
    bind SideWheel <Button-4> {viewer::sideScroll -40}
    bind SideWheel <Button-5> {viewer::sideScroll 40}
    bind SideWheel <MouseWheel> {viewer::sideScroll [expr {-%D}]}

    set w(where) [ttk::label .where -textvariable ::viewer::position -anchor w -padding {6 1}]
    set w(status) [ttk::label .status -textvariable ::viewer::status -anchor w -padding {6 1}]
    grid .bar - -sticky ew
    grid .view .sidebox -sticky nsew
    grid .where - -sticky ew
    grid .status - -sticky ew
    grid rowconfigure . 1 -weight 1
    grid columnconfigure . 0 -weight 1
    grid configure .sidebox -sticky ns
    sideFit

    bindKeys
    viewer::follow::addMenu
    # Errors of event handlers go to the status line, not a dialog.
    interp bgerror {} [list apply {{msg opts} {
        set ::viewer::status "error: $msg"
        puts stderr "viewer: $msg"
    }}]
}

proc ::viewer::descendants {widget} {
    set out {}
    foreach child [winfo children $widget] {
        lappend out $child {*}[descendants $child]
    }
    return $out
}

# The side panel's canvas asks for the panel's size, in height at most
# what the screen leaves beside the bars; where it gets less, its
# scrollbar shows.
proc ::viewer::sideFit {} {
    variable w
    set c $w(sideCanvas)
    set side $w(side)
    set rw [winfo reqwidth $side]
    set rh [winfo reqheight $side]
    set room [expr {[winfo screenheight .] - 60 - [winfo reqheight .bar]
        - [winfo reqheight .where] - [winfo reqheight .status]}]
    set want [expr {max(200, min($rh, $room))}]
    if {[$c cget -width] != $rw} { $c configure -width $rw }
    if {[$c cget -height] != $want} { $c configure -height $want }
    $c configure -scrollregion [list 0 0 $rw $rh]
    set shown [winfo height $c]
    if {$shown > 1 && $rh > $shown} {
        if {![winfo ismapped $w(sideBar)]} { grid $w(sideBar) }
    } elseif {[winfo ismapped $w(sideBar)]} {
        grid remove $w(sideBar)
        $c yview moveto 0
    }
}

proc ::viewer::sideScroll {units} {
    variable w
    if {[winfo ismapped $w(sideBar)]} { $w(sideCanvas) yview scroll $units units }
}

# The canvas size: what the screen leaves beside the panel, within limits.
proc ::viewer::canvasSize {} {
    set cw [expr {max(320, min(1024, [winfo screenwidth .] - 400))}]
    set ch [expr {max(240, min(800, [winfo screenheight .] - 150))}]
    list $cw $ch
}

proc ::viewer::buildDisplay {side} {
    variable w
    set f [ttk::labelframe $side.display -text Display -padding {6 2}]
    set top [ttk::frame $f.top]
    ttk::label $top.l -text Channel
    foreach {value text} {all All 0 R 1 G 2 B} {
        set w(channel-$value) [ttk::radiobutton $top.c$value -text $text -value $value \
            -variable ::viewer::ctl(channel) -command viewer::channelChanged]
    }
    set w(log) [ttk::checkbutton $top.log -text "log" -variable ::viewer::ctl(log) \
        -command viewer::logChanged]
    pack $top.l $w(channel-all) $w(channel-0) $w(channel-1) $w(channel-2) -side left -padx {0 2}
    pack $w(log) -side right
    set w(hist) [canvas $f.hist -width 280 -height 104 -background white -highlightthickness 1 \
        -highlightbackground gray70 -cursor sb_h_double_arrow]
    viewer::hist::create $w(hist) viewer::markerMoved
    set numbers [ttk::frame $f.numbers]
    set w(histNumbers) [ttk::label $numbers.text -textvariable ::viewer::ctl(histNumbers) \
        -foreground gray25 -font TkSmallCaptionFont]
    set w(histList) [ttk::button $numbers.list -text "List\u2026" -width 6 \
        -command viewer::showBins]
    pack $w(histNumbers) -side left
    pack $w(histList) -side right
    grid $top - - -sticky ew
    grid $w(hist) - - -pady {2 0}
    grid $numbers - - -sticky ew -pady {0 4}
    foreach {key label} {min Minimum max Maximum level Level window Window} {
        ttk::label $f.l$key -text $label
        set w(${key}Entry) [ttk::entry $f.e$key -width 11 -textvariable ::viewer::ctl($key)]
        set w(${key}Scale) [ttk::scale $f.s$key -orient horizontal -length 175 -from 0 -to 1 \
            -variable ::viewer::ctl(t[string totitle $key]) \
            -command [list viewer::sliderMoved $key]]
        bindEntry $w(${key}Entry) [list viewer::entryChanged $key]
        grid $f.l$key $w(${key}Entry) $w(${key}Scale) -sticky w -pady 1
        grid configure $w(${key}Scale) -sticky ew -padx {4 0}
    }
    ttk::label $f.lgamma -text Gamma
    set w(gammaEntry) [ttk::entry $f.egamma -width 11 -textvariable ::viewer::ctl(gamma)]
    set w(gammaScale) [ttk::scale $f.sgamma -orient horizontal -length 175 -from -1.0 -to 1.0 \
        -variable ::viewer::ctl(gammaLog) -command [list viewer::sliderMoved gamma]]
    bindEntry $w(gammaEntry) [list viewer::entryChanged gamma]
    grid $f.lgamma $w(gammaEntry) $w(gammaScale) -sticky w -pady 1
    grid configure $w(gammaScale) -sticky ew -padx {4 0}
    set buttons [ttk::frame $f.buttons]
    set w(auto) [ttk::button $buttons.auto -text Auto -width 6 -command viewer::auto]
    set w(reset) [ttk::button $buttons.reset -text Reset -width 6 -command viewer::reset]
    set w(nomap) [ttk::checkbutton $buttons.nomap -text "fixed 0..255" \
        -variable ::viewer::ctl(nomap) -command viewer::nomapChanged]
    pack $w(auto) $w(reset) -side left -padx {0 4}
    pack $w(nomap) -side left -padx 4
    grid $buttons - - -sticky w -pady {4 0}
    set w(ranges) [ttk::label $f.ranges -textvariable ::viewer::ctl(ranges) -foreground gray25 \
        -wraplength 290]
    grid $w(ranges) - - -sticky w
    set w(note) [ttk::label $f.note -foreground gray30 -wraplength 290]
    grid $w(note) - - -sticky w
    grid columnconfigure $f 2 -weight 1
}

# The stack panel: shown for the frames of a stack or a series.
proc ::viewer::buildStack {side} {
    variable w
    set f [ttk::labelframe $side.stack -text Stack -padding {6 2}]
    set w(stack) $f
    set w(frameScale) [ttk::scale $f.scale -orient horizontal -from 1 -to 2 \
        -variable ::viewer::ctl(frame) -command viewer::frameMoved]
    set w(frameText) [ttk::label $f.text -textvariable ::viewer::ctl(frameText) -width 16]
    set w(play) [ttk::button $f.play -text "\u25b6 Play" -width 8 -command viewer::togglePlayback]
    ttk::label $f.lfps -text "per s"
    set w(fps) [ttk::spinbox $f.fps -from 1 -to 100 -width 4 -textvariable ::viewer::ctl(fps)]
    set w(projection) [ttk::combobox $f.proj -state readonly -width 6 \
        -values $::viewer::projections -textvariable ::viewer::ctl(projection)]
    set w(project) [ttk::button $f.project -text "Z-project" -command viewer::projectAsked]
    grid $w(frameScale) - - - -sticky ew
    grid $w(frameText) - $w(play) - -sticky w -pady 2
    grid $w(projection) $w(project) $w(fps) $f.lfps -sticky w -padx {0 4}
    grid configure $w(play) -sticky e
    grid columnconfigure $f 1 -weight 1
}

proc ::viewer::buildColourMap {side} {
    variable w
    set f [ttk::labelframe $side.cmap -text "Colour map" -padding {6 2}]
    set w(colourmap) [ttk::combobox $f.map -state readonly -width 10 \
        -values $::viewer::colourmap::names -textvariable ::viewer::ctl(colourmap)]
    bind $w(colourmap) <<ComboboxSelected>> viewer::colourMapChanged
    set w(bar) [canvas $f.bar -width 280 -height 34 -highlightthickness 0]
    set w(barPhoto) [image create photo]
    set top [ttk::frame $f.top]
    set w(nanButton) [ttk::button $top.nan -text "NaN colour\u2026" \
        -command viewer::chooseNanColour]
    set w(nanSwatch) [label $top.swatch -width 2 -relief sunken -background $::viewer::ctl(nanColour)]
    pack $w(colourmap) -in $top -side left
    raise $w(colourmap)
    pack $w(nanSwatch) $w(nanButton) -side right -padx {4 0}
    pack $top -side top -fill x
    pack $w(bar) -side top -pady {2 0}
}

proc ::viewer::buildMeasure {side} {
    variable w
    set f [ttk::labelframe $side.measure -text Measure -padding {6 2}]
    set w(stats) [text $f.stats -width 41 -height 9 -font TkFixedFont -relief flat \
        -background [ttk::style lookup TFrame -background] -highlightthickness 0 -wrap none]
    $w(stats) insert end "Drag on the image: a rectangle, oval,\npolygon (click its vertices) or point\ngives statistics, a line a profile.\nMeasure (m) adds them to the results."
    $w(stats) configure -state disabled
    set b [ttk::frame $f.buttons]
    set w(measure) [ttk::button $b.measure -text "Measure" -width 8 -command viewer::measure]
    set w(resultsButton) [ttk::button $b.results -text "Results\u2026" -width 8 \
        -command viewer::showResults]
    pack $w(measure) $w(resultsButton) -side left -padx {0 4}
    set line [ttk::frame $f.line]
    ttk::label $line.lw -text "Line width"
    set w(lineWidth) [ttk::spinbox $line.width -from 1 -to 999 -width 4 \
        -textvariable ::viewer::ctl(lineWidth) -command viewer::lineWidthChanged]
    bindEntry $w(lineWidth) viewer::lineWidthChanged
    set w(profileButton) [ttk::button $line.profile -text "Profile\u2026" -width 8 \
        -command viewer::showProfile]
    pack $line.lw $w(lineWidth) -side left -padx {0 4}
    pack $w(profileButton) -side right
    set w(profile) [canvas $f.profile -width 280 -height 90 -background white \
        -highlightthickness 1 -highlightbackground gray70]
    pack $w(stats) -side top -anchor w
    pack $b -side top -fill x -pady {2 2}
    pack $line -side top -fill x -pady {2 2}
    pack $w(profile) -side top -pady {2 0}
    viewer::plot::profile $w(profile) {}
}

# Return and leaving the entry confirm it; Escape puts back the applied
# value (and, pressed again, acts on the selection as on the image).
proc ::viewer::bindEntry {entry script} {
    # Return applies the value and gives the keys back to the image.
    bind $entry <Return> "$script; focus \$::viewer::w(canvas)"
    bind $entry <KP_Enter> "$script; focus \$::viewer::w(canvas)"
    bind $entry <FocusOut> $script
}

proc ::viewer::bindCanvas {c} {
    bind $c <Motion> {viewer::motion %x %y}
    bind $c <Leave> {set ::viewer::position {}; set ::viewer::pointer {}}
    # The wheel scrolls (with Shift: sideways; with Control: zooms at the
    # pointer), the middle button drags the image.
    bind $c <Button-4> {%W yview scroll -40 units}
    bind $c <Button-5> {%W yview scroll 40 units}
    bind $c <Shift-Button-4> {%W xview scroll -40 units}
    bind $c <Shift-Button-5> {%W xview scroll 40 units}
    bind $c <Control-Button-4> {viewer::zoom 1 %x %y}
    bind $c <Control-Button-5> {viewer::zoom -1 %x %y}
    bind $c <MouseWheel> {%W yview scroll [expr {-%D}] units}
    bind $c <Shift-MouseWheel> {%W xview scroll [expr {-%D}] units}
    bind $c <Control-MouseWheel> {viewer::zoom [expr {%D > 0 ? 1 : -1}] %x %y}
    bind $c <ButtonPress-2> {%W scan mark %x %y}
    bind $c <B2-Motion> {%W scan dragto %x %y 1}
    bind $c <ButtonPress-1> {viewer::selectStart %x %y}
    bind $c <B1-Motion> {viewer::selectDrag %x %y}
    bind $c <ButtonRelease-1> {viewer::selectEnd %x %y}
    bind $c <Double-Button-1> {viewer::selectDouble %x %y}
    bind $c <Configure> {viewer::canvasResized}
}

# Keys for zoom, pages, selections, measuring and closing.  While typing
# into an entry, only Escape and Control-w act (a minus sign there starts a
# number); a list that takes no typing (the page and colour map choices)
# leaves them all.
proc ::viewer::bindKeys {} {
    foreach {key script} {
        plus {viewer::zoom 1} KP_Add {viewer::zoom 1} equal {viewer::zoom 1}
        minus {viewer::zoom -1} KP_Subtract {viewer::zoom -1}
        Prior {viewer::step -1} Next {viewer::step 1} f viewer::fit
        q viewer::quit a viewer::auto m viewer::measure t viewer::roi::addCurrent
        Control-z viewer::undoSelection Control-a viewer::selectAll
        Control-A viewer::selectNone Control-Shift-a viewer::selectNone
        Control-o viewer::openAsked Control-O viewer::openAsked
    } {
        bind . <$key> [list apply {{window script} {
            set class [winfo class $window]
            if {$class in {TEntry Entry Text TSpinbox}} return
            if {$class eq "TCombobox" && ![$window instate readonly]} return
            eval $script
        }} %W $script]
    }
    bind . <Escape> {viewer::escape %W}
    bind . <Control-w> viewer::quit
    bind . <Control-W> viewer::quit
    wm protocol . WM_DELETE_WINDOW viewer::quit
}

# Escape in an entry that differs from the applied value puts that value
# back; anywhere else it cancels the selection being drawn or dragged, or
# else selects none.  It never closes the viewer.
proc ::viewer::escape {window} {
    if {[winfo class $window] eq "TEntry"} {
        set before [$window get]
        showControls
        if {[$window get] ne $before} return
    }
    if {[cancelSelection]} return
    selectNone
}

# Closes the viewer; results not yet saved or copied are offered for
# saving first, and the close waits when that is cancelled.
proc ::viewer::quit {} {
    if {![resultsKept]} return
    closeAll
    destroy .
}

# The window keeps the size it has now: later pages, zooms and messages
# change what is inside it, never its size.
proc ::viewer::fixWindowSize {} {
    update idletasks
    wm geometry . [winfo reqwidth .]x[winfo reqheight .]
    wm minsize . 480 360
    update idletasks
}

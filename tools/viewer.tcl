# viewer.tcl --
#
#	The RAW viewer.  Each image is a page (a file, or one image of a stack);
#	a page's file is opened and its samples held in memory when the page is
#	shown, not before.  Every change of the mapping re-puts the visible part
#	of the image from the held samples: shrunk by a whole factor when zoomed
#	out, so that the photo is never much larger than the window, and at
#	full resolution when zoomed in.  Controls in the manner of ImageJ's
#	Brightness/Contrast: a histogram of the sample values with the range
#	drawn on it and draggable, minimum and maximum, level and window, Auto,
#	gamma, the fixed range 0..255, per-channel ranges for RGB, colour maps
#	with a colour bar for one channel, statistics of a rectangle and the
#	profile along a line.  Needs Tk, quorix::raw and quorix::tools.

namespace eval ::viewer {
    # Pages: one dict per image shown (see newPage).
    variable pages {}
    variable current -1
    # Held images: a dict of file name -> {handle H bytes N used T}.
    variable held {}
    # Images other than the shown one stay held while their samples take
    # at most this much memory together; larger ones are closed when their
    # page is left, so that two large files never sit in memory at once.
    variable cacheBytes [expr {64 << 20}]
    # How each page starts: see ::viewer::open.
    variable start {}
    # Widget paths.
    variable w
    # Control variables.
    variable ctl
    # The status line: a word about the last action, then the page.
    variable status {}
    variable message {}
    variable pageInfo {}
    variable position {}
    # The part of the image in the photo: {x y width height shrink zoom}.
    variable rendered {}
    variable renderPending 0
    variable analysisPending {}
    # Zoom steps, as powers of two: 1:2^-zoomMin ... 2^zoomMax:1.
    variable zoomMax 4
    # The selection in image pixels: kind (rect or line) and coordinates.
    variable sel {}
    variable selStart {}
    # Zoomed out, a part of at most this many samples is put as the means
    # of its blocks at once; a larger one (a 16384 x 16384 image, say)
    # shows every K-th sample first and the means a moment after the last
    # change, so that the controls stay quick.
    variable meanSamplesNow 64000000
    variable refinePending {}
    # Bins of the histogram over its whole width.
    variable histogramBins 256
    # The percentiles from which the bulk of the data is found (see
    # viewer::axis::bulkOf): from the central 90 % outward.
    variable bulkLows {5 2 1 0.5 0.1}
    variable bulkHighs {95 98 99 99.5 99.9}
    variable channelColours {red3 green4 blue3}
}

# The plots come with the package; sourced alone, the viewer finds them
# beside itself.
if {![namespace exists ::viewer::hist]} {
    source [file join [file dirname [info script]] viewer_plots.tcl]
}

# Opens the viewer in the main window.
#
#   files	the files to show, one page each (a stack: one page per image)
#   opts	a dict, every key optional:
#	options   the format and layout options, a flat list as
#		  quorix::tools::open takes it (-useheader 0 -width 640 ...
#		  -offset N -sampletype T -images N -gap N).  Its -min, -max,
#		  -gamma and -nomap set the first mapping, as below.
#	min, max  the first range of every page; one alone keeps the
#		  measured other end.  A minimum not below the maximum is
#		  refused with a word in the status line (the measured range
#		  is shown instead).
#	gamma, nomap  the first gamma and fixed range 0..255
#	auto	  1: every page starts with the Auto range (saturate %
#		  of the finite samples saturated, half at each end, one range
#		  over all channels), as rawtool's --auto
#	saturate  the saturated share for Auto, in percent (default 0.35)
#	colourmap grey, inverted, viridis or hot, for one-channel pages
#   A dict whose first key is an option word (-width ...) is taken as the
#   options list itself.
#   Errors: an unknown key, a value that is no number, or options that the
#   format's parser refuses (its own message).
proc ::viewer::open {files {opts {}}} {
    variable pages
    variable start
    variable current
    set start [startOptions $opts]
    set pages {}
    set current -1
    set images [dict get $start images]
    foreach path $files {
        for {set i 0} {$i < $images} {incr i} {
            lappend pages [newPage $path $i $images]
        }
    }
    build
    wm deiconify .
    fixWindowSize
    showPage 0
}

# The start dict: options, min, max (empty when not given), gamma, nomap,
# auto, saturate, colourmap, images.
proc ::viewer::startOptions {opts} {
    if {[llength $opts] % 2} {
        return -code error "viewer options must be a dict, not \"$opts\""
    }
    if {[dict size $opts] && [string match -* [lindex [dict keys $opts] 0]]} {
        set opts [dict create options $opts]
    }
    set start [dict create options {} min {} max {} gamma 1.0 nomap 0 auto 0 \
        saturate 0.35 colourmap grey images 1]
    foreach {key value} $opts {
        if {![dict exists $start $key] || $key eq "images"} {
            return -code error "unknown viewer option \"$key\": must be options, min, max,\
                gamma, nomap, auto, saturate or colourmap"
        }
        dict set start $key $value
    }
    # The mapping options in the list, read by the format's own parser.
    set parsed [quorix::tools::options [dict get $start options]]
    foreach key {min max} {
        if {[dict get $start $key] eq "" && [dict get $parsed $key] != 0} {
            dict set start $key [dict get $parsed $key]
        }
    }
    foreach key {gamma nomap} {
        if {![dict exists $opts $key]} { dict set start $key [dict get $parsed $key] }
    }
    if {[dict exists $parsed images] && [dict get $parsed images] > 1} {
        dict set start images [dict get $parsed images]
    }
    foreach key {min max gamma saturate} {
        set v [dict get $start $key]
        if {$v ne "" && ![string is double -strict $v]} {
            return -code error "viewer option $key must be a number, not \"$v\""
        }
    }
    # The gamma as the format takes it (its own message otherwise).
    quorix::tools::options [list -gamma [dict get $start gamma]]
    set s [dict get $start saturate]
    if {$s < 0 || $s >= 100} {
        return -code error "the saturated share must be at least 0 and below 100 %, not $s"
    }
    if {[dict get $start colourmap] ni $::viewer::colourmap::names} {
        return -code error "unknown colour map \"[dict get $start colourmap]\": must be\
            [join $::viewer::colourmap::names {, }]"
    }
    return $start
}

# A page: file, image (index in a stack) and images, error (why it cannot
# be shown), info (the held image's description), analysis (statistics,
# axis and histogram of the image) and settings (its mapping and zoom);
# the last three are filled when the page is first shown.
proc ::viewer::newPage {path image images} {
    dict create file $path image $image images $images error {} info {} \
        analysis {} settings {} view {}
}

proc ::viewer::pageLabel {page} {
    set label [file tail [dict get $page file]]
    if {[dict get $page images] > 1} {
        append label " \[[expr {[dict get $page image] + 1}]/[dict get $page images]\]"
    }
    return $label
}

# ---------------------------------------------------------------------------
# Held images.

# The handle of a page's file, opened now if it is not held.  Other files'
# handles are closed first unless they fit in the cache.
proc ::viewer::handleFor {page} {
    variable held
    variable start
    set path [dict get $page file]
    if {[dict exists $held $path]} {
        dict set held $path used [clock milliseconds]
        return [dict get $held $path handle]
    }
    trimHeld {}
    set h [quorix::tools::open $path {*}[dict get $start options]]
    set info [$h info]
    dict set held $path [dict create handle $h bytes [heldBytes $info] used [clock milliseconds]]
    return $h
}

proc ::viewer::heldBytes {info} {
    expr {min([dict get $info expected_bytes], [dict get $info found_bytes])}
}

# Closes held images, least recently used first, until those other than
# keep take at most cacheBytes.
proc ::viewer::trimHeld {keep} {
    variable held
    variable cacheBytes
    set others [lsort -integer -decreasing -index 1 [lmap {path d} $held {
        if {$path eq $keep} continue
        list $path [dict get $d used] [dict get $d bytes]
    }]]
    set total 0
    foreach item $others {
        lassign $item path - bytes
        incr total $bytes
        if {$total > $cacheBytes} {
            catch {[dict get $held $path handle] close}
            dict unset held $path
        }
    }
}

# The files whose samples are held now (for tests and the benchmarks).
proc ::viewer::heldFiles {} {
    variable held
    dict keys $held
}

proc ::viewer::closeAll {} {
    variable held
    dict for {path d} $held { catch {[dict get $d handle] close} }
    set held {}
}

# ---------------------------------------------------------------------------
# The window.

proc ::viewer::build {} {
    variable w
    variable ctl
    variable pages
    foreach child [winfo children .] { destroy $child }
    wm title . "RAW viewer"
    array set ctl {
        min {} max {} level {} window {} gamma 1.0 nomap 0 channel all
        colourmap grey log 0 tool rect asShown 0 zoomText 1:1 ranges {}
        tMin 0 tMax 1 tLevel 0.5 tWindow 1 gammaLog 0
    }

    # The bar: pages, tools, zoom and saving.
    set bar [ttk::frame .bar -padding {2 2}]
    set w(prev) [ttk::button $bar.prev -text "\u25c0" -width 3 -command {viewer::step -1}]
    set w(pages) [ttk::combobox $bar.pages -state readonly -width 28 \
        -values [lmap p $pages {pageLabel $p}]]
    bind $w(pages) <<ComboboxSelected>> {viewer::showPage [%W current]}
    set w(next) [ttk::button $bar.next -text "\u25b6" -width 3 -command {viewer::step 1}]
    set w(rectTool) [ttk::radiobutton $bar.rect -text "\u25ad Rectangle" -value rect \
        -variable ::viewer::ctl(tool) -style Toolbutton]
    set w(lineTool) [ttk::radiobutton $bar.line -text "\u2571 Line" -value line \
        -variable ::viewer::ctl(tool) -style Toolbutton]
    set w(zoomOut) [ttk::button $bar.zout -text "\u2212" -width 3 -command {viewer::zoom -1}]
    set w(zoomLabel) [ttk::label $bar.zlabel -textvariable ::viewer::ctl(zoomText) -width 6 \
        -anchor center]
    set w(zoomIn) [ttk::button $bar.zin -text "+" -width 3 -command {viewer::zoom 1}]
    set w(fit) [ttk::button $bar.fit -text Fit -width 4 -command {viewer::fit}]
    set w(save) [ttk::button $bar.save -text "Save PNG\u2026" -command {viewer::save}]
    set w(asShown) [ttk::checkbutton $bar.shown -text "as shown" -variable ::viewer::ctl(asShown)]
    pack $w(prev) $w(pages) $w(next) -side left -padx 2
    pack [ttk::separator $bar.s1 -orient vertical] -side left -fill y -padx 6
    pack $w(rectTool) $w(lineTool) -side left -padx 1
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
    grid $top - - -sticky ew
    grid $w(hist) - - -pady {2 4}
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

proc ::viewer::buildColourMap {side} {
    variable w
    set f [ttk::labelframe $side.cmap -text "Colour map" -padding {6 2}]
    set w(colourmap) [ttk::combobox $f.map -state readonly -width 10 \
        -values $::viewer::colourmap::names -textvariable ::viewer::ctl(colourmap)]
    bind $w(colourmap) <<ComboboxSelected>> viewer::colourMapChanged
    set w(bar) [canvas $f.bar -width 280 -height 34 -highlightthickness 0]
    set w(barPhoto) [image create photo]
    pack $w(colourmap) -side top -anchor w
    pack $w(bar) -side top -pady {2 0}
}

proc ::viewer::buildMeasure {side} {
    variable w
    set f [ttk::labelframe $side.measure -text Measure -padding {6 2}]
    set w(stats) [text $f.stats -width 39 -height 7 -font TkFixedFont -relief flat \
        -background [ttk::style lookup TFrame -background] -highlightthickness 0 -wrap none]
    $w(stats) insert end "Drag on the image: a rectangle gives its\nstatistics, a line its profile."
    $w(stats) configure -state disabled
    set w(profile) [canvas $f.profile -width 280 -height 90 -background white \
        -highlightthickness 1 -highlightbackground gray70]
    pack $w(stats) -side top -anchor w
    pack $w(profile) -side top -pady {2 0}
    viewer::plot::profile $w(profile) {}
}

# Return and leaving the entry confirm it; Escape puts back the applied
# value (and, pressed again, closes the viewer).
proc ::viewer::bindEntry {entry script} {
    bind $entry <Return> $script
    bind $entry <KP_Enter> $script
    bind $entry <FocusOut> $script
}

proc ::viewer::bindCanvas {c} {
    bind $c <Motion> {viewer::motion %x %y}
    bind $c <Leave> {set ::viewer::position {}}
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
    bind $c <Configure> {viewer::canvasResized}
}

# Keys for zoom, pages and closing.  While typing into an entry, only
# Escape and Control-w act (a minus sign there starts a number); a list
# that takes no typing (the page and colour map choices) leaves them all.
proc ::viewer::bindKeys {} {
    foreach {key script} {
        plus {viewer::zoom 1} KP_Add {viewer::zoom 1} equal {viewer::zoom 1}
        minus {viewer::zoom -1} KP_Subtract {viewer::zoom -1}
        Prior {viewer::step -1} Next {viewer::step 1} f viewer::fit
        q viewer::quit a viewer::auto
    } {
        bind . <Key-$key> [list apply {{window script} {
            set class [winfo class $window]
            if {$class in {TEntry Entry Text}} return
            if {$class eq "TCombobox" && ![$window instate readonly]} return
            eval $script
        }} %W $script]
    }
    bind . <Escape> {viewer::escape %W}
    bind . <Control-w> viewer::quit
    bind . <Control-W> viewer::quit
}

# Escape in an entry that differs from the applied value puts that value
# back; anywhere else it closes the viewer.
proc ::viewer::escape {window} {
    variable ctl
    if {[winfo class $window] eq "TEntry"} {
        set before [$window get]
        showControls
        if {[$window get] ne $before} return
    }
    quit
}

proc ::viewer::quit {} {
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

# ---------------------------------------------------------------------------
# Pages.

proc ::viewer::currentPage {} {
    variable pages
    variable current
    lindex $pages $current
}

proc ::viewer::setPage {key value} {
    variable pages
    variable current
    set page [lindex $pages $current]
    dict set page $key $value
    lset pages $current $page
}

proc ::viewer::setting {key} {
    dict get [currentPage] settings $key
}

proc ::viewer::setSetting {key value} {
    set s [dict get [currentPage] settings]
    dict set s $key $value
    setPage settings $s
}

proc ::viewer::step {delta} {
    variable current
    showPage [expr {$current + $delta}]
}

# Shows page i: its image is held (opened now if need be), measured when
# shown for the first time, then drawn; the histogram follows at once
# after the picture is on the screen.
proc ::viewer::showPage {i} {
    variable pages
    variable current
    variable w
    variable analysisPending
    if {$i < 0 || $i >= [llength $pages]} return
    if {$current >= 0 && $current < [llength $pages]} { storeView }
    set current $i
    after cancel $analysisPending
    $w(pages) current $i
    $w(prev) state [expr {$i > 0 ? "!disabled" : "disabled"}]
    $w(next) state [expr {$i < [llength $pages] - 1 ? "!disabled" : "disabled"}]
    say ""
    # A page that could not be opened is tried again each time it is shown.
    if {[dict get [currentPage] info] eq ""} { setPage error {} }
    if {[catch {preparePage} msg opts]} {
        setPage error [headerHint $msg [dict get $opts -errorcode]]
    }
    set page [currentPage]
    if {[dict get $page error] ne ""} {
        showError
        return
    }
    enableControls 1
    showControls
    setScrollRegion
    restoreView
    render
    drawOverlay
    updateStatus
    update idletasks
    set analysisPending [after 0 viewer::finishPage]
}

# A file whose first line is no header was read for one: the message
# says what data without a header needs.
proc ::viewer::headerHint {msg code} {
    variable start
    if {[lrange $code 0 3] eq {QUORIX RAW HEADER Magic}
            && [dict get [quorix::tools::options [dict get $start options]] useheader]} {
        append msg " (data without a header needs -useheader 0 and its size)"
    }
    return $msg
}

# Opens, describes and measures the current page where that has not been
# done yet, and gives it its first settings.
proc ::viewer::preparePage {} {
    variable start
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    set h [handleFor $page]
    if {[dict get $page info] eq ""} {
        set info [$h info]
        setPage info $info
        set n [dict get $info images]
        if {$n != [dict get $page images]} { splitStack $n }
    }
    if {[dict get [currentPage] analysis] eq ""} { analyse $h }
    if {[dict get [currentPage] settings] eq ""} { initialSettings }
}

# The held image holds another number of images than the options said
# (a short file, say): its pages are made again to match.
proc ::viewer::splitStack {n} {
    variable pages
    variable current
    variable w
    set page [lindex $pages $current]
    set path [dict get $page file]
    set first [lsearch -exact -index 1 [lmap p $pages {list x [dict get $p file]}] $path]
    set count 0
    foreach p $pages { if {[dict get $p file] eq $path} { incr count } }
    set fresh {}
    for {set k 0} {$k < max(1, $n)} {incr k} {
        set p [newPage $path $k $n]
        dict set p info [dict get $page info]
        dict set p info images $n
        lappend fresh $p
    }
    set pages [lreplace $pages $first [expr {$first + $count - 1}] {*}$fresh]
    set current [expr {$first + min([dict get $page image], max(1, $n) - 1)}]
    $w(pages) configure -values [lmap p $pages {pageLabel $p}]
    $w(pages) current $current
}

# Statistics of the whole image (finite samples): the measured range of
# each channel, and the axes of sliders and histogram: one per channel and
# one for all channels together.
proc ::viewer::analyse {h} {
    variable bulkLows
    variable bulkHighs
    set page [currentPage]
    set stats [$h stats -image [dict get $page image] \
        -percentiles [concat $bulkLows $bulkHighs]]
    set axes {}
    set all {}
    set c 0
    foreach s $stats {
        if {[dict get $s count] > 0} {
            set lows [lmap p $bulkLows { dict get $s percentiles $p }]
            set highs [lmap p $bulkHighs { dict get $s percentiles $p }]
            set ends [list [dict get $s min] [dict get $s max] \
                {*}[viewer::axis::bulkOf $lows $highs]]
            dict set axes $c [axisPair [viewer::axis::make {*}$ends]]
            lappend all $ends
        } else {
            dict set axes $c [axisPair {0 0.0 1 1.0}]
        }
        incr c
    }
    if {[llength $all]} {
        set pooled [viewer::axis::make \
            [tcl::mathfunc::min {*}[lmap e $all { lindex $e 0 }]] \
            [tcl::mathfunc::max {*}[lmap e $all { lindex $e 1 }]] \
            [tcl::mathfunc::min {*}[lmap e $all { lindex $e 2 }]] \
            [tcl::mathfunc::max {*}[lmap e $all { lindex $e 3 }]]]
    } else {
        set pooled {0 0.0 1 1.0}
    }
    dict set axes all [axisPair $pooled]
    setPage analysis [dict create stats $stats axes $axes histograms {}]
}

# The axis of values and the axis of window widths that goes with it:
# linear up to the bulk's width, the last 5 % up to the whole span.
proc ::viewer::axisPair {axis} {
    lassign [viewer::axis::bulk $axis] lo hi
    set bulk [expr {$hi - $lo}]
    set full [expr {[lindex $axis end] - [lindex $axis 1]}]
    if {$full > 1.1 * $bulk} {
        set widths [list 0 0.0 0.95 $bulk 1 $full]
    } else {
        set widths [list 0 0.0 1 $full]
    }
    dict create values $axis widths $widths
}

# The key of the chosen channels' axis and histogram: a channel, or all.
proc ::viewer::axisKey {} {
    set chosen [chosenChannels]
    expr {[llength $chosen] == 1 ? [lindex $chosen 0] : "all"}
}

# The axis of the chosen channels: values (of minimum, maximum and level)
# or widths (of the window).
proc ::viewer::currentAxis {{which values}} {
    dict get [currentPage] analysis axes [axisKey] $which
}

# The type's traits: whether the samples are shown as stored (the format's
# byte samples take no mapping), and whether they are whole numbers.
proc ::viewer::storedAsIs {} {
    set info [dict get [currentPage] info]
    expr {[dict get $info pixeltype] eq "byte"
          && [dict get $info sampletype] in {byte uint8 {}}}
}

proc ::viewer::integerSamples {} {
    set info [dict get [currentPage] info]
    expr {![string match float* [dict get $info sampletype]]
          && [dict get $info pixeltype] ne "float"}
}

proc ::viewer::channels {} {
    dict get [currentPage] info channels
}

# The measured range of channel c: its finite minimum and maximum.  A
# channel of one value (or none) has no range: its axis' ends are taken,
# around the value, so that the minimum stays below the maximum.
proc ::viewer::measured {c} {
    set s [lindex [dict get [currentPage] analysis stats] $c]
    if {[dict get $s count] > 0 && [dict get $s min] < [dict get $s max]} {
        return [list [viewer::axis::show [dict get $s min]] [viewer::axis::show [dict get $s max]]]
    }
    set axis [dict get [currentPage] analysis axes $c values]
    list [viewer::axis::show [lindex $axis 1]] [viewer::axis::show [lindex $axis end]]
}

proc ::viewer::initialSettings {} {
    variable start
    set n [channels]
    set ranges {}
    for {set c 0} {$c < $n} {incr c} { lappend ranges [measured $c] }
    set settings [dict create ranges $ranges gamma [dict get $start gamma] \
        nomap [expr {!![dict get $start nomap]}] zoom [fitZoom] channel all \
        colourmap [dict get $start colourmap] log 0]
    setPage settings $settings
    set lo [dict get $start min]
    set hi [dict get $start max]
    if {[dict get $start auto]} {
        if {[catch {autoRange all} msg]} { say $msg }
    } elseif {$lo ne "" || $hi ne ""} {
        set given {}
        foreach r $ranges {
            lassign $r mlo mhi
            set a [expr {$lo ne "" ? [viewer::axis::show $lo] : $mlo}]
            set b [expr {$hi ne "" ? [viewer::axis::show $hi] : $mhi}]
            if {!($a < $b)} {
                say "minimum $a is not below maximum $b: the measured range is shown"
                set given {}
                break
            }
            lappend given [list $a $b]
        }
        if {[llength $given]} { setSetting ranges $given }
    }
}

# The rest of a page's first showing, once its picture is on the screen:
# the histogram and the measurements.
proc ::viewer::finishPage {} {
    variable analysisPending
    set analysisPending {}
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    showHistogram
    measureSelection
}

# The histogram of the held samples over the chosen channels' axis (bins
# in each stretch of the axis in proportion to its length), per channel;
# computed once per page and axis.
proc ::viewer::histogramSeries {} {
    variable histogramBins
    set page [currentPage]
    set key [axisKey]
    if {[dict exists $page analysis histograms $key]} {
        return [dict get $page analysis histograms $key]
    }
    set h [handleFor $page]
    set axis [currentAxis]
    set perChannel [lrepeat [channels] {}]
    set segments [viewer::axis::segments $axis]
    lassign [lindex $segments 0] - - v0 v1
    if {[integerSamples] && [llength $segments] == 1 && $v0 == int($v0) && $v1 == int($v1)
            && $v1 > $v0} {
        # Whole numbers on a linear axis: each bin holds the same count of
        # values (k), centred in it, so that the bars show no comb of
        # empty and doubled bins.
        set n [expr {int($v1 - $v0) + 1}]
        set k [expr {($n + $histogramBins - 1) / $histogramBins}]
        set bins [expr {($n + $k - 1) / $k}]
        set lo [expr {$v0 - 0.5}]
        set result [$h histogram -bins $bins -range [list $lo [expr {$lo + $bins * $k}]] \
            -image [dict get $page image]]
        set perChannel [lmap ch $result {
            set b 0
            lmap count [dict get $ch counts] {
                set from [expr {$lo + $b * $k}]
                incr b
                list [viewer::axis::position $axis $from] \
                    [viewer::axis::position $axis [expr {$from + $k}]] $count
            }
        }]
        set segments {}
    }
    foreach seg $segments {
        lassign $seg t0 t1 v0 v1
        set bins [expr {max(1, int(round(($t1 - $t0) * $histogramBins)))}]
        if {!($v1 > $v0)} continue
        set result [$h histogram -bins $bins -range [list $v0 $v1] -image [dict get $page image]]
        set c 0
        foreach ch $result {
            set bars [lindex $perChannel $c]
            set k 0
            foreach count [dict get $ch counts] {
                lappend bars [list [expr {$t0 + ($t1 - $t0) * $k / double($bins)}] \
                    [expr {$t0 + ($t1 - $t0) * ($k + 1) / double($bins)}] $count]
                incr k
            }
            lset perChannel $c $bars
            incr c
        }
    }
    set a [dict get $page analysis]
    dict set a histograms $key $perChannel
    setPage analysis $a
    return $perChannel
}

# The error page: nothing to show but why.
proc ::viewer::showError {} {
    variable w
    variable status
    variable rendered
    set page [currentPage]
    enableControls 0
    $w(shown) blank
    $w(shown) configure -width 1 -height 1
    set rendered {}
    $w(canvas) delete overlay
    $w(canvas) configure -scrollregion {0 0 1 1}
    viewer::hist::setData $w(hist) {0 0 1 1} {}
    viewer::hist::setMarkers $w(hist) {}
    $w(bar) delete all
    foreach key {min max level window gamma} { set ::viewer::ctl($key) {} }
    set ::viewer::ctl(ranges) {}
    $w(note) configure -text ""
    setStats {}
    viewer::plot::profile $w(profile) {}
    variable pageInfo {}
    # The tools' messages name the file already.
    set msg [dict get $page error]
    if {[string first [dict get $page file] $msg] < 0} { set msg "[dict get $page file]: $msg" }
    set status $msg
}

proc ::viewer::enableControls {on} {
    variable w
    set state [expr {$on ? "!disabled" : "disabled"}]
    foreach key {minEntry maxEntry levelEntry windowEntry gammaEntry minScale maxScale
            levelScale windowScale gammaScale auto reset nomap save asShown zoomIn zoomOut fit
            colourmap log channel-all channel-0 channel-1 channel-2 rectTool lineTool} {
        $w($key) state $state
    }
    if {$on} { $w(colourmap) state readonly }
}

# Saves the view of the page that is left (zoom and the image point at the
# centre of the canvas).
proc ::viewer::storeView {} {
    set page [currentPage]
    if {[dict get $page settings] eq ""} return
    setPage view [centrePoint]
}

proc ::viewer::restoreView {} {
    set view [dict get [currentPage] view]
    if {$view eq ""} {
        lassign [imageSize] width height
        set view [list [expr {$width / 2.0}] [expr {$height / 2.0}]]
    }
    centreOn {*}$view
}

# ---------------------------------------------------------------------------
# The controls: what they show always follows the page's settings.

# Sets every control from the current page's settings.
proc ::viewer::showControls {} {
    variable ctl
    variable w
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page settings] eq ""} return
    set s [dict get $page settings]
    set n [channels]
    foreach c {0 1 2} { $w(channel-$c) state [expr {$n == 3 ? "!disabled" : "disabled"}] }
    $w(channel-all) state [expr {$n == 3 ? "!disabled" : "disabled"}]
    set ctl(channel) [dict get $s channel]
    set ctl(gamma) [dict get $s gamma]
    set ctl(nomap) [dict get $s nomap]
    set ctl(colourmap) [dict get $s colourmap]
    set ctl(log) [dict get $s log]
    set ctl(zoomText) [zoomText [dict get $s zoom]]
    set chosen [chosenChannels]
    set ranges [appliedRanges]
    foreach key {min max level window} {
        set values [lmap c $chosen { rangeValue $key [lindex $ranges $c] }]
        set ctl($key) [join [lsort -unique $values] " "]
        if {[llength [lsort -unique $values]] > 1} { set ctl($key) [join $values " "] }
    }
    set axis [currentAxis]
    set los [lmap c $chosen { lindex $ranges $c 0 }]
    set his [lmap c $chosen { lindex $ranges $c 1 }]
    set ctl(tMin) [viewer::axis::position $axis [tcl::mathfunc::min {*}$los]]
    set ctl(tMax) [viewer::axis::position $axis [tcl::mathfunc::max {*}$his]]
    set ctl(tLevel) [viewer::axis::position $axis [rangeValue level [lindex $ranges [lindex $chosen 0]]]]
    set ctl(tWindow) [viewer::axis::position [currentAxis widths] \
        [rangeValue window [lindex $ranges [lindex $chosen 0]]]]
    if {[string is double -strict $ctl(gamma)] && $ctl(gamma) > 0} {
        set ctl(gammaLog) [expr {log10($ctl(gamma))}]
    }
    if {$n == 3} {
        set ctl(ranges) [join [lmap c {0 1 2} name {R G B} {
            set r [lindex $ranges $c]
            format "%s  %s .. %s" $name [lindex $r 0] [lindex $r 1]
        }] "\n"]
    } else {
        set ctl(ranges) {}
    }
    if {$ctl(ranges) eq ""} { grid remove $w(ranges) } else { grid $w(ranges) }
    mappingState
    showMarkers
    showColourBar
}

# The ranges that the picture uses now, per channel: the settings', or
# 0..255 under the fixed range and for samples shown as stored.
proc ::viewer::appliedRanges {} {
    if {[setting nomap] || [storedAsIs]} { return [lrepeat [channels] {0 255}] }
    setting ranges
}

proc ::viewer::rangeValue {key range} {
    lassign $range lo hi
    switch -- $key {
        min { return $lo }
        max { return $hi }
        level { return [viewer::axis::show [expr {($lo + $hi) / 2.0}]] }
        window { return [viewer::axis::show [expr {$hi - $lo}]] }
    }
}

# The channels the range controls act on.
proc ::viewer::chosenChannels {} {
    set n [channels]
    set chosen [setting channel]
    if {$n != 3 || $chosen eq "all"} {
        set out {}
        for {set c 0} {$c < $n} {incr c} { lappend out $c }
        return $out
    }
    list $chosen
}

# Which controls can act: byte samples are shown as stored, the fixed
# range leaves no room for a range, and colour maps are for one channel.
proc ::viewer::mappingState {} {
    variable ctl
    variable w
    set stored [storedAsIs]
    set fixed [expr {$stored || $ctl(nomap)}]
    foreach key {minEntry maxEntry levelEntry windowEntry minScale maxScale levelScale
            windowScale auto} {
        $w($key) state [expr {$fixed ? "disabled" : "!disabled"}]
    }
    foreach key {gammaEntry gammaScale nomap} {
        $w($key) state [expr {$stored ? "disabled" : "!disabled"}]
    }
    if {[channels] == 1} {
        $w(colourmap) state {!disabled readonly}
    } else {
        $w(colourmap) state disabled
    }
    set note {}
    if {$stored} {
        set note "Byte samples are shown as they are stored."
    } elseif {$ctl(nomap)} {
        set note "Samples are taken as display values 0..255."
    }
    $w(note) configure -text $note
    if {$note eq ""} { grid remove $w(note) } else { grid $w(note) }
}

proc ::viewer::showMarkers {} {
    variable w
    variable channelColours
    set ranges [appliedRanges]
    set chosen [chosenChannels]
    set distinct [lsort -unique [lmap c $chosen { lindex $ranges $c }]]
    if {[llength $distinct] == 1} {
        set colour [expr {[llength $chosen] == 1 && [channels] == 3
            ? [lindex $channelColours [lindex $chosen 0]] : "black"}]
        set markers [list [list $colour {*}[lindex $distinct 0]]]
    } else {
        set markers [lmap c $chosen { list [lindex $channelColours $c] {*}[lindex $ranges $c] }]
    }
    viewer::hist::setMarkers $w(hist) $markers [gammaValue]
}

proc ::viewer::gammaValue {} {
    set g [setting gamma]
    expr {[string is double -strict $g] && $g > 0 ? double($g) : 1.0}
}

# The histogram of the chosen channels.
proc ::viewer::showHistogram {} {
    variable w
    variable channelColours
    set perChannel [histogramSeries]
    set chosen [chosenChannels]
    if {[channels] == 3} {
        set series [lmap c $chosen { list [lindex $channelColours $c] [lindex $perChannel $c] }]
        # One channel is drawn filled: in a pale tint, so that its markers,
        # in the channel's colour, stand out on it.
        if {[llength $chosen] == 1} {
            lset series 0 0 [viewer::hist::pale [lindex $series 0 0]]
        }
    } else {
        set series [list [list gray45 [lindex $perChannel 0]]]
    }
    viewer::hist::setData $w(hist) [currentAxis] $series [integerSamples]
    viewer::hist::setLog $w(hist) [setting log]
    showMarkers
}

# The colour bar of a one-channel page, labelled with the sample values
# that the display values 0, 1/4, 1/2, 3/4 and 1 stand for, rounded to a
# thousandth of the range (whole numbers for integer samples).
proc ::viewer::showColourBar {} {
    variable w
    if {[channels] != 1} {
        $w(bar) delete all
        $w(bar) create text 6 10 -anchor w -fill gray40 -font TkSmallCaptionFont \
            -text "Colour maps are for one channel."
        return
    }
    lassign [lindex [appliedRanges] 0] lo hi
    set gamma [expr {[storedAsIs] ? 1.0 : [gammaValue]}]
    set step [expr {10.0 ** floor(log10(max(1e-300, double($hi - $lo)) / 1e3))}]
    if {[integerSamples]} { set step [expr {min(1.0, $step)}] }
    set ticks {}
    foreach u {0 0.25 0.5 0.75 1} {
        set v [expr {$lo + ($hi - $lo) * $u ** $gamma}]
        lappend ticks [list $u [tickLabel $v $step [expr {$u == 0 || $u == 1}]]]
    }
    viewer::plot::colourBar $w(bar) $w(barPhoto) [setting colourmap] $ticks
}

# A tick label: v rounded to step; an end of the range (end 1) is never
# less exact than in four significant digits, and a whole number is shown
# in full.
proc ::viewer::tickLabel {v step end} {
    set label [viewer::axis::show [viewer::axis::roundTo $v $step]]
    if {$end} {
        if {$v == int($v) && abs($v) < 1e15} { return [format %.0f $v] }
        set four [viewer::axis::show [format %.4g $v]]
        if {abs($four - $v) < abs($label - $v)} { set label $four }
    }
    return $label
}

# ---------------------------------------------------------------------------
# Changes through the controls.

# A range control changed: key is min, max, level or window; values one
# number for every chosen channel, or one per chosen channel; how says what
# to do with a range that would not have its minimum below its maximum:
# refuse it (typed values) or clamp it (sliders and markers).
proc ::viewer::changeRange {key values how} {
    set chosen [chosenChannels]
    if {[llength $values] == 1} { set values [lrepeat [llength $chosen] [lindex $values 0]] }
    if {[llength $values] != [llength $chosen]} {
        say "error: give one $key or one per channel ([llength $chosen])"
        showControls
        return 0
    }
    set ranges [setting ranges]
    set clamped 0
    foreach c $chosen v $values {
        lassign [lindex $ranges $c] lo hi
        set nlo $lo
        set nhi $hi
        switch -- $key {
            min { set nlo $v }
            max { set nhi $v }
            level {
                set half [expr {($hi - $lo) / 2.0}]
                set nlo [expr {$v - $half}]
                set nhi [expr {$v + $half}]
            }
            window {
                set mid [expr {($lo + $hi) / 2.0}]
                set nlo [expr {$mid - $v / 2.0}]
                set nhi [expr {$mid + $v / 2.0}]
            }
        }
        set nlo [viewer::axis::show $nlo]
        set nhi [viewer::axis::show $nhi]
        if {!($nlo < $nhi)} {
            if {$how eq "refuse"} {
                say [expr {$key eq "window"
                    ? "error: the window must be above 0"
                    : "error: the minimum must be below the maximum (not $nlo..$nhi)"}]
                showControls
                return 0
            }
            # Clamped: the end that moved stops one step short of the other.
            set axis [currentAxis]
            set step [viewer::axis::localStep $axis [viewer::axis::position $axis $hi]]
            if {[integerSamples]} { set step [expr {max(1.0, $step)}] }
            switch -- $key {
                min { set nlo [viewer::axis::show [expr {$nhi - $step}]] }
                max { set nhi [viewer::axis::show [expr {$nlo + $step}]] }
                default { lassign [list $lo $hi] nlo nhi }
            }
            if {!($nlo < $nhi)} { lassign [list $lo $hi] nlo nhi }
            set clamped 1
        }
        lset ranges $c [list $nlo $nhi]
    }
    setSetting ranges $ranges
    say [expr {$clamped ? "the minimum stays below the maximum" : ""}]
    showControls
    scheduleRender
    return 1
}

proc ::viewer::entryChanged {key} {
    variable ctl
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page settings] eq ""} return
    set text [string trim $ctl($key)]
    if {$key eq "gamma"} {
        if {$text eq [setting gamma]} return
        # Taken as the format takes it: a number above 0.01, at most 100.
        if {[catch {quorix::tools::options [list -gamma $text]}]} {
            if {[string is double -strict $text] && $text == $text} {
                say "error: gamma must be above 0.01 and at most 100"
            } else {
                say "error: gamma must be a number, not \"$text\""
            }
            showControls
            return
        }
        setSetting gamma $text
        say ""
        showControls
        scheduleRender
        return
    }
    set values [split [regsub -all {[\s,;]+} $text " "] " "]
    foreach v $values {
        if {![string is double -strict $v] || $v != $v || abs($v) == Inf} {
            say "error: $key must be a number, not \"$v\""
            showControls
            return
        }
    }
    # Unchanged text (leaving the entry, say) changes nothing.
    set shown [lmap c [chosenChannels] { rangeValue $key [lindex [setting ranges] $c] }]
    if {$values eq $shown || ([llength $values] == 1 && [lsort -unique $shown] eq $values)} {
        return
    }
    changeRange $key $values refuse
}

proc ::viewer::sliderMoved {key t} {
    variable ctl
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page settings] eq ""} return
    if {$key eq "gamma"} {
        setSetting gamma [format %.3g [expr {10 ** $t}]]
        showControls
        scheduleRender
        return
    }
    set axis [currentAxis [expr {$key eq "window" ? "widths" : "values"}]]
    set v [viewer::axis::niceValue $axis $t [integerSamples]]
    if {$key eq "window" && $v <= 0} {
        set v [viewer::axis::localStep $axis $t]
    }
    changeRange $key $v clamp
}

# A histogram marker is dragged.
proc ::viewer::markerMoved {which value} {
    if {$which eq "done"} return
    set page [currentPage]
    if {[dict get $page error] ne "" || [storedAsIs] || [setting nomap]} return
    changeRange $which $value clamp
}

proc ::viewer::nomapChanged {} {
    variable ctl
    setSetting nomap $ctl(nomap)
    showControls
    scheduleRender
}

proc ::viewer::channelChanged {} {
    variable ctl
    setSetting channel $ctl(channel)
    showControls
    showHistogram
    measureSelection
}

# Log counts in the histogram.
proc ::viewer::logChanged {} {
    variable ctl
    variable w
    setSetting log $ctl(log)
    viewer::hist::setLog $w(hist) $ctl(log)
}

proc ::viewer::colourMapChanged {} {
    variable ctl
    setSetting colourmap $ctl(colourmap)
    showControls
    scheduleRender
}

# Auto: saturates the configured share of the finite samples, half at
# each end, one range over the chosen channels together.
proc ::viewer::auto {} {
    set page [currentPage]
    if {[dict get $page error] ne "" || [storedAsIs] || [setting nomap]} return
    if {[catch {autoRange [setting channel]} msg]} {
        say $msg
        return
    }
    variable start
    set range [lindex [setting ranges] [lindex [chosenChannels] 0]]
    say "Auto: [lindex $range 0]..[lindex $range 1], [dict get $start saturate] % saturated"
    showControls
    scheduleRender
}

proc ::viewer::autoRange {channel} {
    variable start
    set page [currentPage]
    set h [handleFor $page]
    set which [expr {$channel eq "all" || [channels] == 1 ? "all" : $channel}]
    lassign [quorix::tools::autoRange $h [dict get $start saturate] \
        -channel $which -image [dict get $page image]] lo hi
    if {![viewer::axis::finite $lo] || ![viewer::axis::finite $hi]} {
        return -code error "Auto: the image holds no finite sample, the range stays"
    }
    if {!($lo < $hi)} {
        return -code error "Auto: the samples hold a single value ($lo), the range stays"
    }
    set ranges [setting ranges]
    foreach c [chosenChannels] { lset ranges $c [list $lo $hi] }
    setSetting ranges $ranges
}

# Back to the measured range of each channel, gamma 1, no fixed range.
proc ::viewer::reset {} {
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    set ranges {}
    for {set c 0} {$c < [channels]} {incr c} { lappend ranges [measured $c] }
    setSetting ranges $ranges
    setSetting gamma 1.0
    setSetting nomap 0
    say ""
    showControls
    scheduleRender
}

# ---------------------------------------------------------------------------
# The picture: the visible part of the image, put from the held samples.

proc ::viewer::imageSize {} {
    set info [dict get [currentPage] info]
    list [dict get $info width] [dict get $info height]
}

# The zoom that shows the whole image in the canvas: up to 4:1 for small
# images, down by powers of two for large ones.
proc ::viewer::fitZoom {} {
    variable w
    lassign [imageSize] width height
    lassign [canvasPixels] cw ch
    set k 2
    while {$k > -30 && (($k >= 0 && ($width << $k > $cw || $height << $k > $ch))
            || ($k < 0 && (($width + (1 << -$k) - 1) >> -$k > $cw
                          || ($height + (1 << -$k) - 1) >> -$k > $ch)))} {
        incr k -1
    }
    return $k
}

proc ::viewer::canvasPixels {} {
    variable w
    set cw [winfo width $w(canvas)]
    set ch [winfo height $w(canvas)]
    if {$cw <= 1} { set cw [winfo reqwidth $w(canvas)] }
    if {$ch <= 1} { set ch [winfo reqheight $w(canvas)] }
    list $cw $ch
}

proc ::viewer::zoomText {k} {
    expr {$k >= 0 ? "[expr {1 << $k}]:1" : "1:[expr {1 << -$k}]"}
}

# The image's size on the canvas at zoom k.
proc ::viewer::virtualSize {k} {
    lassign [imageSize] width height
    if {$k >= 0} {
        return [list [expr {$width << $k}] [expr {$height << $k}]]
    }
    set f [expr {1 << -$k}]
    list [expr {($width + $f - 1) / $f}] [expr {($height + $f - 1) / $f}]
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
    expr {2.0 ** [setting zoom]}
}

# The image point at canvas window position (x, y), in pixels (fractional).
proc ::viewer::imagePoint {x y} {
    variable w
    set f [scale]
    list [expr {[$w(canvas) canvasx $x] / $f}] [expr {[$w(canvas) canvasy $y] / $f}]
}

# The canvas window position of image pixel (px, py): its centre.
proc ::viewer::canvasPointOf {px py} {
    variable w
    set f [scale]
    list [expr {int(floor(($px + 0.5) * $f - [$w(canvas) canvasx 0]))}] \
        [expr {int(floor(($py + 0.5) * $f - [$w(canvas) canvasy 0]))}]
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

proc ::viewer::zoom {delta {x {}} {y {}}} {
    variable zoomMax
    set page [currentPage]
    if {[dict get $page error] ne ""} return
    if {$x eq ""} {
        lassign [centrePoint] px py
    } else {
        lassign [imagePoint $x $y] px py
    }
    set k [expr {min($zoomMax, max(min(0, [fitZoom]) - 1, [setting zoom] + $delta))}]
    if {$k == [setting zoom]} return
    setSetting zoom $k
    set ::viewer::ctl(zoomText) [zoomText $k]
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
    set k [setting zoom]
    lassign [imageSize] width height
    lassign [canvasPixels] cw ch
    set cx0 [$w(canvas) canvasx 0]
    set cy0 [$w(canvas) canvasy 0]
    if {$k >= 0} {
        set f [expr {1 << $k}]
        set x0 [expr {max(0, int(floor($cx0 / $f)))}]
        set y0 [expr {max(0, int(floor($cy0 / $f)))}]
        set x1 [expr {min($width, int(ceil(($cx0 + $cw) / $f)))}]
        set y1 [expr {min($height, int(ceil(($cy0 + $ch) / $f)))}]
        set shrink 1
    } else {
        set shrink [expr {1 << -$k}]
        set x0 [expr {max(0, int(floor($cx0))) * $shrink}]
        set y0 [expr {max(0, int(floor($cy0))) * $shrink}]
        set x1 [expr {min($width, int(ceil($cx0 + $cw)) * $shrink)}]
        set y1 [expr {min($height, int(ceil($cy0 + $ch)) * $shrink)}]
    }
    list $x0 $y0 [expr {max(0, $x1 - $x0)}] [expr {max(0, $y1 - $y0)}] $shrink $k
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
    if {$k > 0} {
        # Zoomed in: the part at full resolution, enlarged by Tk.
        set f [expr {1 << $k}]
        $w(mapped) blank
        $w(mapped) configure -width $pw -height $ph
        $h put $w(mapped) {*}$opts -region [list $x $y $pw $ph]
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
        } else {
            $h put $w(shown) {*}$opts -region [list $x $y $pw $ph]
        }
        $c coords img [expr {$x / $shrink}] [expr {$y / $shrink}]
    }
    set rendered $part
}

# ---------------------------------------------------------------------------
# Selections: a rectangle for statistics, a line for a profile.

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

# ---------------------------------------------------------------------------
# The pointer and the status line.

proc ::viewer::motion {x y} {
    variable w
    variable position
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page info] eq ""} return
    lassign [imagePoint $x $y] px py
    set ix [expr {int(floor($px))}]
    set iy [expr {int(floor($py))}]
    lassign [imageSize] width height
    if {$ix < 0 || $iy < 0 || $ix >= $width || $iy >= $height} {
        set position {}
        return
    }
    set h [handleFor $page]
    set samples [lmap v [$h sample $ix $iy -image [dict get $page image]] { viewer::axis::show $v }]
    if {[string trim [join $samples ""]] eq ""} {
        set position "x $ix y $iy: no data (the file ends before this row)"
        return
    }
    set text "x $ix y $iy: sample [join $samples {, }]"
    # The display value: what the photo holds at that point.
    lassign [$w(canvas) coords img] ox oy
    set sx [expr {int(floor([$w(canvas) canvasx $x] - $ox))}]
    set sy [expr {int(floor([$w(canvas) canvasy $y] - $oy))}]
    if {$sx >= 0 && $sy >= 0 && $sx < [image width $w(shown)] && $sy < [image height $w(shown)]} {
        set shown [$w(shown) get $sx $sy]
        if {[channels] == 1 && [setting colourmap] eq "grey"} { set shown [lindex $shown 0] }
        append text ", display [join $shown { }]"
    }
    set position $text
}

proc ::viewer::updateStatus {} {
    set page [currentPage]
    set info [dict get $page info]
    set parts {}
    # The format's name of its own types (float, short, byte), else the
    # sample type of headerless data (int32, float64, ...).
    set type [dict get $info pixeltype]
    lappend parts "[pageLabel $page]: [dict get $info width] x [dict get $info height],\
        [dict get $info channels] ch, $type, [dict get $info byteorder],\
        [dict get $info scanorder]"
    set ranges {}
    array set special {nan 0 posinf 0 neginf 0}
    foreach s [dict get $page analysis stats] {
        if {[dict get $s count] == 0} {
            lappend ranges "no finite sample"
        } else {
            lappend ranges "[num [dict get $s min]]..[num [dict get $s max]]"
        }
        foreach key {nan posinf neginf} {
            if {[dict exists $s $key]} { incr special($key) [dict get $s $key] }
        }
    }
    lappend parts "measured [join $ranges {, }]"
    # Samples that are no finite number, over all channels.
    set extra {}
    foreach key {nan posinf neginf} label {NaN +Inf -Inf} {
        if {$special($key) > 0} { lappend extra "$special($key) $label" }
    }
    if {[llength $extra]} { lappend parts [join $extra ", "] }
    if {[dict get $info verdict] ne "complete"} { lappend parts "data [dict get $info verdict]" }
    variable pageInfo [join $parts "   |   "]
    say $::viewer::message
}

# A word in the status line, before the page's description; "" clears it.
proc ::viewer::say {msg} {
    variable status
    variable message $msg
    variable pageInfo
    set status [join [lmap part [list $msg $pageInfo] { if {$part eq ""} continue; set part }] \
        "   |   "]
}

# ---------------------------------------------------------------------------
# Saving.

# Saves the current page as PNG: at its native size with the current
# mapping, or as shown (the visible part at the current zoom).  Asks for a
# name when none is given.  Returns the name, or "" when the dialog was
# cancelled.
proc ::viewer::save {{path {}} {asShown {}}} {
    variable w
    variable ctl
    set page [currentPage]
    if {[dict get $page error] ne ""} { return {} }
    if {$asShown eq ""} { set asShown $ctl(asShown) }
    if {$path eq ""} {
        set name [file rootname [file tail [dict get $page file]]]
        if {[dict get $page images] > 1} { append name -[expr {[dict get $page image] + 1}] }
        set path [tk_getSaveFile -title "Save as PNG" -defaultextension .png \
            -filetypes {{PNG {.png}}} -initialfile $name.png]
        if {$path eq ""} { return {} }
    }
    if {$asShown} {
        # The photo may reach past the canvas's edges (the pixels cut by
        # them, whole): only what the canvas shows is written.
        set c $w(canvas)
        lassign [canvasPixels] cw ch
        lassign [$c coords img] ox oy
        set x0 [expr {max(0, int(round([$c canvasx 0] - $ox)))}]
        set y0 [expr {max(0, int(round([$c canvasy 0] - $oy)))}]
        set x1 [expr {min([image width $w(shown)], $x0 + $cw)}]
        set y1 [expr {min([image height $w(shown)], $y0 + $ch)}]
        set img [image create photo]
        try {
            if {$x1 > $x0 && $y1 > $y0} {
                $img copy $w(shown) -from $x0 $y0 $x1 $y1
            }
            $img write $path -format png
        } finally {
            image delete $img
        }
    } else {
        set img [image create photo]
        try {
            [handleFor $page] put $img {*}[mappingOptions]
            $img write $path -format png
        } finally {
            image delete $img
        }
    }
    say "saved $path"
    return $path
}

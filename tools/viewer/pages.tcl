# pages.tcl --
#
#	Pages and held images.  Each image is a page (a file, or one image of
#	a stack); a page's file is opened and its samples held in memory when
#	the page is shown, not before, and closed again when other files need
#	the room.  A page carries its description, its analysis and its
#	settings; the procedures here read and change them, show a page and
#	give it its first settings.

# A page: file, image (index in a stack) and images, error (why it cannot
# be shown), info (the held image's description), analysis (statistics,
# axis and histogram of the image) and settings (its mapping and zoom);
# the last three are filled when the page is first shown.  handle: the
# held image of a page made in the viewer (a projection), which has no file
# to open again; "" for a file's page.  options: the format and layout
# options the file is opened with (those the viewer was opened with, or
# those of File > Import RAW).
proc ::viewer::newPage {path image images {handle {}} {options {}}} {
    if {$options eq ""} { set options [dict get $::viewer::start options] }
    dict create file $path image $image images $images error {} info {} \
        analysis {} settings {} view {} handle $handle options $options
}

proc ::viewer::pageOptions {page} {
    dict get $page options
}

# The description of page i (from its file's header when it was not shown
# yet): the dict of HANDLE info.
proc ::viewer::pageDescription {i} {
    variable pages
    set page [lindex $pages $i]
    set info [dict get $page info]
    if {$info ne ""} { return $info }
    if {[dict get $page handle] ne ""} { return [[dict get $page handle] info] }
    quorix::tools::describe [dict get $page file] [pageOptions $page]
}

# The names of channels in the results: R, G, B for three, "" for one.
proc ::viewer::channelNamesOf {n} {
    expr {$n == 3 ? {R G B} : $n == 1 ? {{}} : [lrange {0 1 2 3} 0 $n-1]}
}

proc ::viewer::pageLabel {page} {
    set label [file tail [dict get $page file]]
    if {[dict get $page images] > 1} {
        append label " \[[expr {[dict get $page image] + 1}]/[dict get $page images]\]"
    }
    return $label
}

# The handle of a page's file, opened now if it is not held.  Other files'
# handles are closed first unless they fit in the cache.
proc ::viewer::handleFor {page} {
    variable held
    variable start
    if {[dict get $page handle] ne ""} { return [dict get $page handle] }
    if {[dict exists $page follow]} {
        return -code error -errorcode {QUORIX VIEWER WAITING} \
            "[dict get $page file]: waiting for the first complete frame"
    }
    set path [dict get $page file]
    set options [pageOptions $page]
    if {[dict exists $held $path]} {
        if {[dict get $held $path options] eq $options} {
            dict set held $path used [clock milliseconds]
            return [dict get $held $path handle]
        }
        # The file opened again with another layout.
        catch {[dict get $held $path handle] close}
        dict unset held $path
    }
    trimHeld {}
    set h [quorix::tools::open $path {*}$options]
    set info [$h info]
    dict set held $path [dict create handle $h bytes [heldBytes $info] used [clock milliseconds] \
        options $options]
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
    variable pages
    dict for {path d} $held { catch {[dict get $d handle] close} }
    set held {}
    foreach p $pages {
        if {[dict get $p handle] ne ""} { catch {[dict get $p handle] close} }
    }
}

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
    variable previous $current
    set current $i
    after cancel $analysisPending
    $w(pages) current $i
    $w(prev) state [expr {$i > 0 ? "!disabled" : "disabled"}]
    $w(next) state [expr {$i < [llength $pages] - 1 ? "!disabled" : "disabled"}]
    say ""
    viewer::follow::showPanel
    # A page that could not be opened is tried again each time it is shown.
    if {[dict get [currentPage] info] eq ""} { setPage error {} }
    set carried 0
    if {[catch {preparePage carried} msg opts]} {
        setPage error [headerHint $msg [dict get $opts -errorcode]]
    }
    set page [currentPage]
    if {[dict get $page error] ne ""} {
        showError
        return
    }
    destroy $w(canvas).import
    enableControls 1
    # In playback the frames share one display: the controls stay as they are.
    variable playPending
    if {$playPending eq "" || !$carried} { showControls }
    showStack
    setScrollRegion
    restoreView
    render
    drawOverlay
    updateStatus
    # The pointer line shows this page's samples under the pointer.
    variable pointer
    if {$pointer ne ""} { motion {*}$pointer }
    update idletasks
    # In playback the histogram and the measurements wait until it stops,
    # so that the frames come at the chosen rate.
    variable playPending
    if {$playPending eq ""} { set analysisPending [after 0 viewer::finishPage] }
}

# A file whose first line is no header was read for one: the message
# says what data without a header needs.
proc ::viewer::headerHint {msg code} {
    if {[lrange $code 0 3] eq {QUORIX RAW HEADER Magic}
            && [dict get [quorix::tools::options [pageOptions [currentPage]]] useheader]} {
        append msg ". Data without a header needs its layout: File > Import RAW\u2026 (or\
            -useheader 0 and its size on the command line)"
        setPage needsLayout 1
    }
    return $msg
}

# Opens, describes and measures the current page where that has not been
# done yet, and gives it its first settings.
proc ::viewer::preparePage {{carriedVar {}}} {
    variable start
    if {$carriedVar ne ""} { upvar 1 $carriedVar carried }
    set carried 0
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
    set carried [frameSettings]
    if {!$carried && [dict get [currentPage] settings] eq ""} { initialSettings }
}

# A frame of a stack or series shown right after another frame of it, of
# the same size and type, takes that frame's settings and view, as one
# display for the whole stack: playback and the slider keep the range,
# colour map and zoom.  Returns whether it did.
proc ::viewer::frameSettings {} {
    variable previous
    variable current
    variable pages
    if {$previous < 0 || $previous == $current || $previous ni [framesOf $current]} { return 0 }
    set before [lindex $pages $previous]
    if {[dict get $before settings] eq "" || [dict get $before info] eq ""} { return 0 }
    foreach key {width height channels sampletype} {
        if {[dict get $before info $key] ne [dict get [currentPage] info $key]} { return 0 }
    }
    setPage settings [dict get $before settings]
    setPage view [dict get $before view]
    return 1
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
        set p [newPage $path $k $n {} [pageOptions $page]]
        dict set p info [dict get $page info]
        dict set p info images $n
        lappend fresh $p
    }
    set pages [lreplace $pages $first [expr {$first + $count - 1}] {*}$fresh]
    set current [expr {$first + min([dict get $page image], max(1, $n) - 1)}]
    $w(pages) configure -values [lmap p $pages {pageLabel $p}]
    $w(pages) current $current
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
    } elseif {$lo ne "" && $hi ne ""} {
        set a [viewer::axis::show $lo]
        set b [viewer::axis::show $hi]
        if {$a < $b} {
            setSetting ranges [lrepeat $n [list $a $b]]
        } else {
            say "minimum $a is not below maximum $b: the measured range is shown"
        }
    } elseif {$lo ne "" || $hi ne ""} {
        # One end given: each channel's other end as the tools measure it,
        # the rule of rawtool and the Python package.
        set page [currentPage]
        set end [expr {$lo ne "" ? "-min" : "-max"}]
        set value [viewer::axis::show [expr {$lo ne "" ? $lo : $hi}]]
        if {[catch {quorix::tools::completerange [handleFor $page] $end [lrepeat $n $value] \
                -image [dict get $page image]} ends]} {
            say "$ends: the measured range is shown"
        } else {
            lassign $ends los his
            setSetting ranges [lmap a $los b $his {
                list [viewer::axis::show $a] [viewer::axis::show $b]
            }]
        }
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
    # The whole message on the canvas, wrapped, where the status line
    # would cut it; a file that needs its layout gets the way to give it.
    lassign [canvasPixels] cw ch
    set c $w(canvas)
    $c configure -scrollregion [list 0 0 $cw $ch]
    $c xview moveto 0
    $c yview moveto 0
    $c create text 20 20 -anchor nw -width [expr {max(200, $cw - 40)}] -text $msg \
        -fill white -font TkDefaultFont -tags {overlay errortext}
    if {[dict exists $page needsLayout] && [dict get $page needsLayout]} {
        set b $c.import
        destroy $b
        ttk::button $b -text "Import RAW\u2026" \
            -command [list viewer::importAsked [dict get $page file]]
        lassign [$c bbox errortext] - - - bottom
        $c create window 20 [expr {$bottom + 14}] -anchor nw -window $b -tags {overlay errortext}
    }
}

proc ::viewer::enableControls {on} {
    variable w
    set state [expr {$on ? "!disabled" : "disabled"}]
    foreach key {minEntry maxEntry levelEntry windowEntry gammaEntry minScale maxScale
            levelScale windowScale gammaScale auto reset nomap save asShown zoomIn zoomOut fit
            colourmap log channel-all channel-0 channel-1 channel-2 rectTool ovalTool
            polygonTool pointTool lineTool measure lineWidth} {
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

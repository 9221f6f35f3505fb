# viewer.tcl --
#
#	The RAW viewer, in the manner of ImageJ: a page per image, the picture
#	re-put from the held samples at every change of the mapping, controls
#	of the mapping with a histogram of the data, colour maps, and
#	measurements of selections.  Package quorix::viewer (which requires
#	quorix::tools); needs Tk and quorix::raw loaded to open.
#
#	This file holds the viewer's state and its entry, ::viewer::open; each
#	concern has its own file beside it, sourced here:
#
#	  pages.tcl       pages and held images
#	  window.tcl      the window, its panels and bindings
#	  menus.tcl       the menu bar
#	  files.tcl       File > Open, Import RAW and the recent files
#	  controls.tcl    the mapping controls
#	  axis.tcl        the value axis of sliders and histogram
#	  histogram.tcl   the analysis of a page and the histogram
#	  picture.tcl     the picture, zoom and scrolling
#	  selections.tcl  selections and their measurements
#	  roi.tcl         the ROI manager: named selections
#	  measures.tcl    Set Scale and Set Measurements
#	  results.tcl     the results table
#	  profile.tcl     line profiles and their window
#	  stack.tcl       stacks and series: frames, playback, z-projections
#	  status.tcl      the pointer and status lines
#	  export.tcl      saving
#	  colourmaps.tcl  colour maps, with colourtables.tcl
#	  plots.tcl       the colour bar and the profile plot
#	  follow.tcl      the live view of folders and files being written
#	  timeseries.tcl  selections measured on each new frame, and their plot

namespace eval ::viewer {
    # Pages: one dict per image shown (see newPage).
    variable pages {}
    variable current -1
    # The page shown before the current one (-1: none).
    variable previous -1
    # Whether the files are a series of frames of one size (see isSeries).
    variable series 0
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
    # The pointer's last place on the canvas, "" when it is elsewhere.
    variable pointer {}
    # The part of the image in the photo: {x y width height shrink zoom}.
    variable rendered {}
    variable renderPending 0
    variable analysisPending {}
    # The largest zoom: 2^zoomMax:1.
    variable zoomMax 4
    # The selection in image pixels: kind (rect or line) and coordinates.
    variable sel {}
    # Whether a polygon is being drawn, a vertex per click.
    variable polygonOpen 0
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

# The modules beside this file.
apply {{dir} {
    foreach module {pages window menus controls axis histogram picture selections roi measures
            results profile stack status export files colourmaps colourtables plots follow timeseries} {
        uplevel #0 [list source [file join $dir $module.tcl]]
    }
}} [file dirname [info script]]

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
#	colourmap grey, inverted, viridis, magma, inferno, cividis, turbo or
#		  hot, for one-channel pages
#	nancolour the colour of NaN samples (default #ff00ff, a colour that no
#		  colour map uses)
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
    variable series [isSeries $files $images]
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

# Whether files are a series: several files of one image each, all of one
# width, height and channel count (their headers read, no sample).
proc ::viewer::isSeries {files images} {
    variable start
    if {[llength $files] < 2 || $images != 1} { return 0 }
    set sizes {}
    foreach path $files {
        if {[catch {quorix::tools::describe $path [dict get $start options]} d]
                || [dict get $d images] != 1} {
            return 0
        }
        lappend sizes [list [dict get $d width] [dict get $d height] [dict get $d channels]]
    }
    expr {[llength [lsort -unique $sizes]] == 1}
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
        saturate 0.35 colourmap grey images 1 nancolour #ff00ff]
    foreach {key value} $opts {
        if {![dict exists $start $key] || $key eq "images"} {
            return -code error "unknown viewer option \"$key\": must be options, min, max,\
                gamma, nomap, auto, saturate, colourmap or nancolour"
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
    if {[catch {winfo rgb . [dict get $start nancolour]}]} {
        return -code error "unknown colour \"[dict get $start nancolour]\" for NaN"
    }
    if {[dict get $start colourmap] ni $::viewer::colourmap::names} {
        return -code error "unknown colour map \"[dict get $start colourmap]\": must be\
            [join $::viewer::colourmap::names {, }]"
    }
    return $start
}

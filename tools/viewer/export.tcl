# export.tcl --
#
#	Saving: the page as PNG, and tables as text.  Every file is written
#	under a temporary name beside it and put in place when complete
#	(quorix::tools::writeProtected), and never onto a file that a page
#	reads from.

# Saves the current page as PNG: at its native size with the current
# mapping, or as shown (the visible part at the current zoom).  Asks for a
# name when none is given.  The file is written under a temporary name
# and put in place when complete (quorix::tools::writeProtected): a
# failure leaves an existing file as it was, and a file that a page reads
# from is refused.  Returns the name, or "" when the dialog was cancelled.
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
    set keep [openFiles]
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
            quorix::tools::writeProtected $path [list viewer::writePng $img] $keep
        } finally {
            image delete $img
        }
    } else {
        set img [image create photo]
        try {
            [handleFor $page] put $img {*}[mappingOptions]
            paintNan [handleFor $page] $img
            quorix::tools::writeProtected $path [list viewer::writePng $img] $keep
        } finally {
            image delete $img
        }
    }
    say "saved $path"
    return $path
}

proc ::viewer::writePng {img path} {
    $img write $path -format png
}

# Save from the button: a failure is said in the status line.
proc ::viewer::saveAsked {} {
    if {[catch {save} msg]} { say "error: $msg" }
}

# The files that pages read from.
proc ::viewer::openFiles {} {
    variable pages
    lsort -unique [lmap p $pages {
        if {[dict get $p handle] ne ""} continue
        dict get $p file
    }]
}

# Writes text (UTF-8, lines ending in a line feed) to path.
proc ::viewer::writeText {path text} {
    quorix::tools::writeProtected $path [list apply {{text file} {
        set f [open $file w]
        try {
            fconfigure $f -translation lf -encoding utf-8
            puts -nonewline $f $text
        } finally {
            close $f
        }
    }} $text] [openFiles]
}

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

# Saves the current page through the tools' encoders: kind png16 (the
# mapping at 16 bits) or tiff (the values: 16-bit data as stored, other
# data as 32-bit floats, float64 as 64-bit).  Asks for a name when none is
# given; written as save writes.  Returns the name, or "" when cancelled.
proc ::viewer::saveAs {kind {path {}}} {
    set page [currentPage]
    if {[dict get $page error] ne ""} { return {} }
    set type [dict get $page info sampletype]
    switch -- $kind {
        png16 {
            # The grey of the mapping at 16 bits: colour maps are 8-bit tables.
            set ext .png
            set opts [list -kind png -depth 16]
            foreach {key value} [mappingOptions] {
                if {$key ne "-colours"} { lappend opts $key $value }
            }
        }
        tiff {
            set ext .tif
            set image [list -image [dict get $page image]]
            if {$type in {uint8 uint16 byte short}} {
                set opts [list -kind tiff -depth 16 -nomap 1 {*}$image]
            } else {
                set opts [list -kind tiff -depth [expr {$type eq "float64" ? 64 : 32}] {*}$image]
            }
        }
        default { return -code error "unknown kind \"$kind\": must be png16 or tiff" }
    }
    if {$path eq ""} {
        set name [file rootname [file tail [dict get $page file]]]
        if {[dict get $page images] > 1} { append name -[expr {[dict get $page image] + 1}] }
        set path [tk_getSaveFile -title "Save as [expr {$kind eq "tiff" ? "TIFF" : "PNG 16-bit"}]" \
            -defaultextension $ext -filetypes [list [list [string toupper [string range $ext 1 end]] $ext]] \
            -initialfile $name$ext]
        if {$path eq ""} { return {} }
    }
    set h [handleFor $page]
    quorix::tools::writeProtected $path [list apply {{h opts file} {
        $h export $file {*}$opts
    }} $h $opts] [openFiles]
    say "saved $path"
    return $path
}

# Save from the button or the menu: png (8-bit, as the button's choice
# says), png16 or tiff.  A refusal or failure is shown in a dialog.
proc ::viewer::saveAsked {{kind png}} {
    set code [catch {
        if {$kind eq "png"} { save } else { saveAs $kind }
    } msg]
    if {$code} {
        say "error: $msg"
        tk_messageBox -parent . -icon error -title "Not saved" -message "Not saved" -detail $msg
    }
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

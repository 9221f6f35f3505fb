# status.tcl --
#
#	The pointer line (the sample and display value under the pointer) and
#	the status line (a word about the last action, then the page).

proc ::viewer::motion {x y} {
    variable w
    variable position
    variable pointer [list $x $y]
    set page [currentPage]
    if {[dict get $page error] ne "" || [dict get $page info] eq ""} return
    lassign [pixelUnder $x $y] ix iy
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

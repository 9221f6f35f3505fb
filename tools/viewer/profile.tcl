# profile.tcl --
#
#	The profile of a line selection: the samples along it, averaged across
#	it over the chosen width, against the distance from its start in
#	pixels, one curve per channel.  The side panel shows a small plot; the
#	profile window a larger one with its axes and the values, listed, to
#	copy or save as CSV.

namespace eval ::viewer {
    # The last profile measured: dict distance, values, summary, line, width.
    variable profile {}
}

# Measures the line selection of the current page and shows its profile.
proc ::viewer::measureLine {} {
    variable sel
    variable w
    variable ctl
    variable profile
    set page [currentPage]
    lassign [lrange $sel 1 4] x0 y0 x1 y1
    set width [profileWidth]
    set r [quorix::tools::lineprofile [handleFor $page] $x0 $y0 $x1 $y1 -width $width \
        -image [dict get $page image]]
    set profile [dict merge $r [dict create line [list $x0 $y0 $x1 $y1] width $width \
        label [pageLabel $page]]]
    set distance [dict get $r distance]
    set head [format "line %d,%d to %d,%d  %d samples" $x0 $y0 $x1 $y1 [llength $distance]]
    set second "length [num [scaledLength [lindex $distance end]]] [shortUnit]"
    if {$width > 1} { append second "  width $width" }
    set lines [list $head $second]
    set names [channelNames]
    lappend lines [format "%-7s%11s%11s%11s" "" mean min max]
    foreach s [dict get $r summary] name $names {
        if {[dict get $s count] == 0} continue
        lappend lines [format "%-7s%11s%11s%11s" $name [num [dict get $s mean]] \
            [num [dict get $s min]] [num [dict get $s max]]]
    }
    viewer::plot::profile $w(profile) [profileSeries] [scaledLength [lindex $distance end]] \
        [shortUnit]
    setStats $lines [dict get $r values]
    if {[winfo exists .profile]} { showProfile }
}

# The width across the line, from its box: a whole number from 1 up.
proc ::viewer::profileWidth {} {
    variable ctl
    set v [string trim $ctl(lineWidth)]
    if {![string is integer -strict $v] || $v < 1 || $v > 65536} {
        set ctl(lineWidth) 1
        return 1
    }
    return $v
}

proc ::viewer::lineWidthChanged {} {
    variable sel
    if {[lindex $sel 0] eq "line"} { measureSelection }
}

proc ::viewer::channelNames {} {
    channelNamesOf [channels]
}

# The curves of the last profile: every channel, in its colour.
proc ::viewer::profileSeries {} {
    variable profile
    variable channelColours
    set c 0
    lmap values [dict get $profile values] {
        set colour [expr {[llength [dict get $profile values]] == 3
            ? [lindex $channelColours $c] : "gray20"}]
        incr c
        list $colour $values
    }
}

# The profile window: a plot with axes, and the values listed.
proc ::viewer::showProfile {} {
    variable profile
    variable w
    if {$profile eq ""} {
        say "draw a line on the image for its profile"
        return
    }
    set top .profile
    if {![winfo exists $top]} {
        toplevel $top
        wm title $top "Profile"
        set f [ttk::frame $top.f -padding 4]
        set w(profilePlot) [canvas $f.plot -width 560 -height 260 -background white \
            -highlightthickness 1 -highlightbackground gray70]
        set w(profileList) [ttk::treeview $f.list -show headings -height 10 \
            -yscrollcommand [list $f.y set]]
        ttk::scrollbar $f.y -orient vertical -command [list $w(profileList) yview]
        set b [ttk::frame $f.buttons]
        ttk::button $b.copy -text Copy -command viewer::copyProfile
        ttk::button $b.save -text "Save CSV\u2026" -command viewer::saveProfileAsked
        pack $b.copy $b.save -side left -padx {0 4}
        grid $w(profilePlot) - -sticky nsew
        grid $w(profileList) $f.y -sticky nsew -pady {4 0}
        grid $b - -sticky w -pady {4 0}
        grid rowconfigure $f 1 -weight 1
        grid columnconfigure $f 0 -weight 1
        pack $f -fill both -expand 1
        bind $top <Control-c> viewer::copyProfile
    }
    wm title $top "Profile: [dict get $profile label], line [join [dict get $profile line] ,]\
        width [dict get $profile width]"
    viewer::plot::profileAxes $w(profilePlot) [profileSeries] \
        [lmap d [dict get $profile distance] { scaledLength $d }] [lengthUnit]
    set columns [concat distance [lmap n [channelNames] { expr {$n eq "" ? "value" : $n} }]]
    set list $w(profileList)
    $list delete [$list children {}]
    $list configure -columns $columns
    foreach key $columns {
        $list heading $key -text $key
        $list column $key -width 100 -anchor e
    }
    foreach row [profileRows] { $list insert {} end -values [lmap v $row { num $v }] }
}

# The profile as rows {distance value ...}.
proc ::viewer::profileRows {} {
    variable profile
    set values [dict get $profile values]
    set i 0
    lmap d [dict get $profile distance] {
        set row [list [scaledLength $d] {*}[lmap ch $values { lindex $ch $i }]]
        incr i
        set row
    }
}

proc ::viewer::profileText {sep} {
    set names [lmap n [channelNames] { expr {$n eq "" ? "value" : $n} }]
    set head [expr {$::viewer::unit eq "" ? "distance" : "distance ($::viewer::unit)"}]
    join [concat [list [join [concat [list $head] $names] $sep]] \
        [lmap row [profileRows] { join $row $sep }]] \n
}

proc ::viewer::copyProfile {} {
    clipboard clear
    clipboard append [profileText \t]
    say "profile copied"
}

# Saves the profile as CSV (distance, then a column per channel); asks for
# a name when none is given.  Returns the name, or "" when cancelled.
proc ::viewer::saveProfile {{path {}}} {
    variable profile
    if {$profile eq ""} { error "no profile: draw a line on the image" }
    if {$path eq ""} {
        set path [tk_getSaveFile -title "Save profile as CSV" -defaultextension .csv \
            -filetypes {{CSV {.csv}}} -initialfile profile.csv \
            -parent [expr {[winfo exists .profile] ? ".profile" : "."}]]
        if {$path eq ""} { return {} }
    }
    writeText $path [profileText ,]\n
    say "saved $path"
    return $path
}

proc ::viewer::saveProfileAsked {} {
    if {[catch {saveProfile} msg]} { say "error: $msg" }
}

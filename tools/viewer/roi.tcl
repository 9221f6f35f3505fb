# roi.tcl --
#
#	The ROI manager, as ImageJ's: any number of named selections, kept
#	with their vertices and drawn over the picture, measured together on
#	the page shown (Measure all) or on every frame of its stack or series
#	(Multi-measure) into the results table, and saved to and loaded from a
#	plain text file.
#
#	A selection is kept as the viewer holds it (selections.tcl): {rect X0
#	Y0 X1 Y1}, {oval ...}, {line ...} (corner or end pixels), {point X Y},
#	{polygon X0 Y0 ...} (vertices at pixel centres).  For other parts of
#	the viewer (the live view's time series) the interface is:
#
#	  viewer::roi::names             the names, in order
#	  viewer::roi::all               a list of {name selection}
#	  viewer::roi::get NAME          the selection of a name
#	  viewer::roi::shape NAME        its shape as the tools library takes it
#	  viewer::roi::measure NAME HANDLE ?IMAGE? ?-saturation LEVEL?
#	                                 its measurements on a held image: the
#	                                 dict of quorix::tools::measureshapes
#	  viewer::roi::measureAll FRAMES ?-saturation LEVEL?
#	                                 every selection on frames {HANDLE IMAGE}:
#	                                 per frame a list of those dicts
#	  viewer::roi::onChange SCRIPT   SCRIPT runs (at global level) after
#	                                 every change of the set

namespace eval ::viewer::roi {
    # One dict per selection: name, sel.
    variable rois {}
    # The number of the next default name.
    variable next 1
    variable listeners {}
    # Whether the set is drawn over the picture.
    variable shown 1
    # The first line of a saved set.
    variable fileHeader "# quorix viewer selections 1: name<TAB>kind<TAB>pixel coordinates"
}

# The names, in order.
proc ::viewer::roi::names {} {
    variable rois
    lmap r $rois { dict get $r name }
}

proc ::viewer::roi::all {} {
    variable rois
    lmap r $rois { list [dict get $r name] [dict get $r sel] }
}

proc ::viewer::roi::get {name} {
    variable rois
    foreach r $rois {
        if {[dict get $r name] eq $name} { return [dict get $r sel] }
    }
    return -code error -errorcode [list QUORIX VIEWER ROI $name] "no selection named \"$name\""
}

proc ::viewer::roi::shape {name} {
    viewer::selShape [get $name]
}

proc ::viewer::roi::measure {name handle {image 0} args} {
    lindex [quorix::tools::measureshapes [list [list $handle $image]] [list [shape $name]] \
        {*}$args] 0 0
}

proc ::viewer::roi::measureAll {frames args} {
    quorix::tools::measureshapes $frames [lmap name [names] { shape $name }] {*}$args
}

proc ::viewer::roi::onChange {script} {
    variable listeners
    lappend listeners $script
}

proc ::viewer::roi::changed {} {
    variable listeners
    foreach script $listeners {
        if {[catch {uplevel #0 $script} msg]} { viewer::say "error: $msg" }
    }
    viewer::drawOverlay
    if {[winfo exists .roi]} { fill }
}

# Adds a selection under a name ("" or none: the next free "ROI N").
# Errors: a name in use, a selection that is no selection.
proc ::viewer::roi::add {sel {name {}}} {
    variable rois
    variable next
    check $sel
    if {$name eq ""} {
        while {"ROI $next" in [names]} { incr next }
        set name "ROI $next"
        incr next
    } elseif {$name in [names]} {
        return -code error -errorcode [list QUORIX VIEWER ROI $name] \
            "a selection named \"$name\" exists already"
    }
    lappend rois [dict create name $name sel $sel]
    changed
    return $name
}

# Add (key t): the current selection joins the set.
proc ::viewer::roi::addCurrent {} {
    if {$::viewer::sel eq "" || $::viewer::polygonOpen} {
        viewer::say "Add takes a selection: draw one first"
        return {}
    }
    set name [add $::viewer::sel]
    viewer::say "added $name"
    show
    return $name
}

proc ::viewer::roi::remove {name} {
    variable rois
    get $name
    set rois [lmap r $rois { if {[dict get $r name] eq $name} continue; set r }]
    changed
}

proc ::viewer::roi::clear {} {
    variable rois {}
    variable next 1
    changed
}

proc ::viewer::roi::setName {old new} {
    variable rois
    get $old
    set new [string trim $new]
    if {$new eq "" || [string first \t $new] >= 0 || [string first \n $new] >= 0} {
        return -code error "a name must hold a character and no tab or line break"
    }
    if {$new ne $old && $new in [names]} {
        return -code error "a selection named \"$new\" exists already"
    }
    set rois [lmap r $rois {
        if {[dict get $r name] eq $old} { dict set r name $new }
        set r
    }]
    changed
}

# Whether sel is a selection the viewer takes: a known kind with whole
# pixel coordinates in the right number.  An error says what is wrong.
proc ::viewer::roi::check {sel} {
    set kind [lindex $sel 0]
    set n [expr {[llength $sel] - 1}]
    set ok [switch -- $kind {
        rect - oval - line { expr {$n == 4} }
        point { expr {$n == 2} }
        polygon { expr {$n >= 6 && $n % 2 == 0} }
        default { expr 0 }
    }]
    if {$ok} {
        foreach v [lrange $sel 1 end] {
            if {![string is entier -strict $v] || $v < 0} { set ok 0 }
        }
    }
    if {!$ok} {
        return -code error -errorcode {QUORIX VIEWER ROI SELECTION} "invalid selection \"$sel\":\
            should be rect, oval or line with 4 coordinates, point with 2, polygon with 6 or\
            more (pixels, whole numbers from 0)"
    }
}

# Makes a selection of the set the current one.
proc ::viewer::roi::choose {name} {
    viewer::select {*}[get $name]
}

# Measure all: every selection of the set on the page shown.
proc ::viewer::roi::measureShown {} {
    if {![llength [names]]} {
        viewer::say "the ROI manager holds no selection"
        return
    }
    if {[dict get [viewer::currentPage] error] ne ""} return
    set n [viewer::addResults [all] [list [viewer::currentIndex]]]
    viewer::say "measured [llength [names]] selections: up to row $n"
    viewer::showResults
}

# Multi-measure: every selection of the set (or, when it holds none, the
# current selection) on every frame of the page's stack or series (the
# page alone when it is none).
proc ::viewer::roi::multiMeasure {} {
    set named [all]
    if {![llength $named] && $::viewer::sel ne "" && !$::viewer::polygonOpen} {
        set named [list [list {} $::viewer::sel]]
    }
    if {![llength $named]} {
        viewer::say "Multi-measure takes the ROI manager's selections, or a selection: draw one first"
        return
    }
    if {[dict get [viewer::currentPage] error] ne ""} return
    set frames [viewer::framesOf [viewer::currentIndex]]
    if {![llength $frames]} { set frames [list [viewer::currentIndex]] }
    set n [viewer::addResults $named $frames]
    viewer::say "measured [llength $named] selection[expr {[llength $named] == 1 ? {} : {s}}] on\
        [llength $frames] frame[expr {[llength $frames] == 1 ? {} : {s}}]: up to row $n"
    viewer::showResults
}

# The set as text: a header line, then a line per selection.
proc ::viewer::roi::text {} {
    variable fileHeader
    set lines [list $fileHeader]
    foreach item [all] {
        lassign $item name sel
        lappend lines [join [list $name [lindex $sel 0] [lrange $sel 1 end]] \t]
    }
    join $lines \n
}

# Saves the set (protected write); asks for a name when none is given.
# Returns the name, or "" when the dialog was cancelled.
proc ::viewer::roi::save {{path {}}} {
    if {$path eq ""} {
        set path [tk_getSaveFile -title "Save selections" -defaultextension .txt \
            -filetypes {{"Selections" {.txt}}} -initialfile selections.txt -parent [parent]]
        if {$path eq ""} { return {} }
    }
    viewer::writeText $path [text]\n
    viewer::say "saved [llength [names]] selections to $path"
    return $path
}

# Loads a set saved by save, adding it to the selections there are (a
# name in use gets a number).  Errors name the file and line; nothing is
# added from a file with an error.
proc ::viewer::roi::load {{path {}}} {
    variable fileHeader
    if {$path eq ""} {
        set path [tk_getOpenFile -title "Load selections" -parent [parent] \
            -filetypes {{"Selections" {.txt}} {"All files" *}}]
        if {$path eq ""} { return {} }
    }
    set f [::open $path r]
    try {
        fconfigure $f -encoding utf-8
        set lines [split [read $f] \n]
    } finally {
        close $f
    }
    if {[lindex $lines 0] ne $fileHeader} {
        return -code error -errorcode {QUORIX VIEWER ROI FILE} \
            "$path: not a file of selections (its first line should be \"$fileHeader\")"
    }
    set found {}
    set k 1
    foreach line [lrange $lines 1 end] {
        incr k
        if {[string trim $line] eq ""} continue
        set fields [split $line \t]
        if {[llength $fields] != 3} {
            return -code error -errorcode {QUORIX VIEWER ROI FILE} \
                "$path line $k: should be a name, a kind and coordinates, separated by tabs"
        }
        lassign $fields name kind coords
        set sel [list $kind {*}$coords]
        if {[catch {check $sel} msg]} {
            return -code error -errorcode {QUORIX VIEWER ROI FILE} "$path line $k: $msg"
        }
        lappend found [list $name $sel]
    }
    foreach item $found {
        lassign $item name sel
        set base $name
        set i 2
        while {$name in [names]} { set name "$base ($i)"; incr i }
        add $sel $name
    }
    viewer::say "loaded [llength $found] selections from $path"
    show
    return $path
}

proc ::viewer::roi::parent {} {
    expr {[winfo exists .roi] && [winfo ismapped .roi] ? ".roi" : "."}
}

# The manager's window: the list, and its buttons.
proc ::viewer::roi::show {} {
    variable shown
    set top .roi
    if {![winfo exists $top]} {
        toplevel $top
        wm title $top "ROI Manager"
        set f [ttk::frame $top.f -padding 6]
        set ::viewer::w(roiList) [ttk::treeview $f.list -columns {name kind where} \
            -show headings -height 14 -selectmode browse -yscrollcommand [list $f.y set]]
        set tree $::viewer::w(roiList)
        foreach {key width title} {name 90 Name kind 64 Kind where 200 Where} {
            $tree heading $key -text $title
            $tree column $key -width $width -anchor w -stretch [expr {$key eq "where"}]
        }
        ttk::scrollbar $f.y -orient vertical -command [list $tree yview]
        set b [ttk::frame $f.buttons]
        foreach {key text command} {
            roiAdd "Add (t)" viewer::roi::addCurrent
            roiDelete Delete viewer::roi::deleteChosen
            roiRename "Rename\u2026" viewer::roi::renameChosen
            roiMeasure "Measure all" viewer::roi::measureShown
            roiMulti "Multi-measure" viewer::roi::multiMeasure
            roiSave "Save\u2026" viewer::roi::saveAsked
            roiLoad "Load\u2026" viewer::roi::loadAsked
            roiClear "Clear" viewer::roi::clear
        } {
            set ::viewer::w($key) [ttk::button $b.$key -text $text -command $command]
            pack $::viewer::w($key) -side top -fill x -pady 1
        }
        set ::viewer::w(roiShow) [ttk::checkbutton $b.show -text "Show all" \
            -variable ::viewer::roi::shown -command viewer::drawOverlay]
        pack $::viewer::w(roiShow) -side top -anchor w -pady {6 0}
        grid $tree $f.y $b -sticky nsew
        grid configure $b -padx {6 0} -sticky n
        grid rowconfigure $f 0 -weight 1
        grid columnconfigure $f 0 -weight 1
        pack $f -fill both -expand 1
        bind $tree <<TreeviewSelect>> viewer::roi::chosenChanged
        bind $top <Key-t> viewer::roi::addCurrent
        bind $top <Key-Delete> viewer::roi::deleteChosen
        wm protocol $top WM_DELETE_WINDOW [list wm withdraw $top]
    }
    if {[wm state $top] eq "withdrawn"} { wm deiconify $top }
    fill
}

proc ::viewer::roi::fill {} {
    set tree $::viewer::w(roiList)
    $tree delete [$tree children {}]
    foreach item [all] {
        lassign $item name sel
        $tree insert {} end -id [itemId $name] \
            -values [list $name [lindex $sel 0] [viewer::describeSelection $sel]]
    }
}

# Tree item ids for names (which may hold any character).
proc ::viewer::roi::itemId {name} {
    return "roi-[binary encode hex [encoding convertto utf-8 $name]]"
}

proc ::viewer::roi::chosenName {} {
    set tree $::viewer::w(roiList)
    set item [lindex [$tree selection] 0]
    if {$item eq ""} { return {} }
    lindex [$tree item $item -values] 0
}

# A row chosen in the list becomes the current selection, as in ImageJ.
proc ::viewer::roi::chosenChanged {} {
    set name [chosenName]
    if {$name ne "" && [dict get [viewer::currentPage] error] eq ""} { choose $name }
}

proc ::viewer::roi::deleteChosen {} {
    set name [chosenName]
    if {$name eq ""} {
        viewer::say "choose a selection in the list first"
        return
    }
    remove $name
}

proc ::viewer::roi::renameChosen {} {
    set name [chosenName]
    if {$name eq ""} {
        viewer::say "choose a selection in the list first"
        return
    }
    set new [askName $name]
    if {$new eq ""} return
    if {[catch {setName $name $new} msg]} { viewer::say "error: $msg" }
}

# A small dialog for a new name; "" when cancelled.
proc ::viewer::roi::askName {old} {
    set top .roiname
    destroy $top
    toplevel $top
    wm title $top "Rename"
    wm transient $top .roi
    set ::viewer::roi::typed $old
    ttk::label $top.l -text "Name of \"$old\":"
    ttk::entry $top.e -textvariable ::viewer::roi::typed -width 24
    ttk::button $top.ok -text OK -command {set ::viewer::roi::answer ok}
    ttk::button $top.cancel -text Cancel -command {set ::viewer::roi::answer cancel}
    grid $top.l - -sticky w -padx 8 -pady {8 2}
    grid $top.e - -sticky ew -padx 8
    grid $top.ok $top.cancel -pady 8
    bind $top.e <Return> {set ::viewer::roi::answer ok}
    bind $top <Escape> {set ::viewer::roi::answer cancel}
    wm protocol $top WM_DELETE_WINDOW {set ::viewer::roi::answer cancel}
    focus $top.e
    vwait ::viewer::roi::answer
    destroy $top
    expr {$::viewer::roi::answer eq "ok" ? $::viewer::roi::typed : ""}
}

proc ::viewer::roi::saveAsked {} {
    if {[catch {save} msg]} { viewer::say "error: $msg" }
}

proc ::viewer::roi::loadAsked {} {
    if {[catch {load} msg]} {
        viewer::say "error: $msg"
        tk_messageBox -parent [parent] -icon error -title "Load selections" -message $msg
    }
}

# The set drawn on canvas c at the current zoom: each selection's outline
# and vertices in cyan, its name beside it; the current selection is
# drawn over them by the viewer.
proc ::viewer::roi::draw {c} {
    variable shown
    if {!$shown} return
    foreach item [all] {
        lassign $item name sel
        viewer::drawSelection $c $sel {#00c8ff} {roi overlay}
        lassign [viewer::labelPoint $sel] x y
        set t [$c create text [expr {$x + 3}] [expr {$y + 2}] -anchor nw -text $name \
            -fill {#00e0ff} -font TkSmallCaptionFont -tags {roi roilabel overlay}]
        set box [$c create rectangle [$c bbox $t] -fill black -outline {} \
            -tags {roi overlay}]
        $c lower $box $t
    }
}

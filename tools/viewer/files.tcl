# files.tcl --
#
#	Opening files from the viewer: File > Open (files with a header, or
#	with the layout the viewer was opened with), File > Import RAW (data
#	without a header: its layout typed in a dialog that checks the file's
#	size against it as it is typed and says which byte order the samples
#	read better in, both through the tools library), and the recent files,
#	kept with the layout they were opened with.

namespace eval ::viewer {
    # The recent files: a list of {path options}, the latest first.
    variable recentMax 10
    variable dlg
}

# Adds pages for files opened with options (the viewer's own when none
# are given) and shows the first of them.  Returns its page index.
proc ::viewer::addFiles {paths {options {}}} {
    variable pages
    variable w
    if {$options eq ""} { set options [dict get $::viewer::start options] }
    set first [llength $pages]
    foreach path $paths {
        set images 1
        if {![catch {quorix::tools::describe $path $options} d]} {
            set images [dict get $d images]
        }
        for {set i 0} {$i < $images} {incr i} {
            lappend pages [newPage $path $i $images {} $options]
        }
        rememberRecent $path $options
    }
    $w(pages) configure -values [lmap p $pages {pageLabel $p}]
    stopPlayback
    showPage $first
    return $first
}

proc ::viewer::openAsked {} {
    set paths [tk_getOpenFile -multiple 1 -title "Open" -parent . \
        -filetypes {{"RAW files" {.raw}} {"All files" *}}]
    if {![llength $paths]} return
    addFiles $paths
}

# The recent files' list: in the user's configuration folder
# ($XDG_CONFIG_HOME or ~/.config)/quorix/viewer-recent.
proc ::viewer::recentFile {} {
    set base [expr {[info exists ::env(XDG_CONFIG_HOME)] && $::env(XDG_CONFIG_HOME) ne ""
        ? $::env(XDG_CONFIG_HOME) : [file join [file normalize ~] .config]}]
    file join $base quorix viewer-recent
}

# The recent files, {path options} each; an unreadable list is empty.
proc ::viewer::recentFiles {} {
    if {[catch {
        set f [::open [recentFile] r]
        fconfigure $f -encoding utf-8
        set text [read $f]
        close $f
    }]} { return {} }
    set out {}
    foreach line [split $text \n] {
        if {[catch {llength $line} n] || $n != 2} continue
        lappend out $line
    }
    return $out
}

proc ::viewer::rememberRecent {path options} {
    variable recentMax
    set path [file normalize $path]
    set list [lmap item [recentFiles] {
        if {[lindex $item 0] eq $path} continue
        set item
    }]
    set list [lrange [linsert $list 0 [list $path $options]] 0 [expr {$recentMax - 1}]]
    # The list is a convenience: a folder that cannot be written loses it.
    catch {
        file mkdir [file dirname [recentFile]]
        writeText [recentFile] [join $list \n]\n
    }
}

proc ::viewer::fillRecentMenu {} {
    variable w
    set m $w(recentMenu)
    $m delete 0 end
    set list [recentFiles]
    if {![llength $list]} {
        $m add command -label "(none)" -state disabled
        return
    }
    foreach item $list {
        lassign $item path options
        set label [file tail $path]
        if {[llength $options]} { append label "  ([join $options { }])" }
        $m add command -label $label -command [list viewer::openRecent $path $options]
    }
}

proc ::viewer::openRecent {path options} {
    if {![file exists $path]} {
        say "error: $path is gone"
        return
    }
    addFiles [list $path] $options
}

# File > Import RAW: the layout of data without a header.  path: the file
# (asked for when ""); the dialog starts from the layout options the
# viewer was opened with.
proc ::viewer::importAsked {{path {}}} {
    if {$path eq ""} {
        set path [tk_getOpenFile -title "Import RAW" -parent . -filetypes {{"All files" *}}]
        if {$path eq ""} return
    }
    importDialog $path
}

proc ::viewer::importDialog {path} {
    variable dlg
    variable w
    set top .import
    destroy $top
    toplevel $top
    wm title $top "Import RAW: [file tail $path]"
    wm transient $top .
    set dlg(importPath) $path
    set given [quorix::tools::options [dict get $::viewer::start options]]
    set bytes [file size $path]
    array set dlg [list width [dict get $given width] height [dict get $given height] \
        nchan [dict get $given nchan] sampletype [dict get $given sampletype] \
        byteorder [dict get $given byteorder] offset [dict get $given offset] \
        images [dict get $given images] gap [dict get $given gap] \
        scanorder [dict get $given scanorder]]
    if {$dlg(width) <= 0} { set dlg(width) {} }
    if {$dlg(height) <= 0} { set dlg(height) {} }
    set f [ttk::frame $top.f -padding 10]
    ttk::label $f.file -text "[file tail $path]: $bytes bytes" -font TkHeadingFont
    grid $f.file - - -sticky w -pady {0 8}
    foreach {key label} {width Width height Height nchan Channels sampletype "Sample type"
            byteorder "Byte order" scanorder "Row order" offset "Offset (bytes)"
            images Images gap "Gap between images (bytes)"} {
        ttk::label $f.l$key -text $label
        switch -- $key {
            sampletype {
                set w(import-$key) [ttk::combobox $f.e$key -state readonly -width 10 \
                    -values {uint8 int8 uint16 int16 uint32 int32 float32 float64} \
                    -textvariable ::viewer::dlg($key)]
                bind $w(import-$key) <<ComboboxSelected>> viewer::importCheck
            }
            byteorder - scanorder {
                set values [expr {$key eq "byteorder" ? {Intel Motorola} : {TopDown BottomUp}}]
                set w(import-$key) [ttk::frame $f.e$key]
                foreach v $values {
                    ttk::radiobutton $w(import-$key).[string tolower $v] -text $v -value $v \
                        -variable ::viewer::dlg($key) -command viewer::importCheck
                    pack $w(import-$key).[string tolower $v] -side left -padx {0 8}
                }
            }
            default {
                set w(import-$key) [ttk::entry $f.e$key -width 12 -textvariable ::viewer::dlg($key)]
                bind $w(import-$key) <KeyRelease> viewer::importCheck
            }
        }
        grid $f.l$key $w(import-$key) -sticky w -pady 2 -padx {0 8}
    }
    set w(importSize) [ttk::label $f.size -wraplength 380 -justify left]
    set w(importHint) [ttk::label $f.hint -wraplength 380 -justify left -foreground #a05000]
    set w(importOrder) [ttk::button $f.order -command viewer::importTakeOrder]
    grid $w(importSize) - - -sticky w -pady {8 0}
    grid $w(importHint) - - -sticky w -pady {2 0}
    grid $w(importOrder) - - -sticky w -pady {2 0}
    set b [ttk::frame $f.b]
    set w(importOk) [ttk::button $b.ok -text Open -command viewer::importApply]
    ttk::button $b.cancel -text Cancel -command [list destroy $top]
    pack $w(importOk) $b.cancel -side left -padx {0 6}
    grid $b - - -sticky w -pady {10 0}
    # Shown with a hint; its row is kept, so the buttons stay below it.
    grid remove $w(importOrder)
    pack $f -fill both -expand 1
    bind $top <Return> viewer::importApply
    bind $top <Escape> [list destroy $top]
    importCheck
    focus $w(import-width)
}

# The dialog's layout as options for the tools.
proc ::viewer::importOptions {} {
    variable dlg
    set opts {-useheader 0}
    foreach key {width height nchan sampletype byteorder scanorder offset images gap} {
        lappend opts -$key [string trim $dlg($key)]
    }
    return $opts
}

# Checks the layout as typed: the tools' own check of the options, then
# the file's size against the layout, and the byte order the samples read
# better in.  Returns whether the file can be opened with it.
proc ::viewer::importCheck {} {
    variable dlg
    variable w
    set path $dlg(importPath)
    $w(importHint) configure -text ""
    grid remove $w(importOrder)
    set dlg(likelyOrder) {}
    set ok 0
    if {[string trim $dlg(width)] eq "" || [string trim $dlg(height)] eq ""} {
        set text "Give the width and height of an image."
    } elseif {[catch {quorix::tools::describe $path [importOptions]} d]} {
        set text $d
    } else {
        set expected [dict get $d expected_bytes]
        set found [dict get $d found_bytes]
        set verdict [dict get $d verdict]
        set text "The layout takes $expected bytes; the file holds $found after the offset\
            ($verdict)."
        if {$verdict eq "complete"} {
            set ok 1
        } elseif {[dict get $d rows] > 0} {
            # A short file opens: the rows it lacks are shown as missing.
            set ok 1
            append text " The rows it lacks show as no data."
        } else {
            append text " Not one row of the image is in the file."
        }
        if {$ok && ![catch {quorix::tools::byteorderhint $path [importOptions]} hint]
                && [dict get $hint reason] ne ""} {
            $w(importHint) configure -text "Byte order: [dict get $hint reason]; the data is\
                more likely [dict get $hint likely]."
            set dlg(likelyOrder) [dict get $hint likely]
            $w(importOrder) configure -text "Use [dict get $hint likely]"
            grid $w(importOrder)
        }
    }
    $w(importSize) configure -text $text -foreground [expr {$ok ? "gray20" : "#b00000"}]
    $w(importOk) state [expr {$ok ? "!disabled" : "disabled"}]
    return $ok
}

# The hint's byte order taken.
proc ::viewer::importTakeOrder {} {
    variable dlg
    if {$dlg(likelyOrder) eq ""} return
    set dlg(byteorder) $dlg(likelyOrder)
    importCheck
}

proc ::viewer::importApply {} {
    variable dlg
    if {![importCheck]} return
    set path $dlg(importPath)
    set opts [importOptions]
    destroy .import
    addFiles [list $path] $opts
    dropFailedPages $path
}

# Removes the pages of a file that could not be shown (it needed a
# layout) once its import is in.
proc ::viewer::dropFailedPages {path} {
    variable pages
    variable current
    variable w
    set kept {}
    set k 0
    set at $current
    foreach p $pages {
        if {[dict get $p file] eq $path && [dict get $p error] ne ""} {
            if {$k < $current} { incr at -1 }
        } else {
            lappend kept $p
        }
        incr k
    }
    if {[llength $kept] == [llength $pages]} return
    set pages $kept
    set current $at
    $w(pages) configure -values [lmap p $pages {pageLabel $p}]
    $w(pages) current $current
    $w(prev) state [expr {$current > 0 ? "!disabled" : "disabled"}]
    $w(next) state [expr {$current < [llength $pages] - 1 ? "!disabled" : "disabled"}]
}

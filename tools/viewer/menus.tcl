# menus.tcl --
#
#	The menu bar, in ImageJ's places: File (open, import, recent files,
#	save, close), Edit (the selection: undo, none, all), Image
#	(z-projection) and Analyze (measure, the ROI manager, the histogram
#	of the selection, Set Scale, Set Measurements).  Other parts of the
#	viewer add their entries to the menus kept in w(fileMenu) and the
#	others.

proc ::viewer::buildMenus {} {
    variable w
    set bar [menu .menubar -tearoff 0]
    foreach {key label} {file File edit Edit image Image analyze Analyze} {
        set w(${key}Menu) [menu $bar.$key -tearoff 0]
        $bar add cascade -label $label -menu $w(${key}Menu) -underline 0
    }
    set m $w(fileMenu)
    $m add command -label "Open\u2026" -accelerator Ctrl+O -command viewer::openAsked
    $m add command -label "Import RAW\u2026" -command viewer::importAsked
    set w(recentMenu) [menu $m.recent -tearoff 0 -postcommand viewer::fillRecentMenu]
    $m add cascade -label "Open Recent" -menu $w(recentMenu)
    $m add separator
    $m add command -label "Save As PNG\u2026" -command {viewer::saveAsked png}
    $m add command -label "Save As PNG 16-bit\u2026" -command {viewer::saveAsked png16}
    $m add command -label "Save As TIFF (values)\u2026" -command {viewer::saveAsked tiff}
    $m add separator
    $m add command -label Close -accelerator Ctrl+W -command viewer::quit

    set m $w(editMenu)
    $m add command -label "Undo Selection" -accelerator Ctrl+Z -command viewer::undoSelection
    $m add command -label "Select None" -accelerator Ctrl+Shift+A -command viewer::selectNone
    $m add command -label "Select All" -accelerator Ctrl+A -command viewer::selectAll

    set m $w(imageMenu)
    $m add command -label "Z Project\u2026" -command viewer::projectDialog

    set m $w(analyzeMenu)
    $m add command -label Measure -accelerator M -command viewer::measure
    $m add command -label "ROI Manager\u2026" -command viewer::roi::show
    $m add command -label "Add to ROI Manager" -accelerator T -command viewer::roi::addCurrent
    $m add command -label "Histogram of Selection\u2026" -command viewer::selectionHistogram
    $m add separator
    $m add command -label "Set Scale\u2026" -command viewer::scaleDialog
    $m add command -label "Set Measurements\u2026" -command viewer::measurementsDialog
    $m add separator
    $m add command -label "Results\u2026" -command viewer::showResults
    . configure -menu $bar
}

# sections.tcl --
#
#	bench/results.md holds the sections of several generators, each
#	between a line "<!-- begin NAME -->" and a line "<!-- end NAME -->".
#	A generator rewrites only its own section and keeps every other one as
#	it stands.  Source this file and call
#
#	    resultsSection::write FILE NAME TEXT
#
#	Text outside every section (what a generator wrote before sections
#	existed) is dropped; a section not yet in the file is appended.

namespace eval resultsSection {}

# Splits text into a list of {name body} pairs, one per section, in order.
proc resultsSection::parse {text} {
    set sections {}
    set name ""
    set body {}
    foreach line [split $text \n] {
        if {$name eq ""} {
            if {[regexp {^<!-- begin (\S+) -->$} $line -> n]} {
                set name $n
                set body {}
            }
            continue
        }
        if {$line eq "<!-- end $name -->"} {
            lappend sections [list $name [join $body \n]]
            set name ""
            continue
        }
        lappend body $line
    }
    # A section left open runs to the end of the file.
    if {$name ne ""} { lappend sections [list $name [join $body \n]] }
    return $sections
}

# The file's text with section NAME set to TEXT.
proc resultsSection::merge {old name text} {
    set out {}
    set found 0
    foreach s [parse $old] {
        lassign $s n body
        if {$n eq $name} {
            if {$found} continue
            set body $text
            set found 1
        }
        lappend out "<!-- begin $n -->\n[string trimright $body \n]\n<!-- end $n -->"
    }
    if {!$found} {
        lappend out "<!-- begin $name -->\n[string trimright $text \n]\n<!-- end $name -->"
    }
    return "[join $out \n\n]\n"
}

proc resultsSection::write {file name text} {
    set old ""
    if {[file exists $file]} {
        set fd [open $file r]
        set old [read $fd]
        close $fd
    }
    set new [merge $old $name $text]
    # Written beside the file and renamed, so a run cut short leaves the
    # old file whole.
    set tmp $file.tmp[pid]
    set fd [open $tmp w]
    # Line feeds, as the file is kept in the repository, on any system.
    fconfigure $fd -translation lf
    puts -nonewline $fd $new
    close $fd
    file rename -force $tmp $file
}

# messages.tcl --
#
#	The wording of read errors that rawtool, the viewer and the Python
#	package share: a file's line shown in a message with the bytes that do
#	not print escaped (so that every message is plain text, whatever the
#	file holds), the reason of a read error without the file's name, the
#	pointer to what data without a header needs, and the refusal of an
#	image that would need more memory than there is.

namespace eval ::quorix::tools {
    # Longest part of a file's line shown in a message, in characters.
    variable shownChars 80
}

# A line of a file for a message: bytes that do not print escaped (\xNN,
# a backslash as \\), cut at shownChars with "..." after it.
proc ::quorix::tools::shownLine {line} {
    variable shownChars
    set shown ""
    foreach ch [split [string range $line 0 [expr {$shownChars - 1}]] ""] {
        scan $ch %c code
        if {$ch eq "\\"} {
            append shown "\\\\"
        } elseif {$code < 0x20 || $code > 0x7e} {
            append shown [format [expr {$code < 256 ? "\\x%02x" : "\\u%04x"}] $code]
        } else {
            append shown $ch
        }
    }
    if {[string length $line] > $shownChars} { append shown ... }
    return $shown
}

# The first line of a file (without its line feed), read as bytes; at most
# a little more than a message shows.
proc ::quorix::tools::firstLine {path} {
    variable shownChars
    # Tcl's own open: the tools have one of their own in this namespace.
    set f [::open $path rb]
    try {
        set head [::read $f [expr {$shownChars + 1}]]
    } finally {
        ::close $f
    }
    set end [string first \n $head]
    expr {$end < 0 ? $head : [string range $head 0 [expr {$end - 1}]]}
}

# The reason in a message of the tools' library about the file p, on one
# line: without the leading 'cannot read "p": ', and with a quoted header
# line shown as shownLine shows it.
proc ::quorix::tools::readReason {p msg} {
    set parts {}
    foreach part [split [string trim $msg] \n] {
        set part [string trim $part]
        if {$part ne "" && $part ni $parts} { lappend parts $part }
    }
    set msg [join $parts {; }]
    set prefix "cannot read \"$p\": "
    if {[string first $prefix $msg] == 0} {
        set msg [string range $msg [string length $prefix] end]
    }
    set tag "Error reading header line ("
    set at [string first $tag $msg]
    if {$at < 0} { return $msg }
    # The line is any bytes but a line feed, "); " too: it ends at the last
    # ")" that ends the message or comes before "; ", as the format's text
    # after the line has no parentheses.
    set from [expr {$at + [string length $tag]}]
    for {set end [string last ")" $msg]} {$end >= $from} {set end [string last ")" $msg $end-1]} {
        if {[string range $msg $end+1 $end+2] in {{} {; }}} {
            return [string replace $msg $from $end-1 [shownLine [string range $msg $from $end-1]]]
        }
    }
    return $msg
}

# A message about the first header line, when the data was read for a
# header (useheader true): the line itself (when the message does not show
# it and path is given) and, in parentheses, hint: what data without a
# header needs, in the caller's words.
proc ::quorix::tools::headerHint {msg useheader path hint} {
    if {$useheader && [string match "*header field Magic*" $msg]} {
        if {$path ne "" && ![string match "*Error reading header line*" $msg]
                && ![catch {firstLine $path} line]} {
            append msg ": the first line is \"[shownLine $line]\""
        }
        append msg " ($hint)"
    }
    return $msg
}

# Refuses an image of the file described by desc (a dict of HANDLE info)
# whose reading would take need bytes, more than the memory available:
# one message (naming a header that claims more than the file holds)
# instead of an allocation that fails or a system that swaps.  Error code
# QUORIX TOOLS MEMORY.
proc ::quorix::tools::checkRoom {desc need} {
    set available [availableMemory]
    if {$available eq "" || $need <= $available} return
    dict with desc {}
    set pixels "$width x $height pixels ([expr {$images > 1 ? "$images images, " : ""}]$expected_bytes bytes of data)"
    set why "would need [gib $need] of memory, more than the [gib $available] available"
    if {$found_bytes < $expected_bytes} {
        set msg "the header claims $pixels, but the file holds $found_bytes, and the image $why: check the header"
    } else {
        set msg "the image of $pixels $why"
    }
    return -code error -errorcode {QUORIX TOOLS MEMORY} $msg
}

# The memory available to a new process in bytes (Linux), or {}.
proc ::quorix::tools::availableMemory {} {
    if {[catch {::open /proc/meminfo r} f]} { return {} }
    set text [::read $f]
    ::close $f
    if {![regexp -line {^MemAvailable:\s+(\d+) kB} $text -> kb]} { return {} }
    expr {wide($kb) * 1024}
}

proc ::quorix::tools::gib {bytes} {
    format "%.1f GiB" [expr {$bytes / double(1 << 30)}]
}

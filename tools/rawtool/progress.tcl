# progress.tcl --
#
#	Progress of a batch, counting the files finished: a bar redrawn on one
#	line on a terminal, otherwise a line per file, and the line that an
#	interrupt leaves (how many files were converted).

namespace eval ::rawtool {
    # More inputs than this get a progress line each.
    variable progressAbove 3
    # The progress bar on a terminal: the line shown ({} when none).
    variable barLine {}
}

# Whether standard output is a terminal.
proc ::rawtool::onTerminal {} {
    expr {![catch {fconfigure stdout -mode}]}
}

# Progress of a batch: a bar redrawn on one line on a terminal, otherwise
# a line per file when there are more than a few.
proc ::rawtool::startProgress {total} {
    variable progress
    variable progressAbove
    set progress(total) $total
    set progress(bar) [expr {$total > $progressAbove && [onTerminal]}]
    set progress(lines) [expr {$total > $progressAbove && !$progress(bar)}]
    set progress(width) 80
    if {$progress(bar) && ![catch {exec stty size <@stdout} size]
            && [string is integer -strict [lindex $size 1]]} {
        set progress(width) [lindex $size 1]
    }
    interruptNote 0
}

# Shows that the i-th file has finished (in, converted to out, or
# failed), converted files of them converted.
proc ::rawtool::showProgress {i converted in out} {
    variable progress
    variable barLine
    interruptNote $converted
    if {$progress(lines)} {
        puts "\[$i/$progress(total)\] $in -> $out"
    } elseif {$progress(bar)} {
        set total $progress(total)
        set count "$i/$total "
        set cells [expr {max(10, min(40, $progress(width) - [string length $count] - 30))}]
        set full [expr {$cells * $i / $total}]
        set line "\[[string repeat = $full][string repeat { } [expr {$cells - $full}]]\] $count"
        set room [expr {$progress(width) - 1 - [string length $line]}]
        set name [baseName $in]
        if {[string length $name] > $room} {
            set name [expr {$room > 3 ? "...[string range $name end-[expr {$room - 4}] end]" : ""}]
        }
        set barLine $line$name
        drawBar
    }
}

# The line that a signal ending the batch leaves on standard error: how
# many of the files were converted by then.
proc ::rawtool::interruptNote {converted} {
    variable progress
    set clear [expr {$progress(bar) ? "\r\033\[K" : ""}]
    ::quorix::tools::onsignal note \
        "${clear}rawtool: interrupted: $converted of $progress(total) converted\n"
}

proc ::rawtool::endProgress {} {
    variable progress
    clearBar
    set ::rawtool::barLine {}
}

proc ::rawtool::drawBar {} {
    variable barLine
    if {$barLine ne ""} {
        puts -nonewline "\r$barLine\033\[K"
        flush stdout
    }
}

proc ::rawtool::clearBar {} {
    variable barLine
    if {$barLine ne ""} {
        puts -nonewline "\r\033\[K"
        flush stdout
    }
}

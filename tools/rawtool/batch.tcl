# batch.tcl --
#
#	Many files: one after another, or side by side in worker processes
#	(-j N) that each convert one planned file at a time and answer with
#	its status; the summary of the files that failed.

# The inputs of a batch: the files named on the command line, then those
# of --files-from (one name a line, "-" for standard input; empty lines
# are skipped), and of those, with --shard K/N, every N-th from the K-th
# on: a split of the list that is the same wherever the list is.
proc ::rawtool::batchInputs {cmd files tool} {
    if {[dict exists $tool --files-from]} {
        lappend files {*}[readFileList $cmd [dict get $tool --files-from]]
    }
    if {![dict exists $tool --shard]} { return $files }
    set shard [dict get $tool --shard]
    if {![regexp {^(\d+)/(\d+)$} $shard -> k n] || [scan $k %d] < 1 || [scan $k %d] > [scan $n %d]} {
        usageError $cmd "--shard takes K/N, the K-th of N parts (1 <= K <= N), not \"$shard\""
    }
    set k [scan $k %d]
    set n [scan $n %d]
    set part {}
    for {set i [expr {$k - 1}]} {$i < [llength $files]} {incr i $n} {
        lappend part [lindex $files $i]
    }
    return $part
}

# The file names in a list file, or on standard input for "-".
proc ::rawtool::readFileList {cmd path} {
    if {$path eq "-"} {
        set chan stdin
    } elseif {[catch {open [safePath $path] r} chan]} {
        usageError $cmd "--files-from $path: [::quorix::tools::posixReason $chan]"
    }
    fconfigure $chan -translation auto
    set names {}
    while {[gets $chan line] >= 0} {
        if {$line ne ""} { lappend names $line }
    }
    if {$chan ne "stdin"} { close $chan }
    return $names
}

# Converts the files one after another; returns the inputs that failed.
proc ::rawtool::runSequential {plan settings} {
    set failed {}
    set written {}
    set done 0
    foreach {in out} $plan {
        if {[catch {convertPlanned $in $out $settings written} msg]} {
            say "$in: $msg"
            lappend failed $in
        }
        showProgress [incr done] [expr {$done - [llength $failed]}] $in $out
    }
    endProgress
    return $failed
}

# Ends a command over several files: names those that failed (a single
# file's message has said it all).
proc ::rawtool::finishBatch {failed total} {
    if {![llength $failed]} { return 0 }
    if {$total > 1} {
        say "[llength $failed] of $total files failed: [join $failed {, }]"
    }
    return 1
}

namespace eval ::rawtool {
    # The command that starts a worker, before its words: this tool on its
    # own Tcl ({}), unless what started the tool set another (the Python
    # package's rawtool, when it runs in tkinter's Tcl).
    if {![info exists workerCommand]} { variable workerCommand {} }
}

# Converts the files in workers processes side by side; returns the inputs
# that failed, in the order given.
proc ::rawtool::runParallel {plan settings jobs} {
    variable scriptPath
    variable workerCommand
    set start [expr {[llength $workerCommand] ? $workerCommand
        : [list [info nameofexecutable] $scriptPath]}]
    variable parallel
    # One private X server for all the workers, when there is no display
    # and the output is one that Tk writes.
    if {[dict get $settings tkOutput]} { needDisplay }
    set words [workerWords $::rawtool::commandWords]
    array unset parallel
    set parallel(queue) {}
    set i 0
    foreach {in out} $plan { lappend parallel(queue) [list [incr i] $in $out] }
    set parallel(failed) {}
    set parallel(done) 0
    set parallel(busy) 0
    # Two inputs with the same output name are refused, as one after
    # another would: the second named is the one that fails.
    set parallel(written) {}
    set parallel(workers) {}
    for {set k 0} {$k < $jobs} {incr k} {
        set chan [open |[list {*}$start convert --worker {*}$words 2>@stderr] r+]
        fconfigure $chan -buffering line -blocking 0
        jobChannel $chan
        foreach pid [pid $chan] { onSignalChild $pid }
        lappend parallel(workers) $chan
        fileevent $chan readable [list ::rawtool::workerAnswer $chan]
        nextJob $chan
    }
    while {$parallel(busy) > 0} {
        vwait ::rawtool::parallel(busy)
    }
    # A worker is passed a signal until it has ended: one still ending
    # when the private X server goes would fail on its display.
    foreach chan $parallel(workers) {
        fconfigure $chan -blocking 1
        set pids [pid $chan]
        set failed [catch {close $chan} msg]
        foreach pid $pids { onSignalForget $pid }
        if {$failed} {
            say "a worker ended with an error: [oneLine $msg]"
        }
    }
    # Files left when every worker has ended early are failures too.
    foreach job $parallel(queue) {
        lassign $job i in
        say "$in: not converted: the conversions ended early"
        lappend parallel(failed) [list $i $in]
    }
    endProgress
    lmap entry [lsort -integer -index 0 $parallel(failed)] { lindex $entry 1 }
}

# The words of a worker's command line: convert's options as given,
# without the file names, -j, --outdir, --files-from and --shard (the
# parent plans the names).
proc ::rawtool::workerWords {words} {
    set keep {}
    set options [convertOptions]
    set n [llength $words]
    for {set i 0} {$i < $n} {incr i} {
        set word [lindex $words $i]
        if {$word eq "--"} break
        if {$word in {-j --outdir --files-from --shard}} { incr i; continue }
        if {[dict exists $options $word]} {
            lappend keep $word
            if {[dict get $options $word]} { lappend keep [lindex $words [incr i]] }
        } elseif {[string match -?* $word]} {
            lappend keep $word [lindex $words [incr i]]
        }
    }
    return $keep
}

# A worker and its parent pass one line each way per file: a Tcl list
# with its backslashes, line feeds and carriage returns escaped, so that a
# file name or a message with any of them stays on its line, and read back
# as sent.  The channels are UTF-8 with LF line ends, whatever the
# system's encoding.
proc ::rawtool::jobLine {words} {
    string map {\\ \\\\ \n \\n \r \\r} $words
}

proc ::rawtool::jobWords {line} {
    string map {\\\\ \\ \\n \n \\r \r} $line
}

proc ::rawtool::jobChannel {chan} {
    fconfigure $chan -encoding utf-8 -translation lf
}

# The lines a worker sends back begin with this, so that the format's own
# reports on standard output (-verbose 1) pass through untouched.
proc ::rawtool::resultTag {} { return "\x01rawtool-result " }

# A worker: reads one planned file per line, {IN OUT}, converts it and
# answers with one line: the tag, then {status message messages}.
proc ::rawtool::runWorker {settings} {
    variable messages
    set written {}
    fconfigure stdout -buffering line
    jobChannel stdin
    jobChannel stdout
    while {[gets stdin line] >= 0} {
        lassign [jobWords $line] in out
        set messages {}
        set status [catch {convertPlanned $in $out $settings written} msg]
        puts "[resultTag][jobLine [list $status [expr {$status ? $msg : {}}] $messages]]"
    }
    return 0
}

# Hands the next planned file to a worker, or closes its input when none is
# left.
proc ::rawtool::nextJob {chan} {
    variable parallel
    while {[llength $parallel(queue)]} {
        set parallel(queue) [lassign $parallel(queue) job]
        lassign $job i in out
        set key [file normalize [safePath $out]]
        if {[dict exists $parallel(written) $key]} {
            say "$in: would overwrite $out, converted from [dict get $parallel(written) $key]"
            lappend parallel(failed) [list $i $in]
            parallelFinished $in $out
            continue
        }
        dict set parallel(written) $key $in
        if {[catch {puts $chan [jobLine [list $in $out]]}]} {
            # The worker has gone.
            say "$in: the conversion ended without an answer"
            lappend parallel(failed) [list $i $in]
            parallelFinished $in $out
            break
        }
        set parallel(job,$chan) [list $i $in $out]
        incr parallel(busy)
        return
    }
    catch {close $chan write}
}

# Counts a file of a parallel batch as finished, converted or failed.
proc ::rawtool::parallelFinished {in out} {
    variable parallel
    incr parallel(done)
    showProgress $parallel(done) [expr {$parallel(done) - [llength $parallel(failed)]}] $in $out
}

# Reads a worker's answer: messages and the status of its file.
proc ::rawtool::workerAnswer {chan} {
    variable parallel
    set tag [resultTag]
    while {[gets $chan line] >= 0} {
        if {![string match "$tag*" $line]} {
            # The format's own report on standard output.
            clearBar
            puts $line
            drawBar
            continue
        }
        lassign [jobWords [string range $line [string length $tag] end]] status msg messages
        lassign $parallel(job,$chan) i in out
        foreach m $messages { say {*}$m }
        if {$status} {
            say "$in: $msg"
            lappend parallel(failed) [list $i $in]
        }
        parallelFinished $in $out
        unset parallel(job,$chan)
        incr parallel(busy) -1
        nextJob $chan
        return
    }
    if {[eof $chan]} {
        fileevent $chan readable {}
        if {[info exists parallel(job,$chan)]} {
            lassign $parallel(job,$chan) i in out
            say "$in: the conversion ended without an answer"
            lappend parallel(failed) [list $i $in]
            parallelFinished $in $out
            # What the worker left of its outputs (each image of a stack has
            # a temporary file of its own beside the output).
            foreach pid [pid $chan] {
                set pattern .*.part$pid-??????
                file delete {*}[glob -nocomplain -types {f hidden} \
                    -directory [file dirname [safePath $out]] $pattern]
            }
            unset parallel(job,$chan)
            incr parallel(busy) -1
        }
    }
}

# Child processes told of a signal that ends the tool.
proc ::rawtool::onSignalChild {pid} {
    ::quorix::tools::onsignal signal $pid
}

proc ::rawtool::onSignalForget {pid} {
    ::quorix::tools::onsignal forget $pid
}

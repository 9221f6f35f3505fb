# output.tcl --
#
#	Protected output, through the tools' rule (quorix::tools::outputPlan
#	and writeProtected, which the viewer uses too): an output name checked
#	before anything is read, the new contents written to a temporary file
#	and put in place only when complete, so that a failure or a signal
#	leaves the old file as it was.  Here only what the command line adds:
#	its wording of a refused name, with a hint where one helps.

# Checks an output name before anything is read or written: the folder
# must exist, the name must not be a directory, nor the input itself
# (under any of its names), and an existing file must be writable.
proc ::rawtool::checkOutput {in out} {
    if {![catch {::quorix::tools::outputPlan $out [list $in]} msg opts]} return
    set kind [lindex [dict get $opts -errorcode] end]
    switch -- $kind {
        NODIR { set msg "no such directory: [file dirname $out]" }
        DIRECTORY { set msg "$out is a directory; give a file name, or --outdir $out to convert into it" }
        SAME { set msg "$out is the input file itself; nothing was written" }
        DANGLING { set msg "$out is a symbolic link to a missing file" }
    }
    return -code error -errorcode [list RAWTOOL OUTPUT $kind] $msg
}

# Writes the output out of input in: runs the command with @PATH@ replaced
# by the file to write (a temporary one unless out is a device or pipe).
proc ::rawtool::writeOutput {in out command} {
    ::quorix::tools::writeProtected $out [list ::rawtool::atPath $command] [list $in]
}

# Runs command with the word @PATH@ replaced by path.
proc ::rawtool::atPath {command path} {
    {*}[lmap word $command { expr {$word eq "@PATH@" ? $path : $word} }]
}

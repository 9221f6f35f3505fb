# output.tcl --
#
#	Protected output: an output name checked before anything is read, the
#	new contents written to a temporary file and put in place only when
#	complete (renamed, or rewritten in place for a file with other names),
#	so that a failure or a signal leaves the old file as it was.

# The device and inode of a file (after symbolic links), or {} when there
# is no such file.
proc ::rawtool::fileIdentity {path} {
    if {[catch {file stat [safePath $path] st}]} { return {} }
    list $st(dev) $st(ino)
}

# Checks an output name before anything is read or written: the folder
# must exist, the name must not be a directory, nor the input itself
# (under any of its names).  Returns how the output will be written and
# the file that is written, {how file}: "new" or "replace" (a complete
# file renamed into place: a symbolic link's final target, renamed in the
# target's own folder), "through" (the existing file rewritten in place,
# keeping its other names) or "direct" (a device or pipe, written as it is).
proc ::rawtool::checkOutput {in out} {
    set p [safePath $out]
    set dir [file dirname $p]
    if {![file isdirectory $dir]} {
        return -code error -errorcode {RAWTOOL OUTPUT NODIR} "no such directory: [file dirname $out]"
    }
    if {[file isdirectory $p]} {
        return -code error -errorcode {RAWTOOL OUTPUT DIRECTORY} \
            "$out is a directory; give a file name, or --outdir $out to convert into it"
    }
    set inId [fileIdentity $in]
    if {$inId ne "" && $inId eq [fileIdentity $out]} {
        return -code error -errorcode {RAWTOOL OUTPUT SAME} \
            "$out is the input file itself; nothing was written"
    }
    if {[catch {file lstat $p lst}]} { return [list new $p] }
    set target $p
    if {$lst(type) eq "link"} {
        if {[catch {file stat $p st}]} {
            return -code error -errorcode {RAWTOOL OUTPUT DANGLING} \
                "$out is a symbolic link to a missing file"
        }
        if {$st(type) ne "file"} { return [list direct $p] }
        set target [linkTarget $p]
        file stat $target lst
    } elseif {$lst(type) ne "file"} {
        return [list direct $p]
    }
    # A file that may not be written is not replaced either.
    if {![file writable $p]} {
        return -code error -errorcode {RAWTOOL OUTPUT READONLY} \
            "cannot write $out: the file is read-only; nothing was written"
    }
    # A file with other names, or one in a folder that takes no new file
    # but reached through a link from another, is rewritten in place.
    if {$lst(nlink) > 1 || ($target ne $p && ![file writable [file dirname $target]])} {
        return [list through $target]
    }
    list replace $target
}

# The file that a symbolic link leads to, following every link on the
# way (a relative link is read from its own folder).
proc ::rawtool::linkTarget {path} {
    for {set hops 0} {[file type $path] eq "link"} {incr hops} {
        if {$hops >= 40} {
            return -code error -errorcode {RAWTOOL OUTPUT LOOP} "too many levels of symbolic links"
        }
        set link [file readlink $path]
        set path [file join [file dirname $path] $link]
    }
    return $path
}

# Writes one output: runs the command with @PATH@ replaced by the file to
# write, a temporary one unless the output is a device or pipe.
proc ::rawtool::writeOutput {out plan command} {
    lassign $plan how file
    set path [expr {$how eq "direct" ? $file : [createTemp $out $file $how]}]
    if {[catch {{*}[lmap word $command { expr {$word eq "@PATH@" ? $path : $word} }]} msg]} {
        if {$how ne "direct"} {
            file delete $path
            onSignalKeep $path
        }
        return -code error -errorcode {RAWTOOL OUTPUT WRITE} \
            "cannot write $out: [cleanMessage $msg $path $out]"
    }
    if {$how ne "direct"} { finishOutput $path $out $file $how }
}

# Creates a temporary file for an output (file: the name it will be put
# under) in that file's own folder, new and exclusively (never through a
# name that exists), readable by the user only when it replaces a file,
# since that file's permissions are not known to be wider.  The library
# registers it for removal on a signal as it creates it.
proc ::rawtool::createTemp {out file how} {
    set prefix [tempPrefix $file [pid]]
    # 0o: Tcl 9 reads a leading 0 as a decimal number.
    set mode [expr {$how eq "new" ? 0o666 : 0o600}]
    if {[catch {::quorix::tools::tempfile $prefix $mode} tmp]} {
        set reason $tmp
        if {[lindex $::errorCode 1] in {EACCES EROFS} && [file exists [safePath $out]]} {
            # The file may be writable, but it is replaced through a
            # new file in its folder.
            set reason "no new file can be made in [file dirname $out]: $reason"
        }
        return -code error -errorcode {RAWTOOL OUTPUT WRITE} "cannot write $out: $reason"
    }
    return $tmp
}

# The start of the temporary names of an output in process pid; a random
# suffix follows.
proc ::rawtool::tempPrefix {out pid} {
    file join [file dirname [safePath $out]] .[baseName $out].part$pid
}

# Puts a complete temporary file in its place, file: renamed over it when
# it has no other names (keeping its permissions and, where allowed, its
# group and owner), or rewritten into the existing file in place when it
# has (the library reserves the room first and holds the signals while
# it copies, so the old contents stay whole until the new are).
proc ::rawtool::finishOutput {tmp out file how} {
    try {
        switch -- $how {
            through {
                ::quorix::tools::rewrite $tmp $file
            }
            replace - new {
                if {$how eq "replace" && ![catch {file stat $file st}]} {
                    file attributes $tmp -permissions [format 0o%o [expr {$st(mode) & 0o7777}]]
                    catch {file attributes $tmp -group [file attributes $file -group]}
                    catch {file attributes $tmp -owner [file attributes $file -owner]}
                }
                # A directory that appeared under the name meanwhile would
                # take the file inside it.
                if {[file isdirectory $file]} {
                    return -code error "$out is a directory"
                }
                file rename -force $tmp $file
            }
        }
    } on error msg {
        return -code error -errorcode {RAWTOOL OUTPUT WRITE} \
            "cannot write $out: [cleanMessage $msg $tmp $out]"
    } finally {
        file delete $tmp
        onSignalKeep $tmp
    }
}

# A message about an output with the temporary name and channel names
# replaced by the name the user gave.
proc ::rawtool::cleanMessage {msg tmp out} {
    set msg [string map [list $tmp $out [safePath $out] $out] $msg]
    regsub -all {"file[0-9a-f]+"} $msg "\"$out\"" msg
    return [posixReason $msg]
}

# The reason in a Tcl file error ("couldn't open "X": permission denied"),
# or the message as it is.
proc ::rawtool::posixReason {msg} {
    if {[regexp {^(?:cannot write|couldn't open|can't create directory|error writing|error flushing|error closing|error renaming|error setting permissions of|could not set permissions for file) "[^"]*"[^:]*: (.*)$} $msg -> reason]} {
        return $reason
    }
    return $msg
}

# Temporary files removed when the tool is ended by a signal, through the
# tools library.
proc ::rawtool::onSignalRemove {path} {
    ::quorix::tools::onsignal remove [file normalize $path]
}

proc ::rawtool::onSignalKeep {path} {
    ::quorix::tools::onsignal keep [file normalize $path]
}

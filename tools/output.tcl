# output.tcl --
#
#	Protected output files for the tools: new contents are written to a
#	temporary file in the folder of the file they are meant for and put
#	in its place only when complete, so that a failed or interrupted write
#	leaves the old file as it was and no partial file behind.  The steps
#	that no signal may cut (tempfile, rewrite) are the library's, as for
#	rawtool's outputs.
#
#	  quorix::tools::outputPlan NAME ?KEEP?
#	      checks NAME before anything is written; returns {how file}
#	  quorix::tools::writeProtected NAME COMMAND ?KEEP?
#	      writes NAME through COMMAND; returns NAME
#
#	KEEP is a list of files that must not be written (the file an image
#	was read from, under any of its names).  Errors are one line naming
#	NAME, with the code QUORIX TOOLS OUTPUT KIND; nothing is written then.

namespace eval ::quorix::tools {}

# The name to hand to Tcl for a name a user gave: one that begins with a
# tilde is a file in the current folder, never a home directory.
proc ::quorix::tools::safePath {path} {
    expr {[string match ~* $path] ? "./$path" : $path}
}

# The device and inode of a file (after symbolic links), or {} when there
# is no such file.
proc ::quorix::tools::fileIdentity {path} {
    if {[catch {file stat [safePath $path] st}]} { return {} }
    list $st(dev) $st(ino)
}

# The file that a symbolic link leads to, following every link on the way
# (a relative link is read from its own folder).
proc ::quorix::tools::linkTarget {path} {
    for {set hops 0} {[file type $path] eq "link"} {incr hops} {
        if {$hops >= 40} {
            return -code error -errorcode {QUORIX TOOLS OUTPUT LOOP} \
                "cannot write $path: too many levels of symbolic links"
        }
        set path [file join [file dirname $path] [file readlink $path]]
    }
    return $path
}

# Checks an output name: its folder must exist, the name must be neither a
# directory nor one of the files in keep (under any of their names), and
# an existing file must be writable (and not read-only, even for root).
# Returns {how file}: how the output is written and the file that is
# written.  how is "new" or "replace" (a complete file renamed into
# place: for a symbolic link, its final target, renamed in the target's
# own folder), "through" (an existing file with other names, rewritten in
# place so that every name shows the new contents) or "direct" (a device
# or pipe, written as it is).
proc ::quorix::tools::outputPlan {out {keep {}}} {
    set p [safePath $out]
    if {![file isdirectory [file dirname $p]]} {
        return -code error -errorcode {QUORIX TOOLS OUTPUT NODIR} \
            "cannot write $out: no such directory: [file dirname $out]"
    }
    if {[file isdirectory $p]} {
        return -code error -errorcode {QUORIX TOOLS OUTPUT DIRECTORY} \
            "cannot write $out: it is a directory"
    }
    set id [fileIdentity $p]
    foreach k $keep {
        if {$id ne "" && $id eq [fileIdentity $k]} {
            return -code error -errorcode {QUORIX TOOLS OUTPUT SAME} \
                "cannot write $out: that is the image file $k itself; nothing was written"
        }
    }
    if {[catch {file lstat $p lst}]} { return [list new $p] }
    set target $p
    if {$lst(type) eq "link"} {
        if {[catch {file stat $p st}]} {
            return -code error -errorcode {QUORIX TOOLS OUTPUT DANGLING} \
                "cannot write $out: a symbolic link to a missing file"
        }
        if {$st(type) ne "file"} { return [list direct $p] }
        set target [linkTarget $p]
        file stat $target lst
    } elseif {$lst(type) ne "file"} {
        return [list direct $p]
    }
    # A file that grants no one write permission is read-only for root
    # too, who may write any file: its owner made it so on purpose.
    if {![file writable $target] || ($lst(mode) & 0o222) == 0} {
        return -code error -errorcode {QUORIX TOOLS OUTPUT READONLY} \
            "cannot write $out: the file is read-only; nothing was written"
    }
    # A file with other names, or one whose folder takes no new file, is
    # rewritten in place.
    if {$lst(nlink) > 1 || ![file writable [file dirname $target]]} {
        return [list through $target]
    }
    list replace $target
}

# Writes out: runs command with the name of the file to write appended (a
# new temporary file beside the file meant, unless that is a device or
# pipe), then puts the complete file in place.  Returns out.
proc ::quorix::tools::writeProtected {out command {keep {}}} {
    lassign [outputPlan $out $keep] how file
    if {$how eq "direct"} {
        if {[catch {{*}$command $file} msg]} { outputError $out $msg $file }
        return $out
    }
    set tmp [tempFile $out $file $how]
    try {
        if {[catch {{*}$command $tmp} msg]} { outputError $out $msg $tmp }
        placeOutput $out $tmp $file $how
    } finally {
        file delete $tmp
        onsignal keep [file normalize $tmp]
    }
    return $out
}

# A new temporary file beside file, made and registered for removal on a
# signal in one step by the library (never through a name that exists);
# readable by the user only when it replaces a file, since that file's
# permissions are not known to be wider.
proc ::quorix::tools::tempFile {out file how} {
    set prefix [file join [file dirname $file] .[file tail $file].part[pid]]
    # 0o: Tcl 9 reads a leading 0 as a decimal number.
    set mode [expr {$how eq "new" ? 0o666 : 0o600}]
    if {[catch {tempfile $prefix $mode} tmp]} {
        if {[lindex $::errorCode 1] in {EACCES EROFS} && $how ne "new"} {
            set tmp "no new file can be made in [file dirname $file]: $tmp"
        }
        outputError $out $tmp
    }
    return $tmp
}

# Puts the complete temporary file tmp in the place of file: renamed over
# it in one step by the library (keeping its permissions and, where allowed, its group and owner), or
# put into it in place when it has other names (the library gives it the
# temporary file's blocks, or reserves the room before it copies, and
# holds the signals meanwhile, so the old contents stay whole until the
# new ones are; where the file system allows neither, it refuses).
proc ::quorix::tools::placeOutput {out tmp file how} {
    try {
        if {$how eq "through"} {
            rewrite $tmp $file
            return
        }
        # (Windows files have no permission bits, owner or group here.)
        if {$how eq "replace" && $::tcl_platform(platform) eq "unix"
                && ![catch {file stat $file st}]} {
            file attributes $tmp -permissions [format 0o%o [expr {$st(mode) & 0o7777}]]
            catch {file attributes $tmp -group [file attributes $file -group]}
            catch {file attributes $tmp -owner [file attributes $file -owner]}
        }
        # A directory that appeared under the name meanwhile would take
        # the file inside it.
        if {[file isdirectory $file]} { error "it is a directory" }
        replace $tmp $file
    } trap {QUORIX TOOLS OUTPUT BUSY} msg {
        return -code error -errorcode {QUORIX TOOLS OUTPUT BUSY} "cannot write $out: $msg"
    } trap {QUORIX TOOLS OUTPUT INPLACE} msg {
        return -code error -errorcode {QUORIX TOOLS OUTPUT INPLACE} \
            "cannot write $out: it has other names (hard links), and $msg;\
            nothing was written (write a new file, or remove its other names)"
    } on error msg {
        outputError $out $msg $tmp
    }
}

# Fails with a message about out: the temporary name (and the name handed
# to Tcl) replaced by out, a channel's name by out, and Tcl's wording of
# file errors cut to the system's reason.
proc ::quorix::tools::outputError {out msg {tmp {}}} {
    if {$tmp ne ""} { set msg [string map [list $tmp $out] $msg] }
    set msg [string map [list [safePath $out] $out] $msg]
    regsub -all {"file[0-9a-f]+"} $msg "\"$out\"" msg
    return -code error -errorcode {QUORIX TOOLS OUTPUT WRITE} "cannot write $out: [posixReason $msg]"
}

# The reason in a Tcl file error ("couldn't open "X": permission denied"),
# or the message as it is.
proc ::quorix::tools::posixReason {msg} {
    if {[regexp {^(?:cannot write|couldn't open|can't create directory|error writing|error flushing|error closing|error renaming|error setting permissions of|could not set permissions for file) "[^"]*"[^:]*: (.*)$} $msg -> reason]} {
        return $reason
    }
    return $msg
}

# cmdline.tcl --
#
#	rawtool's command line: the usage and help texts, the dispatch of a
#	command, the splitting of its words into format options, the tool's
#	own options and file names, the names of the user's files, messages,
#	and Tk with its display for the commands that need one.

namespace eval ::rawtool {
    variable usage {usage: rawtool COMMAND [options] FILE...

Commands:
  info FILE...             header, data size and per-channel range of RAW files
  convert IN OUT           convert RAW to PNG, TIFF, PPM, PGM or GIF, or those to RAW
  convert --outdir DIR IN...
                           convert each input into DIR
  view FILE...             show RAW files in the viewer
  help [COMMAND]           this text, or the help of one command
  --version                the versions of rawtool, its package and Tcl

Format options, as the raw photo format takes them (names and keyword
values may be abbreviated):
  -useheader 0             the data has no header; then describe it with
  -width N -height N -nchan N -pixeltype float|short|byte
  -byteorder Intel|Motorola -scanorder TopDown|BottomUp
  -min X -max X            mapping range (both 0: the measured range; one
                           alone keeps the measured other end)
  -gamma G                 gamma correction, above 0.01 and up to 100
  -nomap 1                 map from the fixed range 0 to 255
  -verbose 1               convert: print the format's report while reading
Mapping options of convert and view:
  --auto                   a range that leaves out the outliers: 0.35 % of
                           the samples saturate, half at each end
  --saturate PCT           the same with PCT % saturated

File names that begin with "-" follow "--": rawtool info -- -1.raw

info and convert need no display; GIF output and RAW display values
(Tk's writers), inputs in Tk's formats and view do.  When DISPLAY is not
set, convert runs those on a private Xvfb server that it starts and
stops itself (RAWTOOL_DEBUG=1 names it).}

    variable help
    array set help {
info {usage: rawtool info [--json] [--percentiles LIST] [--summary] [format options]
                   [--files-from F] FILE...

For each file: the header (size, channels, pixel type, byte and row order),
the data size expected and found (complete, short by N bytes, or N bytes
beyond the image) and, per channel over the finite samples of the complete
rows: minimum, maximum, mean, standard deviation (of the population,
divided by n as numpy's default; the viewer's results divide by n - 1),
the percentiles 0.1, 1, 50, 99 and 99.9 (exact: the ceil(p n / 100)-th
smallest of the n samples)
and the counts of finite samples, of samples that are not a number and of
infinities.  Data without a header is described by the format options,
and may also have an offset, other sample types and a stack of images:

  rawtool info -useheader 0 -width 640 -height 480 -pixeltype short data.bin
  rawtool info -useheader 0 -width 512 -height 512 -sampletype int16 \
      -byteorder Motorola -offset 1024 -images 10 -gap 0 stack.bin

  --percentiles LIST
             the percentiles to give (commas or spaces between them, each
             from 0 to 100), instead of 0.1 1 50 99 99.9
  --json     one JSON array, an object per file (file, header, width,
             height, channels, pixeltype, byteorder, scanorder,
             expected_bytes, found_bytes, complete, stats: per channel min,
             max, mean, std, nan, inf, percentiles, ...)
  --files-from F
             also the files named in F, one a line (- for standard input)
  --summary  instead of each file's, the statistics of all the files
             together, exactly those of one file holding all their samples
             (the files must hold samples of one type and channel count; a
             file that does not, or cannot be read, is named and left out);
             with --json one object: files, failed, sampletype, channels,
             images, rows, stats

Sample types of headerless data (-sampletype): int8 uint8 int16 uint16
int32 uint32 float32 float64; -offset N bytes before the first image,
-images N images one after another, -gap N bytes between them.

Exit status 1 when any file could not be read as RAW data.}
convert {usage: rawtool convert [options] IN OUT
       rawtool convert [options] --outdir DIR IN...
       rawtool convert [options] --outdir DIR --files-from FILE|- [--shard K/N]
       rawtool convert [options] --follow DIR --outdir OUT [--pattern GLOBS]
                       [--poll MS] [--settle MS]

Converts RAW files to PNG, TIFF, PPM, PGM or GIF, and those (and RAW) to
RAW.  The output format comes from OUT's extension (.png .tif .tiff .ppm
.pgm .gif .raw).  Every output of RAW data but GIF and RAW display values
(Tk's writers) is written without Tk or a display.

  --to KIND        output format, overriding the extension: png, tiff,
  -o KIND          ppm, pgm, gif or raw; for raw the writer's options may
                   follow in the same word: -o "raw -nchan 3 -scanorder
                   BottomUp" (then the display values, written by Tk)
  --depth D        bits per sample: 8 or 16 for PNG, PPM and PGM (16: the
                   mapped range at 16 bits, or with -nomap 1 the values as
                   stored, so 16-bit data as it is); 8, 16, 32 or 64 for
                   TIFF (32, the default for data that is not bytes: the
                   samples' values as floats; 64 keeps float64 data)
  --8bit           RAW output of the display values (8 bits) where it
                   would keep the samples' values
  --outdir DIR     convert every input into DIR (as NAME.png unless -o
                   says otherwise), created when missing
  -j N             convert N files at a time, each in a process of its own
  --follow DIR     convert each file of DIR as soon as it is complete (those
                   there at the start first), into --outdir OUT, until
                   Ctrl-C, which ends the run with a summary; a file
                   replaced later is converted again.  --pattern GLOBS
                   (commas between; default *.raw, any name for data
                   without a header), --poll MS (default 250; change events
                   make it look at once where the folder gives them),
                   --settle MS (how long a file stays unchanged to count as
                   written; default 100); names ending in .part, .tmp or ~
                   and dot files are never read
  --files-from F   convert the files named in F, one a line (- for
                   standard input), after those on the command line
  --shard K/N      convert only the K-th of N parts of the inputs (every
                   N-th from the K-th on, 1 <= K <= N): the same list
                   split among N machines or jobs of a job array
  --auto           map the range that leaves out the outliers: 0.35 % of
                   the finite samples saturate, half at each end, one
                   range over all channels
  --saturate PCT   the same with PCT % saturated (0 <= PCT < 100)
  format options   read RAW input with these options: the mapping
                   (-min -max -gamma -nomap) and the description of data
                   without a header (-useheader 0 -width ...)

-min alone maps up to the measured maximum, -max alone from the measured
minimum; the minimum must be below the maximum.  8-bit outputs hold
exactly the pixels the format gives for the same options.  A TIFF file
holds the display range where ImageJ and Fiji read it (min= and max= in
its ImageDescription).  GIF output takes images of at most 255 colours:
a grey one of all 256 levels gives its rarest level's pixels the next
level.

RAW output of data with a header holds the 8-bit display values, one
channel when the image is grey and three otherwise.  Headerless data
whose samples are not bytes, and data in a layout that only the tools
read (-sampletype int8 ... float64, -offset N, -images N, -gap N; see
rawtool help info), is written as float samples with a header, keeping
their values (32-bit integers and 64-bit floats to float precision);
--8bit asks for the display values.  A stack gives one file per image,
numbered before the extension (OUT frames.png gives frames-1.png,
frames-2.png ...), or one TIFF file of pages.

An output that exists is replaced only when the conversion is complete,
and keeps its permissions (a read-only one is not replaced); through a
symbolic link, the link's target is replaced; one with other names (hard
links) is rewritten in place once the room for it is reserved, with the
signals held, so every name sees the new data and a failure or an
interrupt leaves the old data whole.  An input is never its own
output, and an existing directory is no output file.  With more than
three inputs a progress line is printed per file (a progress bar on a
terminal), counting the files finished.  A file that fails is named on
standard error and the others are still converted; the exit status is
then 1.  An interrupted batch says "interrupted: N of M converted" and
ends by the signal.}
view {usage: rawtool view [format options] [--auto | --saturate PCT] FILE...
       rawtool view --follow [--pattern GLOBS] [--poll MS] [--keep N] [--settle MS]
                    [format options] PATH...

Shows RAW files, one page each (each image of a stack a page of its
own), with controls for the mapping (minimum and maximum on a histogram
of the sample values, window and level, gamma, fixed 0..255, Auto),
colour maps, statistics of selections (a ROI manager, Set Scale, Set
Measurements), the profile along a line, and File > Open and Import RAW.
Needs an X display; q or Control-w closes it (asking first about unsaved
results); Escape cancels a selection.  The mapping options set the
controls' starting values: -min or -max alone keeps the measured other
end, --auto and --saturate start with the range that leaves out the
outliers.  Headerless data is described by -useheader 0 -width ... as
for info.  A missing file or a directory is named on standard error and the
others are shown; the exit status is then 1.

--follow shows what an instrument writes, live, one page per PATH: a
folder (its new files whose names match GLOBS, commas between them;
default *.raw, any name for headerless data), a stack file of headerless
frames that grows, or one file rewritten in place or replaced by rename.
A frame is shown once it is whole (names ending in .part, .tmp or ~ and
dot files are never read); the page keeps its mapping, zoom and
selection.  Change events make it look at once where the folder gives
them; it also polls every MS ms (default 250; network folders give no
events).  --keep N frames stay for the page's slider (default 20); Live
off holds one frame while new ones are counted.  --settle MS: how long a
file must stay unchanged to count as written (default 100, at most the
poll interval).  Time series… measures the selection on each new frame.}
help {usage: rawtool help [COMMAND]}
    }
}

namespace eval ::rawtool {
    # Notes said once per run, and whether the run is a worker of a
    # parallel conversion (messages then go back to the parent).
    variable saidOnce {}
    variable worker 0
    variable messages {}
}

# Runs a command line; returns the exit status.
proc ::rawtool::main {words} {
    variable usage
    variable help
    variable commandWords
    set cmd [lindex $words 0]
    set rest [lrange $words 1 end]
    set commandWords $rest
    if {![llength $words]} {
        usageError "" "no command given"
    }
    if {$cmd in {--version -version version}} {
        puts [versionText]
        return 0
    }
    if {[isHelp $cmd] || $cmd eq "-h"} {
        set topic [lindex $rest 0]
        if {$topic eq ""} {
            puts $usage
        } elseif {[info exists help($topic)]} {
            puts $help($topic)
        } else {
            usageError "" "no help for \"$topic\": commands are info, convert and view"
        }
        return 0
    }
    if {![info exists help($cmd)]} {
        usageError "" "unknown command \"$cmd\": must be info, convert, view or help"
    }
    if {[llength $rest] == 1 && ([isHelp [lindex $rest 0]] || [lindex $rest 0] eq "-h")} {
        puts $help($cmd)
        return 0
    }
    switch -- $cmd {
        info { cmdInfo $rest }
        convert {
            commandModules convert
            cmdConvert $rest
        }
        view {
            commandModules view
            cmdView $rest
        }
    }
}

# The version line: rawtool is the tools' package's, which it runs on.
proc ::rawtool::versionText {} {
    set tools [package present quorix::tools]
    return "rawtool $tools (quorix::tools $tools, Tcl [info patchlevel])"
}

# An error for a command line that cannot be used: one line, with a pointer
# to the help.
proc ::rawtool::usageError {cmd msg} {
    set hint [expr {$cmd eq "" ? "rawtool --help" : "rawtool help $cmd"}]
    return -code error -errorcode {RAWTOOL USAGE} "$msg (see $hint)"
}

proc ::rawtool::isHelp {word} {
    expr {$word in {--help -help help -?}}
}

# Splits the words after a command into format options (a dict), tool
# options (a dict), file names, the full names of the format options
# given and those options as given (a list of pairs).  toolOptions maps the tool's own option words to
# whether they take a value (1) or stand alone (0).
proc ::rawtool::splitArgs {cmd words toolOptions} {
    set pairs {}
    set tool {}
    set files {}
    set given {}
    set n [llength $words]
    for {set i 0} {$i < $n} {incr i} {
        set word [lindex $words $i]
        if {$word eq "--"} {
            lappend files {*}[lrange $words $i+1 end]
            break
        }
        if {[dict exists $toolOptions $word]} {
            if {![dict get $toolOptions $word]} {
                dict set tool $word 1
                continue
            }
            if {$i + 1 >= $n} { usageError $cmd "no value for option \"$word\"" }
            dict set tool $word [lindex $words [incr i]]
        } elseif {[string match -?* $word]} {
            if {[catch {quorix::tools::optionname $word} name]} {
                usageError $cmd [unknownOption $cmd $word $name $toolOptions]
            }
            if {$i + 1 >= $n} { usageError $cmd "no value for option \"$word\"" }
            lappend pairs $word [lindex $words [incr i]]
            lappend given $name
        } else {
            lappend files $word
        }
    }
    if {[catch {optionDict $pairs} opts]} { usageError $cmd $opts }
    list $opts $tool $files $given $pairs
}

# The message for a word that looks like an option and is none: a file
# whose name begins with "-" needs "--" before it; a bad option name is
# answered with every option the command takes (an ambiguous one as the
# library says it).
proc ::rawtool::unknownOption {cmd word msg toolOptions} {
    if {[file exists $word]} {
        return "\"$word\" is taken for an option: put -- before file names that begin with \"-\"\
            (rawtool $cmd -- $word) or write them as ./$word"
    }
    if {![string match "bad *" $msg]} { return $msg }
    set names [lmap key [dict keys [quorix::tools::options {}]] { string cat - $key }]
    set own [lmap w [dict keys $toolOptions] { expr {$w eq "--worker" ? [continue] : $w} }]
    set text "bad option \"$word\": format options are [join $names {, }]"
    if {[llength $own]} { append text "; $cmd also takes [join $own {, }]" }
    return $text
}

# The options as the tools' library parses them, as a dict keyed by the
# full option names: every format option, and the layout options of
# headerless data that were given.  It is itself an option list that the
# library's commands take.
proc ::rawtool::optionDict {pairs} {
    set parsed [quorix::tools::options $pairs]
    set given [givenNames $pairs]
    set opts {}
    dict for {key value} $parsed {
        if {$key ni {offset sampletype images gap} || [dict exists $given -$key]} {
            dict set opts -$key $value
        }
    }
    # Numbers keep their spelling (checked, read by the format as written).
    foreach {word value} $pairs {
        set name [quorix::tools::optionname $word]
        if {$name in {-min -max -gamma}} { dict set opts $name [string trim $value] }
    }
    return $opts
}

# The full names of the options in a list of pairs, as a dict.
proc ::rawtool::givenNames {pairs} {
    set names {}
    foreach {word value} $pairs { dict set names [quorix::tools::optionname $word] 1 }
    return $names
}

# A format string "raw ..." of the format options that differ from their
# defaults.  Layout options of headerless data have no place in it.
proc ::rawtool::formatString {opts} {
    set defaults [quorix::tools::options {}]
    set fmt raw
    dict for {name value} $opts {
        set key [string range $name 1 end]
        if {$key in {offset sampletype images gap}} continue
        if {$value ne [dict get $defaults $key]} { lappend fmt $name $value }
    }
    return $fmt
}

# --- file names ---------------------------------------------------------------

# The name to hand to Tcl for a name the user gave (a leading tilde names a
# file in the current folder): the tools' rule.
interp alias {} ::rawtool::safePath {} ::quorix::tools::safePath

# The last component of a name, as plain text.
proc ::rawtool::baseName {path} {
    set tail [file tail [safePath $path]]
    expr {[string match ./* $tail] ? [string range $tail 2 end] : $tail}
}

# Refuses an input that is no file to read, naming what it is instead.
proc ::rawtool::checkInput {path} {
    set p [safePath $path]
    if {[file isdirectory $p]} {
        return -code error -errorcode {RAWTOOL INPUT DIRECTORY} "is a directory"
    }
    if {![file exists $p]} {
        return -code error -errorcode {RAWTOOL INPUT MISSING} "no such file"
    }
    if {[file isfile $p] && [file size $p] == 0} {
        return -code error -errorcode {RAWTOOL INPUT EMPTY} "the file is empty"
    }
}

# --- messages -----------------------------------------------------------------

# Reports a message on standard error (or to the parent of a worker).
# With once, a message said before in this run is not said again.
proc ::rawtool::say {text {once 0}} {
    variable saidOnce
    variable worker
    variable messages
    if {$once} {
        if {$text in $saidOnce} return
        lappend saidOnce $text
    }
    if {$worker} {
        lappend messages [list $text $once]
        return
    }
    clearBar
    puts stderr "rawtool: $text"
    drawBar
}

# Collapses a message to one line: a format's messages may hold line feeds
# and may stand twice when several parts of Tk report them.
proc ::rawtool::oneLine {msg} {
    set parts {}
    foreach part [split [string trim $msg] \n] {
        set part [string trim $part]
        if {$part ne "" && $part ni $parts} { lappend parts $part }
    }
    join $parts {; }
}

# --- Tk and the display --------------------------------------------------------

# Makes Tk and the raw format available, on a private X server when no
# display is set and the command may use one.
proc ::rawtool::needTk {{privateServer 1}} {
    if {[info commands ::tk] ne ""} return
    needDisplay $privateServer
    # Tk reads its own options from argv: give it none of ours.
    set ::argv {}
    set ::argc 0
    package require Tk
    wm withdraw .
    package require quorix::raw
}

proc ::rawtool::needDisplay {{privateServer 1}} {
    # Tk on Windows draws on the desktop: no X server.
    if {$::tcl_platform(platform) eq "windows"} return
    if {![info exists ::env(DISPLAY)] || $::env(DISPLAY) eq ""} {
        if {!$privateServer} {
            return -code error "no X display: DISPLAY is not set"
        }
        xdisplay::start
        if {[info exists ::env(RAWTOOL_DEBUG)]} {
            puts stderr "rawtool: private X server $::env(DISPLAY),\
                process [lindex [xdisplay::pids] end], folder [xdisplay::folder]"
        }
    }
}

# convert.tcl --
#
#	rawtool convert: the command line of a conversion, the plan of
#	outputs, and one file converted: its input opened, each image mapped
#	and written through the protected output of output.tcl.

namespace eval ::rawtool {
    variable outputFormats {png tiff ppm pgm gif raw}
    # The names' extensions of each output kind.
    variable extensions {png png tif tiff tiff tiff ppm ppm pgm pgm gif gif raw raw}
    # The sample depths each kind takes; the first is the default (TIFF's
    # default keeps the values of float and 16-bit data: see outputDepth).
    variable depths {png {8 16} tiff {8 16 32 64} ppm {8 16} pgm {8 16} gif {8} raw {}}
}

# The words of convert's own options: 1 for those that take a value.
proc ::rawtool::convertOptions {} {
    return {-o 1 --to 1 --depth 1 --8bit 0 --outdir 1 -j 1 --auto 0 --saturate 1
        --files-from 1 --shard 1 --worker 0 --follow 1 --pattern 1 --poll 1 --settle 1}
}

proc ::rawtool::cmdConvert {words} {
    variable progressAbove
    variable worker
    lassign [splitArgs convert $words [convertOptions]] opts tool files given
    set wanted {}
    foreach word {-o --to} {
        if {[dict exists $tool $word]} {
            if {[catch {outputFormat [dict get $tool $word]} wanted]} { usageError convert $wanted }
        }
    }
    set depth [expr {[dict exists $tool --depth] ? [dict get $tool --depth] : {}}]
    if {$depth ne "" && $wanted ne {}} {
        if {[catch {checkDepth [lindex $wanted 0] $depth} msg]} { usageError convert $msg }
    }
    set range [rangeSettings convert $opts $tool $given]
    # A file of a batch is measured, mapped and compressed on one thread:
    # the batch's files side by side (-j N) use the cores; a single file
    # uses the library's own.
    set settings [dict create opts $opts wanted $wanted range $range depth $depth \
        bytes [dict exists $tool --8bit] threads {}]
    if {[dict exists $tool --worker]} {
        set worker 1
        dict set settings threads 1
        quorix::tools::threads 1
        return [runWorker $settings]
    }
    set jobs 1
    if {[dict exists $tool -j]} {
        set jobs [dict get $tool -j]
        if {![string is integer -strict $jobs] || $jobs < 1} {
            usageError convert "-j takes the number of files converted at a time, 1 or more, not \"$jobs\""
        }
    }
    if {[dict exists $tool --follow]} {
        if {![dict exists $tool --outdir] || [llength $files]} {
            usageError convert "--follow DIR converts into a folder: give --outdir OUT and no input file"
        }
        set fmt [expr {$wanted eq {} ? {png} : [lindex $wanted 0]}]
        if {$fmt eq "gif" || [llength [lindex $wanted 1]]} {
            needTk
            checkWriterOptions $wanted
        }
        dict set settings tkOutput [expr {$fmt eq "gif"}]
        set outdir [dict get $tool --outdir]
        return [convertFollow [dict get $tool --follow] $outdir $fmt $settings $tool]
    }
    foreach option {--pattern --poll --settle} {
        if {[dict exists $tool $option]} { usageError convert "$option needs --follow" }
    }
    set files [batchInputs convert $files $tool]
    if {([dict exists $tool --files-from] || [dict exists $tool --shard])
            && ![dict exists $tool --outdir]} {
        usageError convert "--files-from and --shard convert into a folder: give --outdir DIR"
    }
    set plan {}
    if {[dict exists $tool --outdir]} {
        set dir [dict get $tool --outdir]
        if {![llength $files]} {
            # A shard of a short list may hold no file: nothing to do.
            if {[dict exists $tool --shard]} { return 0 }
            usageError convert "no input file given"
        }
        set fmt [expr {$wanted eq {} ? {png} : [lindex $wanted 0]}]
        set fmt [expr {$fmt eq "tiff" ? "tif" : $fmt}]
        if {[file exists [safePath $dir]] && ![file isdirectory [safePath $dir]]} {
            usageError convert "--outdir $dir is no directory"
        }
        foreach in $files {
            set name [file rootname [baseName $in]].$fmt
            lappend plan $in [expr {$dir in {. ./} ? $name : "[string trimright $dir /]/$name"}]
        }
    } else {
        if {[llength $files] != 2} {
            usageError convert "give one input and one output file, or --outdir DIR"
        }
        lappend plan {*}$files
        set out [lindex $files 1]
        if {[file isdirectory [safePath $out]]} {
            usageError convert "$out is a directory; give a file name, or --outdir $out to convert into it"
        }
        if {[string match */ $out]} {
            usageError convert "$out names a folder, and there is none: give a file name, or\
                --outdir $out to convert into it (made when missing)"
        }
        if {$wanted eq {}} {
            if {[catch {formatFromName [lindex $files 1]} fmt]} { usageError convert $fmt }
            if {$depth ne "" && [catch {checkDepth $fmt $depth} msg]} { usageError convert $msg }
        }
    }
    set total [expr {[llength $plan] / 2}]
    if {$total > 1} {
        dict set settings threads 1
        quorix::tools::threads 1
    }
    startProgress $total
    # Outputs that only Tk writes (GIF, and RAW display values with the
    # writer's options) need Tk and a display: checked once, here, before
    # any file is converted (a worker of -j N would find them failing for
    # each file).  Every other output is written by the tools' library.
    set fmt [expr {$wanted ne {} ? [lindex $wanted 0]
        : [dict exists $tool --outdir] ? "png" : [formatFromName [lindex $files 1]]}]
    dict set settings tkOutput [expr {$fmt eq "gif"}]
    if {$fmt eq "gif" || [llength [lindex $wanted 1]]} {
        needTk
        checkWriterOptions $wanted
    }
    if {[dict exists $tool --outdir]} {
        set dir [dict get $tool --outdir]
        if {[catch {file mkdir [safePath $dir]} msg]} {
            return -code error "cannot make the folder $dir: [::quorix::tools::posixReason $msg]"
        }
    }
    if {$jobs > 1 && $total > 1} {
        set failed [runParallel $plan $settings [expr {min($jobs, $total)}]]
    } else {
        set failed [runSequential $plan $settings]
    }
    finishBatch $failed $total
}

# The output format and writer options of a -o (or --to) value.
proc ::rawtool::outputFormat {wanted} {
    variable outputFormats
    set name [string tolower [lindex $wanted 0]]
    if {$name eq "tif"} { set name tiff }
    if {$name ni $outputFormats} {
        return -code error "unknown output format \"[lindex $wanted 0]\": must be [join $outputFormats {, }]"
    }
    if {$name ne "raw" && [llength $wanted] > 1} {
        return -code error "-o $name takes no options, only -o raw takes the writer's options"
    }
    list $name [lrange $wanted 1 end]
}

# The output format that a file name's extension names.
proc ::rawtool::formatFromName {path} {
    variable extensions
    set ext [string tolower [string trimleft [file extension [safePath $path]] .]]
    if {![dict exists $extensions $ext]} {
        return -code error "cannot tell the output format from \"$path\":\
            use a name ending in .png, .tif, .ppm, .pgm, .gif or .raw, or give --to"
    }
    dict get $extensions $ext
}

# Refuses a --depth that the output format cannot hold.
proc ::rawtool::checkDepth {fmt depth} {
    variable depths
    set allowed [dict get $depths $fmt]
    if {$depth ni $allowed} {
        if {![llength $allowed]} {
            return -code error "--depth: RAW output keeps the samples' values, or holds\
                display bytes with --8bit; it takes no depth"
        }
        return -code error "--depth $depth: $fmt output takes [join $allowed { or }] bits"
    }
}

# The depth of an output: the one asked for, else the format's first;
# TIFF keeps the values of samples that are not bytes (as 32-bit floats).
proc ::rawtool::outputDepth {fmt settings source} {
    variable depths
    if {[dict get $settings depth] ne ""} { return [dict get $settings depth] }
    set desc [dict get $source desc]
    if {$fmt eq "tiff" && $desc ne {} && [dict get $desc sampletype] ni {uint8 int8}} { return 32 }
    lindex [dict get $depths $fmt] 0
}

# Refuses writer options of -o raw that the writer refuses, by letting it
# write a one-pixel image with them.
proc ::rawtool::checkWriterOptions {wanted} {
    lassign $wanted fmt extra
    if {$fmt ne "raw" || ![llength $extra]} return
    if {[catch {optionDict $extra} wopts]} { usageError convert "-o raw: $wopts" }
    set img [image create photo -width 1 -height 1]
    try {
        if {[catch {$img data -format [formatString $wopts]} msg]} {
            usageError convert "-o raw: [oneLine $msg]"
        }
    } finally {
        image delete $img
    }
}

# Converts one planned file, refusing an output written before in the same
# run; writtenVar names the dict of outputs written so far.
proc ::rawtool::convertPlanned {in out settings writtenVar} {
    upvar 1 $writtenVar written
    set key [file normalize [safePath $out]]
    if {[dict exists $written $key]} {
        return -code error "would overwrite $out, converted from [dict get $written $key]"
    }
    try {
        convertOne $in $out $settings written
    } on error msg {
        return -code error [oneLine [headerHint $msg [dict get $settings opts]]]
    }
}

# Converts one file (a stack: each image into a file of its own, or the
# pages of one TIFF file).  Nothing is written when an output cannot be
# written as asked; each output is written under a temporary name beside
# it and put in place when complete, so a failed conversion leaves no
# partial file behind and an existing one as it was.  RAW data goes
# through the tools' library (no Tk), except into GIF, RAW display values
# and a PGM of colour, which Tk writes.  Returns the outputs written.
proc ::rawtool::convertOne {in out settings {writtenVar {}}} {
    if {$writtenVar ne ""} { upvar 1 $writtenVar written }
    set opts [dict get $settings opts]
    set wanted [dict get $settings wanted]
    lassign [expr {$wanted eq {} ? [list [formatFromName $out] {}] : $wanted}] fmt extra
    checkInput $in
    checkOutput $in $out
    set source [openInput $in $opts]
    try {
        set desc [dict get $source desc]
        set n [expr {$desc eq {} ? 1 : [dict get $desc images]}]
        set depth [outputDepth $fmt $settings $source]
        # A stack in a TIFF file is one file of pages.
        set pages [expr {$fmt eq "tiff" && $n > 1}]
        set outputs [outputNames $out [expr {$pages ? 1 : $n}]]
        foreach o $outputs {
            set key [file normalize [safePath $o]]
            if {[info exists written] && [dict exists $written $key]} {
                return -code error "would overwrite $o, converted from [dict get $written $key]"
            }
            checkOutput $in $o
        }
        set float [expr {$fmt eq "raw" && ![dict get $settings bytes] && ![llength $extra]
            && [keepsSamples $source]}]
        if {$fmt eq "raw" && !$float && $desc ne {} && [dict get $desc pixeltype] ne "byte"} {
            say "note: RAW output holds 8-bit display values, not the float or\
                16-bit samples of the input" 1
        }
        if {$n > 1 && !$pages} {
            say "$in: $n images, written as [lindex $outputs 0] to [lindex $outputs end]"
        }
        set held [dict get $source held]
        if {$held eq "" && ($fmt eq "tiff" || ($depth ne "" && $depth != 8))} {
            return -code error "[expr {$fmt eq "tiff" ? "TIFF" : "$depth-bit"}] output is made\
                from RAW data only, and this is a picture Tk reads"
        }
        if {$pages} {
            set mapping [exportMapping [stackRange $in $source $n $opts [dict get $settings range]]]
            writeOutput $in $out [list $held export @PATH@ -kind tiff \
                -depth $depth -image all {*}[exportThreads $settings] {*}$mapping]
            if {[info exists written]} { dict set written [file normalize [safePath $out]] $in }
            return $outputs
        }
        set i 0
        foreach o $outputs {
            if {$float} {
                writeOutput $in $o [list $held writeraw @PATH@ -image $i]
            } else {
                set mapped [fileRange $in $source $i $opts [dict get $settings range]]
                formatReport $in $source $mapped
                if {[exportable $source $fmt]} {
                    writeOutput $in $o [list $held export @PATH@ -kind $fmt -depth $depth \
                        -image $i {*}[exportThreads $settings] {*}[exportMapping $mapped]]
                } else {
                    needTk
                    set img [inputPhoto $source $i $mapped]
                    try {
                        writeOutput $in $o [list ::rawtool::writeImage $img @PATH@ $fmt $extra]
                    } finally {
                        image delete $img
                    }
                }
            }
            if {[info exists written]} { dict set written [file normalize [safePath $o]] $in }
            incr i
        }
    } finally {
        closeInput $source
    }
    return $outputs
}

# Whether the tools' library writes an output of held data itself: every
# format but GIF and RAW, and a PGM of grey data only (Tk makes the grey
# of colour).
proc ::rawtool::exportable {source fmt} {
    if {[dict get $source held] eq "" || $fmt in {gif raw}} { return 0 }
    expr {$fmt ne "pgm" || [dict get $source desc channels] < 3}
}

# The -threads option of an export, when the conversion sets it.
proc ::rawtool::exportThreads {settings} {
    set n [dict get $settings threads]
    expr {$n eq "" ? {} : [list -threads $n]}
}

# The mapping options of an export from the options of a conversion: the
# range it uses (gamma and -nomap come with the held image).
proc ::rawtool::exportMapping {opts} {
    list -min [dict get $opts -min] -max [dict get $opts -max]
}

# The options of a stack's pages in one file: one range over all pages,
# from the range that each page's own options would use.
proc ::rawtool::stackRange {in source n opts range} {
    if {[dict get $range saturate] eq "" && [llength [dict get $range given]] != 1} {
        return $opts
    }
    set los {}
    set his {}
    for {set i 0} {$i < $n} {incr i} {
        set page [fileRange $in $source $i $opts $range]
        if {[dict get $page -min] != [dict get $page -max]} {
            lappend los [dict get $page -min]
            lappend his [dict get $page -max]
        }
    }
    if {[llength $los]} {
        dict set opts -min [quorix::tools::rangeValue [tcl::mathfunc::min {*}$los]]
        dict set opts -max [quorix::tools::rangeValue [tcl::mathfunc::max {*}$his]]
    }
    return $opts
}

# Opens one input.  RAW data is held by the tools' library (its images are
# then put into photos: the format's own pixels, also for the layouts that
# only the tools read); data whose first line is no RAW header may be in a
# format that Tk reads, which is read into a photo at once.  Returns a
# dict: held (the handle, or {}), photo (or {}), desc (the held data's
# description, or {}).
proc ::rawtool::openInput {in opts} {
    set p [safePath $in]
    if {![catch {quorix::tools::open $p $opts} h eopts]} {
        set desc [$h info]
        set verdict [dict get $desc verdict]
        if {[dict get $desc found_bytes] < [dict get $desc expected_bytes]} {
            if {[catch {checkRoom $desc} msg]} {
                $h close
                return -code error -errorcode {RAWTOOL INPUT SIZE} $msg
            }
            say "$in: warning: data $verdict; the missing rows are black"
        } elseif {[dict get $desc found_bytes] > [dict get $desc expected_bytes]} {
            say "$in: warning: $verdict the image, which is left out; check the size and sample type"
        }
        return [dict create held $h photo {} desc $desc]
    }
    set rawMessage [headerHint [readReason $p $h] $opts $p]
    if {![dict get $opts -useheader]
            || [lrange [dict get $eopts -errorcode] 0 3] ne {QUORIX RAW HEADER Magic}} {
        return -code error $rawMessage
    }
    if {[formatString $opts] ne "raw"} {
        return -code error "format options apply to RAW input only, and this is no RAW data"
    }
    # Other formats are read by Tk.
    needTk
    if {[catch {image create photo -file $p} img]} {
        if {[string match "couldn't recognize data*" $img]} {
            return -code error "neither RAW data nor an image format that Tk reads\
                (data without a header needs -useheader 0 and its size)"
        }
        return -code error [string map [list $p $in] $img]
    }
    dict create held {} photo $img desc {}
}

# Refuses short data whose image would need more memory than there is (a
# header that claims far more than the file holds): one message instead of
# black rows that cannot be made.  The image of a conversion takes at
# least 4 bytes a pixel (Tk's photo, or the mapped rows).
proc ::rawtool::checkRoom {desc} {
    dict with desc {}
    quorix::tools::checkRoom $desc [expr {wide($width) * $height * $images * 4}]
}

proc ::rawtool::closeInput {source} {
    if {[dict get $source held] ne ""} { [dict get $source held] close }
    if {[dict get $source photo] ne ""} { image delete [dict get $source photo] }
}

# The photo of one image of an input, mapped with the options' range; the
# caller deletes it.
proc ::rawtool::inputPhoto {source image opts} {
    set img [image create photo]
    if {[dict get $source held] eq ""} {
        $img copy [dict get $source photo]
        return $img
    }
    try {
        [dict get $source held] put $img -image $image \
            -min [dict get $opts -min] -max [dict get $opts -max]
    } on error {msg eopts} {
        image delete $img
        return -code error -options $eopts $msg
    }
    return $img
}

# With -verbose 1, the format's own report (and statistics) of a RAW input
# that the format reads, on standard output: the input is read once more
# through the format with the options of the conversion.
proc ::rawtool::formatReport {in source opts} {
    if {![dict get $opts -verbose] || [dict get $source held] eq "" || ![formatReads $source]} {
        return
    }
    # Headerless samples given by -sampletype are the format's pixel type.
    dict set opts -pixeltype [dict get $source desc pixeltype]
    needTk
    if {[catch {image delete [image create photo -file [safePath $in] -format [formatString $opts]]} msg]} {
        say "$in: no report of the format: [readReason [safePath $in] $msg]"
    }
}

# Whether the format itself reads held data: no layout or sample type of
# the tools only.
proc ::rawtool::formatReads {source} {
    set desc [dict get $source desc]
    expr {[dict get $desc sampletype] in {uint8 uint16 float32}
        && ![dict get $desc offset] && [dict get $desc images] == 1}
}

# Whether held data is written as RAW float: data without a header whose
# samples are not bytes, and data that the format itself cannot read (a
# layout of the tools only), keep their values.
proc ::rawtool::keepsSamples {source} {
    set desc [dict get $source desc]
    expr {$desc ne {} && ((![dict get $desc header] && [dict get $desc sampletype] ne "uint8")
        || ![formatReads $source])}
}

# The outputs of an input of n images: OUT itself for one, else one per
# image, numbered from 1 before the extension (frames-01.png ...).
proc ::rawtool::outputNames {out n} {
    if {$n <= 1} { return [list $out] }
    set digits [string length $n]
    set root [string range $out 0 end-[string length [file extension [safePath $out]]]]
    set ext [file extension [safePath $out]]
    set names {}
    for {set i 1} {$i <= $n} {incr i} {
        lappend names [format "%s-%0*d%s" $root $digits $i $ext]
    }
    return $names
}

# Writes a photo to a file by the name path in one of the output formats;
# out is the name the user gave, for messages.
proc ::rawtool::writeImage {img path fmt extra} {
    switch -- $fmt {
        pgm {
            set grey [greyBytes $img]
            set f [open $path {WRONLY CREAT TRUNC BINARY}]
            try {
                puts -nonewline $f "P5\n[image width $img] [image height $img]\n255\n$grey"
            } finally {
                close $f
            }
        }
        raw {
            if {[catch {optionDict $extra} wopts]} {
                return -code error "-o raw: $wopts"
            }
            if {![dict exists [givenNames $extra] -nchan]} {
                dict set wopts -nchan [expr {[isGrey $img] ? 1 : 3}]
            }
            $img write $path -format [formatString $wopts]
        }
        gif {
            # A grey picture of all 256 levels loses its rarest one.
            ::quorix::tools::giflevels $img
            if {[catch {$img write $path -format [list gif {*}$extra]} msg]} {
                if {$msg eq "too many colors"} {
                    set msg "the image has more than 255 colours, more than Tk's GIF\
                        writer takes: convert to PNG or PPM instead"
                }
                return -code error $msg
            }
        }
        default {
            $img write $path -format [list $fmt {*}$extra]
        }
    }
}

# Whether every pixel of a photo is grey: Tk's grey of a pixel whose red,
# green and blue are equal is that value, and of any other pixel differs.
proc ::rawtool::isGrey {img} {
    expr {[$img data -format ppm -grayscale] eq [$img data -format ppm]}
}

# The grey bytes of a photo as Tk makes them, a byte per pixel: the red of
# a copy in Tk's grey, as the format writes one channel.
proc ::rawtool::greyBytes {img} {
    set grey [image create photo]
    try {
        $grey put [$img data -format ppm -grayscale] -format ppm
        set raw [binary decode base64 [$grey data -format {raw -nchan 1}]]
    } finally {
        image delete $grey
    }
    string range $raw [string first "PixelType=byte\n" $raw]+15 end
}

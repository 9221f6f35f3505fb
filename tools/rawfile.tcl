# rawfile.tcl --
#
#	RAW files read directly, without Tk: the format option list as the
#	"raw" photo format takes it, the seven header lines, the data size
#	expected and found, per-channel minimum and maximum of the samples and
#	single samples.  rawtool's info command and the viewer use it.

namespace eval ::rawfile {
    # The format's options in its own order, with their defaults.
    variable optionNames {-verbose -width -height -nchan -byteorder -scanorder
        -pixeltype -min -max -gamma -useheader -nomap}
    variable keywords {
        -byteorder {Intel Motorola}
        -scanorder {TopDown BottomUp}
        -pixeltype {float short byte}
    }
    variable flagWords {1 1 true 1 on 1 0 0 false 0 off 0}
    variable sampleSize {float 4 short 2 byte 1}
    # Samples measured per read: bounds the memory of one step.
    variable chunkSamples 262144
}

# The host's byte order under the format's names.
proc ::rawfile::hostOrder {} {
    expr {$::tcl_platform(byteOrder) eq "littleEndian" ? "Intel" : "Motorola"}
}

proc ::rawfile::defaults {} {
    dict create -verbose 0 -width 128 -height 128 -nchan 1 \
        -byteorder [hostOrder] -scanorder TopDown -pixeltype byte \
        -min 0.0 -max 0.0 -gamma 1.0 -useheader 1 -nomap 0
}

# Resolves an option word to its full name, with the format's message for
# words that are no option or that abbreviate several.
proc ::rawfile::optionName {word} {
    variable optionNames
    tcl::prefix match -message "format option" $optionNames $word
}

# Resolves a keyword value the way the format does: the value may be any
# beginning of a keyword, the first keyword in the list winning.
proc ::rawfile::keywordValue {option value} {
    variable keywords
    variable flagWords
    if {$option in {-verbose -useheader -nomap}} {
        foreach {word flag} $flagWords {
            if {[string equal -length [string length $value] $value $word]
                    && [string length $value] <= [string length $word]} {
                return $flag
            }
        }
        return -code error "invalid [string range $option 1 end] value \"$value\":\
            should be 1 or 0, on or off, true or false"
    }
    set words [dict get $keywords $option]
    foreach word $words {
        if {[string length $value] <= [string length $word]
                && [string equal -length [string length $value] $value $word]} {
            return $word
        }
    }
    return -code error "invalid [string range $option 1 end] value \"$value\":\
        should be [join [lrange $words 0 end-1] {, }] or [lindex $words end]"
}

# Parses a list of option and value pairs into a dict of every option with
# full names and resolved values.  Numbers must be numbers here, although
# the format itself would read "abc" as 0: a tool should say so instead.
proc ::rawfile::parseOptions {pairs} {
    set opts [defaults]
    if {[llength $pairs] % 2} {
        set word [lindex $pairs end]
        optionName $word
        return -code error "no value for option \"$word\""
    }
    foreach {word value} $pairs {
        set name [optionName $word]
        switch -- $name {
            -width - -height - -nchan {
                if {![string is entier -strict $value]} {
                    return -code error "expected an integer for $name but got \"$value\""
                }
            }
            -min - -max - -gamma {
                if {![string is double -strict $value]} {
                    return -code error "expected a number for $name but got \"$value\""
                }
                # The format would only print a warning and apply no gamma.
                if {$name eq "-gamma" && !($value > 0.01 && $value <= 100)} {
                    return -code error "-gamma must be above 0.01 and at most 100, not $value"
                }
            }
            default { set value [keywordValue $name $value] }
        }
        dict set opts $name $value
    }
    return $opts
}

# The options as a format string for the photo format, keeping only those
# that differ from the defaults.
proc ::rawfile::formatString {opts} {
    set fmt raw
    set def [defaults]
    dict for {name value} $opts {
        if {$value ne [dict get $def $name]} { lappend fmt $name $value }
    }
    return $fmt
}

# Reads one header line of at most 99 bytes before its line feed.
proc ::rawfile::headerLine {chan number} {
    set line [read $chan 100]
    set nl [string first \n $line]
    if {$nl < 0} {
        if {[string length $line] == 100} {
            return -code error "header line $number is longer than 99 bytes"
        }
        return -code error "the data ends in header line $number"
    }
    # Give back what was read beyond the line.
    seek $chan [expr {$nl + 1 - [string length $line]}] current
    set line [string range $line 0 $nl-1]
    set zero [string first \0 $line]
    if {$zero >= 0} { set line [string range $line 0 $zero-1] }
    return $line
}

# A header line for a message: quoted, at most 40 characters, with bytes
# that are not printable shown as "?".
proc ::rawfile::quote {line} {
    set text [regsub -all {[^\x20-\x7e]} [string range $line 0 39] ?]
    if {[string length $line] > 40} { append text ... }
    return "\"$text\""
}

# Parses the seven header lines from a channel in binary mode; leaves the
# channel at the first sample.  Returns a dict width height nchan
# byteorder scanorder pixeltype.
proc ::rawfile::readHeader {chan} {
    set ws {[ \t\r\v\f]*}
    set fields {
        Magic word {RAW} magic
        Width int {} width
        Height int {} height
        NumChan int {1 3} nchan
        ByteOrder word {Intel Motorola} byteorder
        ScanOrder word {TopDown BottomUp} scanorder
        PixelType word {float short byte} pixeltype
    }
    set header {}
    set number 0
    foreach {key kind accepted field} $fields {
        set line [headerLine $chan [incr number]]
        if {$kind eq "int"} {
            # Leading zeros are decimal here, not Tcl's octal.
            if {![regexp "^$key=$ws\(\[+-\]?)0*(\[0-9\]+)" $line -> sign digits]
                    || [catch {expr {int([string cat $sign $digits])}} value]
                    || $value > 0x7FFFFFFF || $value < -0x80000000} {
                return -code error "header line $number: cannot read $key from [quote $line]"
            }
            set value [expr {$value + 0}]
            if {$value <= 0} {
                return -code error "header line $number: $key must be greater than zero, not $value"
            }
            if {$accepted ne "" && $value ni $accepted} {
                return -code error "header line $number: $key must be [join $accepted { or }], not $value"
            }
        } else {
            if {![regexp "^$key=$ws\(\[^ \t\r\v\f\]+)" $line -> value]} {
                return -code error "header line $number: cannot read $key from [quote $line]"
            }
            if {$value ni $accepted} {
                return -code error "header line $number: $key must be [join $accepted { or }], not \"$value\""
            }
        }
        dict set header $field $value
    }
    dict unset header magic
    return $header
}

# Describes a file: its header (or the options for headerless data), the
# header's length and the data size expected and found.
proc ::rawfile::describe {path opts} {
    variable sampleSize
    set chan [open $path rb]
    try {
        if {[dict get $opts -useheader]} {
            set desc [readHeader $chan]
            dict set desc headerLength [tell $chan]
        } else {
            set desc [dict create width [dict get $opts -width] \
                height [dict get $opts -height] nchan [dict get $opts -nchan] \
                byteorder [dict get $opts -byteorder] \
                scanorder [dict get $opts -scanorder] \
                pixeltype [dict get $opts -pixeltype] headerLength 0]
            foreach f {width height nchan} {
                if {[dict get $desc $f] <= 0} {
                    return -code error "-$f must be greater than zero for data without a header"
                }
            }
            if {[dict get $desc nchan] > 4} {
                return -code error "-nchan must be 1 to 4, not [dict get $desc nchan]"
            }
        }
    } finally {
        close $chan
    }
    dict with desc {}
    set size [dict get $sampleSize $pixeltype]
    dict set desc sampleSize $size
    dict set desc rowBytes [expr {$width * $nchan * $size}]
    dict set desc expected [expr {$width * $height * $nchan * $size}]
    dict set desc found [expr {[file size $path] - $headerLength}]
    return $desc
}

# "complete", "short by N bytes" or "N bytes beyond the image".
proc ::rawfile::sizeVerdict {desc} {
    set diff [expr {[dict get $desc found] - [dict get $desc expected]}]
    if {$diff == 0} { return complete }
    if {$diff < 0} { return "short by [expr {-$diff}] bytes" }
    return "$diff bytes beyond the image"
}

# The binary scan code of one sample.
proc ::rawfile::scanCode {desc} {
    set big [expr {[dict get $desc byteorder] eq "Motorola"}]
    switch -- [dict get $desc pixeltype] {
        float { expr {$big ? "R" : "r"} }
        short { expr {$big ? "Su" : "su"} }
        byte { return cu }
    }
}

# A loop over one chunk of samples that updates per-channel minimum and
# maximum, for n channels.  Samples that are not numbers fail every
# comparison, so they change neither; for floats they are also counted.
proc ::rawfile::measureLambda {n float} {
    set vars {}
    set body {}
    for {set c 0} {$c < $n} {incr c} {
        lappend vars x$c
        append body "
            if {\$x$c > \$hi$c} {set hi$c \$x$c}
            if {\$x$c < \$lo$c} {set lo$c \$x$c}"
        if {$float} { append body "
            if {\$x$c != \$x$c} {incr nan}" }
    }
    set init {}
    set result {}
    for {set c 0} {$c < $n} {incr c} {
        append init "lassign \[lindex \$state $c\] lo$c hi$c\n"
        lappend result "\[list \$lo$c \$hi$c\]"
    }
    list {values state nan} "$init
        foreach [list $vars] \$values {$body
        }
        list \[list [join $result]\] \$nan"
}

# Measures every complete stored row: returns a dict rows (the number of
# complete rows), min and max (lists, one value per channel, empty when no
# row is complete) and nan (samples that are not numbers).
proc ::rawfile::measure {path desc} {
    variable chunkSamples
    dict with desc {}
    set rows [expr {$rowBytes > 0 ? min($height, max(0, $found) / $rowBytes) : 0}]
    set state [lrepeat $nchan {Inf -Inf}]
    set nan 0
    set lambda [measureLambda $nchan [expr {$pixeltype eq "float"}]]
    set code [scanCode $desc]
    set rowsPerChunk [expr {max(1, $chunkSamples / max(1, $width * $nchan))}]
    set chan [open $path rb]
    try {
        seek $chan $headerLength
        for {set r 0} {$r < $rows} {incr r $rowsPerChunk} {
            set n [expr {min($rowsPerChunk, $rows - $r)}]
            binary scan [read $chan [expr {$n * $rowBytes}]] $code* values
            lassign [apply $lambda $values $state $nan] state nan
        }
    } finally {
        close $chan
    }
    set lo {}
    set hi {}
    if {$rows > 0} {
        foreach pair $state {
            lappend lo [lindex $pair 0]
            lappend hi [lindex $pair 1]
        }
    }
    dict create rows $rows min $lo max $hi nan $nan
}

# The samples of the pixel at column x of image row y (the top row is 0),
# or an empty list when that part of the file is missing.
proc ::rawfile::sample {path desc x y} {
    dict with desc {}
    set stored [expr {$scanorder eq "BottomUp" ? $height - 1 - $y : $y}]
    set pos [expr {$headerLength + $stored * $rowBytes + $x * $nchan * $sampleSize}]
    set chan [open $path rb]
    try {
        seek $chan $pos
        set bytes [read $chan [expr {$nchan * $sampleSize}]]
    } finally {
        close $chan
    }
    if {[string length $bytes] < $nchan * $sampleSize} { return {} }
    binary scan $bytes [scanCode $desc]* values
    return $values
}

# A sample value for people: integers as they are, floats in the fewest
# digits that give back the same single-precision value.
proc ::rawfile::formatValue {value} {
    if {[string is entier -strict $value]} { return $value }
    if {[catch {expr {double($value)}}] || $value in {Inf -Inf}} { return $value }
    binary scan [binary format r $value] r exact
    foreach digits {6 7 8 9} {
        set text [format %.${digits}g $value]
        binary scan [binary format r $text] r back
        if {$back == $exact} { return $text }
    }
    return $text
}

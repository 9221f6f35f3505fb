# info.tcl --
#
#	rawtool info: the header, data size and per-channel statistics of
#	each file from the tools' library, as text or as JSON.

proc ::rawtool::cmdInfo {words} {
    lassign [splitArgs info $words {--json 0}] opts tool files
    if {![llength $files]} { usageError info "no file given" }
    set json [dict exists $tool --json]
    set failed {}
    set objects {}
    foreach path $files {
        if {[catch {checkInput $path; quorix::tools::inspect [safePath $path] $opts} d]} {
            say "$path: [headerHint [readReason [safePath $path] $d] $opts]"
            lappend failed $path
            continue
        }
        if {$json} {
            lappend objects [jsonInfo $path $d]
        } else {
            puts [infoText $path $d]
        }
    }
    if {$json} {
        fconfigure stdout -encoding utf-8
        puts "\[[join $objects ,\n]\]"
    }
    finishBatch $failed [llength $files]
}

# The reason in a message of the tools' library about the file p: without
# the leading 'cannot read "p": ', and with a quoted header line shortened
# to 40 characters, bytes that do not print shown as "?".
proc ::rawtool::readReason {p msg} {
    set msg [oneLine $msg]
    set prefix "cannot read \"$p\": "
    if {[string first $prefix $msg] == 0} {
        set msg [string range $msg [string length $prefix] end]
    }
    set tag "Error reading header line ("
    set at [string first $tag $msg]
    set end [string first ")" $msg [expr {$at + [string length $tag]}]]
    if {$at >= 0 && $end > $at} {
        set line [string range $msg [expr {$at + [string length $tag]}] [expr {$end - 1}]]
        set shown [regsub -all {[^\x20-\x7e]} [string range $line 0 39] ?]
        if {[string length $line] > 40} { append shown ... }
        set msg [string replace $msg [expr {$at + [string length $tag]}] [expr {$end - 1}] $shown]
    }
    return $msg
}

# A message about the first header line, when the data was read for a
# header, with the pointer to what headerless data needs.
proc ::rawtool::headerHint {msg opts} {
    if {[dict get $opts -useheader] && [string match "*header field Magic*" $msg]} {
        append msg " (data without a header needs -useheader 0 and its size)"
    }
    return $msg
}

# A sample value for people: integers as they are, floats in the digits
# the library gives (at most 9 significant ones), without a trailing ".0".
proc ::rawtool::sampleText {v} {
    if {[string is entier -strict $v] || $v in {NaN Inf -Inf}} { return $v }
    format %.9g $v
}

# A derived number (mean, deviation) for people: 6 significant digits, but
# the whole part of a large one in full (1264091.5, not 1.26409e+06).
proc ::rawtool::shortNumber {v} {
    if {[string is entier -strict $v] || $v in {NaN Inf -Inf}} { return $v }
    if {abs($v) >= 1e5 && abs($v) < 1e15} { return [regsub {\.0$} [format %.1f $v] {}] }
    format %.6g $v
}

proc ::rawtool::infoText {path d} {
    dict with d {}
    set lines {}
    if {$header} {
        lappend lines "$path: RAW header"
    } else {
        lappend lines "$path: data without a header"
    }
    lappend lines "  size:       $width x $height pixels, $channels\
        channel[expr {$channels == 1 ? {} : {s}}]"
    lappend lines "  samples:    $pixeltype, $byteorder byte order, rows $scanorder"
    if {$offset || $images > 1 || $gap} {
        lappend lines "  layout:     $images image[expr {$images == 1 ? {} : {s}}],\
            $offset bytes before the first, $gap between images"
    }
    lappend lines "  data:       $expected_bytes bytes expected, $found_bytes found ($verdict)"
    set over [expr {$rows == $height * $images ? {} : " (over the $rows complete rows)"}]
    set names [expr {$channels == 3 ? {red green blue} : {}}]
    set c 0
    foreach s $stats {
        if {$channels == 1} {
            set label "range:     "
        } else {
            set label [format "%-11s" "[expr {$names eq {} ? "channel $c" : [lindex $names $c]}]:"]
        }
        incr c
        if {$rows == 0} {
            lappend lines "  $label none (no complete row)"
            continue
        }
        if {[dict get $s count] == 0} {
            lappend lines "  $label none (no sample is a finite number)$over"
        } else {
            lappend lines "  $label min [sampleText [dict get $s min]], max [sampleText [dict get $s max]]$over"
            lappend lines "              mean [shortNumber [dict get $s mean]],\
                standard deviation [shortNumber [dict get $s std]]"
            set p [lmap {k v} [dict get $s percentiles] {string cat "$k %: " [sampleText $v]}]
            lappend lines "              percentiles [join $p {, }]"
        }
        set counts "[dict get $s count] finite samples"
        if {$sampletype in {float32 float64}} {
            append counts ", [dict get $s nan] not a number, [dict get $s posinf] +Inf,\
                [dict get $s neginf] -Inf"
        }
        lappend lines "              $counts"
    }
    join $lines \n
}

# A JSON string.
proc ::rawtool::jsonString {s} {
    set out \"
    foreach ch [split [string map {\\ \\\\ \" \\\" \n \\n \r \\r \t \\t} $s] ""] {
        scan $ch %c code
        append out [expr {$code < 32 || $code == 127 ? [format \\u%04x $code] : $ch}]
    }
    append out \"
}

# A JSON number: integers as they are, others in 9 significant digits (of
# the single-precision value itself when isFloat); values that are no
# finite number are null.
proc ::rawtool::jsonNumber {v {isFloat 0}} {
    if {[string is entier -strict $v]} { return $v }
    if {$v in {NaN Inf -Inf} || ![string is double -strict $v]} { return null }
    if {$isFloat} { binary scan [binary format r $v] r v }
    format %.9g $v
}

# One file's object of info --json.
proc ::rawtool::jsonInfo {path d} {
    set fields [list "\"file\": [jsonString $path]" \
        "\"header\": [expr {[dict get $d header] ? {true} : {false}}]"]
    foreach key {width height channels} { lappend fields "\"$key\": [dict get $d $key]" }
    foreach key {pixeltype byteorder scanorder sampletype} {
        lappend fields "\"$key\": [jsonString [dict get $d $key]]"
    }
    foreach key {offset images gap expected_bytes found_bytes} {
        lappend fields "\"$key\": [dict get $d $key]"
    }
    lappend fields "\"complete\": [expr {[dict get $d complete] ? {true} : {false}}]"
    set channels {}
    set isFloat [expr {[dict get $d sampletype] eq "float32"}]
    foreach s [dict get $d stats] {
        set f {}
        foreach key {count min max mean std nan} {
            lappend f "\"$key\": [jsonNumber [dict get $s $key] [expr {$isFloat && $key in {min max}}]]"
        }
        lappend f "\"inf\": [expr {[dict get $s posinf] + [dict get $s neginf]}]"
        lappend f "\"posinf\": [dict get $s posinf]" "\"neginf\": [dict get $s neginf]"
        set p [lmap {k v} [dict get $s percentiles] {string cat [jsonString $k] ": " [jsonNumber $v $isFloat]}]
        lappend f "\"percentiles\": {[join $p {, }]}"
        lappend channels "{[join $f {, }]}"
    }
    lappend fields "\"stats\": \[[join $channels {, }]\]"
    return "{[join $fields {, }]}"
}

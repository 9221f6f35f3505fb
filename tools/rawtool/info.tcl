# info.tcl --
#
#	rawtool info: the header, data size and per-channel statistics of
#	each file from the tools' library, as text or as JSON.

proc ::rawtool::cmdInfo {words} {
    lassign [splitArgs info $words {--json 0 --percentiles 1 --summary 0 --files-from 1}] \
        opts tool files given
    set files [batchInputs info $files $tool]
    if {![llength $files]} { usageError info "no file given" }
    set json [dict exists $tool --json]
    set percentiles {}
    if {[dict exists $tool --percentiles]} {
        # Commas or spaces between them.
        set percentiles [list -percentiles [split [string map {, { }} [dict get $tool --percentiles]]]]
        if {[catch {quorix::tools::inspect -data [binary format c 0] \
                {-useheader 0 -width 1 -height 1 -pixeltype byte} {*}$percentiles} msg]} {
            usageError info "--percentiles: $msg"
        }
    }
    if {[dict exists $tool --summary]} {
        return [infoSummary $files $opts $percentiles $json]
    }
    set failed {}
    set objects {}
    foreach path $files {
        if {[catch {checkInput $path; quorix::tools::inspect [safePath $path] $opts {*}$percentiles} d]} {
            say "$path: [headerHint [readReason [safePath $path] $d] $opts [safePath $path]]"
            lappend failed $path
            continue
        }
        overriddenNote $d $given
        byteOrderHint $path [safePath $path] $d $opts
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

# The reason in a message of the tools' library about the file p, and the
# pointer to what headerless data needs: the tools' wording.
proc ::rawtool::readReason {p msg} {
    quorix::tools::readReason $p $msg
}

proc ::rawtool::headerHint {msg opts {path {}}} {
    quorix::tools::headerHint $msg [dict get $opts -useheader] $path \
        "data without a header needs -useheader 0 and its size"
}

# The options that describe data without a header, which a file with a
# header overrides: said once per run, not silently ignored.
proc ::rawtool::overriddenNote {desc given} {
    if {![dict get $desc header]} return
    set layout {-width -height -nchan -pixeltype -byteorder -scanorder -sampletype -offset -images -gap}
    set ignored [lmap name $given { expr {$name in $layout ? $name : [continue]} }]
    if {![llength $ignored]} return
    say "note: a file with a header takes its size and layout from it, not from\
        [join [lsort -unique $ignored] {, }] (options for data without a header, -useheader 0)" 1
}

# For headerless data that reads far better in the other byte order (the
# tools library's rule, quorix::tools::byteorderhint: floats mostly no
# number or beyond 1e30 or below 1e-30, or neighbouring samples much
# closer), a word on standard error.
proc ::rawtool::byteOrderHint {path file desc opts} {
    if {[dict get $desc header]} return
    if {[catch {quorix::tools::byteorderhint $file $opts} hint]} return
    if {[dict get $hint reason] eq ""} return
    say "$path: [dict get $hint reason]: is the data -byteorder [dict get $hint likely]?"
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
    lappend lines {*}[statsLines $stats $channels $sampletype $rows $over]
    join $lines \n
}

# The lines of info's text for per-channel statistics over rows complete
# rows (over: a note after the range, or empty).
proc ::rawtool::statsLines {stats channels sampletype rows over} {
    set lines {}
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
    return $lines
}

# info --summary: the statistics of all the readable files together; the
# files left out are named on standard error, and make the exit status 1.
proc ::rawtool::infoSummary {files opts percentiles json} {
    set failed {}
    set given {}
    set safe {}
    foreach path $files {
        if {[catch {checkInput $path} msg]} {
            say "$path: $msg"
            lappend failed $path
            continue
        }
        lappend safe [safePath $path]
        dict set given [safePath $path] $path
    }
    if {[catch {quorix::tools::inspectset $safe $opts {*}$percentiles} d]} {
        say [oneLine $d]
        return 1
    }
    foreach pair [dict get $d failed] {
        lassign $pair p msg
        set path [dict get $given $p]
        say "$path: [headerHint [readReason $p $msg] $opts $p]"
        lappend failed $path
    }
    set names [lmap p [dict get $d files] {dict get $given $p}]
    if {$json} {
        fconfigure stdout -encoding utf-8
        puts [jsonSummary $names [dict get $d failed] $given $d]
    } else {
        puts [summaryText $names $d]
    }
    finishBatch $failed [llength $files]
}

proc ::rawtool::summaryText {names d} {
    dict with d {}
    set n [llength $names]
    if {$n == 0} { return "summary: no file could be read" }
    set plural {{n} {expr {$n == 1 ? {} : {s}}}}
    set head "summary of $n file[apply $plural $n]: $images image[apply $plural $images],"
    append head " $channels channel[apply $plural $channels] of $sampletype"
    set lines [list $head]
    lappend lines {*}[statsLines $stats $channels $sampletype $rows " (over $rows complete rows)"]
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

# A JSON number: integers as they are, others in the digits that read
# back as the same value: for double the fewest that do (Tcl's own, at
# most 17 significant ones), 9 of the single-precision value itself for
# float; values that are no finite number are null.
proc ::rawtool::jsonNumber {v {precision single}} {
    if {[string is entier -strict $v]} { return $v }
    if {$v in {NaN Inf -Inf} || ![string is double -strict $v]} { return null }
    switch -- $precision {
        float { binary scan [binary format r $v] r v; return [format %.9g $v] }
        double { return [expr {double($v)}] }
    }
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
    lappend fields "\"stats\": [jsonStats [dict get $d sampletype] [dict get $d stats]]"
    return "{[join $fields {, }]}"
}

# info --summary --json: one object for the set.
proc ::rawtool::jsonSummary {names failed given d} {
    set fields [list "\"files\": \[[join [lmap p $names {jsonString $p}] {, }]\]"]
    set out [lmap pair $failed {
        lassign $pair p msg
        string cat "{\"file\": [jsonString [dict get $given $p]], \"error\": [jsonString [oneLine $msg]]}"
    }]
    lappend fields "\"failed\": \[[join $out {, }]\]"
    lappend fields "\"sampletype\": [jsonString [dict get $d sampletype]]"
    foreach key {channels images rows} { lappend fields "\"$key\": [dict get $d $key]" }
    lappend fields "\"stats\": [jsonStats [dict get $d sampletype] [dict get $d stats]]"
    return "{[join $fields {, }]}"
}

# The JSON array of per-channel statistics of samples of type.
proc ::rawtool::jsonStats {type stats} {
    set channels {}
    # Sample values (min, max, percentiles) of float64 data in the digits of
    # a double, of float32 data in the 9 of a float; means and deviations
    # are doubles whatever the data: each number reads back as it is.
    set samples [expr {$type eq "float64" ? "double" : $type eq "float32" ? "float" : "single"}]
    set derived double
    foreach s $stats {
        set f {}
        foreach key {count min max mean std nan} {
            lappend f "\"$key\": [jsonNumber [dict get $s $key] [expr {$key in {min max} ? $samples : $derived}]]"
        }
        lappend f "\"inf\": [expr {[dict get $s posinf] + [dict get $s neginf]}]"
        lappend f "\"posinf\": [dict get $s posinf]" "\"neginf\": [dict get $s neginf]"
        set p [lmap {k v} [dict get $s percentiles] {string cat [jsonString $k] ": " [jsonNumber $v $samples]}]
        lappend f "\"percentiles\": {[join $p {, }]}"
        lappend channels "{[join $f {, }]}"
    }
    return "\[[join $channels {, }]\]"
}

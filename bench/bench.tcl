# bench.tcl --
#
#	Benchmarks of the "raw" photo format against Tk's own PGM/PPM handlers
#	and against floors (the least work for the same bytes, from the helper
#	extension floors.cpp): through Tcl's channels (Tcl_Read, Tcl_Write)
#	and on the file descriptor (read(), write() in large blocks), the
#	physical limit.
#
#	Without --group, this is the driver: it writes the test images once,
#	runs every comparison in a fresh tclsh of its own, prints the table and
#	writes the results file.  With --group NAME, it is one such child: it
#	times the contenders of one comparison, interleaved in the same
#	process, after one warm-up each, and writes the medians to --out.
#
#	tclsh bench.tcl --pkgdir DIR --helper LIB --data DIR --results FILE
#	    ?--runs N? ?--buildtype T? ?--only GLOB? ?--size N? ?--strict 1?
#	--size sets the image size (4096); --strict 1 exits with status 1 when
#	a comparison or contender failed or a pixel or byte check did not pass.
#	--short 1 runs only the reads and writes that Tk's own PGM/PPM
#	handlers do too and reports them in a short table against those
#	(bench/run.sh --tcl 9.0); --section NAME names the section of the
#	results file that the run writes (bench).
#	tclsh bench.tcl --group NAME --profile LABEL --pkgdir ... --helper ...
#	    --data ...    runs one contender once, untimed (see profile.sh).
#	--versus {TCLSH PKGDIR HELPER} times every read once more in
#	processes that alternate between this Tcl and another one (the same
#	files, three rounds, the median of seven reads in each process) and
#	reports each read on this Tcl against the same read on the other.
#	Needs an X display (run under xvfb-run -a).  BENCH_RUNS overrides the
#	number of timed runs (at least 5).

package require Tcl 8.6-
source [file join [file dirname [info script]] sections.tcl]
source [file join [file dirname [info script]] common.tcl]

array set opt {
    --pkgdir "" --helper "" --data "" --results "" --runs 9
    --buildtype "" --group "" --out "" --only * --profile ""
    --size 4096 --strict 0 --short 0 --section bench --versus ""
}
if {[info exists ::env(BENCH_RUNS)]} { set opt(--runs) $::env(BENCH_RUNS) }
foreach {k v} $argv {
    if {![info exists opt($k)]} { error "unknown option $k" }
    set opt($k) $v
}
if {$opt(--runs) < 5} { set opt(--runs) 5 }

# The image size of the main cases, and of the size sweep: an eighth of it
# to twice it.
set N $opt(--size)
set SWEEP [list [expr {$N / 8}] [expr {$N / 4}] [expr {$N / 2}] $N [expr {$N * 2}]]

# Bump when the generated images change, so old ones are rewritten.
set DATA_VERSION 1

proc dataFile {name} { file join $::opt(--data) $name }

# Length of the header that bench::genraw writes.
proc rawHeaderLen {w h nchan type} {
    string length "Magic=RAW\nWidth=$w\nHeight=$h\nNumChan=$nchan\nByteOrder=Intel\nScanOrder=TopDown\nPixelType=$type\n"
}

proc sampleSize {type} { dict get {float 4 short 2 byte 1} $type }

# ------------------------------------------------------------------------
# Child: one comparison.

# Runs one contender once: reps times its body, timed, each followed by its
# cleanup, untimed.  Returns microseconds.
proc runOnce {c} {
    lassign $c label body cleanup reps
    set total 0
    for {set i 0} {$i < $reps} {incr i} {
        set t0 [clock microseconds]
        uplevel #0 $body
        set t1 [clock microseconds]
        uplevel #0 $cleanup
        incr total [expr {$t1 - $t0}]
    }
    return $total
}

# Times the contenders {label body cleanup reps} interleaved: one warm-up
# each, then runs rounds, each round starting at the next contender.
# Returns a dict label -> {median µs, samples, reps} or {error message}.
proc measure {contenders runs} {
    set live {}
    set result [dict create]
    set samples [dict create]
    foreach c $contenders {
        set label [lindex $c 0]
        if {[catch {runOnce $c} msg]} {
            dict set result $label [dict create error $msg]
            catch {uplevel #0 [lindex $c 2]}
        } else {
            lappend live $c
            dict set samples $label {}
        }
    }
    set n [llength $live]
    for {set r 0} {$r < $runs} {incr r} {
        for {set k 0} {$k < $n} {incr k} {
            set c [lindex $live [expr {($r + $k) % $n}]]
            dict lappend samples [lindex $c 0] [runOnce $c]
        }
    }
    foreach c $live {
        set label [lindex $c 0]
        set s [dict get $samples $label]
        dict set result $label [dict create median [median $s] samples $s \
            reps [lindex $c 3]]
    }
    return $result
}

# Spot check: the same size, and the same pixels at a fixed set of points.
proc samePixels {a b} {
    set w [image width $a]
    set h [image height $a]
    if {$w != [image width $b] || $h != [image height $b]} {
        return "sizes differ: ${w}x$h and [image width $b]x[image height $b]"
    }
    expr {srand(7)}
    for {set i 0} {$i < 256} {incr i} {
        set x [expr {int(rand() * $w)}]
        set y [expr {int(rand() * $h)}]
        if {[$a get $x $y] ne [$b get $x $y]} {
            return "pixel $x,$y differs: [$a get $x $y] and [$b get $x $y]"
        }
    }
    return ok
}

proc checkReads {script1 script2} {
    if {$::opt(--profile) ne ""} { return "not run" }
    if {[catch {
        uplevel #0 $script1
        uplevel #0 $script2
        set r [samePixels chk1 chk2]
    } msg]} {
        set r "error: $msg"
    }
    catch {image delete chk1}
    catch {image delete chk2}
    return $r
}

proc sameFiles {a b} {
    if {![file exists $a] || ![file exists $b]} { return "missing output" }
    if {[file size $a] != [file size $b]} {
        return "sizes differ: [file size $a] and [file size $b]"
    }
    set fa [open $a rb]
    set fb [open $b rb]
    set same 1
    while {$same && ![eof $fa]} {
        if {[read $fa 1048576] ne [read $fb 1048576]} { set same 0 }
    }
    close $fa
    close $fb
    expr {$same ? "ok" : "contents differ"}
}

proc readCase {label file fmt} {
    list $label [list image create photo p -file [dataFile $file] -format $fmt] \
        {image delete p} 1
}

proc floorCases {file w h nchan type {stream 1}} {
    set hl [rawHeaderLen $w $h $nchan $type]
    set bytes [expr {$w * $h * $nchan * [sampleSize $type]}]
    set f [dataFile $file]
    set cs [list [list floor1 \
        "image create photo p; bench::readput p [list $f] $hl $bytes $w $h $nchan" \
        {image delete p} 1] \
        [list fd1 \
        "image create photo p; bench::fdread p [list $f] $hl $bytes $w $h $nchan" \
        {image delete p} 1]]
    if {$stream} {
        lappend cs [list fdstream \
            "image create photo p; bench::fdstream p [list $f] $hl $w $h $nchan" \
            {image delete p} 1]
        lappend cs [list stream \
            "image create photo p; bench::stream p [list $f] $hl $w $h $nchan" \
            {image delete p} 1]
        lappend cs [list rowput \
            "image create photo p; bench::stream p [list $f] $hl $w $h $nchan [expr {$w * $nchan}]" \
            {image delete p} 1]
    }
    return $cs
}

# The comparisons.  Each returns {contenders checks}.
# "read": the same read into an existing photo, without the whole-image
# scan that Tk's "image create photo -file" adds after any reader.
proc intoCase {label file fmt} {
    list $label "image create photo p; p read [list [dataFile $file]] -format $fmt" \
        {image delete p} 1
}

# A byte read of KIND (grey or rgb) against Tk's reader of the same pixels
# in PNM (pgm or ppm), the floors, and a read into an existing photo.
proc byteReadGroup {kind pnm nchan} {
    global N
    set cs [list [readCase raw $kind.raw raw] [readCase $pnm $kind.$pnm ppm] \
        [intoCase read $kind.raw raw]]
    lappend cs {*}[floorCases $kind.raw $N $N $nchan byte]
    set chk [checkReads \
        [list image create photo chk1 -file [dataFile $kind.raw] -format raw] \
        [list image create photo chk2 -file [dataFile $kind.$pnm] -format ppm]]
    list $cs [dict create "raw = $pnm pixels" $chk]
}

proc group:read-grey {} { byteReadGroup grey pgm 1 }
proc group:read-rgb {} { byteReadGroup rgb ppm 3 }

# Float and short reads: measured range, with gamma, with a given range,
# against the byte read of the same size, the floor for their bytes and
# the two-pass floor (bench::twopass: the file mapped whole, or a window
# of WINDOW bytes at a time as the reader maps it), each into a new photo
# and into the photo q of the same size that an earlier read filled
# (reused), and a blank photo of the size alone (Tk's allocation).
set WINDOW [expr {4 << 20}]
proc sampleGroup {file nchan type range} {
    global N
    set f [dataFile $file]
    set twopass "bench::twopass %s [list $f] [rawHeaderLen $N $N $nchan $type] $N $N $nchan $type"
    image create photo q -width $N -height $N
    set cs [list \
        [list twopass "image create photo p; [format $twopass p]" {image delete p} 1] \
        [list reused "q read [list $f] -format raw" {} 1] \
        [list twopass-reused [format $twopass q] {} 1] \
        [list twopass-windows "image create photo p; [format $twopass p] 262144 $::WINDOW" \
            {image delete p} 1] \
        [list twopass-windows-reused "[format $twopass q] 262144 $::WINDOW" {} 1] \
        [list blank "image create photo p -width $N -height $N; p put #102030 -to 0 0 1 1" \
            {image delete p} 1] \
        [list raw "image create photo p -file [list $f] -format raw" {image delete p} 1] \
        [list gamma "image create photo p -file [list $f] -format {raw -gamma 2.2}" \
            {image delete p} 1] \
        [list range "image create photo p -file [list $f] -format {raw $range}" \
            {image delete p} 1] \
        [readCase byte [expr {$nchan == 1 ? "grey.raw" : "rgb.raw"}] raw] \
        [intoCase read $file raw] \
        [list fdsamples "image create photo p; bench::fdsamples p [list $f] \
            [rawHeaderLen $N $N $nchan $type] $N $N $nchan [sampleSize $type]" {image delete p} 1]]
    lappend cs {*}[floorCases $file $N $N $nchan $type 0]
    set chk [checkReads [list image create photo chk1 -file $f -format raw] \
        "image create photo chk2; [format $twopass chk2]"]
    list $cs [dict create "raw = two-pass floor pixels ($file)" $chk]
}
proc group:read-short {} { sampleGroup short.raw 1 short {-min 0 -max 65535} }
proc group:read-float {} { sampleGroup float.raw 1 float {-min -1500 -max 1500} }
proc group:read-floatrgb {} { sampleGroup floatrgb.raw 3 float {-min -1500 -max 1500} }

proc group:read-data {} {
    foreach {var file} {::rawBin rgb.raw ::ppmBin rgb.ppm} {
        set fd [open [dataFile $file] rb]
        set $var [read $fd]
        close $fd
    }
    set ::rawB64 [binary encode base64 -maxlen 76 $::rawBin]
    set cs {
        {raw-bytes {image create photo p -data $::rawBin -format raw} {image delete p} 1}
        {raw-base64 {image create photo p -data $::rawB64 -format raw} {image delete p} 1}
        {ppm-bytes {image create photo p -data $::ppmBin -format ppm} {image delete p} 1}
    }
    set chk [checkReads {image create photo chk1 -data $::rawB64 -format raw} \
        {image create photo chk2 -data $::ppmBin -format ppm}]
    list $cs [dict create "raw base64 = ppm pixels" $chk]
}

proc group:write {} {
    image create photo src -file [dataFile rgb.ppm] -format ppm
    set o [file join $::opt(--data) out]
    file mkdir $o
    foreach n {raw1 raw3 ppm floor1 floor3 fd1 fd3 tk} { set ::out($n) [file join $o $n.out] }
    set cs [list \
        [list raw1 {src write $::out(raw1) -format raw} {file delete $::out(raw1)} 1] \
        [list raw3 {src write $::out(raw3) -format {raw -nchan 3}} {file delete $::out(raw3)} 1] \
        [list ppm {src write $::out(ppm) -format ppm} {file delete $::out(ppm)} 1] \
        [list floor1 {bench::writefloor src $::out(floor1) 1} {file delete $::out(floor1)} 1] \
        [list floor3 {bench::writefloor src $::out(floor3) 3} {file delete $::out(floor3)} 1] \
        [list fd1 {bench::fdwrite src $::out(fd1) 1} {file delete $::out(fd1)} 1] \
        [list fd3 {bench::fdwrite src $::out(fd3) 3} {file delete $::out(fd3)} 1] \
        [list tk {src write $::out(tk) -format benchnull} {} 1]]
    set chk [dict create]
    foreach n [expr {$::opt(--profile) eq "" ? {1 3} : {}}] {
        set fmt [expr {$n == 1 ? "raw" : "raw -nchan 3"}]
        if {[catch {
            src write $::out(raw$n) -format $fmt
            bench::writefloor src $::out(floor$n) $n
            bench::fdwrite src $::out(fd$n) $n
            set r [sameFiles $::out(raw$n) $::out(floor$n)]
            if {$r eq "ok"} { set r [sameFiles $::out(raw$n) $::out(fd$n)] }
        } msg]} { set r "error: $msg" }
        dict set chk "raw write $n = floor bytes" $r
        file delete $::out(raw$n) $::out(floor$n) $::out(fd$n)
    }
    list $cs $chk
}

proc group:data-write {} {
    image create photo src -file [dataFile rgb.ppm] -format ppm
    set cs {
        {raw1 {set ::d [src data -format raw]} {unset ::d} 1}
        {raw3 {set ::d [src data -format {raw -nchan 3}]} {unset ::d} 1}
        {ppm {set ::d [src data -format ppm]} {unset ::d} 1}
    }
    set chk [checkReads {image create photo chk1 -data [src data -format {raw -nchan 3}] -format raw} \
        {image create photo chk2 -data [src data -format ppm] -format ppm}]
    list $cs [dict create "raw data round trip = ppm" $chk]
}

proc group:sweep {size} {
    # Small sizes repeat, so that each timed run takes a similar time.
    set reps [expr {max(1, $::N * $::N / 2 / ($size * $size))}]
    set cs [list \
        [list raw [list image create photo p -file [dataFile grey$size.raw] -format raw] \
            {image delete p} $reps] \
        [list pgm [list image create photo p -file [dataFile grey$size.pgm] -format ppm] \
            {image delete p} $reps] \
        [list blank "image create photo p -width $size -height $size; p put #102030 -to 0 0 1 1" \
            {image delete p} $reps]]
    list $cs {}
}

# The reads of one kind of image, and the streaming floor of their bytes,
# for the comparison of two Tcl versions in alternating processes.
proc group:versions {kind} {
    global N
    lassign [dict get {grey {grey.raw 1 byte} rgb {rgb.raw 3 byte} short {short.raw 1 short}
        float {float.raw 1 float} floatrgb {floatrgb.raw 3 float}} $kind] file nchan type
    set f [dataFile $file]
    set hl [rawHeaderLen $N $N $nchan $type]
    set floor [expr {$type eq "byte"
        ? "bench::fdstream p [list $f] $hl $N $N $nchan"
        : "bench::fdsamples p [list $f] $hl $N $N $nchan [sampleSize $type]"}]
    list [list [readCase raw $file raw] [intoCase read $file raw] \
        [list floor "image create photo p; $floor" {image delete p} 1]] {}
}

# Peak memory of one read in this fresh process, beyond what it held before.
proc group:memory {what} {
    switch -- $what {
        raw-floatrgb { set script [list image create photo p -file [dataFile floatrgb.raw] -format raw] }
        raw-rgb { set script [list image create photo p -file [dataFile rgb.raw] -format raw] }
        ppm-rgb { set script [list image create photo p -file [dataFile rgb.ppm] -format ppm] }
    }
    set before [bench::maxrss]
    set err ""
    if {[catch {uplevel #0 $script} msg]} { set err $msg }
    set after [bench::maxrss]
    dict create before $before after $after error $err
}

proc runChild {} {
    lappend ::auto_path $::opt(--pkgdir)
    package require Tk
    wm withdraw .
    package require quorix::raw
    load $::opt(--helper) Quorixbench
    set g $::opt(--group)
    set args [lassign [split $g :] name]
    set r [group:$name {*}$args]
    if {$::opt(--profile) ne ""} {
        # One untimed run of one contender, for a profiler.
        foreach c [lindex $r 0] {
            if {[lindex $c 0] eq $::opt(--profile)} { uplevel #0 [lindex $c 1] }
        }
        exit 0
    }
    if {$name eq "memory"} {
        set out $r
    } else {
        lassign $r contenders checks
        set out [dict create results [measure $contenders $::opt(--runs)] checks $checks]
    }
    set fd [open $::opt(--out) w]
    puts $fd $out
    close $fd
    exit 0
}

if {$opt(--group) ne ""} { runChild }

# ------------------------------------------------------------------------
# Driver.

proc generate {} {
    global N SWEEP DATA_VERSION
    file mkdir $::opt(--data)
    set stamp [dataFile VERSION]
    set want "$DATA_VERSION $N $SWEEP"
    if {[file exists $stamp]} {
        set fd [open $stamp]
        set have [string trim [read $fd]]
        close $fd
        if {$have eq $want} return
    }
    puts "writing the test images to $::opt(--data) ..."
    bench::genraw [dataFile grey.raw] $N $N 1 byte
    bench::genpnm [dataFile grey.pgm] $N $N 1
    bench::genraw [dataFile rgb.raw] $N $N 3 byte
    bench::genpnm [dataFile rgb.ppm] $N $N 3
    bench::genraw [dataFile short.raw] $N $N 1 short
    bench::genraw [dataFile float.raw] $N $N 1 float
    bench::genraw [dataFile floatrgb.raw] $N $N 3 float
    foreach s $SWEEP {
        bench::genraw [dataFile grey$s.raw] $s $s 1 byte
        bench::genpnm [dataFile grey$s.pgm] $s $s 1
    }
    set fd [open $stamp w]
    puts $fd $want
    close $fd
}

# Runs one comparison in a fresh process: of this Tcl, or of the one
# that --versus names when other is 1.
proc runGroup {group {other 0}} {
    set out [file join $::opt(--data) result-[string map {: -} $group].txt]
    file delete $out
    set tclsh [info nameofexecutable]
    set dirs [list --pkgdir $::opt(--pkgdir) --helper $::opt(--helper)]
    if {$other} {
        lassign $::opt(--versus) tclsh pkgdir helper
        set dirs [list --pkgdir $pkgdir --helper $helper]
    }
    set cmd [list $tclsh [info script] --group $group --out $out {*}$dirs]
    foreach k {--data --runs --size} { lappend cmd $k $::opt($k) }
    set t0 [clock milliseconds]
    lappend ::groupLoad "$group [loadAverage]"
    if {[catch {exec {*}$cmd >@ stdout 2>@ stderr} msg]} {
        puts stderr "comparison $group failed: $msg"
    }
    puts [format "  %-22s %6.1f s" $group [expr {([clock milliseconds] - $t0) / 1000.0}]]
    if {![file exists $out]} { return [dict create failed 1] }
    set fd [open $out]
    set r [read $fd]
    close $fd
    return $r
}

# Median in milliseconds per rep of one contender, or "" when it failed.
proc ms {group label} {
    set r [dict get $::R $group]
    if {![dict exists $r results $label median]} { return "" }
    expr {[dict get $r results $label median] / 1000.0 / [dict get $r results $label reps]}
}

proc ratio {g1 l1 g2 l2} {
    set a [ms $g1 $l1]
    set b [ms $g2 $l2]
    if {$a eq "" || $b eq "" || $b == 0} { return "" }
    expr {$a / $b}
}

proc fmtNum {x {f %.3f}} { expr {$x eq "" ? "n/a" : [format $f $x]} }

set ::targets {}
# Median of the round-by-round ratios: each round runs every contender
# once, close together in time, so this is less moved by other work on the
# machine than the ratio of the medians.
proc paired {g1 l1 g2 l2} {
    foreach g [list $g1 $g2] l [list $l1 $l2] v {a b} {
        if {![dict exists $::R $g results $l samples]} { return "" }
        set $v [dict get $::R $g results $l]
    }
    set rs {}
    foreach x [dict get $a samples] y [dict get $b samples] {
        if {$x eq "" || $y eq "" || $y == 0} { return "" }
        lappend rs [expr {($x / double([dict get $a reps])) / ($y / double([dict get $b reps]))}]
    }
    median $rs
}

# A target on the ratio of two contenders' medians.
proc rtarget {what g1 l1 g2 l2 limit} {
    target $what [ratio $g1 $l1 $g2 $l2] $limit [paired $g1 $l1 $g2 $l2]
}

proc target {what value limit {pairedValue ""}} {
    set pass [expr {$value eq "" ? "FAIL" : ($value <= $limit ? "pass" : "FAIL")}]
    lappend ::targets [list $what $value $limit $pass $pairedValue]
}

set ::info {}
proc info_ratio {what value} { lappend ::info [list $what $value] }

proc evaluate {} {
    global N SWEEP
    # Byte reads: against Tk's readers, the read() floors (file
    # descriptor, large blocks) and the Tcl_Read floors beside them.
    rtarget "read $N² byte rgb / Tk's PPM reader" read-rgb raw read-rgb ppm 0.85
    rtarget "read $N² byte grey / Tk's PGM reader" read-grey raw read-grey pgm 0.97
    rtarget "`p read` $N² byte grey / read() one-buffer floor" read-grey read read-grey fd1 1.03
    rtarget "`p read` $N² byte grey / read() streaming floor" read-grey read read-grey fdstream 1.03
    rtarget "`p read` $N² byte rgb / read() streaming floor" read-rgb read read-rgb fdstream 1.03
    foreach {kind other} {grey pgm rgb ppm} {
        set g read-$kind
        set O [string toupper $other]
        info_ratio "read byte $kind / read() one-buffer floor" [ratio $g raw $g fd1]
        info_ratio "read byte $kind / read() streaming floor" [ratio $g raw $g fdstream]
        info_ratio "read byte $kind / Tcl_Read streaming floor" [ratio $g raw $g stream]
        info_ratio "Tk's $O reader / read() streaming floor ($kind)" [ratio $g $other $g fdstream]
        info_ratio "Tcl_Read one-buffer floor / read() one-buffer floor ($kind)" [ratio $g floor1 $g fd1]
        info_ratio "Tcl_Read streaming floor / read() streaming floor ($kind)" [ratio $g stream $g fdstream]
        info_ratio "Tcl_Read streaming floor, a put per row / a put per 64 KiB band ($kind)" [ratio $g rowput $g stream]
    }
    # Float and 16-bit reads with a measured range: against the read()
    # floor for their bytes.
    foreach {g what limit} {read-floatrgb "float RGB" 0.95 read-float "float grey" 1.05
            read-short "short grey" 1.05} {
        rtarget "read $N² $what, measured range / read() one-buffer floor" $g raw $g fd1 $limit
        rtarget "`p read` $N² $what, measured range / read() streaming floor of its bytes" \
            $g read $g fdsamples 1.1
        info_ratio "read $what, measured range / read() streaming floor of its bytes" \
            [ratio $g raw $g fdsamples]
        info_ratio "read $what, measured range / Tcl_Read one-buffer floor" [ratio $g raw $g floor1]
        info_ratio "read $what with -min/-max given / read() one-buffer floor" [ratio $g range $g fd1]
        info_ratio "read $what / byte read of the same size" [ratio $g raw $g byte]
        info_ratio "Tcl_Read one-buffer floor / read() one-buffer floor ($what)" [ratio $g floor1 $g fd1]
    }
    # The same reads against the two-pass floor: a new photo, a reused one.
    foreach {g what} {read-float "float grey" read-floatrgb "float RGB" read-short "16-bit grey"} {
        rtarget "`p read` $N² $what, measured range / two-pass floor, new photo" \
            $g read $g twopass 1.05
        rtarget "`p read` $N² $what, measured range / two-pass floor, reused photo" \
            $g reused $g twopass-reused 1.10
        rtarget "image create photo -file $N² $what / two-pass floor, new photo" \
            $g raw $g twopass 1.05
        set fresh [ms $g read]
        set blank [ms $g blank]
        set reused [ms $g reused]
        set r ""
        if {$fresh ne "" && $blank ne "" && $reused ne "" && $fresh > $blank} {
            set r [expr {$reused / ($fresh - $blank)}]
        }
        target "`p read` $N² $what into a reused photo / into a new photo less a blank photo's allocation" $r 1.0
        info_ratio "two-pass floor / read() streaming floor of its bytes ($what)" [ratio $g twopass $g fdsamples]
        info_ratio "two-pass floor, reused photo / new photo ($what)" [ratio $g twopass-reused $g twopass]
        info_ratio "`p read` $what / two-pass floor in windows of [expr {$::WINDOW >> 20}] MiB, new photo" \
            [ratio $g read $g twopass-windows]
        info_ratio "`p read` $what / two-pass floor in windows of [expr {$::WINDOW >> 20}] MiB, reused photo" \
            [ratio $g reused $g twopass-windows-reused]
        info_ratio "two-pass floor in windows / mapped whole, reused photo ($what)" \
            [ratio $g twopass-windows-reused $g twopass-reused]
        set fresh [ms $g twopass]
        set reused [ms $g twopass-reused]
        if {$fresh ne "" && $blank ne "" && $reused ne "" && $fresh > $blank} {
            info_ratio "two-pass floor into a reused photo / into a new photo less a blank photo's allocation ($what)" \
                [expr {$reused / ($fresh - $blank)}]
        }
    }
    rtarget "read $N² float RGB: gamma 2.2 / no gamma" read-floatrgb gamma read-floatrgb raw 1.10
    info_ratio "read float grey: gamma 2.2 / no gamma" [ratio read-float gamma read-float raw]
    info_ratio "read short grey: gamma 2.2 / no gamma" [ratio read-short gamma read-short raw]
    info_ratio "-data bytes (RGB) / Tk's PPM reader from -data" [ratio read-data raw-bytes read-data ppm-bytes]
    info_ratio "-data base64 (RGB) / Tk's PPM reader from -data" [ratio read-data raw-base64 read-data ppm-bytes]
    rtarget "write $N² 1 channel / write() floor" write raw1 write fd1 1.1
    rtarget "write $N² 3 channels / write() floor" write raw3 write fd3 1.1
    info_ratio "write 1 channel / Tcl_Write floor" [ratio write raw1 write floor1]
    info_ratio "write 3 channels / Tcl_Write floor" [ratio write raw3 write floor3]
    info_ratio "Tcl_Write floor / write() floor (3 channels)" [ratio write floor3 write fd3]
    info_ratio "Tk's PPM writer / 3-channel write() floor" [ratio write ppm write fd3]
    info_ratio "Tk's write command alone (a format that writes nothing) / 1-channel write() floor" [ratio write tk write fd1]
    rtarget "data -format {raw -nchan 3} / data -format ppm" data-write raw3 data-write ppm 1.5
    info_ratio "data -format raw / data -format ppm" [ratio data-write raw1 data-write ppm]

    # Peak memory beyond the process's own, against the photo alone.
    set m [dict get $::R memory:raw-floatrgb]
    set need [expr {$N * $N * 4}]
    set ::memNeed $need
    set mr ""
    if {[dict exists $m after] && [dict get $m error] eq ""} {
        set mr [expr {([dict get $m after] - [dict get $m before]) * 1024.0 / $need}]
    }
    target "peak memory of a $N² float RGB read / its photo (4 B per pixel)" $mr 1.2
    foreach {what name} {raw-rgb "byte RGB raw read" ppm-rgb "Tk's PPM reader, RGB"} {
        set m [dict get $::R memory:$what]
        if {[dict exists $m after] && [dict get $m error] eq ""} {
            info_ratio "peak memory of a $N² $name / photo (4 B per pixel)" \
                [expr {([dict get $m after] - [dict get $m before]) * 1024.0 / ($N * $N * 4)}]
        }
    }

    # Time per pixel against Tk's PGM reader, across sizes.
    set rs {}
    foreach s $SWEEP {
        set r [ratio sweep:$s raw sweep:$s pgm]
        info_ratio "byte grey ${s}²: raw / Tk's PGM reader" $r
        info_ratio "byte grey ${s}²: a blank photo of the size alone (Tk's allocation) / raw read" \
            [ratio sweep:$s blank sweep:$s raw]
        if {$r ne ""} { lappend rs $r }
    }
    set flat ""
    if {[llength $rs] == [llength $SWEEP]} {
        set flat [expr {[tcl::mathfunc::max {*}$rs] / [tcl::mathfunc::min {*}$rs]}]
    }
    target "sweep [lindex $SWEEP 0]²..[lindex $SWEEP end]²: largest / smallest (raw / PGM) ratio" $flat 1.2
    evaluateVersions
}

# The medians of the process medians of one contender, per Tcl.
proc versionMedian {kind side label} {
    set ms {}
    foreach r [dict get $::V $kind:$side] {
        if {[dict exists $r results $label median]} {
            lappend ms [expr {[dict get $r results $label median] / 1000.0}]
        }
    }
    expr {[llength $ms] ? [median $ms] : ""}
}

# Each read on this Tcl against the same read on the other.  Where this
# Tcl's own put is slower (its streaming floor slower by more than 5 %),
# the read's ratio is taken over that of the floors.
proc evaluateVersions {} {
    global N
    if {![info exists ::V]} return
    set here [info tclversion]
    set there $::versusVersion
    foreach {kind what} {grey "byte grey" rgb "byte RGB" short "16-bit grey, measured range"
            float "float grey, measured range" floatrgb "float RGB, measured range"} {
        set f1 [versionMedian $kind here floor]
        set f2 [versionMedian $kind there floor]
        set floorRatio [expr {$f1 ne "" && $f2 ne "" ? $f1 / $f2 : ""}]
        info_ratio "streaming floor $what: Tcl $here / Tcl $there" $floorRatio
        foreach {label how} {raw "image create photo -file" read "`p read`"} {
            set a [versionMedian $kind here $label]
            set b [versionMedian $kind there $label]
            set r [expr {$a ne "" && $b ne "" ? $a / $b : ""}]
            lappend ::versionRows [list $what $how $a $b $r $f1 $f2]
            set figure $r
            set note ""
            if {$r ne "" && $floorRatio ne "" && $floorRatio > 1.05} {
                set figure [expr {$r / $floorRatio}]
                set note " (over the floors' ratio)"
            }
            target "$how $N² $what: Tcl $here / Tcl $there$note" $figure 1.05
        }
    }
}

proc table {} {
    global SWEEP
    set lines {}
    lappend lines "| comparison | contender | median ms | fastest ms | ns per pixel |" \
        "|---|---|---:|---:|---:|"
    foreach g [dict keys $::R] {
        if {[string match memory:* $g]} continue
        set r [dict get $::R $g]
        if {[dict exists $r skipped]} continue
        if {![dict exists $r results]} {
            lappend lines "| $g | (comparison failed) | | | |"
            continue
        }
        set px [expr {$::N * $::N}]
        if {[string match sweep:* $g]} { set s [lindex [split $g :] 1]; set px [expr {$s * $s}] }
        dict for {label v} [dict get $r results] {
            if {[dict exists $v error]} {
                lappend lines "| $g | $label | error: [string range [dict get $v error] 0 80] | | |"
                continue
            }
            set t [ms $g $label]
            set lo [expr {[tcl::mathfunc::min {*}[dict get $v samples]] / 1000.0 / [dict get $v reps]}]
            lappend lines [format "| %s | %s | %.1f | %.1f | %.2f |" $g $label $t $lo \
                [expr {$t * 1e6 / $px}]]
        }
    }
    return $lines
}

# The short table: each raw read and write against Tk's own PGM/PPM handler
# for the same pixels (the sample reads against Tk's PGM or PPM reader of a
# byte image of the same size).
proc shortReport {elapsed} {
    global N
    set L {}
    lappend L "# Benchmark results, Tcl/Tk $::tkVersion" ""
    lappend L "Written by `bench/run.sh --tcl [info tclversion]`. Do not edit by hand." ""
    lappend L "- date: [clock format [clock seconds] -format {%Y-%m-%d %H:%M UTC} -gmt 1]; $::cores cores; load average (1 min) at start $::loadStart, at end [loadAverage]"
    lappend L "- source: $::revision; build type: $::opt(--buildtype)"
    lappend L "- median of $::opt(--runs) timed runs per contender, image size $N × $N; whole run [format %.0f $elapsed] s"
    lappend L "" "| $N² | raw ms | Tk ms | raw / Tk | Tk's handler |" "|---|---:|---:|---:|---|"
    foreach {what g1 l1 g2 l2 tk} {
        "read byte grey" read-grey raw read-grey pgm "PGM reader"
        "read byte RGB" read-rgb raw read-rgb ppm "PPM reader"
        "read 16-bit grey, measured range" read-short raw read-grey pgm "PGM reader (byte grey)"
        "read float grey, measured range" read-float raw read-grey pgm "PGM reader (byte grey)"
        "read float RGB, measured range" read-floatrgb raw read-rgb ppm "PPM reader (byte RGB)"
        "write 3 channels" write raw3 write ppm "PPM writer"
        "data -format {raw -nchan 3}" data-write raw3 data-write ppm "data -format ppm"
    } {
        lappend L "| $what | [fmtNum [ms $g1 $l1] %.1f] | [fmtNum [ms $g2 $l2] %.1f] | [fmtNum [ratio $g1 $l1 $g2 $l2]] | $tk |"
    }
    set checks {}
    dict for {g r} $::R {
        if {[dict exists $r checks]} {
            dict for {k v} [dict get $r checks] { lappend checks "$k: $v" }
        }
    }
    lappend L "" "Checks: [join $checks {; }]"
    return [join $L \n]
}

proc report {elapsed} {
    set L {}
    if {$::opt(--section) eq "bench"} {
        lappend L "# Benchmark results" ""
        lappend L "Written by `bench/run.sh` (or the `bench` target). Do not edit by hand." ""
    } else {
        lappend L "# Benchmark results, Tcl/Tk $::tkVersion" ""
        lappend L "Written by `bench/run.sh --tcl [info tclversion]`. Do not edit by hand." ""
    }
    lappend L "- date: [clock format [clock seconds] -format {%Y-%m-%d %H:%M UTC} -gmt 1]"
    lappend L "- cores: $::cores; load average (1 min) at start $::loadStart, at end [loadAverage]"
    lappend L "- load average (1 min) as each comparison started: [join $::groupLoad {, }]"
    lappend L "- Tcl/Tk: $::tkVersion"
    lappend L "- source: $::revision"
    lappend L "- build type: $::opt(--buildtype)"
    lappend L "- timed runs per contender: $::opt(--runs) (median, after one warm-up; contenders interleaved in one process per comparison)"
    lappend L "- image size: $::N × $::N unless named; whole run [format %.0f $elapsed] s"
    lappend L "" "## Targets" "" \
        "Measured: the ratio of the medians, which the limit applies to. Per round: the median of the round-by-round ratios, for comparison when the machine is busy." "" \
        "| target | measured | limit | result | per round |" "|---|---:|---:|---|---:|"
    foreach t $::targets {
        lassign $t what value limit pass pr
        lappend L "| $what | [fmtNum $value] | $limit | $pass | [expr {$pr eq "" ? "" : [fmtNum $pr]}] |"
    }
    lappend L "" "## Other ratios" "" "| ratio | measured |" "|---|---:|"
    foreach i $::info {
        lappend L "| [lindex $i 0] | [fmtNum [lindex $i 1]] |"
    }
    lappend L "" "## Checks" "" "| check | result |" "|---|---|"
    dict for {g r} $::R {
        if {[dict exists $r checks]} {
            dict for {k v} [dict get $r checks] { lappend L "| $k | $v |" }
        }
    }
    lappend L "" "## Memory" "" "| read | before KiB | peak KiB | peak − before, MiB | |" "|---|---:|---:|---:|---|"
    foreach what {raw-floatrgb raw-rgb ppm-rgb} {
        set m [dict get $::R memory:$what]
        if {[dict exists $m after]} {
            lappend L [format "| %s | %d | %d | %.1f | %s |" $what [dict get $m before] \
                [dict get $m after] [expr {([dict get $m after] - [dict get $m before]) / 1024.0}] \
                [dict get $m error]]
        }
    }
    lappend L "" "The photo of the float RGB read: [format %.1f [expr {$::memNeed / 1048576.0}]] MiB (4 bytes per pixel)."
    if {[info exists ::versionRows]} {
        lappend L "" "## Tcl [info tclversion] and Tcl $::versusVersion" "" \
            "The same files, read in processes that alternate between the two (three rounds of one process each; in each, the median of $::opt(--runs) reads after one warm-up); the figures are the medians of the rounds, in ms." "" \
            "| read | how | Tcl [info tclversion] | Tcl $::versusVersion | ratio | floor [info tclversion] | floor $::versusVersion |" \
            "|---|---|---:|---:|---:|---:|---:|"
        foreach row $::versionRows {
            lassign $row what how a b r f1 f2
            lappend L "| $what | $how | [fmtNum $a %.1f] | [fmtNum $b %.1f] | [fmtNum $r] | [fmtNum $f1 %.1f] | [fmtNum $f2 %.1f] |"
        }
    }
    lappend L "" "## Timings" "" {*}[table]
    return [join $L \n]
}

lappend auto_path $opt(--pkgdir)
package require Tk
wm withdraw .
load $opt(--helper) Quorixbench
set ::tkVersion [package present Tk]
set ::cores [expr {[catch {exec getconf _NPROCESSORS_ONLN} c] ? "?" : $c}]
# The commit measured, and whether the libraries' sources differ from it.
set ::revision [benchRevision [file dirname [file dirname [file normalize [info script]]]] {raw base}]
if {$opt(--buildtype) ne "Release"} {
    puts stderr "warning: build type is '$opt(--buildtype)', not Release"
}
set ::loadStart [loadAverage]
set ::groupLoad {}
set start [clock milliseconds]
generate
set groups {read-grey read-rgb read-short read-float read-floatrgb read-data
    write data-write}
foreach s $SWEEP { lappend groups sweep:$s }
lappend groups memory:raw-floatrgb memory:raw-rgb memory:ppm-rgb
set shortGroups {read-grey read-rgb read-short read-float read-floatrgb write data-write}
puts "running the comparisons ($opt(--runs) runs each):"
set ::R [dict create]
foreach g $groups {
    if {![string match $opt(--only) $g] || ($opt(--short) && $g ni $shortGroups)} {
        dict set ::R $g [dict create skipped 1]
        continue
    }
    dict set ::R $g [runGroup $g]
}
if {$opt(--versus) ne "" && !$opt(--short) && $opt(--only) eq "*"} {
    lassign $opt(--versus) otherTclsh
    set ::versusVersion [exec $otherTclsh << {puts [info tclversion]}]
    puts "the reads on Tcl [info tclversion] and Tcl $::versusVersion, alternating:"
    set ::V [dict create]
    foreach kind {grey rgb short float floatrgb} {
        foreach round {1 2 3} {
            foreach other [expr {$round % 2 ? {0 1} : {1 0}}] {
                dict lappend ::V $kind:[expr {$other ? "there" : "here"}] \
                    [runGroup versions:$kind $other]
            }
        }
    }
}
evaluate
set elapsed [expr {([clock milliseconds] - $start) / 1000.0}]
set text [expr {$opt(--short) ? [shortReport $elapsed] : [report $elapsed]}]
puts ""
puts $text
# Whether every comparison ran, every contender finished and every check
# passed (the figures themselves are not judged here).
proc harnessProblems {} {
    set problems {}
    dict for {g r} $::R {
        if {[dict exists $r skipped]} continue
        if {[dict exists $r failed]} { lappend problems "$g: did not run"; continue }
        if {[dict exists $r error] && [dict get $r error] ne ""} {
            lappend problems "$g: [dict get $r error]"
        }
        if {[dict exists $r results]} {
            dict for {label v} [dict get $r results] {
                if {[dict exists $v error]} { lappend problems "$g $label: [dict get $v error]" }
            }
        }
        if {[dict exists $r checks]} {
            dict for {k v} [dict get $r checks] {
                if {$v ne "ok"} { lappend problems "$g: $k: $v" }
            }
        }
    }
    return $problems
}
set problems [harnessProblems]
foreach p $problems { puts stderr "problem: $p" }
if {$opt(--strict) && [llength $problems]} { exit 1 }

if {$opt(--results) ne "" && $opt(--only) eq "*"} {
    resultsSection::write $opt(--results) $opt(--section) $text
    puts "\nwritten to section $opt(--section) of $opt(--results)"
}
exit 0


            package require Tk
            package provide quorix::base 1.2
        

    set code [catch {load /work/main/build/lib/quorixraw1.3/libquorixraw1.3.so Quorixraw } msg]
    set fmt [expr {![catch {image create photo -format raw -data {}} m]
                   || ![string match {*format "raw" is not supported*} $m]}]
    puts [list $code $msg $fmt [ package provide quorix::raw]]
    exit


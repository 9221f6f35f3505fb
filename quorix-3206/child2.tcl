
            package require Tk
            lappend auto_path /work/main/build/lib
            package require quorix::raw
            interp create second
            load {} Tk second
        

    set code [catch {load /work/main/build/lib/quorixraw1.3/libquorixraw1.3.so Quorixraw second} msg]
    set fmt [expr {![catch {image create photo -format raw -data {}} m]
                   || ![string match {*format "raw" is not supported*} $m]}]
    puts [list $code $msg $fmt [second eval package provide quorix::raw]]
    exit


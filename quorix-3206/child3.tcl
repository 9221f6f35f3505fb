
            package require Tk
            interp create -safe s
            load {} Tk s
            load /work/main/build/lib/quorixbase1.3/libquorixbase1.3.so Quorixbase s
        

    set code [catch {load /work/main/build/lib/quorixraw1.3/libquorixraw1.3.so Quorixraw s} msg]
    set fmt [expr {![catch {image create photo -format raw -data {}} m]
                   || ![string match {*format "raw" is not supported*} $m]}]
    puts [list $code $msg $fmt [s eval package provide quorix::raw]]
    exit


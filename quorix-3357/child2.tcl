
            package require Tk
            lappend auto_path /work/main/build/lib
            package require quorix::raw
            interp create second
            load {} Tk second
        

    set code [catch {load /work/main/build/lib/quorixraw1.3/libquorixraw1.3.so Quorixraw second} msg]
    # Tk answers an unregistered format with "not supported"; ours, whose
    # match refuses the data, with "couldn't recognize".
    if {[second eval info commands image] eq ""} {
        set fmt no-tk
    } else {
        catch {second eval image create photo -format raw -data x} fmt
    }
    puts [list $code $msg $fmt [second eval package provide quorix::raw]]
    exit

